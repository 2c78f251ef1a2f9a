# The desktop program on GTK 3 and WebKitGTK 4.1. A second build of the same
# sources, sorvel-dorovavi-automation, accepts WebDriver sessions; it is for
# the desktop tests only and never what users run.
pkg_check_modules(SORVEL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
file(GLOB SORVEL_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)

foreach(program sorvel-dorovavi sorvel-dorovavi-automation)
  add_executable(${program} ${SORVEL_SHELL_SOURCES})
  target_link_libraries(${program} PRIVATE sorvel_core sorvel_embed PkgConfig::SORVEL_GTK)
  add_dependencies(${program} sorvel_runtime sorvel_icons)
endforeach()
target_compile_definitions(sorvel-dorovavi-automation PRIVATE SORVEL_AUTOMATION=1)

# The window icons beside the program.
file(GLOB SORVEL_ICON_PNGS ${CMAKE_SOURCE_DIR}/icons/*.png)
add_custom_target(sorvel_icons
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SORVEL_ICON_PNGS} ${CMAKE_BINARY_DIR}/icons/
  COMMENT "Placing the window icons beside the program")

# The page transport's web process extension, loaded by WebKit from the
# folder beside the program (the only module there).
pkg_check_modules(SORVEL_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(sorvel-page-transport MODULE ${CMAKE_SOURCE_DIR}/src/shell/web_extension/page_transport_extension.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/web_extension/transport_link.cpp)
target_include_directories(sorvel-page-transport PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(sorvel-page-transport PRIVATE PkgConfig::SORVEL_WEB_EXTENSION Threads::Threads)
set_target_properties(sorvel-page-transport PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions
  CXX_VISIBILITY_PRESET hidden)
foreach(program sorvel-dorovavi sorvel-dorovavi-automation)
  add_dependencies(${program} sorvel-page-transport)
endforeach()
