# Builds the pages (ui/ -> ui/dist) and compiles them in as the Brotli asset table.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set(UI_DIST ${UI_DIR}/dist)
set(UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp)
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
  ${UI_DIR}/src/* ${UI_DIR}/public/* ${CMAKE_CURRENT_SOURCE_DIR}/locales/*.json)
list(APPEND UI_INPUTS ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/vite.config.ts)

if(TOVALIN_BUILD_UI)
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${UI_STAMP}
    COMMAND ${NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
    WORKING_DIRECTORY ${UI_DIR}
    DEPENDS ${UI_INPUTS}
    COMMENT "Building the pages"
    VERBATIM)
else()
  add_custom_command(OUTPUT ${UI_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP})
endif()

set(TOVALIN_ASSET_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/asset_table.cpp)
add_custom_command(
  OUTPUT ${TOVALIN_ASSET_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/generated/assets.blob
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND embed_assets ${UI_DIST} ${TOVALIN_ASSET_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/generated/assets.blob
  DEPENDS embed_assets ${UI_STAMP}
  COMMENT "Compressing the pages into the asset table"
  VERBATIM)
