#pragma once
// The local database service: launched once at start-up as a child process
// with piped standard input and output, then one JSON line out and one JSON
// line back per request, strictly one exchange at a time.
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/data_folder_lock.hpp"
#include "host/invocation.hpp"
#include "host/json_text.hpp"
#include "host/shell_interface.hpp"
#include "host/worker_pool.hpp"

namespace sorvel::host {

// The texts the page shows for the service's failures.
namespace service_text {
inline constexpr std::string_view create_data_folder = "تعذر إنشاء مجلد البيانات: ";
inline constexpr std::string_view start_failed = "تعذر تشغيل قاعدة البيانات المحلية: ";
inline constexpr std::string_view no_request_pipe = "تعذر فتح قناة إرسال قاعدة البيانات";
inline constexpr std::string_view no_response_pipe = "تعذر فتح قناة استقبال قاعدة البيانات";
inline constexpr std::string_view access_failed = "تعذر الوصول إلى قاعدة البيانات المحلية";
inline constexpr std::string_view send_failed = "تعذر إرسال الطلب المحلي: ";
inline constexpr std::string_view stopped = "توقف خادم قاعدة البيانات المحلية؛ أعد تشغيل البرنامج.";
inline constexpr std::string_view read_failed = "تعذر قراءة الاستجابة المحلية: ";
inline constexpr std::string_view invalid_answer = "استجابة قاعدة البيانات غير صالحة: ";
inline constexpr std::string_view invalid_utf8 = "stream did not contain valid UTF-8";
// After send_failed: the page's body ended before all of it had arrived.
inline constexpr std::string_view broke_off = "انقطع نص الطلب قبل أن يصل كاملاً.";
}  // namespace service_text

inline constexpr std::string_view kBackendLogName = "desktop-backend.log";
inline constexpr std::string_view kDatabaseFileName = "sorvel-dorovavi.sqlite";

// Reads lines of any length from a file descriptor through a fixed buffer.
class LineReader {
 public:
  // Reads of up to a pipe's capacity: a whole state crosses in few of them.
  explicit LineReader(int fd, std::size_t capacity = std::size_t{1} << 20);
  // Appends everything up to and including the next line feed (or up to end
  // of file) to `line`; returns how many bytes it appended, 0 at end of file.
  // Throws std::system_error when a read fails.
  std::size_t read_line(std::string& line);
  int fd() const { return fd_; }
  // A line that outgrows a large buffer is given room at once for `bytes`,
  // or for the longest line read so far when that is more: copying a state
  // of tens of MB from one doubled buffer to the next cost more than
  // reading it. Room never written is never touched.
  void expect(std::size_t bytes) { expected_ = std::max(expected_, bytes); }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::size_t expected_ = 0;
};

// The running service: its process and the host's ends of its two pipes.
struct SidecarConnection {
  SidecarConnection(pid_t child, int request_pipe, int response_pipe);
  ~SidecarConnection();  // terminate_database_service, then closes the pipes
  SidecarConnection(const SidecarConnection&) = delete;
  SidecarConnection& operator=(const SidecarConnection&) = delete;

  pid_t child;
  int request_pipe;           // write end of the service's standard input
  LineReader response_reader; // over the read end of its standard output
};

// Kills the service and waits for it; results are ignored.
void terminate_database_service(SidecarConnection& connection);

struct RelayResult {
  bool ok = false;
  std::string text;   // when ok: the answer line as read, checked to be one JSON text but not parsed
  std::string error;  // when not ok
};

// The connection under its one mutex. An exchange that ends by an exception
// while holding the lock poisons it: every later exchange fails with the access text.
//
// It may hold the answer of one line sent ahead of its asking (the page's
// start-up read, sent while the page is still loading). The next exchange of
// exactly that line takes it instead of asking again, waiting on the lock
// while it is still in flight; any other exchange drops it first, so a held
// answer is always what the service would answer at that moment.
class GuardedConnection {
 public:
  explicit GuardedConnection(std::unique_ptr<SidecarConnection> connection) : connection_(std::move(connection)) {}

  template <class Exchange>
  RelayResult exchange(Exchange&& exchange) {
    std::lock_guard lock(mutex_);
    ahead_.reset();
    return run(exchange);
  }

  // One exchange of a whole line, or the answer held for that very line.
  RelayResult exchange_line(const std::string& request_line);

  // Reading a line ahead, in two steps: `expect_ahead` on the caller's
  // thread, then `read_ahead` (blocking) on a pool thread. An exchange that
  // takes the lock in between goes to the service itself and `read_ahead`
  // then sends nothing. Only a successful answer (status 200) is held.
  // `expected_bytes`: how long the answer may be, 0 when not known.
  void expect_ahead(std::string request_line, std::size_t expected_bytes = 0);
  void read_ahead();

 private:
  template <class Exchange>
  RelayResult run(Exchange& exchange) {
    if (poisoned_) return {false, {}, std::string(service_text::access_failed)};
    try {
      return exchange(*connection_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  struct Ahead {
    std::string request_line;
    std::optional<std::string> answer;  // none while expected
  };

  std::mutex mutex_;
  bool poisoned_ = false;
  std::unique_ptr<SidecarConnection> connection_;
  std::optional<Ahead> ahead_;
};

// The service state, decided once at start-up: Ready or Failed.
class DesktopBackend {
 public:
  static std::shared_ptr<const DesktopBackend> ready(std::shared_ptr<GuardedConnection> connection);
  static std::shared_ptr<const DesktopBackend> failed(std::string text);

  bool is_ready() const { return connection_ != nullptr; }
  const std::string& failure_text() const { return failure_; }
  const std::shared_ptr<GuardedConnection>& connection() const { return connection_; }

 private:
  std::shared_ptr<GuardedConnection> connection_;
  std::string failure_;
};

// Launches `runtime/node` with `runtime/sidecar.mjs` under `resource_dir`,
// keeping its data in `data_dir`. Never throws: a failure becomes Failed.
// `folder_lock`: the data folder's lock, whose descriptor, when held, the
// service inherits as its descriptor 3 and so keeps the folder held until it
// has ended; when unavailable, the service's log first says why.
std::shared_ptr<const DesktopBackend> start_database_service(const std::filesystem::path& resource_dir,
                                                             const std::filesystem::path& data_dir,
                                                             const DataFolderLock* folder_lock = nullptr);
// The same with the executable's folder and the user's data folder.
std::shared_ptr<const DesktopBackend> start_database_service(const DataFolderLock* folder_lock = nullptr);

// Appends one line of the host's own to the service's log in the data
// folder, or to standard error where that log cannot be written.
void write_host_log_line(std::string_view message);

// The request line: {"body":...,"method":...,"path":...} and a line feed.
// Throws std::invalid_argument when a text is not valid UTF-8.
std::string service_request_line(std::string_view path, std::string_view method,
                                 std::optional<std::string_view> body);

// The same line for a body passed on in pieces: this head, the body escaped
// piece by piece (PieceEscaper), then the tail. Throws as above.
inline constexpr std::string_view kBodyLineHead = "{\"body\":\"";
std::string service_request_line_tail(std::string_view path, std::string_view method);

// What a text that is not UTF-8 fails with, after the send text.
inline constexpr std::string_view kNotUtf8Text = "نص الطلب ليس نصاً صالحاً بترميز UTF-8.";

// One exchange over a connection the caller has locked.
RelayResult exchange_line(SidecarConnection& connection, const std::string& request_line);

// The two halves of an exchange, for a line written in several pieces:
// each piece (a failure ends the exchange), then the answer line.
std::optional<RelayResult> send_request_piece(SidecarConnection& connection, std::string_view piece);
RelayResult read_answer(SidecarConnection& connection);

// Passes one piece of a request line on; false once the service can take no more.
using LineSink = std::function<bool(std::string_view piece)>;

// One exchange of a line that `write` passes to the sink in pieces, over a
// connection the caller has locked. The answer is read even when `write`
// ended the line early with a line feed: it is the service's refusal of it.
RelayResult exchange_pieces(SidecarConnection& connection, const std::function<void(const LineSink&)>& write);

// A request body read in pieces while it still arrives.
class BodySource {
 public:
  enum class Read { piece, end, broken };
  virtual ~BodySource() = default;
  // Replaces `piece` with the body's next bytes: piece, end once it has all
  // been read, or broken when it broke off.
  virtual Read next(std::string& piece) = 0;
  // How many bytes the body still holds, when its sender said so: a body
  // declared above the ceiling is refused before the service is asked.
  virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

// How a body passed on to the service in pieces fared.
enum class BodyLine { ok, service_gone, not_utf8, too_large, broken };

// A request line whose body goes to the service piece by piece as it
// arrives: kBodyLineHead, the body escaped piece by piece (PieceEscaper),
// then the tail. The body is held to kMaxRequestBodyBytes. A body that
// cannot end well (not UTF-8, past the ceiling, broken off) ends the line
// with a line feed inside its string, so the service refuses it and stores
// nothing, and the next line starts clean.
class StreamedLine {
 public:
  // Throws std::invalid_argument when the path or method is not UTF-8.
  StreamedLine(std::string_view path, std::string_view method);
  // Takes body bytes read before the service is held; they go out first.
  BodyLine add(std::string_view piece);
  // Writes the line into the sink: what was added, then the rest of `body`
  // as it arrives, then the tail. Something is always written: the service
  // answers every call.
  BodyLine send(const LineSink& sink, BodySource& body);

 private:
  std::string pending_;
  std::string tail_;
  PieceEscaper escaper_;
  std::uint64_t bytes_ = 0;
};

// The text a relay fails with for a body that did not reach the service whole.
std::string body_line_failure(BodyLine how);

// Blocking, like relay_database_request, with a body passed on to the
// service as it arrives (see StreamedLine).
RelayResult relay_streamed_request(const DesktopBackend& backend, std::string_view path, std::string_view method,
                                   BodySource& body);

// The page's start-up read of the state: its request line is sent at once
// on the pool and its answer held for the page's own asking (see
// GuardedConnection). Nothing happens when the launch failed.
void read_state_ahead(const DesktopBackend& backend, WorkerPool& pool);

// Blocking: one exchange of a line made by service_request_line (or the
// stored failure text at once). Call it on a pool thread.
RelayResult relay_request_line(const DesktopBackend& backend, const std::string& request_line);

// The same from the request's parts; a text that is not UTF-8 fails with the send text.
// The body is let go once it is in the request line.
RelayResult relay_database_request(const DesktopBackend& backend, std::string_view path, std::string_view method,
                                   std::optional<std::string> body);

// The page command: reads its arguments, runs the exchange on the pool and
// replies on the main thread. A failed launch replies at once, without the pool.
// An invocation that brings its body as a source streams it (relay_streamed_request).
void desktop_request(const std::shared_ptr<const DesktopBackend>& backend, Shell& shell, WorkerPool& pool,
                     Invocation invocation);

}  // namespace sorvel::host
