# The Debian package (make deb): the installed tree under /usr, the programs
# stripped, the libraries they need named as its dependencies by
# dpkg-shlibdeps, as a package built by Debian's own tools would name them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME station-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Station update system")
set(CPACK_PACKAGE_CONTACT "Station update maintainers <maintainers@station-update.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs data updates into a paint-tinting station's database")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The update distribution system of a paint-tinting station.
kaltar1 packs an update (packages of dBASE tables) onto a numbered set of
diskettes or into a set directory, and unkalder installs it into the
station's tinting database, whole or not at all, in an 80 x 25 text screen.
With the technicians' tools ktar, kpak, kdbf, kundo, kgallery and mkstation, and kformat for blank diskette images.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
