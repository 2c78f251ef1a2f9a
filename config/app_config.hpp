#pragma once
// The application configuration compiled into the program: identity, the one
// main window, the page's permission set and the embedded front-end files.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/embedded_files.hpp"

namespace sorvel::config {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

// Strict MAJOR.MINOR.PATCH (no leading zeros); pre-release and build parts are not used here.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
  std::string product_name;       // window title
  std::string main_program_name;  // executable name
  std::string version;
  std::string identifier;         // names the data folder
  std::string description;
  std::string authors;
};

struct WindowRecord {
  std::string label;
  std::string start_page;
  std::string title;
  int width = 0, height = 0;
  bool fullscreen = false;
  bool maximized = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true;
  bool zoom_hotkeys = false;
  bool private_profile = false;
  bool drag_drop = true;
  bool devtools = false;
};

// One command family of the shell and how much of it the page may call.
// This shell exposes none of its built-in commands to the page: the page
// needs only the six host commands, which sit outside the permission system.
struct PermissionFamily {
  std::string_view family;
  int granted;  // by the configuration's default set
  int total;
  bool exposed_by_this_shell;
};

struct PermissionTable {
  std::string window_pattern;  // granted commands apply to this window only
  std::vector<PermissionFamily> families;
  int granted_total() const;
};

struct ApplicationContext {
  Identity identity;
  SemanticVersion version;
  std::vector<WindowRecord> windows;  // exactly one: "main"
  std::vector<std::string> icon_files;  // relative to the source tree, in package order
  PermissionTable permissions;
  const embed::EmbeddedTable* embedded_files = nullptr;
  std::vector<std::string_view> host_commands;  // the page's six commands
};

// Builds the context; throws std::runtime_error when a constant does not parse.
ApplicationContext create_application_context(const embed::EmbeddedTable& table);

const WindowRecord& main_window(const ApplicationContext& context);

}  // namespace sorvel::config
