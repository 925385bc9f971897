if(TARGET zavo_sync)
  zavo_bench(sync_bench LIBS zavo_sync PkgConfig::SODIUM)
endif()
