# Install rules and the Debian package.
#
#   cmake --install build --prefix P    the program, desktop file, icon, manual page and example
#                                       deployment file
#   cpack -G DEB (scripts/package)      the same under /usr, plus /etc/quendlegamestarter/
#                                       deployment.json (self-update off), copyright, changelog
include(GNUInstallDirs)

# Folders that the install makes are 0755 whatever the umask: no other user may replace what
# they hold (the system deployment file names the CDN and the trust anchors).
set(quendle_folder_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                               WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${quendle_folder_permissions})

set(QUENDLE_PACKAGE_CONTACT "Quendle Games <starter@quendle.com>" CACHE STRING
    "Maintainer of the Debian package")
set(quendle_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quendlegamestarter)
set(quendle_packaging ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS quendlegamestarter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${quendle_packaging}/quendlegamestarter.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quendle_packaging}/quendlegamestarter.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${quendle_packaging}/deployment.json DESTINATION ${quendle_docdir}
        RENAME deployment.example.json)

# Manual pages are installed compressed, as Debian wants them.
set(quendle_man ${PROJECT_BINARY_DIR}/packaging/quendlegamestarter.1)
configure_file(${quendle_packaging}/quendlegamestarter.1.in ${quendle_man} @ONLY)
add_custom_command(
    OUTPUT ${quendle_man}.gz
    COMMAND gzip -9nc ${quendle_man} > ${quendle_man}.gz
    DEPENDS ${quendle_man}
    VERBATIM)
add_custom_target(quendle_manual_page ALL DEPENDS ${quendle_man}.gz)
install(FILES ${quendle_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Only the package carries these: the system deployment file lives outside any prefix, and the
# copyright and changelog are what Debian asks of every package.
set(quendle_debian ${PROJECT_BINARY_DIR}/packaging/debian)
configure_file(${quendle_packaging}/debian/copyright.in ${quendle_debian}/copyright @ONLY)
configure_file(${quendle_packaging}/debian/changelog.in ${quendle_debian}/changelog @ONLY)
add_custom_command(
    OUTPUT ${quendle_debian}/changelog.gz
    COMMAND gzip -9nc ${quendle_debian}/changelog > ${quendle_debian}/changelog.gz
    DEPENDS ${quendle_debian}/changelog
    VERBATIM)
add_custom_target(quendle_debian_changelog ALL DEPENDS ${quendle_debian}/changelog.gz)
install(FILES ${quendle_packaging}/deployment.json DESTINATION /etc/quendlegamestarter
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${quendle_debian}/copyright ${quendle_debian}/changelog.gz
        DESTINATION ${quendle_docdir} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${quendle_folder_permissions})
set(CPACK_PACKAGE_NAME quendlegamestarter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUENDLE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "starts Quendle games from their web pages")
# The synopsis comes from the summary; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Handles quendlegamestarter:// links: installs, patches and starts the game\n\
a web page names, checks who signed it, and registers or describes this PC\n\
for the game service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# It starts games but holds none, so not "games".
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The messages are Korean: without a CJK font they show as empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, fonts-noto-cjk | fonts-nanum, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "kdialog")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${quendle_packaging}/debian/postinst ${quendle_packaging}/debian/postrm
    ${quendle_packaging}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
include(CPack)
