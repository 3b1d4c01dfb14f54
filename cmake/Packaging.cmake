# Installation and the Debian package: the four programs go to <prefix>/bin, their manual pages
# (compressed) to <prefix>/share/man/man1, the copyright file and the changelog to
# <prefix>/share/doc/wwiv-sysop-tools, and the nightly job's examples (examples/: a cron file, a
# systemd service and its timer) to <prefix>/share/doc/wwiv-sysop-tools/examples; `cpack -G DEB`
# in the build directory packs the same files, the programs stripped. `cmake --install build
# --strip` strips them in an install too.
include(GNUInstallDirs)

set(SUITE_MAINTAINER "WWIV sysop suite authors <sysop-suite@example.org>" CACHE STRING
    "The package's maintainer, as Name <address>")
set(SUITE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/wwiv-sysop-tools)

# Manual pages and the changelog are installed compressed (gzip -9n: no name or time stamp, so
# the same source gives the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog
               @ONLY)
set(suite_compressed)
foreach(page ornival halmeck tesmik drosti)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
    COMMENT "Compressing ${page}.1" VERBATIM)
  list(APPEND suite_compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_BINARY_DIR}/doc/changelog > ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog" VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${suite_compressed} ${PROJECT_BINARY_DIR}/doc/changelog.gz)

install(TARGETS ornival halmeck tesmik drosti RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${suite_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${SUITE_DOC_DIR})
# The examples are copied as they are, to be edited (mode 644: none of them is run as it stands).
install(FILES ${PROJECT_SOURCE_DIR}/examples/ornival.cron ${PROJECT_SOURCE_DIR}/examples/ornival.service
              ${PROJECT_SOURCE_DIR}/examples/ornival.timer
        DESTINATION ${SUITE_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wwiv-sysop-tools)
set(CPACK_PACKAGE_VENDOR "WWIV sysop suite authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "maintenance and report programs for the sysop of a WWIV 4.xx BBS")
set(CPACK_PACKAGE_DESCRIPTION
  "Four console programs that work on the data files of a WWIV 4.xx
bulletin-board system, as found in the tree that a DOS emulator mounts
as the BBS's drive: ornival packs the message bases in place, halmeck
and tesmik print the message base and access-restriction configuration,
and drosti prints a sheet for every user. The reports go to a file or,
through lp, to the printer.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUITE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on libc6 and libstdc++6 as dpkg-shlibdeps (package dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lp, the spooler behind the printer names PRN and LPT1-LPT3.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups-client)

include(CPack)
