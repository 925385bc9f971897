if(TARGET zavo_platform_ui)
  zavo_bench(vector_cost_bench LIBS zavo_platform_ui)
endif()
