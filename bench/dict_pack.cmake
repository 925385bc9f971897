# Verifying and unpacking a main dictionary pack against plain unzip of the same archive; the
# peak memory of unpacking packs whose streams declare dictionaries past the bound.
if(TARGET zavo_settings_dicts)
  zavo_bench(dict_pack_bench LIBS zavo_settings_dicts zavo_settings_appearance zavo_platform_runtime)
  if(TARGET dict_pack_bench)
    # The tests' pack writers; the cores they could name are never loaded here.
    target_sources(dict_pack_bench PRIVATE ${CMAKE_SOURCE_DIR}/settings/tests/support.cpp)
    target_compile_definitions(dict_pack_bench PRIVATE ZAVO_TEST_CORE="${CMAKE_BINARY_DIR}/lib/libzavo_input_core.so"
      ZAVO_FIXTURE_CORE="${CMAKE_BINARY_DIR}/settings/fixture_core/libzavo_input_core.so")
  endif()
endif()
