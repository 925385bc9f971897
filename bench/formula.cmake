if(TARGET zavo_logic_formula)
  zavo_bench(formula_bench LIBS zavo_logic_formula zavo_logic zavo_logic_memory zavo_logic_formula ZLIB::ZLIB)
endif()
