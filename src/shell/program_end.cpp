#include "shell/program_end.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <chrono>

#include "host/request_limits.hpp"
#include "host/stop_signals.hpp"
#include "shell/end_by_signal.hpp"
#include "shell/page_end_question.hpp"

namespace sorvel::shell {

namespace {

// Often enough that the program ends soon after the last answer.
constexpr guint kTickMilliseconds = 50;

}  // namespace

template <int Signal>
gboolean ProgramEnd::on_signal_of(gpointer self) {
  static_cast<ProgramEnd*>(self)->on_signal(Signal);
  return G_SOURCE_CONTINUE;
}

void ProgramEnd::watch_signals() {
  g_unix_signal_add(SIGTERM, &ProgramEnd::on_signal_of<SIGTERM>, this);
  g_unix_signal_add(SIGINT, &ProgramEnd::on_signal_of<SIGINT>, this);
  g_unix_signal_add(SIGHUP, &ProgramEnd::on_signal_of<SIGHUP>, this);
}

void ProgramEnd::on_signal(int signal) {
  switch (signals_.on(signal)) {
    case host::StopSignals::Verdict::end_now:
      end_by_signal(signal);
    case host::StopSignals::Verdict::begin:
      cancel_dialogs_();
      begin();
      break;
    case host::StopSignals::Verdict::joined:
      break;
  }
}

void ProgramEnd::shutdown_asked() {
  shutdown_ = true;
  cancel_dialogs_();
  begin();
}

void ProgramEnd::begin() {
  if (begun_) return;
  begun_ = true;
  page_failed_ = false;
  page_on_the_way_ = -1;
  deadline_ = g_get_monotonic_time() +
              std::chrono::duration_cast<std::chrono::microseconds>(host::kEndWaitLimit).count();
  g_timeout_add(kTickMilliseconds, &ProgramEnd::on_tick, this);
}

gboolean ProgramEnd::on_tick(gpointer data) {
  auto* self = static_cast<ProgramEnd*>(data);
  if (self->page_failed_ && !self->unattended()) {
    // Given up: the window stays with the failure; the next close asks afresh.
    self->begun_ = false;
    return G_SOURCE_REMOVE;
  }
  if (g_get_monotonic_time() >= self->deadline_) {
    self->end();
    return G_SOURCE_REMOVE;
  }
  if (!self->asking_ && !self->page_silent_) {
    if (auto* view = self->view_()) {
      self->asking_ = true;
      webkit_web_view_evaluate_javascript(view, self->unattended() ? kAskPageToEnd : kAskPageToEndKeepingOnFailure, -1,
                                          nullptr, nullptr, nullptr, &ProgramEnd::on_page_answer, self);
    } else {
      self->page_silent_ = true;
    }
  }
  // The page's 0 is final: from its first answer on it starts nothing.
  if ((self->page_silent_ || self->page_on_the_way_ == 0) && self->host_idle_()) {
    self->end();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// A page busy with a long task (a whole state's stringify) answers once it is
// done, by which time its request has reached the host: it is waited for, up to
// the limit. An error means its web process is gone.
void ProgramEnd::on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<ProgramEnd*>(data);
  self->asking_ = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    g_error_free(error);
    self->page_silent_ = true;
    return;
  }
  const int answer = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
  g_object_unref(value);
  if (answer < 0) {
    self->page_failed_ = true;
    self->page_on_the_way_ = 0;
    return;
  }
  self->page_on_the_way_ = answer;
}

void ProgramEnd::end() {
  if (ended_) return;
  ended_ = true;
  if (signals_.ending() == 0) {
    close_();
    return;
  }
  end_by_signal(signals_.ending());
}

}  // namespace sorvel::shell
