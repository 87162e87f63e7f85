# cpack -G DEB: farrowlind_<version>_amd64.deb with its dependencies computed from the
# program's shared libraries, plus the fonts and Qt's own translations that the program uses;
# and farrowlind-server_<version>_amd64.deb, the catalogue service.
set(CPACK_PACKAGE_NAME farrowlind)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FARROWLIND_MAINTAINER})
# Each package's description starts with its own summary line: CPack would put one summary,
# the same for both, in front of each when CPACK_PACKAGE_DESCRIPTION_SUMMARY were set.
set(CPACK_PACKAGE_DESCRIPTION
  "client for a shared catalogue of BitTorrent seed files
Farrowlind shows the seed files published in a shared catalogue, downloads
a seed file, registers and logs in accounts, and publishes a seed file of
the user's own with a title and a short description. The catalogue lives in
a MySQL-protocol database server and the seed files on an FTP server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FARROWLIND_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One package per component: the desktop program (everything installed without a component)
# and, when it is built, the catalogue service in a package of its own, so that a server takes
# no widget library.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME farrowlind)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(TARGET farrowlind-server)
  list(APPEND CPACK_COMPONENTS_ALL server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME farrowlind-server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
  # adduser makes the service's account in postinst.
  set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
  set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "catalogue service for Farrowlind clients
farrowlind-server stands between Farrowlind programs and the catalogue's
database and FTP store: it holds both stores' accounts and checks every
user itself, so that the programs hold no secret. It comes with a systemd
unit, an unprivileged system account and a command that moves a catalogue
of the direct mode to the service.")
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/server/postinst ${PROJECT_SOURCE_DIR}/dist/server/postrm
    ${PROJECT_SOURCE_DIR}/dist/server/conffiles)
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
