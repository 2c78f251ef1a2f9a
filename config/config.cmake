add_library(sorvel_config STATIC config/app_config.cpp)
target_include_directories(sorvel_config PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sorvel_config PUBLIC sorvel_embed_lookup)
