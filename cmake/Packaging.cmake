# Installation and the Debian packages.
#
# `cmake --install` puts pochta and pochta-server in bin/ (their install()
# lines sit beside the targets), and from here: the desktop entry and the
# icons in share/, a sample Mail.ini in share/doc/pochta/, and the server's
# systemd unit in lib/systemd/system/. Two install components, client and
# server, become two .deb packages through CPack: pochta and pochta-server
# (scripts/package builds them). The packages are made for the prefix the
# build was configured with, so the unit always names the installed binary;
# scripts/package configures /usr.
include(GNUInstallDirs)

set(POCHTA_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(POCHTA_ICON_SIZES 16 32 64 128 256)

if(POCHTA_CLIENT)
  install(FILES ${POCHTA_PACKAGING}/pochta.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  foreach(size IN LISTS POCHTA_ICON_SIZES)
    install(FILES ${POCHTA_PACKAGING}/icons/pochta-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME pochta.png COMPONENT client)
  endforeach()
  install(FILES ${POCHTA_PACKAGING}/Mail.ini DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT client)

  # `cmake --build B --target icons` draws packaging/icons/ again from the
  # client's artwork; the PNGs are kept in the repository.
  add_executable(pochta_render_icons EXCLUDE_FROM_ALL ${POCHTA_PACKAGING}/render_icons.cpp)
  target_link_libraries(pochta_render_icons PRIVATE pochta_ui)
  add_custom_target(icons COMMAND pochta_render_icons ${POCHTA_PACKAGING}/icons
                    COMMENT "Drawing packaging/icons/pochta-*.png" VERBATIM)
endif()

if(POCHTA_SERVER)
  configure_file(${POCHTA_PACKAGING}/pochta-server.service.in
                 ${PROJECT_BINARY_DIR}/packaging/pochta-server.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/pochta-server.service
          DESTINATION lib/systemd/system COMPONENT server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pochta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pochta")
set(CPACK_PACKAGE_CONTACT "Pochta developers <pochta@localhost>")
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
the folder it starts in; a sample is in /usr/share/doc/pochta.")
# The fonts the windows fall back to when MS Sans Serif is missing.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-dejavu-core")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME pochta-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "server of the Pochta chat
The server the Pochta chat client talks to (TCP port 12345): accounts with
argon2id password hashes, profiles and the chat room's lines, kept in
SQLite. It runs as the systemd service pochta-server under its own system
user, with its database in /var/lib/pochta-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${POCHTA_PACKAGING}/debian/postinst ${POCHTA_PACKAGING}/debian/prerm
    ${POCHTA_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
