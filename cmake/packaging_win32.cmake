# The Windows package: `cpack` in build-windows makes vorn-<version>-win64.zip, a folder
# holding vorn.exe, the manual page as text (vorn.txt) and README.txt, both with the
# line ends of Windows. `cmake --install build-windows --prefix DIR` puts the same three
# files into DIR.
find_program(VORN_MANDOC mandoc)
find_program(VORN_COL col)
if(NOT VORN_MANDOC OR NOT VORN_COL)
  message(FATAL_ERROR "The Windows package needs mandoc and col (Debian: mandoc, bsdextrautils)")
endif()

set(vorn_windows_texts ${CMAKE_CURRENT_BINARY_DIR}/vorn.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
add_custom_command(OUTPUT ${vorn_windows_texts}
  COMMAND ${CMAKE_COMMAND} -DMANDOC=${VORN_MANDOC} -DCOL=${VORN_COL}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-texts.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/vorn.1 ${PROJECT_SOURCE_DIR}/README.md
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
