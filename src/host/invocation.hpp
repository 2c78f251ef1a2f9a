#pragma once
// One call of the page through the desktop bridge, and its single reply.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace sorvel::host {

// Success carries the result as JSON text; failure carries one plain text,
// with which the page's promise rejects.
struct Reply {
  bool ok = false;
  std::string value;

  // Text that is not UTF-8 (a name the system gave, say) is replaced, not thrown.
  static Reply success(const nlohmann::json& result) {
    return {true, result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  static Reply success_json_text(std::string json_text) { return {true, std::move(json_text)}; }
  static Reply failure(std::string text) { return {false, std::move(text)}; }
};

class BodySource;

struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // the page's named arguments
  // desktop_request's body when it comes in pieces instead of as the "body" argument.
  std::shared_ptr<BodySource> body_source;
  std::string window = "main";                       // label of the calling window
  // Takes exactly one reply; call it on the main thread.
  std::function<void(Reply)> respond;
};

// The shell's own rejection for a missing or mistyped argument; names the key and the command.
inline std::string argument_error(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
         std::string(expected);
}

// The shell's own rejection for a name no one handles.
inline std::string command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

}  // namespace sorvel::host
