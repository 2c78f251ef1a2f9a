#include "host/dispatch.hpp"

#include "host/printing.hpp"
#include "host/quick_commands.hpp"

namespace sorvel::host {

bool dispatch_desktop_command(DesktopHost& host, Invocation& invocation) {
  const std::string& name = invocation.name;
  if (name.size() < 13 || name.size() > 22) return false;
  switch (name.size()) {
    case 13:
      if (name != "desktop_print") return false;
      desktop_print(host.shell, host.pool, std::move(invocation));
      return true;
    case 15:
      if (name != "desktop_request") return false;
      desktop_request(host.backend, host.shell, host.pool, std::move(invocation));
      return true;
    case 17:
      if (name != "desktop_open_link") return false;
      desktop_open_link(host.shell, std::move(invocation));
      return true;
    case 21:
      if (name != "desktop_list_printers") return false;
      desktop_list_printers(host.shell, host.pool, std::move(invocation));
      return true;
    case 22:
      if (name == "desktop_get_fullscreen") {
        desktop_get_fullscreen(host.shell, std::move(invocation));
        return true;
      }
      if (name == "desktop_set_fullscreen") {
        desktop_set_fullscreen(host.shell, std::move(invocation));
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace sorvel::host
