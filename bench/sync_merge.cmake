if(TARGET zavo_sync)
  zavo_bench(sync_merge_bench LIBS zavo_sync)
endif()
