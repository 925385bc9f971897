if(TARGET zavo_inference AND TARGET zavo_inference_gen)
  zavo_bench(inference_bench LIBS zavo_inference zavo_inference_gen zavo_llama)
endif()
