# The Debian packages, made by CPack from the install rules of two components: `server` (the
# update-server package) and `updater` (the Linux updater). scripts/package.sh runs it with the
# install prefix /usr, which the systemd units name the program by.
set(UPDATER_PACKAGE_MAINTAINER "Updater maintainers <updater@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages (and their changelog)")
set(UPDATER_RELEASE_DATE "Wed, 16 Dec 2026 00:00:00 +0000" CACHE STRING
    "The date of this version, in the packages' changelog (RFC 5322)")

set(server_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/update-server)
set(updater_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/updater)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(generated_dir ${PROJECT_BINARY_DIR}/packaging)

# Each package's changelog and manual page, compressed as Debian policy asks (gzip -9n: no name,
# no time stamp).
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(package update-server updater)
  configure_file(${packaging_dir}/debian/changelog.in ${generated_dir}/${package}/changelog @ONLY)
  configure_file(${packaging_dir}/man/${package}.1.in ${generated_dir}/${package}/${package}.1
                 @ONLY)
  execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${generated_dir}/${package}/changelog
                          ${generated_dir}/${package}/${package}.1 COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The studio's guide: README's update-server part, from its heading to the next one of its level.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## update-server:" guide_start)
if(guide_start EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## update-server:\" part for the package's guide")
endif()
math(EXPR guide_start "${guide_start} + 1")
string(SUBSTRING "${readme}" ${guide_start} -1 guide)
string(FIND "${guide}" "\n## " guide_end)
string(SUBSTRING "${guide}" 0 ${guide_end} guide)
file(WRITE ${generated_dir}/update-server/studio-guide.md "${guide}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

install(FILES ${generated_dir}/update-server/update-server.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${generated_dir}/updater/updater.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT updater)
install(FILES ${packaging_dir}/debian/update-server.copyright RENAME copyright
        DESTINATION ${server_doc_dir} COMPONENT server)
install(FILES ${generated_dir}/update-server/changelog.gz ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
              ${generated_dir}/update-server/studio-guide.md
        DESTINATION ${server_doc_dir} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/haproxy/update-server.cfg
              ${PROJECT_SOURCE_DIR}/server/haproxy/replica.env
        DESTINATION ${server_doc_dir}/examples/haproxy COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/prometheus/update-server.rules.yml
        DESTINATION ${server_doc_dir}/examples/prometheus COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/grafana/update-server.dashboard.json
        DESTINATION ${server_doc_dir}/examples/grafana COMPONENT server)
install(FILES ${packaging_dir}/debian/updater.copyright RENAME copyright
        DESTINATION ${updater_doc_dir} COMPONENT updater)
install(FILES ${generated_dir}/updater/changelog.gz ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
        DESTINATION ${updater_doc_dir} COMPONENT updater)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VENDOR "the updater project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${UPDATER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL server updater)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME update-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
# update-server sync copies with rsync over SSH, and the README copies each build into incoming/
# with rsync -a --delete; a machine that only serves needs neither. update-server brand runs on
# python3.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "rsync, openssh-client, python3")
# `update-server brand --sign-cert` signs updater.exe with it.
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "osslsigncode")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "Serves a game's client files to its updaters
update-server publishes a folder of the game's files as an immutable release
in a store and serves the current release to thousands of updaters at once
over the updater's plain TCP protocol. Two systemd units come with it,
enabled for nothing: update-server.service serves the store in
/var/lib/update-server, and update-server-publish.service publishes
/var/lib/update-server/incoming into it.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/debian/update-server/postinst
    ${packaging_dir}/debian/update-server/prerm
    ${packaging_dir}/debian/update-server/postrm)

set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME updater)
set(CPACK_DEBIAN_UPDATER_PACKAGE_SECTION utils)
# The window needs a Qt platform plugin, which no library dependency names.
set(CPACK_DEBIAN_UPDATER_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Tahoma, the window's font, where it is installed.
set(CPACK_DEBIAN_UPDATER_PACKAGE_RECOMMENDS "fonts-wine")
set(CPACK_DEBIAN_UPDATER_DESCRIPTION
    "Brings a game's client files up to date
The updater compares the files in the game's folder with the list an update
server sends (names and CRC-32 checksums), fetches what differs and writes it
into the folder, showing each step in a small window. Started with -start it
runs at once and ends when done, as a game launcher uses it.")

include(CPack)
