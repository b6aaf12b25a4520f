# Compiles files into the binary: the built web UI (Brotli-compressed, decompressed
# on request) and the label and document fonts (stored as they are).
add_executable(embed_files ${CMAKE_SOURCE_DIR}/tools/embed_files.cpp)
target_compile_features(embed_files PRIVATE cxx_std_23)
target_link_libraries(embed_files PRIVATE PkgConfig::DEPS)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/web_assets.cpp
  COMMAND embed_files web_assets 1 ${WEB_DIST} ${CMAKE_BINARY_DIR}/generated/web_assets.cpp
  DEPENDS embed_files ${CMAKE_BINARY_DIR}/web-dist.stamp
  COMMENT "Embedding the web UI"
  VERBATIM)
add_library(parvello_web_assets STATIC ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
target_include_directories(parvello_web_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)

file(GLOB FONT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/fonts/*.ttf)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/fonts.cpp
  COMMAND embed_files fonts 0 ${CMAKE_SOURCE_DIR}/assets/fonts ${CMAKE_BINARY_DIR}/generated/fonts.cpp
  DEPENDS embed_files ${FONT_FILES}
  COMMENT "Embedding fonts"
  VERBATIM)
add_library(parvello_fonts STATIC ${CMAKE_BINARY_DIR}/generated/fonts.cpp)
target_include_directories(parvello_fonts PUBLIC ${CMAKE_SOURCE_DIR}/src)
