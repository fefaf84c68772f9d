# Installation and the Debian packages.
#
# `cmake --install` puts pochta and pochta-server in bin/ and pochtactl in
# sbin/ (their install() lines sit beside the targets), and from here: the
# desktop entry, its launcher (libexec/pochta/) and the icons, the site's
# Mail.ini in /etc/pochta and the server's /etc/default/pochta-server
# (configuration files), the manual pages (made from
# packaging/man/*.scd with scdoc), each package's copyright file (from
# LICENSE) and changelog, and the server's systemd unit in
# lib/systemd/system/. Two install components, client and server, become two
# .deb packages through CPack: pochta and pochta-server (scripts/package
# builds them and runs lintian on them). The packages are made for the prefix
# the build was configured with, so the unit and the desktop entry always
# name the installed binaries; scripts/package configures /usr.
include(GNUInstallDirs)

set(POCHTA_MAINTAINER "The Pochta developers <developers@pochta.example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(POCHTA_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(POCHTA_ICON_SIZES 16 32 64 128 256)

# Manual pages: scdoc turns each packaging/man/NAME.SECTION.scd into the
# page, gzip -9n as Debian wants it; installed with the component given.
find_program(POCHTA_SCDOC scdoc)
function(pochta_manpage name section component)
  if(NOT POCHTA_SCDOC)
    message(WARNING "scdoc not found (scripts/setup installs it): no manual page ${name}(${section})")
    return()
  endif()
  set(source ${POCHTA_PACKAGING}/man/${name}.${section}.scd)
  set(page ${PROJECT_BINARY_DIR}/packaging/man/${name}.${section}.gz)
  add_custom_command(OUTPUT ${page}
                     COMMAND ${POCHTA_SCDOC} < ${source} > ${name}.${section}
                     COMMAND gzip -9nf ${name}.${section}
                     DEPENDS ${source}
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/man
                     COMMENT "Manual page ${name}(${section})")
  add_custom_target(manpage_${name} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/man)

# Each package's /usr/share/doc/PACKAGE: the copyright file in Debian's
# machine-readable format with LICENSE's text, and the changelog.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE POCHTA_LICENSE)
string(REGEX REPLACE "\n+$" "" POCHTA_LICENSE "${POCHTA_LICENSE}")
string(REGEX REPLACE "\n\n" "\n.\n" POCHTA_LICENSE "${POCHTA_LICENSE}")
string(REGEX REPLACE "\n" "\n " POCHTA_LICENSE "${POCHTA_LICENSE}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: pochta\n\n"
     "Files: *\n"
     "Copyright: 2026 The Pochta developers\n"
     "License: Expat\n\n"
     "License: Expat\n ${POCHTA_LICENSE}\n")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9nc ${POCHTA_PACKAGING}/debian/changelog > changelog.gz
                   DEPENDS ${POCHTA_PACKAGING}/debian/changelog
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
function(pochta_package_docs package component)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

if(POCHTA_CLIENT)
  set(POCHTA_LAUNCHER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/pochta/pochta-desktop)
  set(POCHTA_SITE_MAIL_INI ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pochta/Mail.ini)
  configure_file(${POCHTA_PACKAGING}/pochta.desktop.in ${PROJECT_BINARY_DIR}/packaging/pochta.desktop
                 @ONLY)
  configure_file(${POCHTA_PACKAGING}/pochta-desktop.in ${PROJECT_BINARY_DIR}/packaging/pochta-desktop
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/pochta.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/pochta-desktop
          DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pochta COMPONENT client)
  # The site's server address, for the administrator to set; the package
  # marks it a configuration file, so an upgrade keeps the change.
  install(FILES ${POCHTA_PACKAGING}/Mail.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pochta
          COMPONENT client)
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/client/conffiles "${POCHTA_SITE_MAIL_INI}\n")
  pochta_manpage(pochta 1 client)
  pochta_package_docs(pochta client)
  foreach(size IN LISTS POCHTA_ICON_SIZES)
    install(FILES ${POCHTA_PACKAGING}/icons/pochta-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME pochta.png COMPONENT client)
  endforeach()

  # `cmake --build B --target icons` draws packaging/icons/ again from the
  # client's artwork; the PNGs are kept in the repository.
  add_executable(pochta_render_icons EXCLUDE_FROM_ALL ${POCHTA_PACKAGING}/render_icons.cpp)
  target_link_libraries(pochta_render_icons PRIVATE pochta_ui)
  add_custom_target(icons COMMAND pochta_render_icons ${POCHTA_PACKAGING}/icons
                    COMMENT "Drawing packaging/icons/pochta-*.png" VERBATIM)
endif()

if(POCHTA_SERVER)
  # The service's options: a commented template that the unit reads as its
  # EnvironmentFile, a configuration file of the package (an upgrade keeps
  # the administrator's changes, a purge deletes it).
  set(POCHTA_SERVER_DEFAULTS ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/pochta-server)
  install(FILES ${POCHTA_PACKAGING}/pochta-server.default
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME pochta-server
          COMPONENT server)
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/server/conffiles "${POCHTA_SERVER_DEFAULTS}\n")
  configure_file(${POCHTA_PACKAGING}/pochta-server.service.in
                 ${PROJECT_BINARY_DIR}/packaging/pochta-server.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/pochta-server.service
          DESTINATION lib/systemd/system COMPONENT server)
  pochta_manpage(pochta-server 8 server)
  pochta_manpage(pochtactl 8 server)
  pochta_package_docs(pochta-server server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pochta)
# The one version: the project's VERSION (CMakeLists.txt), which the
# programs print for --version (src/protocol/version.cpp.in) and the newest
# entry of packaging/debian/changelog names (the ctest test `versions`).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pochta")
set(CPACK_PACKAGE_CONTACT "${POCHTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${POCHTA_MAINTAINER}")
# Installed binaries without their symbols, as Debian ships them.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL)
if(POCHTA_CLIENT)
  list(APPEND CPACK_COMPONENTS_ALL client)
endif()
if(POCHTA_SERVER)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps turns the libraries the binaries link (Qt 6, libsodium,
# SQLite) into the packages' dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME pochta)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "chat client for Pochta servers
A desktop chat client (Qt 6): log in or sign up on a Pochta server, read
the room's latest lines in their authors' colours, see who is in the chat
and view or edit profiles. It reads the server's address from Mail.ini in
the folder it starts in; started from the menu, that is ~/.config/pochta,
with a copy of the site's /etc/pochta/Mail.ini.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/client/conffiles)
# The fonts the windows fall back to when MS Sans Serif is missing, and the
# authorities that Mail.ini's `tls` item checks a server's certificate against.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-dejavu-core, ca-certificates")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME pochta-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "server of the Pochta chat
The server the Pochta chat client talks to (TCP port 12345): accounts with
argon2id password hashes, profiles and the chat room's lines, kept in
SQLite. It runs as the systemd service pochta-server under its own system
user, with its database in /var/lib/pochta-server. pochtactl, the
operator's tool, manages accounts, passwords, bans, chat lines, backups and
sessions.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${POCHTA_PACKAGING}/debian/postinst ${POCHTA_PACKAGING}/debian/prerm
    ${POCHTA_PACKAGING}/debian/postrm ${PROJECT_BINARY_DIR}/packaging/server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
