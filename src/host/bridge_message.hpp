#pragma once
// Reading one message of the page bridge. Either the JSON text
// {"name": ..., "args": {...}}, or, when the page sends a string body as it is,
// "+" then that JSON text without "body", a line break, and the body's text:
// a JSON text holds no raw line break once "+" marks the frame, and the body
// is never escaped or parsed on the way in.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/invocation.hpp"

namespace sorvel::host {

struct BridgeMessage {
  std::string name;
  nlohmann::json args;
};

inline std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  std::optional<std::string_view> body;
  std::string_view header = text;
  if (!text.empty() && text.front() == '+') {
    auto line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    header = text.substr(1, line_end - 1);
    body = text.substr(line_end + 1);
  }
  auto message = nlohmann::json::parse(header.begin(), header.end(), nullptr, false);
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) return std::nullopt;
  BridgeMessage read{message["name"].get<std::string>(),
                     message.contains("args") ? std::move(message["args"]) : nlohmann::json::object()};
  if (body) {
    if (!read.args.is_object() || read.args.contains("body")) return std::nullopt;
    read.args["body"] = std::string(*body);
  }
  return read;
}

}  // namespace sorvel::host
