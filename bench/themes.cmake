if(TARGET zavo_settings_themes)
  zavo_bench(themes_bench LIBS zavo_settings_themes zavo_settings_appearance)
endif()
