# Verifying and unpacking a main dictionary pack against plain unzip of the same archive.
if(TARGET zavo_settings_dicts)
  zavo_bench(dict_pack_bench LIBS zavo_settings_dicts)
endif()
