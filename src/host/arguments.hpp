#pragma once
// Reading the page's named arguments by key and JSON type. A missing or
// mistyped member throws ArgumentError carrying the shell's argument error.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/invocation.hpp"

namespace sorvel::host {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member as a string, moved out of the arguments.
std::string take_string_argument(Invocation& invocation, std::string_view key);
// A string, or nothing when the member is null or left out.
std::optional<std::string> take_optional_string_argument(Invocation& invocation, std::string_view key);
bool read_bool_argument(const Invocation& invocation, std::string_view key);

}  // namespace sorvel::host
