if(TARGET zavo_services_dicts)
  zavo_bench(dicts_bench LIBS zavo_services_dicts)
endif()
