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

# The document fonts, and as fallbacks for what they cannot draw (Greek, Cyrillic,
# symbols, emoji) DejaVu Sans and Symbola from Debian's font packages, all compiled in:
# the program reads no font from disk when it runs.
file(GLOB FONT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/fonts/*.ttf)
set(FALLBACK_FONT_FILES
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf)
set(FONT_STAGE ${CMAKE_BINARY_DIR}/generated/font-files)
set(STAGED_FONTS)
foreach(font ${FONT_FILES} ${FALLBACK_FONT_FILES})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "Font ${font} is missing: install fonts-dejavu-core and fonts-symbola")
  endif()
  get_filename_component(name ${font} NAME)
  configure_file(${font} ${FONT_STAGE}/${name} COPYONLY)
  list(APPEND STAGED_FONTS ${FONT_STAGE}/${name})
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/fonts.cpp
  COMMAND embed_files fonts 0 ${FONT_STAGE} ${CMAKE_BINARY_DIR}/generated/fonts.cpp
  DEPENDS embed_files ${STAGED_FONTS}
  COMMENT "Embedding fonts"
  VERBATIM)
add_library(parvello_fonts STATIC ${CMAKE_BINARY_DIR}/generated/fonts.cpp)
target_include_directories(parvello_fonts PUBLIC ${CMAKE_SOURCE_DIR}/src)
# The embedded bytes are long string literals on purpose.
target_compile_options(parvello_fonts PRIVATE -Wno-overlength-strings)
target_compile_options(parvello_web_assets PRIVATE -Wno-overlength-strings)
