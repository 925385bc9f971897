if(TARGET zavo_lexicon)
  zavo_bench(lexicon_bench LIBS zavo_lexicon zavo_inference zavo_support)
endif()
