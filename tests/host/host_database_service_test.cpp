// The service launch and the line relay, against small fake services: the
// "node" program of a temporary runtime folder is a shell script.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "embed/utf8.hpp"
#include "host/database_service.hpp"
#include "host/json_check.hpp"
#include "host/json_text.hpp"
#include "host/request_limits.hpp"
#include "host_fakes.hpp"

namespace fs = std::filesystem;
using namespace sorvel::host;
using json = nlohmann::ordered_json;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The answer line of a successful exchange, read back as a value.
json answer(const RelayResult& result) { return json::parse(result.text); }

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the host does: a dead service is an error text, not the end
    root_ = temp_.path;
    resources_ = root_ / "app";
    data_ = root_ / "data" / "com.sorvelteam.dorovavi";
  }
  // A runtime folder whose node program is the given shell script body.
  std::shared_ptr<const DesktopBackend> start(const std::string& script, const std::string& sidecar = "") {
    fakes::write_fake_runtime(resources_, script, sidecar);
    return start_database_service(resources_, data_);
  }

  static RelayResult get(const DesktopBackend& backend) {
    return relay_database_request(backend, "/api/database", "GET", std::nullopt);
  }

  fakes::TempFolder temp_;
  fs::path root_, resources_, data_;
};

struct ReplyCase {
  const char* name;
  const char* script;  // answers the first request line
  bool ok;
  json value;              // when ok
  std::string error_start; // when not ok
};

TEST_F(ServiceTest, ResponseLinesAreParsedOrRefused) {
  const std::string invalid(service_text::invalid_answer);
  const ReplyCase cases[] = {
      {"longer than the reader's buffer",
       R"(read l; printf '"'; head -c 20000 /dev/zero | tr '\0' a; printf '"\n')", true,
       json(std::string(20000, 'a')), ""},
      {"carriage return before the line feed", R"(read l; printf '{"status":200,"body":{}}\r\n')", true,
       json{{"status", 200}, {"body", json::object()}}, ""},
      {"blanks around the value", "read l; printf ' \\t[1, 2] \\n'", true, json{1, 2}, ""},
      {"a number", "read l; printf '42\\n'", true, json(42), ""},
      {"an empty line", "read l; printf '\\n'", false, nullptr, invalid},
      {"two values on one line", "read l; printf '1 2\\n'", false, nullptr, invalid},
      {"not JSON", "read l; printf 'ready\\n'", false, nullptr, invalid},
      // What the service must never write: no strict reader takes it back.
      {"a lone surrogate escape", R"(read l; printf '["a\\ud800b"]\n')", false, nullptr, invalid},
      {"a surrogate pair escape", R"(read l; printf '["\\ud83d\\ude00"]\n')", true, json{"\U0001F600"}, ""},
      {"standard output closed", "exec 1>&-; read l; sleep 30", false, nullptr,
       std::string(service_text::stopped)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = start(c.script);
    ASSERT_TRUE(backend->is_ready()) << backend->failure_text();
    auto result = get(*backend);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    if (c.ok) EXPECT_EQ(answer(result), c.value);
    else EXPECT_TRUE(result.error.starts_with(c.error_start)) << result.error;
  }
}

TEST_F(ServiceTest, DeeplyNestedAnswerIsHandedBackByteForByte) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto backend = start("read l; printf '%s\\n' '" + deep + "'");
  auto result = get(*backend);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.text, deep + "\n");
}

TEST_F(ServiceTest, InvalidUtf8LineIsConsumedAndTheNextExchangeWorks) {
  auto backend = start(R"(read l; printf '"\377"\n'; read l; printf '{"next":true}\n')");
  auto first = get(*backend);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.error, std::string(service_text::read_failed) + std::string(service_text::invalid_utf8));
  auto second = get(*backend);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(answer(second), (json{{"next", true}}));
}

TEST_F(ServiceTest, RequestGoesOutAsOneCompactLineWithItsTextsUnchanged) {
  // Records each line in the working folder and echoes it.
  auto backend = start(R"(while IFS= read -r l; do printf '%s\n' "$l" >> requests.log; printf '%s\n' "$l"; done)");
  const std::string body = "{\"note\":\"سطر\\nأول\"}\nsecond line\ttab \"quoted\" \\ \x01";
  auto with_body = relay_database_request(*backend, "/api/database", "PUT", body);
  ASSERT_TRUE(with_body.ok) << with_body.error;
  EXPECT_EQ(answer(with_body), (json{{"body", body}, {"method", "PUT"}, {"path", "/api/database"}}));
  auto without = get(*backend);
  ASSERT_TRUE(without.ok) << without.error;

  EXPECT_EQ(read_file(resources_ / "runtime" / "requests.log"),
            "{\"body\":\"{\\\"note\\\":\\\"سطر\\\\nأول\\\"}\\nsecond line\\ttab \\\"quoted\\\" \\\\ \\u0001\","
            "\"method\":\"PUT\",\"path\":\"/api/database\"}\n"
            "{\"body\":null,\"method\":\"GET\",\"path\":\"/api/database\"}\n");
}

TEST_F(ServiceTest, ServiceSeesItsOwnEnvironmentArgumentAndFolder) {
  setenv("NODE_OPTIONS", "--require /nowhere.js", 1);
  setenv("SORVEL_SQLITE_PATH", "/elsewhere.sqlite", 1);
  setenv("SORVEL_RELAY_TEST_MARK", "inherited", 1);
  setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1", 1);
  fs::create_directories(data_);
  write_file(data_ / "desktop-backend.log", "earlier run\n");
  auto backend = start(R"sh(read l; echo "to the log" >&2
printf '{"options":"%s","db":"%s","mark":"%s","script":"%s","cwd":"%s","tunables":"%s"}\n' "${NODE_OPTIONS-absent}" "$SORVEL_SQLITE_PATH" "$SORVEL_RELAY_TEST_MARK" "$1" "$(pwd)" "$GLIBC_TUNABLES")sh");
  unsetenv("NODE_OPTIONS");
  unsetenv("SORVEL_SQLITE_PATH");
  unsetenv("SORVEL_RELAY_TEST_MARK");
  unsetenv("GLIBC_TUNABLES");

  auto result = get(*backend);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(answer(result)["options"], "absent");
  EXPECT_EQ(answer(result)["db"], (data_ / "sorvel-dorovavi.sqlite").string());
  EXPECT_EQ(answer(result)["mark"], "inherited");
  EXPECT_EQ(answer(result)["script"], (resources_ / "runtime" / "sidecar.mjs").string());
  EXPECT_EQ(answer(result)["cwd"], (resources_ / "runtime").string());
  // Big blocks from the heap, kept warm; a user's own tunables come last and win.
  EXPECT_EQ(answer(result)["tunables"],
            "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=134217728:glibc.malloc.trim_threshold=1");
  EXPECT_EQ(read_file(data_ / "desktop-backend.log"), "earlier run\nto the log\n");
}

// True when a child of this process has ended and was never reaped.
bool has_zombie_child() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream children(read_file(task.path() / "children"));
    for (int pid; children >> pid;) {
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    }
  }
  return false;
}

TEST_F(ServiceTest, ServiceThatEndedIsReapedAndEveryRequestSaysItStopped) {
  struct Case {
    const char* name;
    const char* script;
    bool kill_it;  // killed with SIGKILL after its first answer
  };
  const Case cases[] = {
      {"exits at once", "exit 0", false},
      {"killed while idle", R"sh(while read l; do printf '{"pid":%s}\n' $$; done)sh", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = start(c.script);
    if (c.kill_it) {
      auto first = get(*backend);
      ASSERT_TRUE(first.ok) << first.error;
      ASSERT_EQ(::kill(answer(first)["pid"].get<int>(), SIGKILL), 0);
    }
    for (int i = 0; i < 3; ++i) {
      auto result = get(*backend);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error, service_text::stopped);
    }
    EXPECT_FALSE(has_zombie_child());
  }
}

TEST_F(ServiceTest, DataFolderAndLogAreTheUsersAlone) {
  auto backend = start("exit 0");
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data_ / "desktop-backend.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Only the folder itself: its parents keep the usual modes.
  EXPECT_NE(fs::status(data_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ServiceTest, ServiceWhoseLogCannotBeOpenedWritesToTheHostsStandardError) {
  fs::create_directories(data_ / "desktop-backend.log");
  testing::internal::CaptureStderr();
  auto backend = start(R"sh(read l; echo "to standard error" >&2; echo '{"served":true}')sh");
  auto result = get(*backend);
  const auto written = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(answer(result), (json{{"served", true}}));
  EXPECT_NE(written.find("desktop-backend.log cannot be opened (Is a directory)"), std::string::npos) << written;
  EXPECT_TRUE(written.ends_with("to standard error\n")) << written;
}

TEST_F(ServiceTest, FailedLaunchKeepsItsTextForEveryRequest) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string expected;
  };
  const Case cases[] = {
      {"no runtime folder", [] {}, std::string(service_text::start_failed) + "No such file or directory"},
      {"data folder under a file",
       [this] {
         fs::create_directories(data_.parent_path().parent_path());
         write_file(data_.parent_path(), "a file");
       },
       std::string(service_text::create_data_folder) + "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.prepare();
    auto backend = start_database_service(resources_, data_);
    ASSERT_FALSE(backend->is_ready());
    EXPECT_EQ(backend->failure_text(), c.expected);
    EXPECT_EQ(get(*backend).error, c.expected);

    // The command replies with the stored text without going through the pool.
    fakes::FakeShell shell;
    WorkerPool pool(1);
    fakes::Recorded recorded;
    desktop_request(backend, shell, pool, recorded.make("desktop_request", {{"path", "/api/database"}, {"method", "GET"}}));
    EXPECT_EQ(shell.queued(), 1u);
    shell.run_posted();
    ASSERT_EQ(recorded.replies.size(), 1u);
    EXPECT_FALSE(recorded.replies[0].ok);
    EXPECT_EQ(recorded.replies[0].value, c.expected);
  }
}

TEST_F(ServiceTest, CommandRepliesOnTheMainThreadWithTheServiceValue) {
  auto backend = start("exec cat");
  fakes::FakeShell shell;
  fakes::Recorded recorded;
  {
    WorkerPool pool(4);
    desktop_request(backend, shell, pool,
                    recorded.make("desktop_request", {{"path", "/p"}, {"method", "POST"}, {"body", "{}"}}));
    EXPECT_TRUE(recorded.replies.empty());
    shell.run_posted();
  }
  ASSERT_EQ(recorded.replies.size(), 1u);
  EXPECT_TRUE(recorded.replies[0].ok);
  EXPECT_EQ(json::parse(recorded.replies[0].value), (json{{"body", "{}"}, {"method", "POST"}, {"path", "/p"}}));
}

TEST_F(ServiceTest, RequestsReachTheServiceOneAtATime) {
  // The fake notes whether a second line arrived while it was still answering one.
  const char* sidecar = R"(
let buffered = '', busy = false, overlap = false;
const queue = [];
function next() {
  if (busy || queue.length === 0) return;
  busy = true;
  const line = queue.shift();
  setTimeout(() => {
    process.stdout.write(JSON.stringify({ overlap, path: JSON.parse(line).path }) + '\n');
    busy = false;
    next();
  }, 50);
}
process.stdin.on('data', (chunk) => {
  buffered += chunk;
  let i;
  while ((i = buffered.indexOf('\n')) >= 0) {
    if (busy || queue.length) overlap = true;
    queue.push(buffered.slice(0, i));
    buffered = buffered.slice(i + 1);
  }
  next();
});
)";
  auto backend = start(std::string("exec '") + SORVEL_TEST_NODE + "' \"$1\"", sidecar);
  std::vector<std::thread> threads;
  std::vector<RelayResult> results(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      results[i] = relay_database_request(*backend, "/r" + std::to_string(i), "GET", std::nullopt);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(results[i].ok) << results[i].error;
    EXPECT_EQ(answer(results[i])["path"], "/r" + std::to_string(i));
    EXPECT_EQ(answer(results[i])["overlap"], false);
  }
}

// A service that keeps one stored body: a PUT stores its body, every answer
// says how many lines it has read and what it holds. Each line it reads is
// noted in seen.log; while a file "hold" exists it keeps its answers back.
const char* kCountingSidecar = R"(
import fs from 'node:fs';
let buffered = '', seen = 0, stored = null, answers = Promise.resolve();
const free = () => new Promise((resolve) => {
  const poll = () => (fs.existsSync('hold') ? setTimeout(poll, 5) : resolve());
  poll();
});
process.stdin.on('data', (chunk) => {
  buffered += chunk;
  let i;
  while ((i = buffered.indexOf('\n')) >= 0) {
    const request = JSON.parse(buffered.slice(0, i));
    buffered = buffered.slice(i + 1);
    seen += 1;
    fs.appendFileSync('seen.log', `${request.method} ${request.path}\n`);
    if (request.method === 'PUT') stored = request.body;
    const text = JSON.stringify({ status: 200, body: { seen, stored } }) + '\n';
    answers = answers.then(free).then(() => process.stdout.write(text));
  }
});
)";

class ReadAheadTest : public ServiceTest {
 protected:
  std::shared_ptr<const DesktopBackend> start_counting() {
    return start(std::string("exec '") + SORVEL_TEST_NODE + "' \"$1\"", kCountingSidecar);
  }
  // Reads the state ahead and returns once its answer is held (or dropped).
  static void read_ahead_and_settle(const DesktopBackend& backend) {
    WorkerPool pool(1);
    read_state_ahead(backend, pool);
  }  // the pool finishes its work before it goes
  std::string seen() { return read_file(resources_ / "runtime" / "seen.log"); }
  static json body(const RelayResult& result) { return answer(result)["body"]; }
};

TEST_F(ReadAheadTest, PageReadTakesTheAnswerReadAheadOnce) {
  auto backend = start_counting();
  read_ahead_and_settle(*backend);
  EXPECT_EQ(seen(), "GET /api/database\n");

  // The command takes the held answer without a second line to the service.
  fakes::FakeShell shell;
  fakes::Recorded recorded;
  {
    WorkerPool pool(1);
    desktop_request(backend, shell, pool, recorded.make("desktop_request", {{"path", "/api/database"}, {"method", "GET"}}));
    shell.run_posted();
  }
  ASSERT_EQ(recorded.replies.size(), 1u);
  ASSERT_TRUE(recorded.replies[0].ok) << recorded.replies[0].value;
  EXPECT_EQ(json::parse(recorded.replies[0].value), (json{{"status", 200}, {"body", {{"seen", 1}, {"stored", nullptr}}}}));
  EXPECT_EQ(seen(), "GET /api/database\n");

  // Once only: the next read asks the service.
  auto again = get(*backend);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(body(again)["seen"], 2);
}

TEST_F(ReadAheadTest, AnyOtherRequestDropsTheHeldAnswer) {
  struct Case {
    const char* name;
    const char* path;
    const char* method;
    std::optional<std::string> body;
    json stored;  // what the page's read then finds
  };
  const Case cases[] = {
      {"a save", "/api/database", "PUT", R"({"data":{"saved":true}})", R"({"data":{"saved":true}})"},
      {"a read with a body", "/api/database", "GET", "{}", nullptr},
      {"another method", "/api/database", "POST", std::nullopt, nullptr},
      {"another path", "/api/other", "GET", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    auto backend = start_counting();
    read_ahead_and_settle(*backend);
    ASSERT_TRUE(relay_database_request(*backend, c.path, c.method, c.body).ok);
    auto page = get(*backend);
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(body(page)["seen"], 3);
    EXPECT_EQ(body(page)["stored"], c.stored);
  }
}

TEST_F(ReadAheadTest, FailedReadAheadLeavesThePageReadToTheService) {
  const std::string then = R"(; read l; printf '{"status":200,"body":{"second":true}}\n')";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"refused by the service", R"(read l; printf '{"status":503,"body":{"error":"x"}}\n')" + then},
      {"not one JSON text", "read l; printf 'oops\\n'" + then},
      {"another status that begins alike", R"(read l; printf '{"status":2000,"body":{}}\n')" + then},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = start(c.script);
    read_ahead_and_settle(*backend);
    auto page = get(*backend);
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(answer(page), (json{{"status", 200}, {"body", {{"second", true}}}}));
  }
}

TEST_F(ReadAheadTest, PageReadWaitsForTheReadInFlightAndSendsNoSecondLine) {
  auto backend = start_counting();
  write_file(resources_ / "runtime" / "hold", "");
  WorkerPool pool(1);
  read_state_ahead(*backend, pool);
  for (int i = 0; i < 2000 && seen().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(seen(), "GET /api/database\n");

  RelayResult page;
  std::thread reader([&] { page = get(*backend); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read is then waiting on the connection
  fs::remove(resources_ / "runtime" / "hold");
  reader.join();
  ASSERT_TRUE(page.ok) << page.error;
  EXPECT_EQ(body(page)["seen"], 1);
  EXPECT_EQ(seen(), "GET /api/database\n");
}

TEST_F(ReadAheadTest, PageReadBeforeTheLineLeftGoesAloneAndNothingFollows) {
  auto backend = start_counting();
  backend->connection()->expect_ahead(service_request_line("/api/database", "GET", std::nullopt));
  auto page = get(*backend);
  ASSERT_TRUE(page.ok) << page.error;
  backend->connection()->read_ahead();
  EXPECT_EQ(seen(), "GET /api/database\n");
  EXPECT_EQ(body(get(*backend))["seen"], 2);
}

TEST_F(ServiceTest, ExchangeThatThrowsPoisonsTheConnection) {
  auto backend = start("exec cat");
  EXPECT_THROW(backend->connection()->exchange([](SidecarConnection&) -> RelayResult {
    throw std::runtime_error("died mid-exchange");
  }),
               std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    auto result = get(*backend);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, service_text::access_failed);
  }
}

// A body of `bytes` x's made as it is read, in pieces of 1 MiB, so a body at
// the ceiling is never held whole; it breaks off at its end when `breaks`.
class MadeBody final : public BodySource {
 public:
  explicit MadeBody(std::uint64_t bytes, std::optional<std::uint64_t> declared = std::nullopt, bool breaks = false)
      : left_(bytes), declared_(declared), breaks_(breaks) {}
  Read next(std::string& piece) override {
    if (left_ == 0) return breaks_ ? Read::broken : Read::end;
    piece.assign(static_cast<std::size_t>(std::min<std::uint64_t>(left_, 1 << 20)), 'x');
    left_ -= piece.size();
    return Read::piece;
  }
  std::optional<std::uint64_t> size() const override { return declared_; }

 private:
  std::uint64_t left_;
  std::optional<std::uint64_t> declared_;
  bool breaks_;
};

// The one loop that streams a body into a line: a body at the ceiling goes
// out whole; one past it, or not UTF-8, or broken off, ends the line inside
// its string, so the service cannot take it for a request.
TEST(StreamedLine, EndsWholeOrInsideItsString) {
  const struct {
    const char* name;
    std::uint64_t bytes;
    bool breaks;
    std::string_view first;  // added before the rest is streamed
    BodyLine fared;
  } cases[] = {
      {"at the ceiling", kMaxRequestBodyBytes, false, "", BodyLine::ok},
      {"one byte past it", kMaxRequestBodyBytes + 1, false, "", BodyLine::too_large},
      {"past it with bytes read ahead", kMaxRequestBodyBytes, false, "{", BodyLine::too_large},
      {"broken off", 3 << 20, true, "", BodyLine::broken},
      {"a character broken across pieces", 2, false, "\xD8", BodyLine::not_utf8},
  };
  for (const auto& c : cases) {
    StreamedLine line("/api/database", "PUT");
    ASSERT_EQ(line.add(c.first), BodyLine::ok) << c.name;
    MadeBody body(c.bytes, std::nullopt, c.breaks);
    std::uint64_t written = 0;
    std::string start, end;  // the line's first and last bytes
    const auto fared = line.send(
        [&](std::string_view piece) {
          if (written == 0) start = piece.substr(0, 16);
          written += piece.size();
          end.append(piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 64)));
          if (end.size() > 64) end.erase(0, end.size() - 64);
          return true;
        },
        body);
    EXPECT_EQ(fared, c.fared) << c.name;
    EXPECT_TRUE(start.starts_with(kBodyLineHead)) << c.name;
    if (fared == BodyLine::ok) {
      EXPECT_TRUE(end.ends_with("xx\",\"method\":\"PUT\",\"path\":\"/api/database\"}\n")) << c.name;
      EXPECT_EQ(written, kBodyLineHead.size() + c.bytes + 41) << c.name;
    } else {
      EXPECT_TRUE(end.ends_with("x\n") || end == std::string(kBodyLineHead) + "{\n" || end.ends_with("\"\n"))
          << c.name << ": " << end;
      EXPECT_EQ(end.find("\"method\""), std::string::npos) << c.name;
    }
  }
}

// A fake service that reads lines of any length without holding them: it
// answers a short line that is JSON with how many lines it has read, and
// refuses any other line, as the real one refuses a line that is not JSON.
const char* kLineCountingSidecar = R"(
let length = 0, head = '', lines = 0;
const take = (part) => {
  length += part.length;
  if (head.length < 4096) head += part.subarray(0, 4096).toString();
};
const finish = () => {
  lines += 1;
  let answer;
  try {
    const request = JSON.parse(head);
    answer = { status: 200, body: { lines, method: request.method } };
  } catch {
    answer = { status: 400, body: { error: 'not JSON', length } };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
  length = 0;
  head = '';
};
process.stdin.on('data', (chunk) => {
  let start = 0, feed;
  while ((feed = chunk.indexOf(10, start)) !== -1) {
    take(chunk.subarray(start, feed));
    finish();
    start = feed + 1;
  }
  take(chunk.subarray(start));
});
)";

// The desktop relay refuses a body above the ceiling with its text: one that
// says its size before a byte is sent, one that goes past it while it is
// streamed by ending the line. The service lives on and takes the next request.
TEST_F(ServiceTest, BodiesAboveTheCeilingAreRefusedAndTheServiceGoesOn) {
  auto backend = start(std::string("exec '") + SORVEL_TEST_NODE + "' \"$1\"", kLineCountingSidecar);
  const std::string broke_off = std::string(service_text::send_failed) + std::string(service_text::broke_off);
  const struct {
    const char* name;
    MadeBody body;
    std::string error;
    int lines_sent;  // lines the service has read by the next request, that one included
  } cases[] = {
      {"declared past the ceiling", MadeBody(1, kMaxRequestBodyBytes + 1), std::string(kBodyTooLargeText), 1},
      {"streamed past the ceiling", MadeBody(kMaxRequestBodyBytes + 1), std::string(kBodyTooLargeText), 3},
      {"broken off", MadeBody(2 << 20, std::nullopt, true), broke_off, 5},
  };
  for (auto c : cases) {
    auto result = relay_streamed_request(*backend, "/api/database", "PUT", c.body);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    auto next = get(*backend);
    ASSERT_TRUE(next.ok) << c.name << ": " << next.error;
    EXPECT_EQ(answer(next)["body"]["lines"], c.lines_sent) << c.name;
  }
  MadeBody small(10);
  auto saved = relay_streamed_request(*backend, "/api/database", "PUT", small);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(answer(saved)["body"]["method"], "PUT");
  // A whole body past the ceiling, from the other routes, is refused the same way.
  auto whole = relay_database_request(*backend, "/api/database", "PUT", std::string(kMaxRequestBodyBytes + 1, ' '));
  EXPECT_EQ(whole.error, kBodyTooLargeText);
}

TEST(LineReader, JoinsFillsAndKeepsWhatFollowsTheLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = std::string(10, 'x') + "\n" + "tail";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  LineReader reader(fds[0], 4);  // smaller than the line
  std::string line;
  EXPECT_EQ(reader.read_line(line), 11u);
  EXPECT_EQ(line, std::string(10, 'x') + "\n");
  line.clear();
  EXPECT_EQ(reader.read_line(line), 4u);
  EXPECT_EQ(line, "tail");
  line.clear();
  EXPECT_EQ(reader.read_line(line), 0u);
  close(fds[0]);
}

// Lines past a large buffer, longer and shorter than the room expected for
// them, with the longest line read so far growing that room between them.
TEST(LineReader, ReadsLongLinesWholeWhateverRoomWasExpected) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto line_of = [](std::size_t size, char fill) { return std::string(size - 1, fill) + "\n"; };
  const std::vector<std::string> lines = {line_of(6 << 20, 'a'), line_of(10, 'b'), line_of(5 << 20, 'c'),
                                          line_of(9 << 20, 'd'), line_of((9 << 20) + 3, 'e')};
  std::thread writer([&] {
    for (const auto& line : lines) {
      for (std::size_t at = 0; at < line.size();) {
        const auto n = write(fds[1], line.data() + at, line.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
      }
    }
    close(fds[1]);
  });
  LineReader reader(fds[0]);
  reader.expect(std::size_t{1} << 20);
  for (const auto& expected : lines) {
    std::string line;
    EXPECT_EQ(reader.read_line(line), expected.size());
    EXPECT_TRUE(line == expected) << "a line of " << expected.size() << " bytes came back as " << line.size();
  }
  std::string rest;
  EXPECT_EQ(reader.read_line(rest), 0u);
  writer.join();
  close(fds[0]);
}

TEST(RequestLine, EscapesAsTheJsonWriterDoesAndRefusesTextThatIsNotUtf8) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  std::string long_mix;
  for (int i = 0; i < 5000; ++i) long_mix += "{\"اسم\":\"x\\y\n\"},abcdefghij";
  for (const std::string& text :
       {std::string(), controls, std::string("\"\\/\x7f"), std::string("سورفل 😀 end"), long_mix}) {
    std::string out = "<";
    ASSERT_TRUE(append_checked_json_string_content(out, text));
    const auto quoted = nlohmann::json(text).dump();
    EXPECT_EQ(out, "<" + quoted.substr(1, quoted.size() - 2));
  }
  for (std::string bad : {"\xff", "ok \xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "سورفل\xf4\x90\x80\x80"}) {
    std::string out = "<";
    EXPECT_FALSE(append_checked_json_string_content(out, bad)) << bad;
    EXPECT_EQ(out, "<");
    EXPECT_THROW(service_request_line("/api/database", "PUT", bad), std::invalid_argument);
    EXPECT_THROW(service_request_line(bad, "GET", std::nullopt), std::invalid_argument);
    // Unchecked (a body arriving in pieces), the bytes pass as they are.
    out = "<";
    append_json_string_content(out, bad);
    EXPECT_EQ(out, "<" + bad);
  }
}

TEST(AnswerCheck, QuickReadingIsSureOnlyOfWhatTheJsonReaderAccepts) {
  // [text, surely one JSON text]: every "sure" is checked against the JSON reader too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{\"status\":200,\"body\":{\"data\":null}}\n", true},
      {" \t[1, -0, 0.5, -12.25, true, false, null, \"\", {}, [], {\"a\":[{}]}]\r\n", true},
      {"\"سورفل 😀 \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\ud83d\\ude00\"", true},
      {"42", true},
      {"{\"a\":1,\"b\":{\"c\":[1,2,{\"d\":\"e\"}]}}", true},
      {"", false}, {"\n", false}, {"{} {}", false}, {"[1,]", false}, {"{\"a\":1,}", false}, {"{,}", false},
      {"{\"a\" 1}", false}, {"{1:2}", false}, {"[1 2]", false}, {"[", false}, {"{\"a\":", false}, {"]", false},
      {"01", false}, {"1.", false}, {"-", false}, {".5", false}, {"+1", false}, {"tru", false}, {"nul", false},
      {"\"a", false}, {"\"a\x01\"", false}, {"\"\\x\"", false}, {"\"\\u12\"", false}, {"\"\\ud800\"", false},
      {"\"\\udc00\"", false}, {"\"\\ud800\\u0041\"", false}, {"\"\xff\"", false}, {"\"\xed\xa0\x80\"", false},
      {"[1e5]", false}, {"[123456789012345678901]", false}, {"NaN", false}, {"[1]x", false},
  };
  for (const auto& [text, sure] : cases) {
    EXPECT_EQ(surely_one_json_text(text), sure) << text;
    if (surely_one_json_text(text)) EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  }
  // Left to the JSON reader, which takes them.
  for (std::string text : {"[1e5]", "[123456789012345678901]"}) EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(sorvel::utf8::is_valid("plain سورفل 😀"));
  for (std::string bad : {"\xff", "\xc0\xaf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
    EXPECT_FALSE(sorvel::utf8::is_valid(bad)) << bad;
}

}  // namespace
