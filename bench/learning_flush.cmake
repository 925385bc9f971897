# What writing a commit's learning soon after it costs, per commit and per key.
if(TARGET zavo_api AND TARGET zavo_native)
  zavo_bench(learning_flush_bench LIBS zavo_api zavo_rime zavo_sync zavo_services
    zavo_services_dicts zavo_native zavo_logic_shuangpin zavo_pipeline zavo_logic)
endif()
