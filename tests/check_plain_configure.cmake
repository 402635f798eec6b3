# Run with cmake -P. Configures SOURCE_DIR in WORK_DIR as a machine without
# GoogleTest and Google Benchmark would, with nothing but the toolchain
# given. MODE says what to check:
#   skip     the plain configure succeeds, names each part it skipped and
#            why, and builds the library and the example programs
#   require  asking for the tests or the benchmarks still requires their
#            package: that configure fails and names it
cmake_minimum_required(VERSION 3.25)

set(hidden -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

# configure(WORK [ARGS...]) runs the configure and leaves its exit status in
# status and everything it printed in output.
function(configure work)
  file(REMOVE_RECURSE ${work})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work} -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${hidden} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(status ${result} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output line)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${line}\" in:\n${output}")
  endif()
endfunction()

if(MODE STREQUAL "skip")
  set(work ${WORK_DIR}/skip)
  configure(${work})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the plain configure failed (${status}):\n${output}")
  endif()
  expect_output("skipping the tests: package GTest not found")
  expect_output("skipping the benchmarks: package benchmark not found")

  execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the plain build failed (${status}):\n${output}")
  endif()
  foreach(built libtavik_filesystem.so examples/tavik-fs examples/path_echo)
    if(NOT EXISTS ${work}/${built})
      message(FATAL_ERROR "the plain build made no ${built}")
    endif()
  endforeach()
  foreach(skipped tests bench CTestTestfile.cmake)
    if(EXISTS ${work}/${skipped})
      message(FATAL_ERROR "the plain build made ${skipped}, which it said it skipped")
    endif()
  endforeach()
  # The tool runs against the library it was built with.
  execute_process(COMMAND ${work}/examples/path_echo photos/2024
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "photos/2024\n")
    message(FATAL_ERROR "path_echo photos/2024 exited with ${status} and printed:\n${output}")
  endif()
elseif(MODE STREQUAL "require")
  foreach(part TESTS:GTest BENCHMARKS:benchmark)
    string(REPLACE ":" ";" part ${part})
    list(GET part 0 option)
    list(GET part 1 package)
    configure(${WORK_DIR}/require_${package} -DTAVIK_FILESYSTEM_BUILD_${option}=ON)
    if(status EQUAL 0)
      message(FATAL_ERROR "-DTAVIK_FILESYSTEM_BUILD_${option}=ON configured without ${package}")
    endif()
    expect_output("find_package for module ${package} called with REQUIRED")
    file(REMOVE_RECURSE ${WORK_DIR}/require_${package})
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE \"${MODE}\"")
endif()
