# Build conventions shared by every area.
#
# zavo_area(<lib> LABEL <label> [CORE] [LIBS ...] [PUBLIC_LIBS ...] [TEST_LIBS ...] [WRAPPER cmd...])
#   Builds every .cpp/.c under the calling folder (except any tests/, tools/ or bench/) into the static,
#   position-independent library <lib>. Each tests/<name>_test.cpp becomes its own test binary
#   <lib>_<name>, labelled <label>; other sources in tests/ (fakes, helpers) go into every test
#   binary of the area. CORE puts <lib> into the core's shared library. A subfolder with its own
#   CMakeLists.txt is left to that file (the parent adds it with zavo_subareas()).
function(zavo_area lib)
  cmake_parse_arguments(A "CORE" "LABEL" "LIBS;PUBLIC_LIBS;TEST_LIBS;WRAPPER" ${ARGN})
  zavo_skips_reported()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|tools|bench)/")
  # A subfolder with its own CMakeLists.txt is its own area.
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(sub IN LISTS sublists)
    get_filename_component(subdir ${sub} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${lib} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${lib} ${scope} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${lib} ${scope} ${A_PUBLIC_LIBS} Threads::Threads)
  if(A_LIBS)
    if(srcs)
      target_link_libraries(${lib} PRIVATE ${A_LIBS})
    else()
      target_link_libraries(${lib} INTERFACE ${A_LIBS})
    endif()
  endif()
  if(A_CORE AND srcs)
    set_property(GLOBAL APPEND PROPERTY ZAVO_CORE_LIBS ${lib})
    set_property(GLOBAL APPEND PROPERTY ZAVO_CORE_DEPS ${A_LIBS} ${A_PUBLIC_LIBS})
  endif()

  file(GLOB test_mains CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
  file(GLOB test_support CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  list(FILTER test_support EXCLUDE REGEX "_test\\.cpp$")
  foreach(t IN LISTS test_mains)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    zavo_add_test(${lib}_${stem} LABEL ${A_LABEL}
      SOURCES ${t} ${test_support}
      LIBS ${lib} ${A_LIBS} ${A_TEST_LIBS}
      WRAPPER ${A_WRAPPER})
  endforeach()
endfunction()

# zavo_add_test(<name> LABEL <label> SOURCES ... [LIBS ...] [WRAPPER cmd...])
function(zavo_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES ZAVO_TEST_PROGRAM TRUE)  # see zavo_bound_tests_of
  add_dependencies(${name} zavo_test_bounds)  # its object is linked through a generator expression
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock zavo_gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    ZAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 900
    ENVIRONMENT "ZAVO_LOOPBACK_ONLY=1")  # tests reach loopback hosts only
  zavo_skips_reported()
endfunction()

# gtest's main, except that a run whose every chosen test skipped exits with 77 (kAllSkipped in
# tests/support/run_all_tests.h): ctest then shows it as skipped, not as passed. A binary with a
# main of its own returns zavo::run_all_tests() to the same end.
add_library(zavo_gtest_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/gtest_main.cpp)
target_include_directories(zavo_gtest_main PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zavo_gtest_main PUBLIC GTest::gtest)

# zavo_bound_tests_of(<lib>): every test program that links <lib>, directly or through other
# libraries, bounds each of its tests (tests/fixtures/pictures/test_bounds.h): a test that waits
# past the bound on a process <lib> starts ends the program with the test's name. Set here
# rather than in each test file, so that a new file cannot leave it out.
add_library(zavo_test_bounds OBJECT ${CMAKE_SOURCE_DIR}/tests/fixtures/pictures/bound_every_test.cpp)
target_include_directories(zavo_test_bounds PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zavo_test_bounds PRIVATE GTest::gtest)
function(zavo_bound_tests_of lib)
  target_link_libraries(${lib} INTERFACE
    "$<$<BOOL:$<TARGET_PROPERTY:ZAVO_TEST_PROGRAM>>:$<TARGET_OBJECTS:zavo_test_bounds>>")
endfunction()

# Takes exit code 77 of every test of the calling folder, however added, for a skip; once a
# folder, at its end. zavo_area and zavo_add_test call it; a folder with only add_test calls it
# itself.
function(zavo_skips_reported)
  get_property(done DIRECTORY PROPERTY ZAVO_SKIPS_REPORTED)
  if(NOT done)
    set_property(DIRECTORY PROPERTY ZAVO_SKIPS_REPORTED TRUE)
    cmake_language(DEFER CALL _zavo_report_skips)
  endif()
endfunction()
function(_zavo_report_skips)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES SKIP_RETURN_CODE 77)
    # What ships finds its guard in its bundle only; what a test runs from the build tree is
    # told the build's.
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
      "ZAVO_PICTURE_GUARD=${CMAKE_BINARY_DIR}/bin/zavo-picture-guard")
  endif()
endfunction()
# the fuzz replays and anything else added at the top
zavo_skips_reported()

# Adds every direct subfolder of the calling folder that has its own CMakeLists.txt.
function(zavo_subareas)
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(sub IN LISTS subs)
    if(IS_DIRECTORY ${sub} AND EXISTS ${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()
