# Installation and the Debian package: `cmake --install` puts the program in bin/ and
# its manual page in share/man/man1/; `cpack` in the build tree turns the same
# installation into a .deb for /usr.
include(GNUInstallDirs)
install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/vorn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorn developers")
set(CPACK_PACKAGE_CONTACT "vorn developers <vorn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a command for every entry of files or standard input")
# CPack indents every line of this text for the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "vorn reads entries, one per line, from text files or standard input and runs"
  "one command per entry, composed from a prefix, the entry and a template in"
  "which special words stand for the entry, a pipe and redirections. The commands"
  "run through its own small executor with pipes, redirections and program"
  "search, and a filter program such as sed can turn every entry into a second"
  "name for use in the command.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binary itself where the Debian tool that reads
# them is at hand; elsewhere name the C and C++ runtimes that every build links.
find_program(VORN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
