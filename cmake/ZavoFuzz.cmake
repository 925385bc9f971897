# Fuzz targets: built (as their own clang project under <build>/fuzz) when clang with the
# libFuzzer runtime is present, and registered with CTest under the label "fuzz". Each target
# runs for a bounded time from its seeds (test fixtures) and the committed inputs; a second test
# replays the committed inputs (crashes found earlier) once each.
option(ZAVO_FUZZ "build and run the fuzz targets when clang with libFuzzer is present" ON)
if(NOT ZAVO_FUZZ)
  return()
endif()
find_program(ZAVO_CLANG clang)
find_program(ZAVO_CLANGXX clang++)
if(NOT ZAVO_CLANG OR NOT ZAVO_CLANGXX)
  message(STATUS "fuzz targets: off (no clang)")
  return()
endif()
set(_probe ${CMAKE_BINARY_DIR}/CMakeFiles/zavo_fuzz_probe.cpp)
file(WRITE ${_probe} "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
execute_process(
  COMMAND ${ZAVO_CLANGXX} -fsanitize=fuzzer,address,undefined ${_probe} -o ${_probe}.bin
  RESULT_VARIABLE _probe_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _probe_rc EQUAL 0)
  message(STATUS "fuzz targets: off (clang has no fuzzer runtime; install libclang-rt-14-dev)")
  return()
endif()
message(STATUS "fuzz targets: on (${ZAVO_CLANGXX})")

include(ExternalProject)
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
set(_fuzz_bin ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(zavo_fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${_fuzz_bin}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${ZAVO_CLANG} -DCMAKE_CXX_COMPILER=${ZAVO_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DZAVO_LLAMA_PREFIX=${ZAVO_LLAMA_PREFIX}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

foreach(t IN LISTS ZAVO_FUZZ_TARGETS)
  set(seeds)
  foreach(s IN LISTS ZAVO_FUZZ_SEEDS_${t})
    list(APPEND seeds ${CMAKE_SOURCE_DIR}/${s})
  endforeach()
  add_test(NAME fuzz_${t}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz_run.sh run ${_fuzz_bin}/fuzz_${t}
      ${ZAVO_FUZZ_SECONDS} ${_fuzz_bin}/work/${t} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${t} ${seeds})
  add_test(NAME fuzz_${t}_replay
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz_run.sh replay ${_fuzz_bin}/fuzz_${t}
      ${CMAKE_SOURCE_DIR}/fuzz/corpus/${t})
  set_tests_properties(fuzz_${t} fuzz_${t}_replay PROPERTIES LABELS fuzz TIMEOUT 120)
  # A fuzzing run takes a whole core for its seconds: alone, it never starves the timing of
  # other tests running beside it.
  set_tests_properties(fuzz_${t} PROPERTIES RUN_SERIAL ON)
endforeach()
# The import parser is also the dictionary service's own fuzz check.
if(TEST fuzz_dicts_parse)
  set_property(TEST fuzz_dicts_parse fuzz_dicts_parse_replay APPEND PROPERTY LABELS dicts_fuzz)
endif()
