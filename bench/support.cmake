if(TARGET zavo_support AND TARGET zavo_platform_sys)
  zavo_bench(support_bench LIBS zavo_support zavo_platform_sys)
endif()
