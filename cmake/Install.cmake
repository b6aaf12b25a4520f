# What `cmake --install` puts down: the program, its desktop entry, the application icons in
# the hicolor theme and the AppStream description, in the freedesktop layout.
include(GNUInstallDirs)

set(PARVELLO_APP_ID "de.quorvex.parvello")
set(PARVELLO_RELEASE_DATE "2026-12-17")
set(PARVELLO_ICON_SIZES 32 128 256)

add_executable(draw_icons ${CMAKE_SOURCE_DIR}/tools/draw_icons.cpp ${CMAKE_SOURCE_DIR}/src/config/app_config.cpp)
target_compile_features(draw_icons PRIVATE cxx_std_23)
target_include_directories(draw_icons PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(draw_icons PRIVATE PARVELLO_VERSION="${PROJECT_VERSION}")
target_link_libraries(draw_icons PRIVATE PkgConfig::DEPS)

set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ICON_FILES)
foreach(side IN LISTS PARVELLO_ICON_SIZES)
  list(APPEND ICON_FILES ${ICON_DIR}/${side}x${side}.png)
endforeach()
add_custom_command(
  OUTPUT ${ICON_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR}
  COMMAND draw_icons ${ICON_DIR} ${PARVELLO_ICON_SIZES}
  DEPENDS draw_icons
  COMMENT "Drawing the application icons"
  VERBATIM)
add_custom_target(parvello_icons ALL DEPENDS ${ICON_FILES})

configure_file(${CMAKE_SOURCE_DIR}/assets/linux/${PARVELLO_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${PARVELLO_APP_ID}.metainfo.xml @ONLY)

install(TARGETS parvello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(side IN LISTS PARVELLO_ICON_SIZES)
  install(FILES ${ICON_DIR}/${side}x${side}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps
          RENAME ${PARVELLO_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/${PARVELLO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The entry starts the program by its full installed path, which is known only at install
# time (`cmake --install --prefix` may name another prefix than the configured one).
install(CODE "
  set(PARVELLO_INSTALLED_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/parvello\")
  configure_file(\"${CMAKE_SOURCE_DIR}/assets/linux/${PARVELLO_APP_ID}.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/install-entry/${PARVELLO_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/install-entry/${PARVELLO_APP_ID}.desktop\")
")
