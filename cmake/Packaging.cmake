# A Debian package of the installed tree: cpack --preset release (after building that preset).
# lintian finds no error in it (CI runs it): binaries stripped, the man page compressed, a
# copyright file and a changelog, no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fss)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-system scanner plug-in and fss, its command-line host")
set(CPACK_PACKAGE_DESCRIPTION "fss evaluates the expressions of the file-system scanner plug-in:
where files of a name lie, what a text file holds, where symbolic links point.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "FssPlugin developers <fss-developers@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The completion is read by bash-completion's loader.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_STRIP_FILES ON)
# The C and C++ runtimes the binaries need, as dpkg-shlibdeps finds them; our own libraries are
# in the package and found through their run paths, so the package calls no ldconfig: CPack adds
# that call only for libraries directly below /usr/lib, and the release preset installs into
# /usr, where the libraries go below the multiarch directory (/usr/lib/<triplet>/fss).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
include(CPack)

set(FSS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/fss)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${FSS_DOC_DIR})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${FSS_GZIP} -9n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
add_custom_target(fss-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${FSS_DOC_DIR})
