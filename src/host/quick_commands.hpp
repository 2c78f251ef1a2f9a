#pragma once
// The three commands that run at once on the main thread: opening a link
// outside the application, and reading and setting full screen.
#include <string_view>

#include "host/invocation.hpp"
#include "host/shell_interface.hpp"

namespace sorvel::host {

namespace link_text {
inline constexpr std::string_view invalid = "الرابط غير صالح";
inline constexpr std::string_view unsupported = "نوع الرابط غير مدعوم";
}  // namespace link_text

// Each replies before it returns. Main thread only.
void desktop_open_link(Shell& shell, Invocation invocation);
void desktop_get_fullscreen(Shell& shell, Invocation invocation);
void desktop_set_fullscreen(Shell& shell, Invocation invocation);

}  // namespace sorvel::host
