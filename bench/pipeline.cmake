if(TARGET zavo_pipeline)
  zavo_bench(pipeline_bench LIBS zavo_pipeline)
endif()
