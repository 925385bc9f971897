if(TARGET zavo_support)
  zavo_bench(support_bench LIBS zavo_support)
endif()
