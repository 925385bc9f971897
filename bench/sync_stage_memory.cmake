if(TARGET zavo_sync)
  zavo_bench(sync_stage_memory_bench LIBS zavo_sync)
endif()
