# Adds every immediate subdirectory of DIR that holds a CMakeLists.txt, in
# sorted order, so that each layer owns its own build description.
# KVL_ONLY_LAYERS (a ;-list of directory names) restricts a build to some
# layers, for working on one layer while another is being changed.
set(KVL_ONLY_LAYERS "" CACHE STRING "Build only these layer directories (empty: all)")
function(kvl_add_subdirectories dir)
  set(filter "")
  if(ARGC GREATER 1)
    set(filter "${ARGV1}")
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(filter AND NOT child IN_LIST filter)
      continue()
    endif()
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# kvl_library(NAME SOURCES... [DEPS ...]): a static core library whose headers
# are included as "kvl/<layer>/<file>.hpp" from the src directory.
function(kvl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # A library's sources are compiled a few at a time as one translation unit:
  # they include the same record and message headers, whose templates are
  # then instantiated once, not once per file (a third of the build's compile
  # time). Names local to a file must therefore be unique in its library.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  if(KVL_FUZZ_COVERAGE)
    target_compile_options(${name} PRIVATE ${KVL_FUZZ_COVERAGE})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KVL_CORE_LIBRARIES ${name})
endfunction()

# kvl_gtest(NAME SOURCES... DEPS ... [SHARDS n]): a GoogleTest binary registered with ctest.
# Tests run from the project root; they find their data relative to their own files.
# A binary with a few long tests gives SHARDS: it runs as n ctest tests, each one
# GoogleTest shard of it, which a parallel ctest starts first.
function(kvl_gtest name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Compiled a few files at a time, as the libraries are; in the optimised
  # build the tests' own code is optimised lightly, at half the compile time,
  # while the core they test is built as it ships.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  # Helpers shared between the suites are included as "<suite>/<file>.hpp".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  target_compile_definitions(${name} PRIVATE KVL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.${shard} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      set_tests_properties(${name}.${shard} PROPERTIES COST 100
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
