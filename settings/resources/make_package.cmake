# Zips the default theme with the archive writer's own arguments and writes its catalog entry
# with the package's size and digest.
execute_process(COMMAND ${CMAKE_COMMAND} -E remove -f ${OUT_ZIP})
execute_process(COMMAND /usr/bin/zip -q -X -r ${OUT_ZIP} appearance.json skins
  WORKING_DIRECTORY ${THEME_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed: ${rc}")
endif()
file(SIZE ${OUT_ZIP} PACKAGE_SIZE)
file(SHA256 ${OUT_ZIP} PACKAGE_SHA256)
configure_file(${ENTRY_IN} ${OUT_JSON} @ONLY)
