# kvl_fuzz_target(NAME SOURCES... DEPS...): a libFuzzer target (clang only).
# The seeds/ directory beside the target's CMakeLists.txt, when there is
# one, is copied into the build as its starting corpus (corpus/ next to the
# binary), which the target reads when it is run without a corpus directory
# of its own (fuzz_common.hpp); new inputs it finds go there, not into the
# source tree.
function(kvl_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "${name} needs clang; skipped")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
    file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/seeds/ DESTINATION ${corpus})
  endif()
  target_compile_definitions(${name} PRIVATE KVL_FUZZ_CORPUS="${corpus}")
endfunction()
