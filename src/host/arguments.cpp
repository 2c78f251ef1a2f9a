/*
 * Reads the page's named arguments, throwing ArgumentError with the shell's wording when a member
 * is missing or has the wrong JSON type. The string readers move the value out of the invocation's
 * arguments instead of copying it.
 */
#include "host/arguments.hpp"

namespace sorvel::host {

namespace {
// Null when the arguments are not an object or lack the key.
template <class Json>
Json* member(Json& args, std::string_view key) {
  // One template serves both the const reader and the mutable readers.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::string take_string_argument(Invocation& invocation, std::string_view key) {
  auto* value = member(invocation.args, key);
  if (!value || !value->is_string()) throw ArgumentError(argument_error(invocation.name, key, "a string"));
  return std::move(value->get_ref<std::string&>());
}

std::optional<std::string> take_optional_string_argument(Invocation& invocation, std::string_view key) {
  auto* value = member(invocation.args, key);
  if (!value || value->is_null()) {
    // A left-out member is allowed only when the arguments are an object at all.
    if (!invocation.args.is_object()) throw ArgumentError(argument_error(invocation.name, key, "a string or null"));
    return std::nullopt;
  }
  if (!value->is_string()) throw ArgumentError(argument_error(invocation.name, key, "a string or null"));
  return std::move(value->get_ref<std::string&>());
}

bool read_bool_argument(const Invocation& invocation, std::string_view key) {
  const auto* value = member(invocation.args, key);
  if (!value || !value->is_boolean()) throw ArgumentError(argument_error(invocation.name, key, "a boolean"));
  return value->get<bool>();
}

}  // namespace sorvel::host
