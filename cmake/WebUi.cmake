# Builds the web UI (npm ci + vite build) into web/dist as part of every build,
# so the executable never lacks its page.
find_program(NPM npm REQUIRED)
set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
file(GLOB_RECURSE WEB_INPUTS CONFIGURE_DEPENDS
  ${WEB_DIR}/src/*  ${WEB_DIR}/index.html ${WEB_DIR}/package.json ${WEB_DIR}/package-lock.json
  ${WEB_DIR}/vite.config.ts ${WEB_DIR}/tsconfig.json)
if(NOT EXISTS ${WEB_DIR}/package.json)
  # No web project yet: embed an empty folder.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/web-dist.stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WEB_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-dist.stamp)
else()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/web-dist.stamp
  COMMAND ${CMAKE_COMMAND} -E chdir ${WEB_DIR} sh -c "[ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund"
  # The local tools, never npx: offline after `npm ci`, and nothing fetched by a guessed name.
  COMMAND ${CMAKE_COMMAND} -E chdir ${WEB_DIR} node_modules/.bin/tsc --noEmit -p .
  COMMAND ${CMAKE_COMMAND} -E chdir ${WEB_DIR} node_modules/.bin/vite build --outDir ${WEB_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-dist.stamp
  DEPENDS ${WEB_INPUTS}
  COMMENT "Building the web UI"
  VERBATIM)
endif()
add_custom_target(web_ui DEPENDS ${CMAKE_BINARY_DIR}/web-dist.stamp)
