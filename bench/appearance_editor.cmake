if(TARGET zavo_settings_appearance_page AND TARGET zavo_frontend_panel)
  zavo_bench(appearance_editor_bench LIBS zavo_settings_appearance_page zavo_frontend_panel)
endif()
