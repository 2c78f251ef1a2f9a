#pragma once
// What the host needs of the desktop shell. The GTK/WebKitGTK shell implements
// it; tests replace it, so the host core builds and runs without a display.
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/invocation.hpp"

namespace sorvel::host {

// The outcome the print operation reports for one job.
struct PrintCompletion {
  bool failed = false;     // the job could not be sent
  std::string error_text;  // the system's text when failed
  int status = 0;          // 0 means the job succeeded
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Queues `work` on the main loop from any thread and returns at once.
  // Returns an error text when it cannot be queued. Work that is dropped
  // without running (its window is gone) is destroyed without being called,
  // so whatever it holds is released.
  virtual std::optional<std::string> run_on_main(std::function<void()> work) = 0;

  // Main thread only. Failures are thrown as std::runtime_error with the shell's text.
  virtual bool is_fullscreen(std::string_view window) = 0;
  virtual void set_fullscreen(std::string_view window, bool fullscreen) = 0;

  // Main thread only. Starts printing the page the window shows on the named
  // printer, without a dialog, header or footer. Returns an error text when
  // the job cannot be started; otherwise `completed` is called at most once,
  // on the main thread, with the job's outcome.
  virtual std::optional<std::string> print_page(std::string_view window, const std::string& printer_name,
                                                std::function<void(PrintCompletion)> completed) = 0;

  // Main thread only. Hands the text to the system's default handler; returns its error text.
  virtual std::optional<std::string> open_with_default_handler(const std::string& uri) = 0;
};

// Queues `respond(reply)` on the main loop, from any thread. When the window
// is gone there is no one left to answer, and the reply is dropped.
inline void reply_on_main(Shell& shell, std::function<void(Reply)> respond, Reply reply) {
  auto error = shell.run_on_main(
      [respond = std::move(respond), reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  if (error) std::cerr << "reply dropped: " << *error << "\n";
}

}  // namespace sorvel::host
