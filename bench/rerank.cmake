# The reranking filter's pass: a first pass against one answered from the score cache.
if(TARGET zavo_logic_rerank)
  zavo_bench(rerank_bench LIBS zavo_logic_rerank zavo_logic_shuangpin zavo_logic zavo_logic_memory
    zavo_logic_formula zavo_logic ZLIB::ZLIB)
endif()
# Per-key cost of the session with the reranking logic against its pass-through stand-ins and
# bare librime, on the demo schema. Linked from the areas, for the stand-ins' switch.
if(TARGET zavo_api AND TARGET zavo_native)
  zavo_bench(rerank_session_bench LIBS zavo_api zavo_native zavo_services zavo_pipeline
    zavo_logic_rerank zavo_logic_shuangpin zavo_logic zavo_rime)
endif()
