# A Debian package of the installed tree: cpack --preset release (after building that preset).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fss)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-system scanner plug-in and fss, its command-line host")
set(CPACK_PACKAGE_DESCRIPTION "fss evaluates the expressions of the file-system scanner plug-in: \
where files of a name lie, what a text file holds, where symbolic links point.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "FssPlugin developers <fss@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The C and C++ runtimes the binaries need, as dpkg-shlibdeps finds them; our own libraries are
# in the package and found through their run paths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
include(CPack)
