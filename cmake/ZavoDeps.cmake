# Dependencies: librime and llama.cpp come from scripts/setup.sh (recorded in deps.cmake);
# the rest are Debian packages.
set(ZAVO_DEPS_DIR "$ENV{ZAVO_DEPS_DIR}" CACHE PATH "where scripts/setup.sh built the dependencies")
if(NOT ZAVO_DEPS_DIR)
  set(ZAVO_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps)
endif()
if(NOT EXISTS ${ZAVO_DEPS_DIR}/deps.cmake)
  message(FATAL_ERROR "dependencies missing: run scripts/setup.sh (or make) first")
endif()
include(${ZAVO_DEPS_DIR}/deps.cmake)
# The middle road's real pictures (scripts/setup.sh fetches them there).
if(NOT ZAVO_MIDDLE_ROAD_PICTURES)
  set(ZAVO_MIDDLE_ROAD_PICTURES ${ZAVO_DEPS_DIR}/pictures)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# librime (with the octagram grammar merged in)
if(ZAVO_RIME_MODE STREQUAL "system")
  pkg_check_modules(RIME REQUIRED IMPORTED_TARGET rime>=1.13)
  add_library(zavo_rime INTERFACE)
  target_link_libraries(zavo_rime INTERFACE PkgConfig::RIME)
  set(ZAVO_RIME_VERSION ${RIME_VERSION})
else()
  add_library(zavo_rime SHARED IMPORTED GLOBAL)
  set_target_properties(zavo_rime PROPERTIES
    IMPORTED_LOCATION ${ZAVO_RIME_PREFIX}/lib/librime.so
    INTERFACE_INCLUDE_DIRECTORIES ${ZAVO_RIME_PREFIX}/include)
  file(STRINGS ${ZAVO_RIME_PREFIX}/lib/pkgconfig/rime.pc _rime_ver REGEX "^Version:")
  string(REGEX REPLACE "^Version: *" "" ZAVO_RIME_VERSION "${_rime_ver}")
endif()
# librime's C++ headers need Boost and glog's declarations.
find_package(Boost REQUIRED)
pkg_check_modules(GLOG REQUIRED IMPORTED_TARGET libglog)
target_link_libraries(zavo_rime INTERFACE Boost::boost PkgConfig::GLOG)
target_compile_definitions(zavo_rime INTERFACE RIME_ENABLE_LOGGING)
message(STATUS "librime ${ZAVO_RIME_VERSION} (${ZAVO_RIME_MODE})")

# llama.cpp + ggml, CPU only; the source tree stays for the internal headers
add_library(zavo_llama SHARED IMPORTED GLOBAL)
set_target_properties(zavo_llama PROPERTIES
  IMPORTED_LOCATION ${ZAVO_LLAMA_PREFIX}/lib/libllama.so
  INTERFACE_INCLUDE_DIRECTORIES ${ZAVO_LLAMA_PREFIX}/include)
add_library(zavo_ggml SHARED IMPORTED GLOBAL)
set_target_properties(zavo_ggml PROPERTIES
  IMPORTED_LOCATION ${ZAVO_LLAMA_PREFIX}/lib/libggml.so
  INTERFACE_INCLUDE_DIRECTORIES ${ZAVO_LLAMA_PREFIX}/include)
foreach(_g ggml-base ggml-cpu)
  string(REPLACE "-" "_" _t zavo_${_g})
  add_library(${_t} SHARED IMPORTED GLOBAL)
  set_target_properties(${_t} PROPERTIES IMPORTED_LOCATION ${ZAVO_LLAMA_PREFIX}/lib/lib${_g}.so)
endforeach()
target_link_libraries(zavo_ggml INTERFACE zavo_ggml_base zavo_ggml_cpu)
target_link_libraries(zavo_llama INTERFACE zavo_ggml)
set(CMAKE_BUILD_RPATH ${ZAVO_LLAMA_PREFIX}/lib ${ZAVO_RIME_PREFIX}/lib)
set(CMAKE_INSTALL_RPATH "$ORIGIN")

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Device names are compared after normalisation and a confusable skeleton.
pkg_check_modules(ZAVO_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
