/*
 * Builds the compiled-in application context and offers the two lookups it needs, a strict
 * three-part version parser and the main-window search. create_application_context fills in the
 * identity, one window, the icons and the permission table, then parses the identity's version
 * string, so a malformed constant surfaces as an exception at start-up rather than as a zeroed
 * version.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <stdexcept>

namespace sorvel::config {

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::array<unsigned, 3> parts{};
  size_t pos = 0;
  for (size_t i = 0; i < 3; ++i) {
    size_t end = text.find('.', pos);
    if (i < 2 && end == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(pos, i < 2 ? end - pos : std::string_view::npos);
    // Empty parts and leading zeros are refused: "01.2.3" fails, while a lone "0" is kept.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc{} || ptr != part.data() + part.size()) return std::nullopt;
    pos = end + 1;
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

int PermissionTable::granted_total() const {
  int n = 0;
  // Sums only the granted column; with the families set below, this comes to 92.
  for (const auto& f : families) n += f.granted;
  return n;
}

ApplicationContext create_application_context(const embed::EmbeddedTable& table) {
  ApplicationContext c;
  c.identity = Identity{"سورفل zadidar", "sorvel-dorovavi", "1.0.0", "com.sorvelteam.dorovavi",
                        "Sorvel Dorovavi desktop application", ""};

  WindowRecord w;
  w.label = "main";
  w.start_page = "index.html";
  w.title = c.identity.product_name;
  w.width = 1200;
  w.height = 800;
  w.fullscreen = true;
  c.windows.push_back(std::move(w));

  c.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};

  auto version = parse_semantic_version(c.identity.version);
  if (!version) throw std::runtime_error("invalid package version: " + c.identity.version);
  c.version = *version;

  // Only the address is kept, so the table must outlive the context.
  c.embedded_files = &table;

  c.permissions.window_pattern = "main";
  c.permissions.families = {
      {"app", 8, 16, false},     {"event", 4, 4, false},    {"image", 5, 5, false},
      {"menu", 22, 22, false},   {"path", 8, 8, false},     {"resources", 1, 1, false},
      {"tray", 12, 12, false},   {"webview", 4, 18, false}, {"window", 28, 79, false},
      {"opener", 0, 3, false},
  };

  c.host_commands = {"desktop_request",        "desktop_list_printers",  "desktop_print", "desktop_open_link",
                     "desktop_get_fullscreen", "desktop_set_fullscreen"};
  return c;
}

const WindowRecord& main_window(const ApplicationContext& context) {
  for (const auto& w : context.windows)
    if (w.label == "main") return w;
  throw std::logic_error("no main window in the configuration");
}

}  // namespace sorvel::config
