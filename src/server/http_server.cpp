#include "server/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "embed/embedded_files.hpp"
#include "host/write_all.hpp"
#include "server/request_rules.hpp"

namespace sorvel::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 64 * 1024;
// A worker reads a body in pieces of up to this size.
constexpr std::size_t kScratchBytes = 256 * 1024;
// How long a refused body is read and dropped before its connection closes.
constexpr std::chrono::seconds kDrainLimit{2};
// How often waiting connections are checked against their deadlines.
constexpr std::chrono::milliseconds kSweepEvery{250};

bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool contains_token_ci(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equals_ci(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return status < 300 ? "OK" : status < 500 ? "Error" : "Server Error";
  }
}

// Where the head ends (just past its blank line), or npos. The search starts
// at `from`: no head ends before it.
std::size_t head_end(std::string_view data, std::size_t from, std::size_t& blank_at) {
  for (std::size_t at = data.find('\n', from); at != std::string_view::npos; at = data.find('\n', at + 1)) {
    if (at + 1 < data.size() && data[at + 1] == '\n') {
      blank_at = at + 1;
      return at + 2;
    }
    if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') {
      blank_at = at + 1;
      return at + 3;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> RequestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ci(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::optional<RequestHead> parse_request_head(std::string_view text) {
  RequestHead head;
  bool first = true;
  while (!text.empty()) {
    auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      auto space = line.find(' ');
      auto last = line.rfind(' ');
      if (space == std::string_view::npos || last == space) return std::nullopt;
      head.method = std::string(line.substr(0, space));
      head.target = std::string(line.substr(space + 1, last - space - 1));
      const auto version = line.substr(last + 1);
      if (version == "HTTP/1.1") head.http11 = true;
      else if (version == "HTTP/1.0") head.http11 = false;
      else return std::nullopt;
      if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), is_token_char)) return std::nullopt;
      if (!head.target.starts_with('/') || head.target.find(' ') != std::string::npos) return std::nullopt;
      const auto query = head.target.find_first_of("?#");
      head.path = embed::percent_decode_lossy(std::string_view(head.target).substr(0, query));
      continue;
    }
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    auto name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;  // also folded lines
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head.headers.emplace_back(std::string(name), std::string(value));
  }
  if (first) return std::nullopt;
  std::optional<std::string_view> length;
  int codings = 0;
  for (const auto& [name, value] : head.headers) {
    if (equals_ci(name, "Content-Length")) {
      if (length && *length != value) return std::nullopt;
      length = value;
    } else if (equals_ci(name, "Transfer-Encoding") && ++codings > 1) {
      return std::nullopt;
    }
  }
  return head;
}

// A client's connection: its socket, what it has sent that is not read
// yet, and where its next request stands.
class HttpConnection {
 public:
  explicit HttpConnection(int fd) : fd(fd) { restart_clock(); }
  ~HttpConnection() {
    if (fd >= 0) ::close(fd);
  }

  void restart_clock() { deadline = Clock::now() + kRequestReadLimit; }

  // Appends what the socket has, up to `max` bytes, to `out`, waiting for
  // it until `until`; 0 at end, -1 on error or when nothing came in time.
  ssize_t read_into(std::string& out, std::size_t max, Clock::time_point until) {
    // One per worker, not per connection: idle connections hold none.
    thread_local const auto scratch = std::make_unique<char[]>(kScratchBytes);
    for (;;) {
      const ssize_t n = ::recv(fd, scratch.get(), std::min(max, kScratchBytes), 0);
      if (n > 0) out.append(scratch.get(), static_cast<std::size_t>(n));
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLIN, until)) return -1;
    }
  }

  // False when the client did not take it all by `until`, or has gone.
  bool write_all(std::string_view data, Clock::time_point until) {
    return host::write_all(fd, data, [&] { return wait(POLLOUT, until); }) == 0;
  }

  int fd;
  std::string in;  // read, not yet taken
  std::size_t head_scanned = 0;  // how far `in` is known to hold no head's end
  Clock::time_point deadline;
  std::optional<RequestHead> head;  // set once a whole head has arrived
  int refusal = 0;                  // a status that answers the head without a handler
  bool close_after = false;
  bool linger = false;              // answered before its body was read

  // Closing with a body still arriving would reset the connection, and the
  // client could lose the answer before reading it: the rest is read and
  // dropped for a short while first.
  void drain_before_close() {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + kDrainLimit;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
      if (!wait(POLLIN, until)) return;
    }
  }

 private:
  bool wait(short events, Clock::time_point until) {
    for (;;) {
      const auto now = Clock::now();
      if (now >= until) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }
};

bool Exchange::has_body() const {
  if (head_.header("Transfer-Encoding")) return true;
  auto length = head_.header("Content-Length");
  return length && *length != "0";
}

Exchange::Body Exchange::read_body(std::string& out, std::size_t max, std::size_t limit) {
  auto& c = connection_;
  if (body_done_) return Body::end;
  if (!started_) {
    started_ = true;
    if (!paced_) {
      const auto now = Clock::now();
      body_deadline_ = now + kRequestReadLimit;
      progress_stall_ = kBodyStallLimit;
    }
    if (auto coding = head_.header("Transfer-Encoding")) {
      // Only chunked, alone; a length beside it is refused, not guessed at.
      if (!equals_ci(*coding, "chunked") || head_.header("Content-Length")) return Body::broken;
      chunked_ = true;
    } else if (auto length = head_.header("Content-Length")) {
      std::size_t n = 0;
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (error == std::errc::result_out_of_range) return Body::too_large;
      if (error != std::errc() || end != length->data() + length->size()) return Body::broken;
      if (n > limit) return Body::too_large;
      remaining_ = n;
    }
    if (!chunked_ && remaining_ == 0) {
      body_done_ = true;
      return Body::end;
    }
    if (auto expect = head_.header("Expect"); expect && equals_ci(*expect, "100-continue"))
      if (!c.write_all("HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + kWriteGrace)) return Body::broken;
  }

  if (!chunked_) {
    const auto before = out.size();
    const std::size_t want = std::min(remaining_, max);
    if (!c.in.empty()) {
      const auto take = std::min(want, c.in.size());
      out.append(c.in, 0, take);
      c.in.erase(0, take);
      progressed(take);
    } else if (!receive(out, want)) {
      return Body::broken;
    }
    remaining_ -= out.size() - before;
    if (remaining_ == 0) body_done_ = true;
    return Body::piece;
  }

  // Chunked: a size line, its data and a line break, until a size of 0.
  auto line = [&](std::string& text) -> bool {
    for (;;) {
      auto feed = c.in.find('\n');
      if (feed != std::string::npos) {
        text.assign(c.in, 0, feed);
        c.in.erase(0, feed + 1);
        if (text.ends_with('\r')) text.pop_back();
        return true;
      }
      if (c.in.size() > 4096 || !receive(c.in, kReadPiece)) return false;
    }
  };
  std::string text;
  while (!in_chunk_) {
    if (!line(text)) return Body::broken;
    const auto digits = text.substr(0, text.find(';'));
    std::size_t size = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (error == std::errc::result_out_of_range) return Body::too_large;
    if (error != std::errc() || digits.empty() || end != digits.data() + digits.size()) return Body::broken;
    if (size == 0) {
      // Trailers, up to the blank line.
      do {
        if (!line(text)) return Body::broken;
      } while (!text.empty());
      body_done_ = true;
      return Body::end;
    }
    if (size > limit - body_bytes_) return Body::too_large;
    body_bytes_ += size;
    remaining_ = size;
    in_chunk_ = true;
  }
  if (c.in.empty() && !receive(c.in, kReadPiece)) return Body::broken;
  const auto take = std::min({remaining_, max, c.in.size()});
  out.append(c.in, 0, take);
  c.in.erase(0, take);
  remaining_ -= take;
  if (remaining_ == 0) {
    if (!line(text) || !text.empty()) return Body::broken;
    in_chunk_ = false;
  }
  return Body::piece;
}

void Exchange::keep_pace() {
  paced_ = true;
  paced_waited_ = {};
  paced_bytes_ = 0;
  body_deadline_ = Clock::time_point::max();  // the pace bounds the read instead
  progress_stall_ = kPaceStall;
  progress_need_ = kPaceBytes;
  progress_got_ = 0;
  waited_since_progress_ = {};
}

void Exchange::progressed(std::size_t bytes) {
  paced_bytes_ += bytes;
  progress_got_ += bytes;
  if (progress_got_ < progress_need_) return;
  progress_got_ = 0;
  waited_since_progress_ = {};
}

bool Exchange::receive(std::string& out, std::size_t max) {
  auto left = progress_stall_ - waited_since_progress_;
  if (paced_) {
    const auto earned = std::chrono::microseconds(std::uint64_t{paced_bytes_} * 1'000'000 / kPaceRate);
    left = std::min<Duration>(left, kPaceGrace + earned - paced_waited_);
  }
  const auto start = Clock::now();
  const auto n = connection_.read_into(out, max, std::min(body_deadline_, start + std::max<Duration>(left, {})));
  const auto spent = Clock::now() - start;
  waited_since_progress_ += spent;
  paced_waited_ += spent;
  if (n <= 0) return false;
  progressed(static_cast<std::size_t>(n));
  return true;
}

void Exchange::respond(int status, std::string_view content_type, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers, bool close) {
  if (responded_) return;
  responded_ = true;
  // The unread body must not be taken for the next request.
  if (has_body() && !body_done_) close = connection_.linger = true;
  auto connection = head_.header("Connection");
  if (!head_.http11 ? !(connection && contains_token_ci(*connection, "keep-alive"))
                    : (connection && contains_token_ci(*connection, "close")))
    close = true;
  if (close) connection_.close_after = true;

  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  text += "Content-Type: ";
  text += content_type;
  text += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // No other site may show the page (and its buttons) inside a frame of its own.
  text += "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += close ? "Connection: close\r\n\r\n" : "\r\n";
  const bool head_only = head_.method == "HEAD";
  // A small answer goes out in one write with its head.
  if (!head_only && body.size() <= 16 * 1024) {
    text += body;
    body = {};
  }
  // One limit for the whole answer: a client taking a byte now and then gets
  // no more time for it.
  const auto size = text.size() + (head_only ? 0 : body.size());
  const auto until = Clock::now() + kWriteGrace + std::chrono::microseconds(std::uint64_t{size} * 1'000'000 / kWriteRate);
  if (!connection_.write_all(text, until) || (!head_only && !connection_.write_all(body, until)))
    connection_.close_after = true;
}

// ---------------------------------------------------------------------------

namespace {

// Connections whose head has arrived, waiting for a worker of one kind.
class WorkQueue {
 public:
  void start(std::size_t threads, std::function<void(std::unique_ptr<HttpConnection>)> work) {
    for (std::size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this, work] {
        for (;;) {
          std::unique_ptr<HttpConnection> connection;
          {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping
            connection = std::move(queue_.front());
            queue_.pop_front();
          }
          work(std::move(connection));
          --pending_;
        }
      });
  }
  void push(std::unique_ptr<HttpConnection> connection) {
    ++pending_;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(connection));
    }
    ready_.notify_one();
  }
  // Waits for the requests being served; those still queued are served
  // first when `finish_queued`, else dropped.
  void stop(bool finish_queued) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (!finish_queued) {
        pending_ -= queue_.size();
        queue_.clear();
      }
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  // Requests queued or being served.
  std::size_t pending() const { return pending_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<HttpConnection>> queue_;
  bool stopping_ = false;
  std::atomic<std::size_t> pending_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

struct HttpServer::Impl {
  std::size_t file_threads, slow_threads;
  std::string slow_path;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  Handler handler;
  WorkQueue files, slow;

  // Owned by the loop's thread: connections waiting for a whole head.
  std::unordered_map<int, std::unique_ptr<HttpConnection>> waiting;
  // Handed back by workers after an answer, for the loop to wait on again.
  std::mutex returned_mutex;
  std::vector<std::unique_ptr<HttpConnection>> returned;

  void hand_back(std::unique_ptr<HttpConnection> connection) {
    {
      std::lock_guard lock(returned_mutex);
      returned.push_back(std::move(connection));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // Serves one request of a connection whose head has arrived.
  void serve(std::unique_ptr<HttpConnection> connection) {
    {
      Exchange exchange(*connection, std::move(*connection->head));
      connection->head.reset();
      if (connection->refusal) {
        exchange.respond(connection->refusal, kJsonType, error_body(connection->refusal), {}, true);
      } else {
        try {
          handler(exchange);
        } catch (...) {
        }
        if (!exchange.responded()) exchange.respond(500, kJsonType, error_body(500), {}, true);
      }
    }
    if (connection->linger && !stopping) connection->drain_before_close();
    if (connection->close_after || stopping) return;  // closed with the connection
    connection->restart_clock();
    hand_back(std::move(connection));
  }

  enum class Head { partial, whole, too_large };

  // Whether the head has arrived whole (ending within kMaxHeadBytes); the
  // search goes on from where the last one stopped, so a head arriving a
  // byte at a time is read once. Blank lines before a request are dropped.
  static Head scan_head(HttpConnection& c, std::size_t& end, std::size_t& blank) {
    if (c.head_scanned == 0) {
      std::size_t skip = 0;
      for (;;) {
        if (c.in.compare(skip, 2, "\r\n") == 0) skip += 2;
        else if (skip < c.in.size() && c.in[skip] == '\n') skip += 1;
        else break;
      }
      c.in.erase(0, skip);
    }
    const auto window = std::string_view(c.in).substr(0, kMaxHeadBytes);
    end = head_end(window, c.head_scanned, blank);
    if (end != std::string_view::npos) return Head::whole;
    if (c.in.size() >= kMaxHeadBytes) return Head::too_large;
    // A line break and "\r" at the end may yet begin the blank line.
    c.head_scanned = window.size() < 2 ? 0 : window.size() - 2;
    return Head::partial;
  }

  // Takes a connection off the loop when its head is whole (or can never be).
  bool dispatch_if_ready(std::unique_ptr<HttpConnection>& connection) {
    std::size_t end = 0, blank = 0;
    const auto state = scan_head(*connection, end, blank);
    if (state == Head::partial) return false;
    connection->head_scanned = 0;
    if (state == Head::too_large) {
      connection->head = RequestHead{"GET", "/", "/", true, {}};
      connection->refusal = 400;
    } else {
      auto head = parse_request_head(std::string_view(connection->in).substr(0, blank));
      connection->in.erase(0, end);
      if (!head) {
        connection->head = RequestHead{"GET", "/", "/", true, {}};
        connection->refusal = 400;
      } else {
        if (head->target.size() > kMaxTargetBytes) connection->refusal = 414;
        connection->head = std::move(*head);
      }
    }
    const bool slow_kind = connection->head->path == slow_path && !connection->refusal;
    (slow_kind ? slow : files).push(std::move(connection));
    return true;
  }

  void watch(std::unique_ptr<HttpConnection> connection) {
    if (dispatch_if_ready(connection)) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, connection->fd, &event) != 0) return;
    const int fd = connection->fd;
    waiting[fd] = std::move(connection);
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: stop listening until the next sweep frees some.
          epoll_event event{};
          event.data.fd = listen_fd;
          ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &event);
          listen_paused = true;
        }
        return;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      watch(std::make_unique<HttpConnection>(fd));
    }
  }

  void read_waiting(int fd) {
    auto found = waiting.find(fd);
    if (found == waiting.end()) return;
    auto& connection = found->second;
    bool open = true;
    for (;;) {
      char buffer[16 * 1024];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        connection->in.append(buffer, static_cast<std::size_t>(n));
        if (connection->in.size() > kMaxHeadBytes) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      open = false;  // closed by the client, or failed
      break;
    }
    std::size_t end = 0, blank = 0;
    if (open && scan_head(*connection, end, blank) == Head::partial) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    auto taken = std::move(connection);
    waiting.erase(found);
    // A request whose head arrived whole is answered even when the client has
    // finished sending; anything else of a closed connection is dropped.
    if (!dispatch_if_ready(taken) && open) watch(std::move(taken));
  }

  void sweep() {
    const auto now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->second->deadline <= now) {
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->first, nullptr);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    if (listen_paused) {
      listen_paused = false;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = listen_fd;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &event);
    }
  }

  bool listen_paused = false;
};

HttpServer::HttpServer(std::size_t file_threads, std::size_t slow_threads, std::string slow_path)
    : impl_(std::make_unique<Impl>()) {
  impl_->file_threads = file_threads;
  impl_->slow_threads = slow_threads;
  impl_->slow_path = std::move(slow_path);
  impl_->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HttpServer::~HttpServer() {
  stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  if (impl_->epoll_fd >= 0) ::close(impl_->epoll_fd);
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

int HttpServer::bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int yes = 1;
  // Only a restart may take the port over from a closing predecessor; no
  // SO_REUSEPORT, so a second server cannot silently split the requests.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  // Two tabs loading at once open a dozen connections, a burst of saves a
  // hundred: the longest listen queue the system allows.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  impl_->listen_fd = fd;
  return ntohs(address.sin_port);
}

void HttpServer::run(Handler handler) {
  auto& d = *impl_;
  if (d.listen_fd < 0 || d.stopping) return;
  d.handler = std::move(handler);
  if (d.epoll_fd < 0 || d.wake_fd < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = d.listen_fd;
  ::epoll_ctl(d.epoll_fd, EPOLL_CTL_ADD, d.listen_fd, &event);
  event.data.fd = d.wake_fd;
  ::epoll_ctl(d.epoll_fd, EPOLL_CTL_ADD, d.wake_fd, &event);

  auto serve = [&d](std::unique_ptr<HttpConnection> connection) { d.serve(std::move(connection)); };
  d.files.start(d.file_threads, serve);
  d.slow.start(d.slow_threads, serve);
  running_ = true;

  auto next_sweep = Clock::now() + kSweepEvery;
  std::vector<epoll_event> events(256);
  while (!d.stopping) {
    const int n = ::epoll_wait(d.epoll_fd, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(kSweepEvery.count()));
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == d.listen_fd) {
        d.accept_all();
      } else if (fd == d.wake_fd) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(d.wake_fd, &count, sizeof count);
        std::vector<std::unique_ptr<HttpConnection>> back;
        {
          std::lock_guard lock(d.returned_mutex);
          back.swap(d.returned);
        }
        for (auto& connection : back) d.watch(std::move(connection));
      } else {
        d.read_waiting(fd);
      }
    }
    if (Clock::now() >= next_sweep) {
      d.sweep();
      next_sweep = Clock::now() + kSweepEvery;
    }
  }
  running_ = false;
  ::close(d.listen_fd);
  d.listen_fd = -1;
  d.waiting.clear();
  d.files.stop(false);
  // Database requests whose head has arrived are the page's saves on their way: answered.
  d.slow.stop(true);
  std::lock_guard lock(d.returned_mutex);
  d.returned.clear();
}

std::size_t HttpServer::slow_requests() const { return impl_->slow.pending(); }

void HttpServer::stop() {
  impl_->stopping = true;
  if (impl_->wake_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake_fd, &one, sizeof one);
  }
}

}  // namespace sorvel::server
