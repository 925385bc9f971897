if(TARGET zavo_logic_shuangpin AND TARGET zavo_logic)
  zavo_bench(shuangpin_bench LIBS zavo_logic_shuangpin zavo_logic)
endif()
