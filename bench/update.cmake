if(TARGET zavo_update AND TARGET zavo_test_http_server)
  zavo_bench(update_bench LIBS zavo_update zavo_test_http_server PkgConfig::SODIUM)
endif()
