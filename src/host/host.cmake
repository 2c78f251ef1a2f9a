# The host core: start-up pieces, command dispatch, the service relay and
# printing, without GTK so it is tested without a display.
file(GLOB SORVEL_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/*.cpp)
# Debian's libcups2-dev ships no cups.pc; CMake's own module finds it.
find_package(Cups REQUIRED)
add_library(sorvel_core STATIC ${SORVEL_CORE_SOURCES})
target_link_libraries(sorvel_core PUBLIC sorvel_config sorvel_embed_lookup nlohmann_json::nlohmann_json
                                         Threads::Threads Cups::Cups)

# The service beside the program in the build folder, so it runs from there:
# runtime/node is the machine's Node.js, runtime/sidecar.mjs the source script
# (node then finds better-sqlite3 in the source tree's runtime/node_modules).
find_program(SORVEL_NODE node REQUIRED)
file(REAL_PATH ${SORVEL_NODE} SORVEL_NODE_REAL)
add_custom_target(sorvel_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/runtime
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${SORVEL_NODE_REAL} ${CMAKE_BINARY_DIR}/runtime/node
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_SOURCE_DIR}/runtime/sidecar.mjs
          ${CMAKE_BINARY_DIR}/runtime/sidecar.mjs
  COMMENT "Placing runtime/node and runtime/sidecar.mjs beside the program")
