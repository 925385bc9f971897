if(TARGET zavo_update_views)
  zavo_bench(release_notes_bench LIBS zavo_update_views)
endif()
