# The gallery's display merge, visible entries and catalog decoding.
if(TARGET zavo_settings_gallery_online)
  zavo_bench(gallery_bench LIBS zavo_settings_gallery_online)
endif()
