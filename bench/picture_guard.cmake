# A picture read and drawn through the guard process against drawing it in place: an icon, a
# wallpaper at the still's size and a gallery page of cards in one batch.
if(TARGET zavo_platform_ui)
  zavo_bench(picture_guard_bench LIBS zavo_platform_ui)
  target_compile_definitions(picture_guard_bench PRIVATE ZAVO_MIDDLE_ROAD_PICTURES="${ZAVO_MIDDLE_ROAD_PICTURES}")
endif()
