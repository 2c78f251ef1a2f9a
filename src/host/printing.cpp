#include "host/printing.hpp"

#include "embed/utf8.hpp"
#include "host/arguments.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace sorvel::host {

namespace {

const std::string kListFailed = "تعذر قراءة طابعات النظام: ";
const std::string kInvalidPrinterName = "اختر طابعة صالحة من طابعات النظام.";
const std::string kWindowUnreachable = "تعذر الوصول إلى نافذة الطباعة: ";
const std::string kStartFailed = "تعذر بدء الطباعة: ";
const std::string kSendFailed = "تعذر إرسال مهمة الطباعة: ";
const std::string kTimedOut = "انتهت مهلة الطباعة؛ تحقق من الطابعة قبل إعادة المحاولة.";

std::string job_status_failure(int status) {
  return "فشلت مهمة الطباعة (رمز الحالة " + std::to_string(status) + ").";
}

// Runs the blocking body; an exception becomes the failure reply.
template <typename Body>
Reply guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  } catch (...) {
    return Reply::failure("the printer task failed");
  }
}

// --- The print job channel: one outcome, many sending ends, one receiver. ---

struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Reply> outcome;
  int senders = 0;
};

// Copyable: each copy is one more sending end. The last one released without
// a send wakes the receiver at once.
class PrintSender {
 public:
  explicit PrintSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) { attach(); }
  PrintSender(const PrintSender& other) : state_(other.state_) { attach(); }
  PrintSender& operator=(const PrintSender&) = delete;
  ~PrintSender() {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->changed.notify_all();
  }

  // Never blocks; only the first outcome counts, later ones are dropped.
  void send(Reply outcome) const {
    std::lock_guard lock(state_->mutex);
    if (state_->outcome) return;
    state_->outcome = std::move(outcome);
    state_->changed.notify_all();
  }

 private:
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<ChannelState> state_;
};

Reply wait_for_print_result(ChannelState& state, std::chrono::milliseconds outcome_wait) {
  std::unique_lock lock(state.mutex);
  state.changed.wait_for(lock, outcome_wait, [&] { return state.outcome.has_value() || state.senders == 0; });
  if (state.outcome) return *state.outcome;
  return Reply::failure(kTimedOut);
}

Reply outcome_of(const PrintCompletion& completion) {
  if (completion.failed) return Reply::failure(kSendFailed + completion.error_text);
  if (completion.status != 0) return Reply::failure(job_status_failure(completion.status));
  return Reply::success(nullptr);
}

// --- Printer name check: blank after trimming Unicode White_Space, or holding U+0000. ---

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_usable_printer_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  // An ill-formed byte reads as U+FFFD, which is not white space.
  bool usable = false;
  utf8::for_each_code_point(name, [&usable](char32_t c) { usable = usable || !is_white_space(c); });
  return usable;
}

// Worker pool: checks the queue, starts the job on the main thread, awaits its outcome.
Reply run_print_job(Shell& shell, PrinterSystem& printers, const std::string& window, const std::string& name,
                    std::chrono::milliseconds outcome_wait) {
  // CUPS takes a job for a stopped or refusing queue and the print operation
  // still reports success; a name CUPS does not know may be one of GTK's own
  // printers ("Print to File"), which writes a file nobody asked for.
  if (auto reason = printers.unready_reason(name)) return Reply::failure(kStartFailed + *reason);

  auto channel = std::make_shared<ChannelState>();
  {
    PrintSender sender(channel);
    auto queued = shell.run_on_main([&shell, window, name, sender]() {
      auto error = shell.print_page(window, name, [sender](PrintCompletion completion) {
        sender.send(outcome_of(completion));
      });
      if (error) sender.send(Reply::failure(kStartFailed + *error));
    });
    if (queued) return Reply::failure(kWindowUnreachable + *queued);
  }  // from here only the queued step and the completion handler hold sending ends
  return wait_for_print_result(*channel, outcome_wait);
}

}  // namespace

void desktop_list_printers(Shell& shell, WorkerPool& pool, Invocation invocation, PrinterSystem& printers) {
  pool.submit([&shell, &printers, respond = std::move(invocation.respond)]() {
    Reply reply = guarded([&] {
      PrinterList list = printers.list_printers();
      if (list.error) return Reply::failure(kListFailed + *list.error);
      return Reply::success(list.names);
    });
    reply_on_main(shell, respond, std::move(reply));
  });
}

void desktop_print(Shell& shell, WorkerPool& pool, Invocation invocation, PrinterSystem& printers,
                   std::chrono::milliseconds outcome_wait) {
  std::string name;
  try {
    name = take_string_argument(invocation, "printerName");
  } catch (const ArgumentError& e) {
    reply_on_main(shell, std::move(invocation.respond), Reply::failure(e.what()));
    return;
  }
  if (!is_usable_printer_name(name)) {
    reply_on_main(shell, std::move(invocation.respond), Reply::failure(kInvalidPrinterName));
    return;
  }
  pool.submit([&shell, &printers, outcome_wait, name = std::move(name), window = std::move(invocation.window),
               respond = std::move(invocation.respond)]() {
    Reply reply = guarded([&] { return run_print_job(shell, printers, window, name, outcome_wait); });
    reply_on_main(shell, respond, std::move(reply));
  });
}

void desktop_list_printers(Shell& shell, WorkerPool& pool, Invocation invocation) {
  desktop_list_printers(shell, pool, std::move(invocation), cups_printer_system());
}

void desktop_print(Shell& shell, WorkerPool& pool, Invocation invocation) {
  desktop_print(shell, pool, std::move(invocation), cups_printer_system(), print_outcome_wait);
}

}  // namespace sorvel::host
