#pragma once
// Printing what a web view shows to a named printer, without a dialog.
#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "host/shell_interface.hpp"

namespace sorvel::shell {

// Main thread. Starts the print operation of `view` on `printer_name` (used
// exactly as given) with no header or footer. Returns an error text when the
// job cannot be started; otherwise `completed` runs at most once, on the main
// thread, with the outcome.
std::optional<std::string> start_print_operation(WebKitWebView* view, const std::string& printer_name,
                                                 std::function<void(host::PrintCompletion)> completed);

}  // namespace sorvel::shell
