# Writes the texts of the Windows package: the manual page rendered as plain text, the
# guide for Windows users and the licence, with CRLF line ends. Run by the build with cmake -P; needs MANDOC, COL,
# SOURCE_DIR and OUTPUT_DIR.
execute_process(COMMAND ${MANDOC} -T ascii ${SOURCE_DIR}/docs/vorn.1
                COMMAND ${COL} -bx
                OUTPUT_VARIABLE manual RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc could not render docs/vorn.1")
endif()
file(READ ${SOURCE_DIR}/docs/windows-readme.txt readme)
file(READ ${SOURCE_DIR}/LICENSE licence)
foreach(pair "manual;vorn.txt" "readme;README.txt" "licence;LICENSE.txt")
  list(GET pair 0 variable)
  list(GET pair 1 name)
  string(REPLACE "\r\n" "\n" text "${${variable}}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUTPUT_DIR}/${name} "${text}")
endforeach()
