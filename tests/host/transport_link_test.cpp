// The web process end of the page transport without JavaScriptCore, built
// with AddressSanitizer: a fake host on the other end of a socket pair, and
// the test's thread as the web process's main thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "embed/utf8.hpp"
#include "host/request_limits.hpp"
#include "shell/transport_frame.hpp"
#include "shell/web_extension/transport_link.hpp"

using namespace sorvel::shell;
namespace frame = sorvel::shell::transport;

namespace {

// UTF-8 to UTF-16 by the shared reader, for texts the test knows to be well formed.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  sorvel::utf8::for_each_code_point(text, [&](char32_t c) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  });
  return out;
}

struct HostRequest {
  frame::RequestHeader header{};
  std::string path, method, body;
};

// The host's end: `serve` runs on its own thread with the socket.
class FakeHost {
 public:
  FakeHost(int fd, std::function<void(int fd)> serve) : fd_(fd), thread_([fd, serve] { serve(fd); }) {}
  ~FakeHost() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // Until `serve` has returned by itself.
  void wait() { thread_.join(); }
  static bool read_head(int fd, HostRequest& request) {
    if (!frame::receive_all(fd, &request.header, sizeof request.header)) return false;
    request.path.resize(request.header.path_size);
    request.method.resize(request.header.method_size);
    return frame::receive_all(fd, request.path.data(), request.path.size()) &&
           frame::receive_all(fd, request.method.data(), request.method.size());
  }
  static bool read_body(int fd, HostRequest& request, std::chrono::microseconds pause = {}) {
    if (request.header.body_size == frame::kNoBody) return true;
    request.body.resize(request.header.body_size);
    for (std::size_t at = 0; at < request.body.size();) {
      const std::size_t take = std::min<std::size_t>(request.body.size() - at, 256 << 10);
      if (!frame::receive_all(fd, request.body.data() + at, take)) return false;
      at += take;
      std::this_thread::sleep_for(pause);
    }
    return true;
  }
  static void answer(int fd, std::uint64_t id, bool ok, std::string_view text) {
    frame::AnswerHeader header{id, ok ? 1u : 0u, text.size()};
    frame::send_all(fd, &header, sizeof header);
    frame::send_all(fd, text.data(), text.size());
  }

 private:
  int fd_;
  std::thread thread_;
};

struct Outcome {
  int status;  // 1 answered ok, 0 answered failed or failed before an answer
  std::u16string text;
};

class LinkTest : public ::testing::Test {
 protected:
  struct TestCall : TransportLink::Call {
    TestCall(LinkTest& test, std::uint64_t id, std::string path, std::optional<std::u16string> body)
        : test(test), text(body ? std::make_unique<char16_t[]>(body->size() + 1) : nullptr) {
      this->id = id;
      this->path = std::move(path);
      method = "PUT";
      if (body) {
        std::copy(body->begin(), body->end(), text.get());
        chars = text.get();
        length = body->size();
        has_body = true;
      }
    }
    ~TestCall() override { test.freed.insert(id); }
    LinkTest& test;
    std::unique_ptr<char16_t[]> text;  // the page's text: freed with the call
  };

  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    link_ = std::make_unique<TransportLink>(TransportLink::Hooks{
        [this](std::function<void()> work) {
          std::lock_guard lock(mutex_);
          posted_.push_back(std::move(work));
        },
        [this](TransportLink::Call& call, bool ok, std::u16string_view text, const std::function<void()>& release) {
          outcomes[call.id] = {ok ? 1 : 0, std::u16string(text)};
          release();
        },
        [this](TransportLink::Call& call, std::string_view text) { outcomes[call.id] = {0, utf16(text)}; }});
  }

  void TearDown() override {
    host_.reset();
    link_.reset();
    posted_.clear();  // work for a link that is gone is dropped, never run
  }

  void start(std::function<void(int fd)> serve) {
    host_ = std::make_unique<FakeHost>(ends_[1], std::move(serve));
    link_->start(ends_[0]);
  }

  void send(std::uint64_t id, std::string path, std::optional<std::u16string> body) {
    link_->send(std::make_unique<TestCall>(*this, id, std::move(path), std::move(body)));
  }

  // Runs the main thread's posted work until `finished`; false if stuck.
  bool run_until(const std::function<bool()>& finished) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
          work = std::move(posted_.front());
          posted_.pop_front();
        }
      }
      if (work) work();
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::map<std::uint64_t, Outcome> outcomes;
  std::set<std::uint64_t> freed;
  int ends_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::unique_ptr<FakeHost> host_;
  std::unique_ptr<TransportLink> link_;
};

// Characters of one to four bytes, so pieces of the conversion end inside them.
std::u16string mixed_text(std::size_t units) {
  const std::u16string unit = utf16("{\"n\":\"سطر 😀 € a\\\"\"}");
  std::u16string text;
  while (text.size() < units) text += unit;
  return text;
}

TEST_F(LinkTest, AnAnswerBeforeTheBodyIsReadFreesTheCallOnlyOnceItIsWritten) {
  // As the host does when the service is down: it answers on the head, then reads the body.
  constexpr int kCalls = 4;
  std::vector<std::string> bodies(kCalls);
  start([&bodies](int fd) {
    for (int i = 0; i < kCalls; ++i) {
      HostRequest request;
      if (!FakeHost::read_head(fd, request)) return;
      FakeHost::answer(fd, request.header.id, false, "توقف الخادم");
      if (!FakeHost::read_body(fd, request, std::chrono::microseconds(300))) return;
      bodies[request.header.id - 1] = std::move(request.body);
    }
  });
  const auto text = mixed_text(3 << 20);
  for (int i = 1; i <= kCalls; ++i) send(i, "/api/database", text);
  ASSERT_TRUE(run_until([&] { return freed.size() == kCalls; }));
  EXPECT_EQ(link_->held(), 0u);
  const auto expected = Utf8Writer::whole(text);
  for (int i = 1; i <= kCalls; ++i) {
    EXPECT_EQ(outcomes[i].status, 0);
    EXPECT_EQ(outcomes[i].text, utf16("توقف الخادم"));
  }
  host_->wait();  // until the host has read every body
  for (const auto& body : bodies) EXPECT_TRUE(body == expected) << "a body arrived changed";
}

TEST_F(LinkTest, AClosedTransportFailsEveryWaitingCallFreesThemAndSaysSo) {
  start([](int fd) {
    HostRequest request;
    FakeHost::read_head(fd, request);
    ::shutdown(fd, SHUT_RDWR);  // as the host does on a frame it cannot read
  });
  const auto text = mixed_text(2 << 20);
  for (int i = 1; i <= 3; ++i) send(i, "/api/database", text);
  ASSERT_TRUE(run_until([&] { return freed.size() == 3; }));
  EXPECT_TRUE(link_->closed());
  EXPECT_EQ(link_->held(), 0u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(outcomes[i].status, 0) << i;
    EXPECT_EQ(outcomes[i].text, utf16(TransportLink::kClosedText)) << i;
  }
}

TEST_F(LinkTest, AnOverlongAddressOrBodyIsRefusedWithoutCrossingAndTheNextCallIsServed) {
  std::vector<std::uint64_t> seen;
  start([&seen](int fd) {
    HostRequest request;
    while (FakeHost::read_head(fd, request) && FakeHost::read_body(fd, request)) {
      seen.push_back(request.header.id);
      FakeHost::answer(fd, request.header.id, true, "{\"path\":\"" + request.path + "\"}");
    }
  });
  send(1, std::string(frame::kMaxAddressPart + 1, 'G'), std::nullopt);
  // Characters of three bytes each, past the ceiling once in UTF-8.
  send(2, "/api/database", std::u16string(sorvel::host::kMaxRequestBodyBytes / 3 + 1, u'\u0800'));
  send(3, "/api/database", std::nullopt);
  ASSERT_TRUE(run_until([&] { return freed.size() == 3; }));
  EXPECT_EQ(outcomes[1].status, 0);
  EXPECT_EQ(outcomes[1].text, utf16(frame::kAddressTooLongText));
  EXPECT_EQ(outcomes[2].status, 0);
  EXPECT_EQ(outcomes[2].text, utf16(sorvel::host::kBodyTooLargeText));
  EXPECT_EQ(outcomes[3].status, 1);
  EXPECT_EQ(outcomes[3].text, u"{\"path\":\"/api/database\"}");
  EXPECT_FALSE(link_->closed());
  host_.reset();
  EXPECT_EQ(seen, std::vector<std::uint64_t>{3});
}

TEST_F(LinkTest, TextsCrossBothWaysWholeAcrossPieceEdges) {
  // The host echoes each body as its answer, or sends the malformed bytes asked for.
  start([](int fd) {
    HostRequest request;
    while (FakeHost::read_head(fd, request) && FakeHost::read_body(fd, request)) {
      FakeHost::answer(fd, request.header.id, true, request.path == "/bytes" ? request.method : request.body);
    }
  });
  const auto large = mixed_text((1 << 20) + 7);
  std::u16string lone = u"a";
  lone += char16_t{0xD800};
  lone += u"b";
  lone += char16_t{0xDC00};
  send(1, "/echo", large);
  send(2, "/echo", lone);
  // Ill-formed answers: a cut sequence, a surrogate's bytes, an overlong form, a cut character at the end.
  auto bytes = std::make_unique<LinkTest::TestCall>(*this, 3, "/bytes", std::nullopt);
  bytes->method = "a\xC3(b\xED\xA0\x80\xC0\xAF\xF0\x9F\x98";
  link_->send(std::move(bytes));
  ASSERT_TRUE(run_until([&] { return freed.size() == 3; }));
  EXPECT_TRUE(outcomes[1].text == large);
  // A lone surrogate crosses as its three bytes, which read back as replacement characters.
  EXPECT_EQ(outcomes[2].text, u"a\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(outcomes[3].text, u"a\uFFFD(b\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
}

}  // namespace
