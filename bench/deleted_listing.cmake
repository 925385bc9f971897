# Key latency while another thread lists a user dictionary of many deleted records.
if(benchmark_FOUND AND TARGET zavo_native AND TARGET zavo_api)
  add_executable(deleted_listing_bench ${CMAKE_CURRENT_SOURCE_DIR}/deleted_listing_bench.cpp
    ${CMAKE_SOURCE_DIR}/core/native/tests/user_dict_fixture.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/core/native/tests/user_dict_fixture.cpp
    TARGET_DIRECTORY deleted_listing_bench PROPERTIES COMPILE_OPTIONS "-std=c++17")
  target_link_libraries(deleted_listing_bench PRIVATE zavo_api zavo_rime zavo_sync zavo_services
    zavo_services_dicts zavo_native zavo_rime_internal zavo_logic_shuangpin zavo_pipeline
    zavo_logic benchmark::benchmark)
  target_include_directories(deleted_listing_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(deleted_listing_bench PRIVATE
    ZAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(deleted_listing_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(benchmarks deleted_listing_bench)
endif()
