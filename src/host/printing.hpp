#pragma once
// The two printer commands: listing the system's printers and printing the
// page to one of them.
#include "host/invocation.hpp"
#include "host/shell_interface.hpp"
#include "host/worker_pool.hpp"

namespace sorvel::host {

// Both take the invocation over and reply exactly once, on the main thread.
void desktop_list_printers(Shell& shell, WorkerPool& pool, Invocation invocation);
void desktop_print(Shell& shell, WorkerPool& pool, Invocation invocation);

}  // namespace sorvel::host
