if(TARGET zavo_services_models)
  zavo_bench(models_bench LIBS zavo_services_models PkgConfig::SODIUM)
endif()
