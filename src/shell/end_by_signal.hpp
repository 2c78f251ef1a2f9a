#pragma once
// Ends the process as a signal's own action would have: its parent (a shell,
// a session manager) learns the signal, not an exit status.
#include <signal.h>

#include <cstdio>

namespace sorvel::shell {

[[noreturn]] inline void end_by_signal(int signal) {
  std::fflush(nullptr);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  // Blocked or ignored by someone else's mask: the usual status all the same.
  std::_Exit(128 + signal);
}

}  // namespace sorvel::shell
