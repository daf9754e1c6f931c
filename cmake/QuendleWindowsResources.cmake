# The Windows program's resources: the version block, made from the same numbers and strings as
# the ELF program's version section, and the application manifest.

# quendle_windows_resources(OUT_VAR VERSION NAME=VALUE...): writes the resource script and sets
# OUT_VAR to the sources that link it in.
function(quendle_windows_resources out_var version)
    string(REPLACE "." "," QUENDLE_RC_VERSION_NUMBERS ${version})
    set(QUENDLE_RC_VERSION ${version})
    set(QUENDLE_RC_STRINGS "")
    foreach(pair IN LISTS ARGN)
        string(FIND "${pair}" "=" at)
        string(SUBSTRING "${pair}" 0 ${at} name)
        math(EXPR value_at "${at} + 1")
        string(SUBSTRING "${pair}" ${value_at} -1 value)
        # Resource scripts write a quote inside a string as two.
        string(REPLACE "\"" "\"\"" value "${value}")
        string(APPEND QUENDLE_RC_STRINGS "            VALUE \"${name}\", \"${value}\"\n")
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    set(QUENDLE_RC_MANIFEST ${dir}/quendlegamestarter.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/src/app/quendlegamestarter.manifest.in
                   ${QUENDLE_RC_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/src/app/quendlegamestarter.rc.in
                   ${dir}/quendlegamestarter.rc @ONLY)
    set(${out_var} ${dir}/quendlegamestarter.rc PARENT_SCOPE)
endfunction()
