// The page transport's host side against a fake service that echoes each
// request line: the page's end of the socket pair is driven by the test, the
// main loop is GLib's default context and the fake shell's queue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <glib.h>

#include "host/database_service.hpp"
#include "host_fakes.hpp"
#include "host/request_limits.hpp"
#include "shell/idle_work.hpp"
#include "shell/page_transport.hpp"
#include "shell/request_queue.hpp"
#include "shell/transport_frame.hpp"

namespace fs = std::filesystem;
using namespace sorvel;
using host::service_text::send_failed;

namespace {

struct PageRequest {
  std::uint64_t id;
  std::string path, method;
  std::optional<std::string> body;
  std::size_t send_only = std::string::npos;  // of the body, then the page's end closes
};

struct PageAnswer {
  bool ok = false;
  std::string text;
};

// The page's side: sends every request at once, then reads the answers.
std::map<std::uint64_t, PageAnswer> page_exchange(int fd, const std::vector<PageRequest>& requests) {
  std::size_t expected = 0;
  for (const auto& r : requests) {
    const auto size = r.body ? r.body->size() : shell::transport::kNoBody;
    shell::transport::RequestHeader header{r.id, r.path.size(), r.method.size(), size};
    shell::transport::send_all(fd, &header, sizeof header);
    shell::transport::send_all(fd, r.path.data(), r.path.size());
    shell::transport::send_all(fd, r.method.data(), r.method.size());
    if (r.body) shell::transport::send_all(fd, r.body->data(), std::min(r.send_only, r.body->size()));
    if (r.send_only != std::string::npos) {
      ::close(fd);
      return {};
    }
    ++expected;
  }
  std::map<std::uint64_t, PageAnswer> answers;
  while (answers.size() < expected) {
    shell::transport::AnswerHeader header;
    if (!shell::transport::receive_all(fd, &header, sizeof header)) break;
    PageAnswer answer{header.ok != 0, std::string(header.size, '\0')};
    if (!shell::transport::receive_all(fd, answer.text.data(), header.size)) break;
    answers[header.id] = std::move(answer);
  }
  ::close(fd);
  return answers;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    // Echoes each line once it has all of it (as the service answers), and keeps a copy of everything it was sent.
    const char* sidecar = R"(
import fs from 'node:fs';
let pending = [];
process.stdin.on('data', (chunk) => {
  fs.appendFileSync('requests.log', chunk);
  let at;
  while ((at = chunk.indexOf(10)) >= 0) {
    pending.push(chunk.subarray(0, at + 1));
    process.stdout.write(Buffer.concat(pending));
    pending = [];
    chunk = chunk.subarray(at + 1);
  }
  if (chunk.length) pending.push(chunk);
});
)";
    host::fakes::write_fake_runtime(temp_.path / "app", std::string("exec '") + SORVEL_TEST_NODE + "' \"$1\"",
                                    sidecar);
    backend_ = host::start_database_service(temp_.path / "app", temp_.path / "data");
    ASSERT_TRUE(backend_->is_ready()) << backend_->failure_text();
  }

  // Serves one web process's requests as the shell does, until its page is done.
  std::map<std::uint64_t, PageAnswer> serve(const std::vector<PageRequest>& requests) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // In line as the shell keeps them: one request at a time, in the order sent.
    auto queue = shell::RequestQueue::create(
        [this](host::Invocation invocation) { host::desktop_request(backend_, shell_, pool_, std::move(invocation)); },
        shell::post_to_main_loop);
    shell::PageTransport::start(ends[0], [queue](const std::shared_ptr<shell::PageTransport>& transport,
                                                 shell::PageTransport::Request request) {
      queue->add(shell::PageTransport::invocation(transport, std::move(request)));
    });
    std::map<std::uint64_t, PageAnswer> answers;
    std::atomic<bool> done{false};
    std::thread page([&] {
      answers = page_exchange(ends[1], requests);
      done = true;
    });
    const bool served = run_main_until([&] { return done.load(); });
    EXPECT_TRUE(served) << "the transport is stuck";
    if (!served) ::shutdown(ends[1], SHUT_RDWR);
    page.join();
    return answers;
  }

  // Runs the main loop until `finished`, with a deadline that only says "not stuck".
  bool run_main_until(const std::function<bool()>& finished) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      shell_.run_posted(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string service_log() { return read_file(temp_.path / "app" / "runtime" / "requests.log"); }

  host::fakes::TempFolder temp_;
  std::shared_ptr<const host::DesktopBackend> backend_;
  host::fakes::FakeShell shell_;
  host::WorkerPool pool_{4};
};

// A large body whose characters of two, three and four bytes straddle the pieces' edges.
std::string large_body(std::size_t pieces) {
  std::string body = "{\"note\":\"";
  const std::string mixed = "سطر 😀 €\\\"q\"\n\t\x01 ";
  while (body.size() < pieces * shell::kStreamedBody + 1000) body += mixed;
  return body + "\"}";
}

TEST_F(TransportTest, LargeBodiesReachTheServiceAsTheSameLineAndBadOnesStoreNothing) {
  const auto good = large_body(3);
  // As the extension writes a lone surrogate: its three bytes.
  auto surrogate = good;
  surrogate.replace(shell::kStreamedBody + 7, 3, "\xED\xA0\x80");
  auto cut_character = good.substr(0, 2 * shell::kStreamedBody) + "\xD8";
  const std::string not_utf8 = std::string(send_failed) + std::string(host::kNotUtf8Text);

  struct Case {
    const char* name;
    PageRequest request;
    bool ok;  // echoed whole, else failed with the send text and not UTF-8
  };
  const Case cases[] = {
      {"small body, whole", {1, "/api/database", "PUT", std::string("{\"a\":\"ب\"}")}, true},
      {"large body, in pieces", {2, "/api/database", "PUT", good}, true},
      {"lone surrogate past the first piece", {3, "/api/database", "PUT", surrogate}, false},
      {"no body after a refused line", {4, "/api/database", "GET", std::nullopt}, true},
      {"ends inside a character", {5, "/api/database", "PUT", cut_character}, false},
      {"large body with its address escaped", {6, "/p\"ath\\", "POST", good}, true},
  };
  std::vector<PageRequest> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  auto answers = serve(requests);

  std::string expected_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& r = c.request;
    ASSERT_EQ(answers.count(r.id), 1u);
    if (c.ok) {
      const auto line = host::service_request_line(
          r.path, r.method, r.body ? std::optional<std::string_view>(*r.body) : std::nullopt);
      EXPECT_TRUE(answers[r.id].ok) << answers[r.id].text.substr(0, 200);
      EXPECT_TRUE(answers[r.id].text == line) << "the service's line differs from the whole request's";
    } else {
      EXPECT_FALSE(answers[r.id].ok);
      EXPECT_EQ(answers[r.id].text, not_utf8);
    }
  }
  // The service was sent every good line whole, and each bad one cut off
  // inside its body's string: never a line it could take.
  std::istringstream log(service_log());
  std::string got;
  std::size_t good_lines = 0, refused_lines = 0;
  while (std::getline(log, got)) {
    if (nlohmann::json::accept(got)) ++good_lines;
    else if (got.starts_with(host::kBodyLineHead)) ++refused_lines;
    else ADD_FAILURE() << "unexpected line " << got.substr(0, 100);
  }
  EXPECT_EQ(good_lines, 4u);
  EXPECT_EQ(refused_lines, 2u);
}

TEST_F(TransportTest, PageThatClosesMidBodyStoresNothingAndTheNextPageIsServed) {
  auto body = large_body(3);
  auto gone = serve({{1, "/api/database", "PUT", body, shell::kStreamedBody + shell::kStreamedBody / 2}});
  EXPECT_TRUE(gone.empty());
  // The service has the cut line before the next page's request.
  ASSERT_TRUE(run_main_until([&] { return service_log().find('\n') != std::string::npos; }));

  auto next = serve({{1, "/api/database", "GET", std::nullopt}});
  ASSERT_EQ(next.count(1), 1u);
  EXPECT_TRUE(next[1].ok) << next[1].text;
  EXPECT_EQ(next[1].text, host::service_request_line("/api/database", "GET", std::nullopt));
  // The cut line went first, ended inside its string.
  const auto log = service_log();
  const auto first_end = log.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(log.starts_with(host::kBodyLineHead));
  EXPECT_FALSE(nlohmann::json::accept(log.substr(0, first_end)));
  EXPECT_EQ(log.substr(first_end + 1), next[1].text);
}

TEST_F(TransportTest, AnOverlongAddressOrBodyIsRefusedAndTheTransportServesTheNextRequest) {
  const std::string long_part(shell::transport::kMaxAddressPart + 1, 'G');
  const std::string too_large(host::kMaxRequestBodyBytes + 1, 'x');
  auto answers = serve({{1, "/api/database", long_part, std::nullopt},
                        {2, long_part, "GET", std::string("{}")},
                        {3, "/api/database", "PUT", too_large},
                        {4, "/api/database", "GET", std::nullopt}});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1].text, shell::transport::kAddressTooLongText);
  EXPECT_EQ(answers[2].text, shell::transport::kAddressTooLongText);
  EXPECT_EQ(answers[3].text, host::kBodyTooLargeText);
  for (int id : {1, 2, 3}) EXPECT_FALSE(answers[id].ok) << id;
  EXPECT_TRUE(answers[4].ok);
  EXPECT_EQ(answers[4].text, host::service_request_line("/api/database", "GET", std::nullopt));
  // Only the last reached the service.
  EXPECT_EQ(service_log(), answers[4].text);
}

TEST_F(TransportTest, RequestsReachTheServiceInTheOrderSent) {
  // Small and streamed bodies mixed: each kind takes its own way through the host.
  const auto streamed = large_body(1);
  std::vector<PageRequest> requests;
  for (std::uint64_t id = 1; id <= 100; ++id) {
    const auto body = id % 10 == 0 ? streamed : "{\"n\":" + std::to_string(id) + "}";
    requests.push_back({id, "/api/database", "PUT", body});
  }
  auto answers = serve(requests);
  ASSERT_EQ(answers.size(), requests.size());
  std::string expected;
  for (const auto& r : requests) expected += host::service_request_line(r.path, r.method, *r.body);
  EXPECT_TRUE(service_log() == expected) << "the service was sent the requests in another order";
}

TEST_F(TransportTest, APathOrMethodWithALoneSurrogateIsRefusedWithItsTextAndTheTransportStaysOpen) {
  // As the extension writes a lone surrogate: its three bytes.
  const std::string surrogate = "\xED\xA0\x80";
  auto answers = serve({{1, "/api/data" + surrogate + "base", "PUT", std::string("{\"data\":{}}")},
                        {2, "/api/database", "PU" + surrogate, large_body(2)},
                        {3, "/api/database", "GET", std::nullopt}});
  ASSERT_EQ(answers.size(), 3u);
  for (std::uint64_t id : {1, 2}) {
    EXPECT_FALSE(answers[id].ok);
    EXPECT_EQ(answers[id].text, shell::transport::kAddressNotTextText);
  }
  EXPECT_TRUE(answers[3].ok);
  EXPECT_EQ(service_log(), host::service_request_line("/api/database", "GET", std::nullopt));
}

TEST_F(TransportTest, AClosedTransportEndsAndThePageSeesItsEnd) {
  // As the shell does when the page's web process asks again: the last transport ends.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::weak_ptr<shell::PageTransport> held =
      shell::PageTransport::start(ends[0], [](const std::shared_ptr<shell::PageTransport>&, shell::PageTransport::Request) {});
  held.lock()->close();
  char byte;
  EXPECT_EQ(::recv(ends[1], &byte, 1, 0), 0);
  // Both threads let it go, and its socket with it.
  EXPECT_TRUE(run_main_until([&] { return held.expired(); }));
  ::close(ends[1]);
}

}  // namespace
