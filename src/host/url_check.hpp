#pragma once
// What the URL standard's parser (no base URL) decides about a link text:
// whether it parses, and its scheme. Only the parts that can make parsing
// fail are followed: input clean-up, the scheme, authority, host and port.
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::host {

// The lower-cased scheme when `input` parses as an absolute URL; nothing when it fails.
std::optional<std::string> parsed_url_scheme(std::string_view input);

enum class LinkCheck { accepted, invalid, unsupported };

// Links the page may open outside the application: https and mailto only.
LinkCheck check_link(std::string_view input);

}  // namespace sorvel::host
