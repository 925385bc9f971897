# libzavo_input_core.so: the objects of every core area behind the C interface. Built from the
# areas' objects rather than their archives, so that core areas may link one another freely.
# Only symbols marked ZAVO_API leave it (the areas compile with hidden visibility).
get_property(zavo_core_libs GLOBAL PROPERTY ZAVO_CORE_LIBS)
get_property(zavo_core_deps GLOBAL PROPERTY ZAVO_CORE_DEPS)
if(zavo_core_libs)
  # written only when it changes: a rewrite at every configure would relink the library each time
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zavo_core_library.c
    CONTENT "/* the core library is made of its areas */\n")
  add_library(zavo_input_core SHARED ${CMAKE_BINARY_DIR}/zavo_core_library.c)
  foreach(lib IN LISTS zavo_core_libs)
    target_sources(zavo_input_core PRIVATE $<TARGET_OBJECTS:${lib}>)
    add_dependencies(zavo_input_core ${lib})
  endforeach()
  if(zavo_core_deps)
    list(REMOVE_DUPLICATES zavo_core_deps)
    list(REMOVE_ITEM zavo_core_deps ${zavo_core_libs})
  endif()
  target_link_libraries(zavo_input_core PRIVATE ${zavo_core_deps} Threads::Threads)
  target_include_directories(zavo_input_core INTERFACE ${CMAKE_SOURCE_DIR}/core/include)
  # the C interface only: template instances from the C++ library stay inside too
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zavo_core.map CONTENT "{ global: zavo_*; local: *; };\n")
  target_link_options(zavo_input_core PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_BINARY_DIR}/zavo_core.map)
  set_target_properties(zavo_input_core PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endif()
