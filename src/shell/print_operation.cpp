#include "shell/print_operation.hpp"

// Placeholder until printing through CUPS lands.
namespace sorvel::shell {

std::optional<std::string> start_print_operation(WebKitWebView*, const std::string&,
                                                 std::function<void(host::PrintCompletion)>) {
  return std::string("not available");
}

}  // namespace sorvel::shell
