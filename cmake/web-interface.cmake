# The web interface, built by Vite into dist/ and packed into the executable: every file
# Brotli-compressed, embedded with the icon as a generated asset table, the library
# nerolan_assets. NEROLAN_PACKER names the packer (tools/pack_assets.cpp) that runs on the
# build machine: a target of this build or a program built for it. Sets NEROLAN_DIST_DIR,
# NEROLAN_ICON and NEROLAN_GENERATED (the folder of generated sources).

find_program(NPM npm REQUIRED)
file(GLOB_RECURSE NEROLAN_FRONTEND_INPUTS CONFIGURE_DEPENDS
  frontend/src/* frontend/index.html frontend/vite.config.js frontend/package.json frontend/package-lock.json)
set(NEROLAN_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(NEROLAN_ICON ${CMAKE_SOURCE_DIR}/context/icons/icon.ico)
set(NEROLAN_GENERATED ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/frontend.stamp
  COMMAND ${NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend.stamp
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend
  DEPENDS ${NEROLAN_FRONTEND_INPUTS}
  COMMENT "Building the web interface into dist/"
  VERBATIM)

add_custom_command(
  OUTPUT ${NEROLAN_GENERATED}/asset_table.cpp
  COMMAND ${NEROLAN_PACKER} ${NEROLAN_DIST_DIR} ${NEROLAN_ICON} ${NEROLAN_GENERATED}
  DEPENDS ${CMAKE_BINARY_DIR}/frontend.stamp ${NEROLAN_PACKER} ${NEROLAN_ICON}
  COMMENT "Compressing dist/ into the asset table"
  VERBATIM)
add_library(nerolan_assets STATIC ${NEROLAN_GENERATED}/asset_table.cpp)
target_include_directories(nerolan_assets PUBLIC src)
