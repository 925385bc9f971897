# The lexicon's lattices against librime's own translation of the same input, the lexicon's
# load against a plain read of its files, and the beam search with a warm memo against a cold one.
if(TARGET zavo_pipeline_engine AND TARGET zavo_inference_gen)
  zavo_bench(decode_bench LIBS zavo_input_core zavo_rime zavo_pipeline_engine zavo_lexicon zavo_inference
    zavo_support zavo_inference_gen zavo_llama)
endif()
