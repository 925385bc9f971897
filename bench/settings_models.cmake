find_package(CURL)
if(TARGET zavo_settings_models AND TARGET zavo_test_http_server)
  zavo_bench(settings_models_bench LIBS zavo_settings_models zavo_test_http_server CURL::libcurl)
endif()
