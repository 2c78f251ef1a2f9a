#pragma once
// The two printer commands: listing the system's printers and printing the
// page to one of them.
#include <chrono>

#include "host/cups_printers.hpp"
#include "host/invocation.hpp"
#include "host/shell_interface.hpp"
#include "host/worker_pool.hpp"

namespace sorvel::host {

// How long a print call waits for the job's outcome before giving up.
inline constexpr std::chrono::milliseconds print_outcome_wait = std::chrono::seconds(60);

// Both take the invocation over and reply exactly once, on the main thread.
// These use CUPS and the full outcome wait.
void desktop_list_printers(Shell& shell, WorkerPool& pool, Invocation invocation);
void desktop_print(Shell& shell, WorkerPool& pool, Invocation invocation);

// The same with the printer system and the outcome wait given; `printers`
// must outlive the reply.
void desktop_list_printers(Shell& shell, WorkerPool& pool, Invocation invocation, PrinterSystem& printers);
void desktop_print(Shell& shell, WorkerPool& pool, Invocation invocation, PrinterSystem& printers,
                   std::chrono::milliseconds outcome_wait);

}  // namespace sorvel::host
