# cpack -G DEB: farrowlind_<version>_amd64.deb with its dependencies computed from the
# program's shared libraries, plus the fonts and Qt's own translations that the program uses.
set(CPACK_PACKAGE_NAME farrowlind)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FARROWLIND_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for a shared catalogue of BitTorrent seed files")
set(CPACK_PACKAGE_DESCRIPTION
  "Farrowlind shows the seed files published in a shared catalogue, downloads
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_GENERATOR DEB)
include(CPack)
