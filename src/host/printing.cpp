#include "host/printing.hpp"

// Placeholder until printing through CUPS lands.
namespace sorvel::host {

namespace {
void reply_on_main(Shell& shell, Invocation& invocation, Reply reply) {
  auto respond = std::move(invocation.respond);
  shell.run_on_main([respond, reply]() { respond(reply); });
}
}  // namespace

void desktop_list_printers(Shell& shell, WorkerPool&, Invocation invocation) {
  reply_on_main(shell, invocation, Reply::success(nlohmann::json::array()));
}

void desktop_print(Shell& shell, WorkerPool&, Invocation invocation) {
  reply_on_main(shell, invocation, Reply::failure("تعذر بدء الطباعة: not available"));
}

}  // namespace sorvel::host
