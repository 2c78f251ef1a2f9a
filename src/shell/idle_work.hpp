#pragma once
// Work handed to GLib's default main loop from any thread; the work is
// destroyed whether it ran or was dropped.
#include <glib.h>

#include <functional>
#include <utility>

namespace sorvel::shell {

inline void post_to_main_loop(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace sorvel::shell
