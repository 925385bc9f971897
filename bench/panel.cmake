if(TARGET zavo_frontend_panel)
  zavo_bench(panel_bench LIBS zavo_frontend_panel zavo_input_core)
endif()
