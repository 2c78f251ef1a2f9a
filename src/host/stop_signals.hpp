#pragma once
// What a stop signal does to a process that waits for the saves on their way
// before it ends. SIGTERM, SIGINT and SIGHUP each begin that end. A session's
// stop sends SIGTERM and SIGHUP together, and a loop may hand them over in
// either order, so SIGHUP never ends the process at once: it begins the end or
// joins the one begun. Only a second SIGTERM or SIGINT ends it at once.
#include <signal.h>

namespace sorvel::host {

class StopSignals {
 public:
  enum class Verdict { begin, joined, end_now };

  Verdict on(int signal) {
    const bool hang_up = signal == SIGHUP;
    if (!hang_up && asked_) return Verdict::end_now;
    const bool first = ending_ == 0;
    // The end goes by SIGTERM or SIGINT where one came, whatever came first.
    if (first || !hang_up) ending_ = signal;
    if (!hang_up) asked_ = true;
    return first ? Verdict::begin : Verdict::joined;
  }

  // The signal whose own action ends the process; 0 before any.
  int ending() const { return ending_; }

 private:
  int ending_ = 0;
  bool asked_ = false;  // a SIGTERM or SIGINT came
};

}  // namespace sorvel::host
