# The Windows package: `cpack` in build-windows makes vorn-<version>-win64.zip, a folder
# holding vorn.exe (with its version resource and manifest), the manual page as text
# (vorn.txt), the guide for Windows users (README.txt, from docs/windows-readme.txt) and
# the licence (LICENSE.txt), the texts with the line ends of Windows.
# `cmake --install build-windows --prefix DIR` puts the same four files into DIR.
enable_language(RC)
# The manifest declares the Windows versions vorn is made for, so that none of them runs
# it in a compatibility mode, and that it takes paths past MAX_PATH where the system
# allows them (VORN_LIMITS=host).
string(REPLACE "." "," vorn_version_commas "${PROJECT_VERSION},0,0")
set(vorn_file_version "${PROJECT_VERSION}.0.0")
configure_file(cmake/windows/vorn.manifest ${CMAKE_CURRENT_BINARY_DIR}/vorn.manifest @ONLY)
set(vorn_manifest ${CMAKE_CURRENT_BINARY_DIR}/vorn.manifest)
configure_file(cmake/windows/vorn.rc.in ${CMAKE_CURRENT_BINARY_DIR}/vorn.rc @ONLY)
target_sources(vorn PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/vorn.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/vorn.rc PROPERTIES
                            OBJECT_DEPENDS ${vorn_manifest})

find_program(VORN_MANDOC mandoc)
find_program(VORN_COL col)
if(NOT VORN_MANDOC OR NOT VORN_COL)
  message(FATAL_ERROR "The Windows package needs mandoc and col (Debian: mandoc, bsdextrautils)")
endif()

set(vorn_windows_texts ${CMAKE_CURRENT_BINARY_DIR}/vorn.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt
                       ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
add_custom_command(OUTPUT ${vorn_windows_texts}
  COMMAND ${CMAKE_COMMAND} -DMANDOC=${VORN_MANDOC} -DCOL=${VORN_COL}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-texts.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/vorn.1 ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt
          ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/cmake/windows-texts.cmake
  VERBATIM)
add_custom_target(vorn_windows_texts ALL DEPENDS ${vorn_windows_texts})

install(TARGETS vorn RUNTIME DESTINATION .)
install(FILES ${vorn_windows_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorn developers")
set(CPACK_PACKAGE_FILE_NAME vorn-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
