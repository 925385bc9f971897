if(TARGET zavo_logic AND TARGET zavo_logic_memory)
  zavo_bench(logic_bench LIBS zavo_logic zavo_logic_memory zavo_logic ZLIB::ZLIB)
endif()
