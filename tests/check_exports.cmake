# Run with cmake -P -DNM=... -DLIBRARY=...: fails unless every symbol the
# shared library defines for others belongs to tavik:: (its functions, and
# the vtables and type information of its classes) or is the hash of path.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${error}")
endif()

# Square brackets ([abi:cxx11]) would stop the lines from splitting as a list.
string(REPLACE "[" "<" symbols "${symbols}")
string(REPLACE "]" ">" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")

set(foreign "")
set(exception_type_exported FALSE)
foreach(line IN LISTS symbols)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "typeinfo for tavik::filesystem::filesystem_error")
    set(exception_type_exported TRUE)
  endif()
  if(NOT name MATCHES "^((typeinfo|typeinfo name|vtable) for )?tavik::"
     AND NOT name MATCHES "^std::hash<tavik::filesystem::path>::operator\\(\\)")
    string(APPEND foreign "  ${name}\n")
  endif()
endforeach()

if(foreign)
  message(FATAL_ERROR "${LIBRARY} exports names outside tavik::\n${foreign}")
endif()
# Callers catch filesystem_error by type, which needs its type information.
if(NOT exception_type_exported)
  message(FATAL_ERROR "${LIBRARY} does not export the type information of filesystem_error")
endif()
