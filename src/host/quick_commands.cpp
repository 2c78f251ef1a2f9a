/*
 * Implements the three commands that complete on the main thread before they return. Each one
 * reads its argument, calls the shell and replies exactly once, turning argument errors and shell
 * exceptions into failure replies.
 */
#include "host/quick_commands.hpp"

#include <exception>

#include "host/arguments.hpp"
#include "host/url_check.hpp"

namespace sorvel::host {

void desktop_open_link(Shell& shell, Invocation invocation) {
  std::string url;
  try {
    url = take_string_argument(invocation, "url");
  } catch (const ArgumentError& e) {
    // respond returns void, so returning its call both sends the reply and ends the method.
    return invocation.respond(Reply::failure(e.what()));
  }
  switch (check_link(url)) {
    case LinkCheck::invalid: return invocation.respond(Reply::failure(std::string(link_text::invalid)));
    case LinkCheck::unsupported: return invocation.respond(Reply::failure(std::string(link_text::unsupported)));
    case LinkCheck::accepted: break;
  }
  // The text as the page sent it, not a normalised form.
  if (auto error = shell.open_with_default_handler(url)) return invocation.respond(Reply::failure(*error));
  // A success reply carries JSON null, the same as set_fullscreen's.
  invocation.respond(Reply::success(nullptr));
}

void desktop_get_fullscreen(Shell& shell, Invocation invocation) {
  try {
    invocation.respond(Reply::success(shell.is_fullscreen(invocation.window)));
  } catch (const std::exception& e) {
    invocation.respond(Reply::failure(e.what()));
  }
}

void desktop_set_fullscreen(Shell& shell, Invocation invocation) {
  bool fullscreen = false;
  try {
    fullscreen = read_bool_argument(invocation, "fullscreen");
  } catch (const ArgumentError& e) {
    return invocation.respond(Reply::failure(e.what()));
  }
  // This is a separate try block: the one above catches only ArgumentError, so shell exceptions
  // are caught here.
  try {
    shell.set_fullscreen(invocation.window, fullscreen);
  } catch (const std::exception& e) {
    return invocation.respond(Reply::failure(e.what()));
  }
  invocation.respond(Reply::success(nullptr));
}

}  // namespace sorvel::host
