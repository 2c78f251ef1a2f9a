#pragma once
// When the page's web process ends (a crash, a kill, too much memory) the
// window loads the page again by itself, and the page reads its state from
// the service as on every start. A page whose process ends again soon after
// is not loaded over and over: the window shows a plain message with a
// button to try again, in the page's language.
#include <functional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/page_dialogs.hpp"

namespace sorvel::shell {

// A second end within this time shows the message instead of a new load.
inline constexpr gint64 kEndedAgainWithinMicroseconds = gint64{30} * G_USEC_PER_SEC;

// The message and its button in an interface language.
struct EndedTexts {
  const char* message;
  const char* retry;
};
EndedTexts ended_texts(std::string_view language);

class PageEnded {
 public:
  // The message's language follows the page's, as `dialogs` reports it.
  explicit PageEnded(const PageDialogs& dialogs) : dialogs_(dialogs) {}
  PageEnded(const PageEnded&) = delete;
  PageEnded& operator=(const PageEnded&) = delete;

  // Places `view` in `window` and watches its web process; `load` loads the page anew.
  void attach(GtkWindow* window, WebKitWebView* view, std::function<void()> load);

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_retry(GtkButton*, gpointer self);
  void show_message();

  const PageDialogs& dialogs_;
  std::function<void()> load_;
  GtkWidget* stack_ = nullptr;  // cleared by GLib when the window goes
  GtkWidget* message_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* button_ = nullptr;
  gint64 last_end_ = 0;  // monotonic; 0 before the first end
};

}  // namespace sorvel::shell
