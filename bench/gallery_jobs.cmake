if(TARGET zavo_settings_themes)
  zavo_bench(gallery_jobs_bench LIBS zavo_settings_themes zavo_settings_appearance PkgConfig::SODIUM)
endif()
