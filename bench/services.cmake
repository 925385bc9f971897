if(TARGET zavo_services)
  zavo_bench(services_bench LIBS zavo_services)
endif()
