if(TARGET zavo_services_skins)
  zavo_bench(skin_bench LIBS zavo_services_skins)
endif()
