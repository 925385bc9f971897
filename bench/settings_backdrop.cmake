if(TARGET zavo_settings_models_page)
  zavo_bench(settings_backdrop_bench LIBS zavo_settings_models_page)
endif()
