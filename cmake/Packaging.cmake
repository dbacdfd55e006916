# Install rules and packages, all named after the project version
# (CMakeLists.txt).
#
# The Linux build installs and packages as Debian does:
#   cmake --install build --prefix /usr/local   bin/filetally, bin/filetally-compare
#                                               share/man/man1/filetally.1.gz,
#                                               share/man/man1/filetally-compare.1.gz
#                                               share/doc/filetally/copyright
#                                               share/doc/filetally/changelog.gz
#   cd build && cpack                           filetally_<version>_<arch>.deb
# The package's dependencies are computed by dpkg-shlibdeps (package
# dpkg-dev), which must be installed where cpack runs.
#
# A Windows cross build (cmake/mingw-*.cmake) packages a ZIP for Windows users:
#   cd build-win32 && cpack                     filetally-<version>-win32.zip
#   cd build-win64 && cpack                     filetally-<version>-win64.zip
# holding filetally.exe and filetally-compare.exe, each with its version
# resource (windows/version.rc.in), README.txt (windows/README.txt.in),
# LICENSE.txt and the Windows build's manual pages as HTML, filetally.html
# and filetally-compare.html, rendered by groff (package groff), which must
# be installed where the cross build is configured.
#
# The documents are made when CMake configures the build, and again whenever
# one of their sources changes.

set(FILETALLY_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${FILETALLY_PACKAGE_DIR})

# Marks a source file whose change must configure the build again.
function(filetally_package_source source)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

set(CPACK_PACKAGE_NAME filetally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Filetally authors")
set(CPACK_PACKAGE_CONTACT "Filetally maintainers <filetally@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "inventory of the files in a directory tree, with MD5 digests")
set(CPACK_STRIP_FILES ON)

# A source package holds the tracked tree only, never build folders.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

# LICENSE: its copyright line ("Copyright (c) <year> <holders>"), then the
# license's terms; both packages carry it, the Windows programs' version
# resource its copyright line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
filetally_package_source(${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no copyright line followed by the license's terms")
endif()
set(license_holders "${CMAKE_MATCH_1}")
set(license_terms "${CMAKE_MATCH_2}")

if(WIN32)
  # The ZIP unpacks to the program and its documents side by side, with no
  # folder of its own: Windows' "Extract All" already makes one named after
  # the ZIP.
  install(TARGETS filetally filetally-compare RUNTIME DESTINATION .)

  # What the programs say of themselves: each one's version resource
  # (windows/version.rc.in), in the string table that filetally itself
  # reads (US English, code page 1252), so that an inventory of the
  # program's folder names it; README.txt shows such an inventory.
  # FILEVERSION takes the four numbers of the project version, 0 for those
  # it lacks.
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(FILETALLY_VERSION_${part} 0)
    if(PROJECT_VERSION_${part})
      set(FILETALLY_VERSION_${part} ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  set(FILETALLY_COMPANY "${CPACK_PACKAGE_VENDOR}")
  set(FILETALLY_PRODUCT Filetally)
  set(FILETALLY_COPYRIGHT "Copyright (c) ${license_holders}")
  # The main program is described as the packages are: their summary,
  # with a capital first letter.
  string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
  string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  set(FILETALLY_DESCRIPTION_filetally "${first}${rest}")
  set(FILETALLY_DESCRIPTION_filetally-compare "What changed between two Filetally inventories")
  foreach(program filetally filetally-compare)
    set(FILETALLY_RC_NAME ${program})
    set(FILETALLY_RC_DESCRIPTION "${FILETALLY_DESCRIPTION_${program}}")
    configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in
                   ${FILETALLY_PACKAGE_DIR}/${program}-version.rc @ONLY)
    target_sources(${program} PRIVATE ${FILETALLY_PACKAGE_DIR}/${program}-version.rc)
  endforeach()

  # Texts with CR LF line ends, which every Windows editor shows as lines:
  # the license as it is, and README.txt, the Windows user's guide
  # (windows/README.txt.in, plain ASCII), with the version and the strings
  # above filled in.
  string(REPLACE "\n" "\r\n" text "${license}")
  file(WRITE ${FILETALLY_PACKAGE_DIR}/LICENSE.txt "${text}")
  configure_file(${PROJECT_SOURCE_DIR}/windows/README.txt.in ${FILETALLY_PACKAGE_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${FILETALLY_PACKAGE_DIR}/README.txt ${FILETALLY_PACKAGE_DIR}/LICENSE.txt
          DESTINATION .)

  # The manual pages as web pages, the Windows build's own: the same
  # sources as the Linux pages, rendered with the register "windows" set,
  # which puts Windows paths, quoting, status and examples in place of the
  # Linux build's (man/*.1).  Without groff's HTML device the build still
  # works; only the ZIP can't be made.
  find_program(FILETALLY_GROFF groff)
  foreach(page filetally filetally-compare)
    set(html ${FILETALLY_PACKAGE_DIR}/${page}.html)
    set(groff_problem "groff was not found")
    if(FILETALLY_GROFF)
      execute_process(
        COMMAND ${FILETALLY_GROFF} -man -Thtml -ww -rwindows=1 ${PROJECT_SOURCE_DIR}/man/${page}.1
        OUTPUT_FILE ${html} ERROR_VARIABLE groff_errors RESULT_VARIABLE groff_status)
      set(groff_problem)
      if(NOT groff_status STREQUAL "0" OR groff_errors)
        string(STRIP "${groff_errors}" groff_errors)
        set(groff_problem "groff -Thtml ended with status ${groff_status}: ${groff_errors}")
      endif()
    endif()
    filetally_package_source(${PROJECT_SOURCE_DIR}/man/${page}.1)
    if(groff_problem)
      file(REMOVE ${html})
      message(STATUS "The manual page ${page}.1 is not rendered as HTML, so no ZIP can be made "
                     "(${groff_problem}); install groff (Debian's package groff)")
      install(CODE "message(FATAL_ERROR \"The manual page ${page}.1 was not rendered as HTML \"
                                        \"when the build was configured: install groff, \"
                                        \"configure again\")")
    else()
      install(FILES ${html} DESTINATION .)
    endif()
  endforeach()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  endif()
else()
  include(GNUInstallDirs)
  install(TARGETS filetally filetally-compare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The manual page and the changelog are installed compressed, as Debian
  # has them: gzip -9, and -n so that no name or time stamp of this build
  # goes into the file.  The changelog (CHANGELOG, one entry per release)
  # is kept in Debian's format, which is what a native package's
  # changelog.gz must be.
  foreach(pair man/filetally.1:filetally.1.gz man/filetally-compare.1:filetally-compare.1.gz
               CHANGELOG:changelog.gz)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 source)
    list(GET pair 1 target)
    execute_process(
      COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${source}
      OUTPUT_FILE ${FILETALLY_PACKAGE_DIR}/${target} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${source}: ${failed}")
    endif()
    filetally_package_source(${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  install(FILES ${FILETALLY_PACKAGE_DIR}/filetally.1.gz ${FILETALLY_PACKAGE_DIR}/filetally-compare.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The copyright file in Debian's machine-readable format, made from
  # LICENSE: its copyright line, then its terms, each line indented by one
  # space and each empty line written as " .".  Debian calls the MIT
  # license "Expat".
  string(REPLACE "\n\n" "\n.\n" terms "${license_terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${FILETALLY_PACKAGE_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Filetally
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${license_holders}
License: Expat
 ${terms}
")
  install(FILES ${FILETALLY_PACKAGE_DIR}/copyright ${FILETALLY_PACKAGE_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Debian's package.  The description is what apt show prints: the
  # summary above, then these paragraphs.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_DESCRIPTION [=[
Filetally walks a directory tree depth first and, for every entry whose name
matches a wildcard mask, writes one block to a text report and one row to a
CSV report: the full path, the size, the creation, last-access and
last-write times in local time, the twelve strings of the version resource
of Windows executables and DLLs, and the MD5 digest of the contents.

It takes four arguments, the starting directory, the mask and the names of
the two reports, and has no options. Symbolic links are reported but never
walked into, and paths of any length are walked in full.

A second program, filetally-compare, reads two CSV reports of either build
(taken before and after an update, or on two machines) and lists what was
added, removed, moved and changed, naming each field that changed: the
size, the times, each version string, the digest.]=])
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
