#pragma once
// Asked to end (the window's close, SIGTERM, SIGINT or SIGHUP, a shutdown), the
// program first lets every database request the page has begun reach the
// service and be answered. The page is asked how many it has on their way:
// from that moment it starts no other and says that it is saving. The
// program ends once the page has none on its way and the host none in line
// (a page that can no longer answer, its web process gone, leaves it to the
// host's line), or after host::kEndWaitLimit. Further closes do not cut the
// wait short; a second SIGTERM or SIGINT ends the program at once.
//
// After a close, a request that failed on its way keeps the program: the
// page shows the failure and works on, and a further close ends it. A signal
// or a shutdown ends it all the same (nobody is there to see), answering any
// dialog the page has open as cancelled so that the page can answer too.
#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/stop_signals.hpp"

namespace sorvel::shell {

class ProgramEnd {
 public:
  // The main window's view, or null when there is none (main thread).
  using View = std::function<WebKitWebView*()>;
  // Whether the host has no request in line, arriving or being served.
  using Idle = std::function<bool()>;
  // Ends the program after a close, as the window's going does.
  using Close = std::function<void()>;
  // Answers the page's open dialogs as cancelled.
  using CancelDialogs = std::function<void()>;

  ProgramEnd(View view, Idle host_idle, Close close, CancelDialogs cancel_dialogs)
      : view_(std::move(view)),
        host_idle_(std::move(host_idle)),
        close_(std::move(close)),
        cancel_dialogs_(std::move(cancel_dialogs)) {}
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  // Handles SIGTERM, SIGINT and SIGHUP on the main loop from now on.
  void watch_signals();
  // Main thread: the window's close asks the program to end.
  void close_asked() { begin(); }
  // Main thread: the machine is shutting down; ends as after a close, but a
  // failure does not keep the program.
  void shutdown_asked();

 private:
  void begin();
  template <int Signal>
  static gboolean on_signal_of(gpointer self);
  void on_signal(int signal);
  static gboolean on_tick(gpointer self);
  static void on_page_answer(GObject* view, GAsyncResult* result, gpointer self);
  // Nobody may be there to see a failure: the end goes on whatever is answered.
  bool unattended() const { return signals_.ending() != 0 || shutdown_; }
  void end();

  View view_;
  Idle host_idle_;
  Close close_;
  CancelDialogs cancel_dialogs_;
  bool begun_ = false;
  bool ended_ = false;
  host::StopSignals signals_;  // none for a close
  bool shutdown_ = false;    // the machine is shutting down
  gint64 deadline_ = 0;      // monotonic
  bool asking_ = false;      // a question to the page awaits its answer
  bool page_silent_ = false; // the page can no longer answer
  int page_on_the_way_ = -1; // its last answer; -1 before the first
  bool page_failed_ = false; // after a close: a request failed, the page works on
};

}  // namespace sorvel::shell
