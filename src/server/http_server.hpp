#pragma once
// The browser-mode server's HTTP/1.1 transport on the loopback interface.
//
// One thread waits on every connection that has not sent a whole request
// head (new, slow or idle between requests) and holds nothing else for it;
// only a connection whose head has arrived goes to a worker thread, which
// reads its body, runs the handler and writes the answer. So a client that
// sends its request a byte at a time, or keeps a connection open and idle,
// never keeps a thread from the page.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel::server {

// From the start of a connection, or the end of its last answer, to the
// request head read whole; and from the first read of a body to its end.
// A state of tens of MB arrives over the loopback in well under a second.
inline constexpr std::chrono::seconds kRequestReadLimit{10};

// A body that stops arriving for this long is given up.
inline constexpr std::chrono::seconds kBodyStallLimit{3};

// While the database service waits on a body (see Exchange::keep_pace), it
// must keep coming: at least kPaceBytes in every kPaceStall spent waiting for
// it, and in all no slower than kPaceRate after the first kPaceGrace of
// waiting. A stalled or trickling client is given up within about half a
// second, so the requests queued behind it are not kept waiting; any client
// on this machine that is actually sending keeps far ahead of both.
inline constexpr std::chrono::milliseconds kPaceStall{500};
inline constexpr std::size_t kPaceBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kPaceGrace{500};
inline constexpr std::size_t kPaceRate = 2 * 1024 * 1024;  // bytes a second

// An answer is written whole within kWriteGrace and a time for its size at
// kWriteRate, however the client takes it: a client that reads a byte now
// and then cannot hold a thread for longer. The page's files are small, so a
// stalled reader frees its file thread within about two seconds; a whole
// state is given time at a rate any reader on this machine exceeds.
inline constexpr std::chrono::milliseconds kWriteGrace{2000};
inline constexpr std::size_t kWriteRate = 4 * 1024 * 1024;  // bytes a second

// A request head larger than this is refused.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxTargetBytes = 8192;

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // percent-decoded, without the query
  bool http11 = true;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (any case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Parses a head (request line and header lines, without the blank line that
// ends it); nothing when it is not one, also when its body's length is
// ambiguous: Content-Length given twice with different values, or more than
// one Transfer-Encoding (RFC 9112: the rest could be read as another request).
std::optional<RequestHead> parse_request_head(std::string_view text);

class HttpConnection;

// One request on a worker thread: its head, its body, its answer.
class Exchange {
 public:
  enum class Body { piece, end, too_large, broken };

  Exchange(HttpConnection& connection, RequestHead head) : connection_(connection), head_(std::move(head)) {}

  const RequestHead& head() const { return head_; }
  bool has_body() const;

  // Appends the next piece of the body to `out` (up to about `max` bytes):
  // piece, or end once the whole body has been read; too_large past
  // `limit` bytes in all (chunked bodies included); broken when the body
  // is malformed, cut off, or does not arrive in time.
  Body read_body(std::string& out, std::size_t max, std::size_t limit);

  // The database service now waits on the rest of the body: it is read at
  // the pace above from here on. The time spent waiting for the service was
  // not the client's.
  void keep_pace();

  // Writes the answer; a HEAD request gets the head only. `close` ends the
  // connection after it (also when the body has not been read whole).
  void respond(int status, std::string_view content_type, std::string_view body,
               const std::vector<std::pair<std::string, std::string>>& headers = {}, bool close = false);

  bool responded() const { return responded_; }

 private:
  // Reads what has arrived of the body, within the time it has left.
  bool receive(std::string& out, std::size_t max);
  // Counts bytes of the body taken, for the limits above.
  void progressed(std::size_t bytes);

  HttpConnection& connection_;
  RequestHead head_;
  bool started_ = false;         // body reading has begun
  bool body_done_ = false;
  bool chunked_ = false;
  std::size_t remaining_ = 0;    // of a Content-Length body, or of the current chunk
  bool in_chunk_ = false;
  std::size_t body_bytes_ = 0;
  std::chrono::steady_clock::time_point body_deadline_;
  // Only time spent waiting for the client counts against it, not time the
  // service took to read what was passed on. Progress: at least
  // `progress_need_` more bytes within `progress_stall_` of waiting.
  using Duration = std::chrono::steady_clock::duration;
  Duration progress_stall_{};
  Duration waited_since_progress_{};
  std::size_t progress_need_ = 1, progress_got_ = 0;
  bool paced_ = false;
  Duration paced_waited_{};
  std::size_t paced_bytes_ = 0;
  bool responded_ = false;
};

using Handler = std::function<void(Exchange&)>;

class HttpServer {
 public:
  // Threads for the page's files, and for requests to `slow_prefix` paths
  // (which may wait on each other): neither kind queues behind the other.
  HttpServer(std::size_t file_threads, std::size_t slow_threads, std::string slow_path);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port) with a listen queue as
  // long as the system allows; the port is ours alone. The port, or -1 with
  // errno set.
  int bind(int port);

  // Serves until stop(); call once, after bind().
  void run(Handler handler);

  // From any thread: no new connection is taken, those still sending a head
  // or idle are closed, and run() returns once the requests to `slow_path`
  // whose head has arrived are answered (other requests being served end
  // first).
  void stop();
  // Requests to `slow_path` queued or being served; any thread.
  std::size_t slow_requests() const;
  bool running() const { return running_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> running_{false};
};

}  // namespace sorvel::server
