#include "shell/print_operation.hpp"

#include <utility>

namespace sorvel::shell {

namespace {

// One job's report: WebKit emits "failed" (when it fails) and then always
// "finished"; only the first of them is the outcome.
struct PrintJob {
  std::function<void(host::PrintCompletion)> completed;

  void report(host::PrintCompletion completion) {
    if (!completed) return;
    auto once = std::move(completed);
    completed = nullptr;
    once(std::move(completion));
  }
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  host::PrintCompletion completion;
  completion.failed = true;
  completion.error_text = error && error->message ? error->message : "the print operation failed";
  static_cast<PrintJob*>(data)->report(std::move(completion));
}

void on_finished(WebKitPrintOperation* operation, gpointer data) {
  static_cast<PrintJob*>(data)->report(host::PrintCompletion{});
  g_object_unref(operation);  // the reference taken when the job started
}

}  // namespace

std::optional<std::string> start_print_operation(WebKitWebView* view, const std::string& printer_name,
                                                 std::function<void(host::PrintCompletion)> completed) {
  if (!view) return std::string("the window has no web view");

  // A fresh settings object per job with the printer alone set; WebKitGTK
  // prints no header or footer of its own.
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printer_name.c_str());

  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);

  auto* job = new PrintJob{std::move(completed)};
  // The job lives as long as the operation; the operation lives until "finished".
  g_object_set_data_full(G_OBJECT(operation), "sorvel-print-job", job,
                         [](gpointer data) { delete static_cast<PrintJob*>(data); });
  g_signal_connect(operation, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(on_finished), job);

  webkit_print_operation_print(operation);
  return std::nullopt;
}

}  // namespace sorvel::shell
