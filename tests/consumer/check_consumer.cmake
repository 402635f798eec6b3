# Run with cmake -P. MODE says what to check:
#   install           installs BUILD_DIR into WORK_DIR/prefix
#   find_package      builds and runs the consumer against that prefix
#   add_subdirectory  builds and runs the consumer with SOURCE_DIR inside it
#   pkg_config        compiles, links and runs consumer.cpp with the flags
#                     pkg-config gives for that prefix
# The consumers are built with CXX_COMPILER, CXX_FLAGS and LINKER_FLAGS, so
# a sanitizer build checks sanitized consumers.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(work ${WORK_DIR}/${MODE})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGV " " command)
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(run_consumer program)
  run(${program})
  if(NOT output STREQUAL "consumer ok\n")
    message(FATAL_ERROR "${program} printed:\n${output}")
  endif()
  message(STATUS "${MODE}: ${output}")
endfunction()

function(build_consumer)
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${work} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
      -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}
      ${ARGV})
  run(${CMAKE_COMMAND} --build ${work})
  run_consumer(${work}/consumer)
endfunction()

file(REMOVE_RECURSE ${work})
if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(MODE STREQUAL "find_package")
  build_consumer(-DCMAKE_PREFIX_PATH=${prefix} -DTAVIK_FILESYSTEM_VERSION=${VERSION})
elseif(MODE STREQUAL "add_subdirectory")
  build_consumer(-DTAVIK_FILESYSTEM_SOURCE_DIR=${SOURCE_DIR})
elseif(MODE STREQUAL "pkg_config")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run(pkg-config --cflags --libs tavik_filesystem)
  separate_arguments(package_flags UNIX_COMMAND "${output}")
  run(pkg-config --variable=libdir tavik_filesystem)
  string(STRIP "${output}" libdir)
  separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  file(MAKE_DIRECTORY ${work})
  run(${CXX_COMPILER} -std=c++17 ${flags} ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp
      ${package_flags} -Wl,-rpath,${libdir} -o ${work}/consumer)
  run_consumer(${work}/consumer)
else()
  message(FATAL_ERROR "unknown MODE \"${MODE}\"")
endif()
