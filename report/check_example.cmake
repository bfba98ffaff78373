# Checks that docs/report-example.md shows what vandrel-report prints: the
# block after the "$ build/bin/vandrel-report access.log" line of the
# document must be the program's text for the log that make_corpus makes.
# With -DUPDATE=ON the block is rewritten from the program instead.
#
#   cmake -DMAKE_CORPUS=... -DREPORT=... -DDOC=... -DWORK=... [-DUPDATE=ON]
#         -P check_example.cmake
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${MAKE_CORPUS}" --access-log 100000
                OUTPUT_FILE "${WORK}/access.log" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_corpus failed: ${made}")
endif()
execute_process(COMMAND "${REPORT}" access.log WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE printed RESULT_VARIABLE reported)
if(NOT reported EQUAL 0)
  message(FATAL_ERROR "vandrel-report failed: ${reported}")
endif()
file(READ "${DOC}" doc)
set(command "$ build/bin/vandrel-report access.log\n")
string(FIND "${doc}" "${command}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DOC} has no line \"${command}\"")
endif()
string(LENGTH "${command}" command_length)
math(EXPR start "${start} + ${command_length}")
string(SUBSTRING "${doc}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} shown)
if(shown STREQUAL printed)
  return()
endif()
if(UPDATE)
  string(SUBSTRING "${doc}" 0 ${start} before)
  string(SUBSTRING "${rest}" ${end} -1 after)
  file(WRITE "${DOC}" "${before}${printed}${after}")
  message(STATUS "rewrote the example in ${DOC}")
  return()
endif()
file(WRITE "${WORK}/printed.txt" "${printed}")
file(WRITE "${WORK}/shown.txt" "${shown}")
message(FATAL_ERROR "${DOC} does not show what vandrel-report prints (compare ${WORK}/shown.txt "
                    "with ${WORK}/printed.txt); rewrite it with -DUPDATE=ON")
