if(TARGET zavo_pipeline_engine AND TARGET zavo_inference_gen)
  zavo_bench(engine_bench LIBS zavo_pipeline_engine zavo_inference zavo_support zavo_inference_gen zavo_llama)
endif()
