# The hardening Debian builds its packages with (dpkg-buildflags with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all), for every program and library of the build: the
# starter is started by any web page. hardening-check on the package's program checks the result.
option(QUENDLE_HARDENING "Build with Debian's hardening flags" ON)
if(NOT QUENDLE_HARDENING OR MSVC OR WIN32 OR QUENDLE_FUZZ)
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)
check_pie_supported()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Both exist only for some processors (-fcf-protection: x86).
foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QUENDLE_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
        add_compile_options(${flag})
    endif()
endforeach()
# The sanitizers check the same accesses themselves, and the fortified copies of the C library's
# functions would hide them from AddressSanitizer.
if(NOT QUENDLE_SANITIZE)
    # _FORTIFY_SOURCE needs optimisation; without it the C library only warns.
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
# The linker marks a program as fit for indirect-branch tracking and shadow stacks only when
# every object it links is marked. Debian 12's C start files (crti.o, Scrt1.o) are not, though
# they make no indirect branch into the program and keep calls and returns paired; all of the
# program's own code is compiled with -fcf-protection.
if(QUENDLE_HAS_fcf_protection)
    check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" QUENDLE_HAS_CET_MARKS)
    if(QUENDLE_HAS_CET_MARKS)
        add_link_options(LINKER:-z,ibt LINKER:-z,shstk)
    endif()
endif()
