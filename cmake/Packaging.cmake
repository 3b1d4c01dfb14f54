# Installation and the Debian package: the four programs go to <prefix>/bin and their manual
# pages to <prefix>/share/man/man1; `cpack -G DEB` in the build directory packs the same files.
include(GNUInstallDirs)

install(TARGETS ornival halmeck tesmik drosti RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/man/ornival.1
  ${PROJECT_SOURCE_DIR}/man/halmeck.1
  ${PROJECT_SOURCE_DIR}/man/tesmik.1
  ${PROJECT_SOURCE_DIR}/man/drosti.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "WWIV sysop suite authors")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on libc6 and libstdc++6 as dpkg-shlibdeps (package dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lp, the spooler behind the printer names PRN and LPT1-LPT3.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups-client)

include(CPack)
