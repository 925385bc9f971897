if(TARGET zavo_frontend)
  zavo_bench(frontend_bench LIBS zavo_frontend)
endif()
