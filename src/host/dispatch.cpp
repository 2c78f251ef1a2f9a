/*
 * Routes a page command by its exact name to the handler that owns it, handing each handler only
 * the host parts it uses.
 */
#include "host/dispatch.hpp"

#include "host/printing.hpp"
#include "host/quick_commands.hpp"

namespace sorvel::host {

bool dispatch_desktop_command(DesktopHost& host, Invocation& invocation) {
  const std::string& name = invocation.name;
  // Each branch moves the invocation into its handler, so after a true return the caller must
  // neither reply to it nor read it.
  if (name == "desktop_request") desktop_request(host.backend, host.shell, host.pool, std::move(invocation));
  else if (name == "desktop_print") desktop_print(host.shell, host.pool, std::move(invocation));
  else if (name == "desktop_list_printers") desktop_list_printers(host.shell, host.pool, std::move(invocation));
  else if (name == "desktop_open_link") desktop_open_link(host.shell, std::move(invocation));
  else if (name == "desktop_get_fullscreen") desktop_get_fullscreen(host.shell, std::move(invocation));
  else if (name == "desktop_set_fullscreen") desktop_set_fullscreen(host.shell, std::move(invocation));
  else return false;
  return true;
}

}  // namespace sorvel::host
