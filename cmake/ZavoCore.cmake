# libzavo_input_core.so: every core area's static library, whole, behind the C interface.
# Only symbols marked ZAVO_API leave it (the areas compile with hidden visibility).
get_property(zavo_core_libs GLOBAL PROPERTY ZAVO_CORE_LIBS)
if(zavo_core_libs)
  file(WRITE ${CMAKE_BINARY_DIR}/zavo_core_library.c "/* the core library is made of its areas */\n")
  add_library(zavo_input_core SHARED ${CMAKE_BINARY_DIR}/zavo_core_library.c)
  target_link_libraries(zavo_input_core PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${zavo_core_libs}>")
  target_include_directories(zavo_input_core INTERFACE ${CMAKE_SOURCE_DIR}/core/include)
  target_link_options(zavo_input_core PRIVATE -Wl,--no-undefined)
  set_target_properties(zavo_input_core PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endif()
