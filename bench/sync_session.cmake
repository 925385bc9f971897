if(TARGET zavo_sync)
  zavo_bench(sync_session_bench LIBS zavo_sync)
endif()
