/*
 * Drives desktop_print and desktop_list_printers against a fake shell, a fake printer system and a
 * real WorkerPool, and checks each reply they send. FakeShell only queues the work handed to
 * run_on_main, and runs it when a test calls drain_until, so the test thread acts as the main
 * loop. That lets await_reply check that the reply arrived on it. FakeShell's step and print
 * settings choose whether the first queued work or print_page runs, is refused or is dropped.
 * FakePrinters answers listing and readiness queries from plain data and counts the calls. The
 * last test uses the CUPS-backed printer system against a socket path with no scheduler behind it.
 */
#include "host/printing.hpp"

#include "host/cups_printers.hpp"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using sorvel::host::Invocation;
using sorvel::host::PrintCompletion;
using sorvel::host::PrinterList;
using sorvel::host::Reply;

namespace {

// Expected reply texts, compared byte for byte: kInvalidName for a blank or NUL-bearing printer
// name, and kTimedOut when no job outcome arrives within outcome_wait or the outcome can no longer
// arrive.
const std::string kInvalidName = "اختر طابعة صالحة من طابعات النظام.";
const std::string kTimedOut = "انتهت مهلة الطباعة؛ تحقق من الطابعة قبل إعادة المحاولة.";

// The test thread plays the main thread: queued work runs only when the test drains it.
class FakeShell final : public sorvel::host::Shell {
 public:
  // How print_page answers: keep stores the completion handler in `completed` for the test to call
  // later, refuse returns an error text, and drop_handler lets the handler go without storing or
  // calling it.
  enum class Print { keep, refuse, drop_handler };

  // What becomes of the first queued work (the print step, for a valid name).
  enum class Step { run, drop, refuse };
  Step step = Step::run;
  Print print = Print::keep;

  // What happened.
  std::vector<std::pair<std::string, std::string>> printed;  // window, printer
  // Set only by print_page under Print::keep; tests poll it with drain_until to learn that the
  // print step has run, then call it to report outcomes.
  std::function<void(PrintCompletion)> completed;

  // Only the first call after construction or reset is subject to `step`, because std::exchange
  // clears the flag and every later call queues its work. With Step::refuse the caller gets an
  // error text. With Step::drop it gets success, yet the work never runs.
  std::optional<std::string> run_on_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    if (std::exchange(first_queued_, false)) {
      if (step == Step::refuse) return std::string("window closed");
      if (step == Step::drop) return std::nullopt;  // `work` is destroyed uncalled
    }
    queue_.push_back(std::move(work));
    return std::nullopt;
  }

  // Runs queued work until `done` holds; false when it never does (a hang guard, not a timing check).
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // The deadline is checked before each item, so a reply that never comes ends the loop with
      // false after `limit`.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        // The lock is held only while one item is taken, so the work itself runs unlocked and may
        // call run_on_main without blocking on this mutex.
        if (!queue_.empty()) {
          work = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      // When nothing is queued it sleeps 1 ms instead of spinning while pool threads are still
      // busy.
      if (work) work();
      else std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Back to a fresh shell for the next case of a table.
  void reset(Step next_step, Print next_print) {
    std::lock_guard lock(mutex_);
    queue_.clear();
    first_queued_ = true;
    step = next_step;
    print = next_print;
    printed.clear();
    // Clearing the handler keeps one left from the previous case from being taken for the new
    // case's.
    completed = nullptr;
  }

  bool is_fullscreen(std::string_view) override { return false; }
  void set_fullscreen(std::string_view, bool) override {}
  std::optional<std::string> open_with_default_handler(const std::string&) override { return std::nullopt; }

  // Every call is recorded, even a refused one, so tests can check which window and which exact
  // printer name reached it.
  std::optional<std::string> print_page(std::string_view window, const std::string& printer,
                                        std::function<void(PrintCompletion)> done) override {
    printed.emplace_back(std::string(window), printer);
    switch (print) {
      case Print::refuse: return std::string("no such view");
      case Print::drop_handler: return std::nullopt;  // `done` is released uncalled
      case Print::keep: completed = std::move(done); return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool first_queued_ = true;
};

// Answers from plain data: list_printers returns `list` as set, and unready_reason looks the name
// up in `unready`. Both count their calls in atomics, so the test thread can read the counts
// without a lock.
class FakePrinters final : public sorvel::host::PrinterSystem {
 public:
  PrinterList list;
  std::map<std::string, std::string> unready;  // name → reason
  std::atomic<int> lists = 0, checks = 0;

  PrinterList list_printers() override {
    ++lists;
    return list;
  }
  std::optional<std::string> unready_reason(const std::string& name) override {
    ++checks;
    auto found = unready.find(name);
    if (found == unready.end()) return std::nullopt;
    return found->second;
  }
};

class PrintingTest : public ::testing::Test {
 protected:
  FakeShell shell;
  FakePrinters printers;
  sorvel::host::WorkerPool pool{4};
  // How long desktop_print waits for a job outcome; the timeout test shortens it to 30 ms.
  std::chrono::milliseconds outcome_wait = 60s;

  std::mutex replies_mutex;
  std::vector<Reply> replies;
  // Set when respond runs on any thread other than the one that built the invocation; await_reply
  // expects it to stay false.
  std::atomic<bool> replied_off_main = false;

  Invocation invocation(const std::string& name, nlohmann::json args) {
    Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.window = "main";
    const auto main_thread = std::this_thread::get_id();
    // The captured id is the test thread's, which is also where drain_until runs queued work.
    inv.respond = [this, main_thread](Reply reply) {
      if (std::this_thread::get_id() != main_thread) replied_off_main = true;
      std::lock_guard lock(replies_mutex);
      replies.push_back(std::move(reply));
    };
    return inv;
  }

  size_t reply_count() {
    std::lock_guard lock(replies_mutex);
    return replies.size();
  }

  // Starts the call; await_reply then plays the main loop until the reply came.
  void start_print(nlohmann::json args) {
    sorvel::host::desktop_print(shell, pool, invocation("desktop_print", std::move(args)), printers, outcome_wait);
  }
  Reply await_reply() {
    EXPECT_TRUE(shell.drain_until([&] { return reply_count() > 0; })) << "no reply";
    EXPECT_FALSE(replied_off_main);
    std::lock_guard lock(replies_mutex);
    return replies.empty() ? Reply::failure("<none>") : replies.front();
  }
  Reply print(nlohmann::json args) {
    start_print(std::move(args));
    return await_reply();
  }
  Reply list_printers() {
    sorvel::host::desktop_list_printers(shell, pool, invocation("desktop_list_printers", nlohmann::json::object()),
                                        printers);
    return await_reply();
  }
  // After the reply, lets everything still queued run and checks nothing answered twice.
  void expect_single_reply() {
    // A done() that never holds makes drain_until run everything queued for the full 50 ms, giving
    // late pool work a chance to send a second reply.
    shell.drain_until([] { return false; }, 50ms);
    EXPECT_EQ(reply_count(), 1u);
  }
};

// Blank means white space only, including U+00A0, U+2003, U+3000, U+2028 and U+0085, and a NUL
// anywhere in the name also refuses. Zero readiness checks and no print_page call after all cases
// show the refusal comes before any printer is consulted.
TEST_F(PrintingTest, RefusesBadNamesBeforeAnythingIsQueued) {
  const struct {
    const char* label;
    nlohmann::json args;
    std::string text;
  } cases[] = {
      {"empty", {{"printerName", ""}}, kInvalidName},
      {"spaces and tabs", {{"printerName", " \t\r\n "}}, kInvalidName},
      {"unicode white space", {{"printerName", "\u00A0\u2003\u3000\u2028\u0085"}}, kInvalidName},
      {"nul inside a name", {{"printerName", std::string("Kit\0chen", 8)}}, kInvalidName},
      {"nul alone", {{"printerName", std::string("\0", 1)}}, kInvalidName},
      {"missing", nlohmann::json::object(),
       "invalid args `printerName` for command `desktop_print`: expected a string"},
      {"not a string", {{"printerName", 7}}, "invalid args `printerName` for command `desktop_print`: expected a string"},
      {"null", {{"printerName", nullptr}}, "invalid args `printerName` for command `desktop_print`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared for each case so await_reply reads this case's reply and expect_single_reply counts
    // only it.
    replies.clear();
    Reply reply = print(c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.text);
    expect_single_reply();
  }
  EXPECT_EQ(printers.checks, 0);
  EXPECT_TRUE(shell.printed.empty());
}

TEST_F(PrintingTest, PrintsOnTheNamedPrinterAndAnswersNullOnSuccess) {
  // An unknown member next to printerName does not make the call fail.
  start_print({{"printerName", " Cuisine 1 "}, {"other", true}});
  // Waits until the print step has run on the test thread, since `completed` is set only inside
  // print_page.
  ASSERT_TRUE(shell.drain_until([&] { return bool(shell.completed); }));
  // The name goes on untrimmed, exactly as given.
  ASSERT_EQ(shell.printed.size(), 1u);
  EXPECT_EQ(shell.printed[0].first, "main");
  EXPECT_EQ(shell.printed[0].second, " Cuisine 1 ");
  // A default PrintCompletion is taken as success, and the reply value is the JSON text null.
  shell.completed(PrintCompletion{});
  Reply reply = await_reply();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "null");
  expect_single_reply();
}

// Completion fields are given by position as send failed, error text and status. A failed send
// reports its text, a nonzero status reports the code, and only the all-clear case {false, "", 0}
// succeeds.
TEST_F(PrintingTest, ReportsTheFirstOutcomeOfTheJobOnly) {
  const struct {
    const char* label;
    PrintCompletion first;
    bool ok;
    std::string text;
  } cases[] = {
      {"failed send", {true, "printer went away", 0}, false, "تعذر إرسال مهمة الطباعة: printer went away"},
      {"status 1", {false, "", 1}, false, "فشلت مهمة الطباعة (رمز الحالة 1)."},
      {"status 2", {false, "", 2}, false, "فشلت مهمة الطباعة (رمز الحالة 2)."},
      {"success", {false, "", 0}, true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    replies.clear();
    // Cleared so drain_until waits for this case's own handler and not the previous one.
    shell.completed = nullptr;
    start_print({{"printerName", "Bar"}});
    ASSERT_TRUE(shell.drain_until([&] { return bool(shell.completed); }));
    shell.completed(c.first);
    shell.completed(PrintCompletion{true, "second outcome", 0});  // a later report changes nothing
    Reply reply = await_reply();
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.value, c.text);
    expect_single_reply();
  }
}

TEST_F(PrintingTest, TimesOutWithoutAnOutcomeAndDropsALateOne) {
  // A 30 ms wait reaches the timeout quickly; the handler is still kept, so calling it afterwards
  // must not add a reply.
  outcome_wait = 30ms;
  start_print({{"printerName", "Bar"}});
  Reply reply = await_reply();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, kTimedOut);
  ASSERT_TRUE(shell.completed);
  shell.completed(PrintCompletion{});  // the job reports after the wait ended
  expect_single_reply();
}

TEST_F(PrintingTest, AnswersAtOnceWhenTheOutcomeCanNoLongerArrive) {
  // The full 60 s wait stays in force: only the released sending ends can end it early.
  const struct {
    const char* label;
    FakeShell::Step step;
    FakeShell::Print print;
  } cases[] = {
      {"step dropped before it ran", FakeShell::Step::drop, FakeShell::Print::keep},
      {"completion handler released uncalled", FakeShell::Step::run, FakeShell::Print::drop_handler},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // reset restores the first-call flag, so `step` applies again to this case's first queued
    // work.
    shell.reset(c.step, c.print);
    replies.clear();
    // outcome_wait is 60 s and drain_until gives up after 10 s, so any reply here shows the wait
    // was cut short by the dropped step or handler.
    Reply reply = print({{"printerName", "Bar"}});
    expect_single_reply();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, kTimedOut);
  }
}

// Print::refuse fails inside print_page with its text; Step::refuse makes run_on_main itself fail,
// so print_page never runs. Each failure gets its own message prefix.
TEST_F(PrintingTest, ReportsAJobThatCannotStartOrReachItsWindow) {
  const struct {
    const char* label;
    FakeShell::Step step;
    FakeShell::Print print;
    std::string text;
  } cases[] = {
      {"print refused", FakeShell::Step::run, FakeShell::Print::refuse, "تعذر بدء الطباعة: no such view"},
      {"step not queued", FakeShell::Step::refuse, FakeShell::Print::keep,
       "تعذر الوصول إلى نافذة الطباعة: window closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    shell.reset(c.step, c.print);
    replies.clear();
    EXPECT_EQ(print({{"printerName", "Bar"}}).value, c.text);
    expect_single_reply();
  }
}

// Each name in `unready` makes unready_reason answer with its reason, which the reply carries
// after a fixed prefix; print_page is never reached for any of them.
TEST_F(PrintingTest, RefusesAQueueThatCannotTakeTheJob) {
  printers.unready = {
      {"Stopped", "the printer \"Stopped\" is stopped"},
      {"Closed", "the printer \"Closed\" is not accepting jobs"},
      {"Nowhere", "no printer named \"Nowhere\" is known to CUPS"},
  };
  for (const auto& [name, reason] : printers.unready) {
    SCOPED_TRACE(name);
    replies.clear();
    Reply reply = print({{"printerName", name}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "تعذر بدء الطباعة: " + reason);
    expect_single_reply();
  }
  EXPECT_TRUE(shell.printed.empty());
}

// Names pass through in the system's order with duplicates, blanks and padding kept. lists == 3 at
// the end shows that each of the three calls queried the printer system again.
TEST_F(PrintingTest, ListsPrintersAfreshInTheSystemsOrder) {
  printers.list.names = {"Zinc", " Bar ", "Cuisine/2", "Cuisine/2", "", "مطبخ"};
  Reply reply = list_printers();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(nlohmann::json::parse(reply.value),
            nlohmann::json({"Zinc", " Bar ", "Cuisine/2", "Cuisine/2", "", "مطبخ"}));
  expect_single_reply();

  // A name that is not UTF-8 is listed with the replacement character.
  replies.clear();
  printers.list.names = {"Caisse\xff"};
  reply = list_printers();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(nlohmann::json::parse(reply.value), nlohmann::json({"Caisse\uFFFD"}));

  replies.clear();
  printers.list.names.clear();
  reply = list_printers();
  EXPECT_TRUE(reply.ok);
  // An empty list still succeeds, as the JSON text [].
  EXPECT_EQ(reply.value, "[]");
  EXPECT_EQ(printers.lists, 3);
}

TEST_F(PrintingTest, ReportsAFailedPrinterQuery) {
  // When `error` is set the names are ignored, and the reply fails with the error text after a
  // fixed prefix.
  printers.list.names = {"ignored"};
  printers.list.error = "Connection refused";
  Reply reply = list_printers();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "تعذر قراءة طابعات النظام: Connection refused");
  expect_single_reply();
}

// The real CUPS client, pointed at a scheduler that is not there (the
// machine's own scheduler is left alone): the answer names the cause first
// and keeps the system's words after it.
TEST(CupsPrinterSystem, NamesAStoppedSchedulerAsTheCause) {
  // A socket path in the test's temporary directory, where no scheduler listens.
  const std::string server = testing::TempDir() + "no-cups-scheduler.sock";
  // Expected start of the error text. The system's own words follow U+2068, and the text must end
  // with U+2069 and a closing parenthesis.
  const std::string cause = "خدمة الطباعة (CUPS) لا تعمل؛ شغّلها ثم أعد المحاولة (\u2068the CUPS scheduler at " + server;
  // libcups keeps its server per thread; the worker threads of the program read CUPS_SERVER the same way.
  std::thread([&] {
    // Set only on this new thread, so the server setting of other threads is left as it was.
    cupsSetServer(server.c_str());
    PrinterList list = sorvel::host::cups_printer_system().list_printers();
    ASSERT_TRUE(list.error.has_value());
    EXPECT_TRUE(list.names.empty());
    // rfind from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(list.error->rfind(cause, 0), 0u) << *list.error;
    EXPECT_TRUE(list.error->ends_with("\u2069)")) << *list.error;
    // The readiness query fails on the same missing scheduler and names the same cause first.
    auto reason = sorvel::host::cups_printer_system().unready_reason("Caisse");
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->rfind(cause, 0), 0u) << *reason;
  }).join();
}

}  // namespace
