# Installation and the Debian package: `cmake --install` puts the program in bin/, its
# manual page in share/man/man1/, its changelog and copyright in share/doc/vorn/ and its
# shell completions where bash, zsh and fish look;
# `cpack` in the build tree turns the same installation into a .deb for /usr.
include(GNUInstallDirs)
install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VORN_PACKAGE_MAINTAINER "vorn developers <vorn@vorn.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(vorn_debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)

# The changelog's newest entry must be the version being built, or the package would
# describe another release.
file(STRINGS ${vorn_debian_dir}/changelog vorn_changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." vorn_version_pattern "${PROJECT_VERSION}")
if(NOT vorn_changelog_top MATCHES "^vorn \\(${vorn_version_pattern}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry for ${PROJECT_VERSION}")
endif()

if(UNIX)
  # Compressed as Debian wants them: gzip -9n leaves out the name and time stamp, so
  # every build gives the same bytes.
  find_program(VORN_GZIP gzip REQUIRED)
  set(vorn_gzipped)
  foreach(source docs/vorn.1 cmake/debian/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${VORN_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND vorn_gzipped ${output})
  endforeach()
  add_custom_target(vorn_compressed_docs ALL DEPENDS ${vorn_gzipped})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorn.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${vorn_debian_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The shell completions, where each shell looks for a program's own: bash-completion
  # loads completions/vorn when vorn is first completed, fish its vendor_completions.d.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/vorn.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vorn)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/vorn.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  # zsh looks in vendor-completions under /usr (where a package installs) and in
  # site-functions under /usr/local; the prefix is known only when installing, as cpack
  # installs to /usr whatever the build was configured with.
  install(CODE "set(vorn_zsh_completion \"${PROJECT_SOURCE_DIR}/completion/_vorn\")")
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(vorn_zsh_dir share/zsh/vendor-completions)
    else()
      set(vorn_zsh_dir share/zsh/site-functions)
    endif()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${vorn_zsh_dir}" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${vorn_zsh_completion}")
  ]])
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/vorn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorn developers")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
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
