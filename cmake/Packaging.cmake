# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local   installs bin/filetally and
#                                               share/man/man1/filetally.1
#   cd build && cpack -G DEB                    makes filetally_<version>_<arch>.deb
#
# The package's dependencies are computed by dpkg-shlibdeps (package
# dpkg-dev), which must be installed where cpack runs.

include(GNUInstallDirs)

install(TARGETS filetally RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/filetally.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME filetally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Filetally maintainers")
set(CPACK_PACKAGE_CONTACT "Filetally maintainers <filetally@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "inventory of the files in a directory tree, with MD5 digests")
set(CPACK_PACKAGE_DESCRIPTION
    "Filetally walks a directory tree and, for every entry whose name matches a
wildcard mask, writes one block to a text report and one row to a CSV report:
the full path, the size, the creation, last-access and last-write times in
local time, the twelve strings of the version resource of Windows PE files
(executables and DLLs), and the MD5 digest of the contents.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A source package holds the tracked tree only, never build folders.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
