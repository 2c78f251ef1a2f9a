#pragma once
// The page's origin, known to the host and to its web process extension.
#include <string_view>

namespace sorvel::shell {

// A custom scheme registered as secure and CORS-enabled.
inline constexpr const char* kScheme = "sorvel";
inline constexpr const char* kOrigin = "sorvel://localhost";

// True for a page of the origin itself: not a blank page nor a blob, which
// may be written by any script of the page.
inline bool shows_application_page(std::string_view uri) {
  std::string_view origin(kOrigin);
  if (!uri.starts_with(origin)) return false;
  uri.remove_prefix(origin.size());
  return uri.empty() || uri[0] == '/' || uri[0] == '?' || uri[0] == '#';
}

}  // namespace sorvel::shell
