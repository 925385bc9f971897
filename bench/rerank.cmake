# The reranking filter's pass: a first pass against one answered from the score cache.
if(TARGET zavo_logic_rerank)
  zavo_bench(rerank_bench LIBS zavo_logic_rerank zavo_logic_shuangpin zavo_logic zavo_logic_memory
    zavo_logic_formula zavo_logic ZLIB::ZLIB)
endif()
# Per-key cost of the session with reranking on, off, and bare librime, on the demo schema.
zavo_bench(rerank_session_bench LIBS zavo_input_core zavo_rime)
