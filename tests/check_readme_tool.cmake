# Run with cmake -P -DREADME=... -DTOOL=... -DSOURCE_DIR=... -DCOMMANDS=...:
# COMMANDS holds tavik-fs command lines separated by '|', each a list of
# words. Fails unless README shows them, run in SOURCE_DIR, with exactly what
# they print, as one console block.
cmake_minimum_required(VERSION 3.25)

set(session "")
string(REPLACE "|" ";" command_lines "${COMMANDS}")
foreach(line IN LISTS command_lines)
  separate_arguments(words UNIX_COMMAND "${line}")
  execute_process(COMMAND ${TOOL} ${words} WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tavik-fs ${line} exited with ${status}")
  endif()
  string(APPEND session "$ tavik-fs ${line}\n${out}")
endforeach()

file(READ ${README} readme)
string(FIND "${readme}" "```console\n${session}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not show what these print now:\n${session}")
endif()
