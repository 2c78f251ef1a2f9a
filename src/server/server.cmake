# Browser mode: the loopback web server that serves the embedded page files
# and relays "/api/database" to a database service process of its own.

# The transport, request rules and routes, without the service launch (the tests use them alone).
add_library(sorvel_server STATIC src/server/http_server.cpp src/server/request_rules.cpp src/server/web_routes.cpp)
target_link_libraries(sorvel_server PUBLIC sorvel_embed_lookup nlohmann_json::nlohmann_json Threads::Threads)

# The service launch and relay come from the desktop host's core library.
if(TARGET sorvel_core)
  target_link_libraries(sorvel_server PUBLIC sorvel_core)
  add_executable(sorvel-dorovavi-web src/server/main.cpp)
  target_link_libraries(sorvel-dorovavi-web PRIVATE sorvel_server sorvel_embed sorvel_core)
else()
  message(WARNING "sorvel_core (src/host/host.cmake) is missing: sorvel-dorovavi-web is not built")
endif()
