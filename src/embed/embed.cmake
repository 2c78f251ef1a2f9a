# The embedded front-end files: a build-time generator compresses every file of
# desktop-dist/ into one blob and writes the lookup table.
set(SORVEL_DIST_DIR ${CMAKE_SOURCE_DIR}/desktop-dist)
if(NOT EXISTS ${SORVEL_DIST_DIR}/index.html)
  message(FATAL_ERROR "desktop-dist/ is not built: run `node scripts/build-web.mjs` (make does this)")
endif()
file(GLOB_RECURSE SORVEL_DIST_FILES CONFIGURE_DEPENDS ${SORVEL_DIST_DIR}/*)

add_executable(embed_gen src/embed/embed_gen.cpp)
target_link_libraries(embed_gen PRIVATE PkgConfig::BROTLI)

set(SORVEL_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_table.cpp)
set(SORVEL_EMBED_BIN ${CMAKE_BINARY_DIR}/generated/embedded_blob.bin)
add_custom_command(
  OUTPUT ${SORVEL_EMBED_CPP} ${SORVEL_EMBED_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_gen ${SORVEL_DIST_DIR} ${SORVEL_EMBED_CPP} ${SORVEL_EMBED_BIN}
  DEPENDS embed_gen ${SORVEL_DIST_FILES}
  COMMENT "Embedding desktop-dist")

# Lookup and request resolution, without the generated table (tests feed their own).
add_library(sorvel_embed_lookup STATIC src/embed/embedded_files.cpp)
target_include_directories(sorvel_embed_lookup PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_link_libraries(sorvel_embed_lookup PUBLIC PkgConfig::BROTLI)

add_library(sorvel_embed STATIC ${SORVEL_EMBED_CPP})
set_source_files_properties(${SORVEL_EMBED_CPP} PROPERTIES OBJECT_DEPENDS ${SORVEL_EMBED_BIN})
target_link_libraries(sorvel_embed PUBLIC sorvel_embed_lookup)
