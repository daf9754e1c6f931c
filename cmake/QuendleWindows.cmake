# Libraries of the Windows build. OpenSSL, libcurl and googletest are static builds that
# scripts/windows-deps made (see cmake/mingw-w64.cmake); the rest is Windows itself.

# The Windows libraries that the program and its static dependencies call.
add_library(quendle_windows_system INTERFACE)
target_link_libraries(quendle_windows_system INTERFACE
    bcrypt advapi32 crypt32 ws2_32 user32 gdi32 comctl32 rpcrt4 ole32 shell32)

set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
# A static OpenSSL needs the system's sockets, random numbers and certificate stores.
foreach(openssl_target OpenSSL::Crypto OpenSSL::SSL)
    set_property(TARGET ${openssl_target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                 quendle_windows_system)
endforeach()
# libcurl's own CMake package names its static dependencies.
find_package(CURL CONFIG REQUIRED)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

# Debian's CMake package for nlohmann-json would add the build machine's /usr/include; its
# headers alone are in the dependencies' prefix.
find_path(QUENDLE_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                           ${QUENDLE_NLOHMANN_JSON_INCLUDE})
