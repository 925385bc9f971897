if(TARGET zavo_settings_skins)
  zavo_bench(settings_skin_preview_bench LIBS zavo_settings_skins)
endif()
