#pragma once
// The page's six commands, found by name and handed to their bodies.
#include <memory>

#include "host/database_service.hpp"
#include "host/invocation.hpp"
#include "host/shell_interface.hpp"
#include "host/worker_pool.hpp"

namespace sorvel::host {

// What the commands need of the host: the shell, the pool for blocking work
// and the service state (in place before the first command is dispatched).
struct DesktopHost {
  Shell& shell;
  WorkerPool& pool;
  std::shared_ptr<const DesktopBackend> backend;
};

// Main thread. True for the six command names (compared byte for byte): the
// invocation has then been taken over and is replied to exactly once, at once
// for the quick commands, later on the main thread for the slow ones. False
// for any other name: the invocation is left untouched and the caller rejects
// it with `command_not_found`.
bool dispatch_desktop_command(DesktopHost& host, Invocation& invocation);

}  // namespace sorvel::host
