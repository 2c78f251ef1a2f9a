#pragma once
// The web process end of the page transport's socket, without JavaScriptCore:
// a writer thread that converts each call's UTF-16 text to UTF-8 onto the
// socket, a reader thread that converts each answer to UTF-16 while it
// arrives, and the lifetime of the calls. The page's side
// (page_transport_extension.cpp) gives it calls and is told their outcomes
// on its main thread, through `post`.
//
// A call is freed only once it is both answered and written: the host may
// answer before it has read a body (a failing service, a body it refuses),
// and the writer still reads the call's characters until it has sent them.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sorvel::shell {

// UTF-16 to UTF-8. A lone surrogate is written as its own three bytes, which
// the host refuses as not UTF-8, as it refuses such a text on every route.
struct Utf8Writer {
  static std::size_t size_of(const char16_t* chars, std::size_t length);
  // Converts from `i` until `out` has less than four bytes of room; returns where it stopped.
  static std::size_t convert(const char16_t* chars, std::size_t length, std::size_t i, std::string& out,
                             std::size_t room);
  static std::string whole(std::u16string_view text);
};

// UTF-8 to UTF-16 into `out` (room for `size` units), returning the units
// written; each maximal ill-formed part becomes U+FFFD.
std::size_t widen(const unsigned char* bytes, std::size_t size, char16_t* out);

class TransportLink {
 public:
  // One call of the page. The link reads `path`, `method` and the body's
  // characters on its writer thread; the page's side frees what it holds in
  // its destructor, which runs on the main thread.
  struct Call {
    virtual ~Call() = default;
    std::uint64_t id = 0;
    std::string path, method;  // UTF-8, as Utf8Writer writes them
    const char16_t* chars = nullptr;
    std::size_t length = 0;
    bool has_body = false;

   private:
    friend class TransportLink;
    bool answered = false, written = false;
  };

  struct Hooks {
    // Runs `work` on the main thread, in the order posted.
    std::function<void(std::function<void()> work)> post;
    // Main thread: the host's answer; `text` lives until `release` is called
    // (at the latest when this returns), after which the next answer is read.
    std::function<void(Call& call, bool ok, std::u16string_view text, const std::function<void()>& release)> answer;
    // Main thread: the call failed with `text` before the host could answer it.
    std::function<void(Call& call, std::string_view text)> fail;
  };

  // Text for calls still waiting when the host closed the transport.
  static constexpr std::string_view kClosedText = "انقطع اتصال الصفحة بالبرنامج قبل الإجابة؛ أعد المحاولة.";

  explicit TransportLink(Hooks hooks) : hooks_(std::move(hooks)) {}
  // Shuts the socket and waits for both threads. The owner runs its main
  // thread's posted work before destroying the link.
  ~TransportLink();
  TransportLink(const TransportLink&) = delete;
  TransportLink& operator=(const TransportLink&) = delete;

  // Main thread: takes the socket and starts the threads.
  void start(int socket);
  // Main thread: queues a call. Once closed() the page's side sends nothing here.
  void send(std::unique_ptr<Call> call);
  // Main thread: true once the host closed the transport (or the socket failed).
  bool closed() const { return closed_; }
  // Main thread: calls not yet freed.
  std::size_t held() const { return calls_.size(); }

 private:
  struct Answer {
    std::uint64_t id = 0;
    bool ok = false;
    bool closed = false;
    std::size_t length = 0;
  };
  void write_loop();
  void read_loop();
  std::string_view write_call(const Call& call, bool& ok);
  void written(std::uint64_t id, std::string_view refusal);
  void deliver(const Answer& answer);
  void close_all();
  void release_wide();
  void free_if_done(std::map<std::uint64_t, std::unique_ptr<Call>>::iterator at);

  Hooks hooks_;
  int fd_ = -1;
  bool closed_ = false;
  std::map<std::uint64_t, std::unique_ptr<Call>> calls_;  // main thread

  std::mutex mutex_;
  std::condition_variable wake_;       // the writer: a call to write, or stop
  std::condition_variable read_wake_;  // the reader: the last answer was taken
  std::deque<Call*> to_write_;
  bool stopping_ = false;
  bool consumed_ = true;

  std::string buffer_;  // the writer's, kept: a fresh one costs a page fault every 4 KiB
  // The reader's answer in UTF-16, kept for the next one for the same reason.
  std::unique_ptr<char16_t[]> wide_;
  std::size_t wide_capacity_ = 0;
  std::thread writer_, reader_;
};

}  // namespace sorvel::shell
