#include "host/database_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "embed/utf8.hpp"
#include "host/arguments.hpp"
#include "host/json_check.hpp"
#include "host/json_text.hpp"
#include "host/large_buffer.hpp"
#include "host/paths.hpp"
#include "host/request_limits.hpp"
#include "host/write_all.hpp"

extern char** environ;

namespace sorvel::host {

namespace {

constexpr int kPipeCapacity = 1 << 20;

// The page's start-up read, and how an answer worth holding for it begins
// (the service writes the status first).
constexpr std::string_view kStatePath = "/api/database";
constexpr std::string_view kAnswered = "{\"status\":200,";

std::string system_text(int error) { return std::generic_category().message(error); }

// A line of the service's log in the service's own form, as the host writes it.
std::string log_line(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc;
  ::gmtime_r(&seconds, &utc);
  char stamp[40];
  const auto length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ", static_cast<int>(millis));
  return std::string(stamp) + " host: " + std::string(message) + "\n";
}

RelayResult failure(std::string_view prefix, const std::string& detail = {}) {
  return {false, {}, std::string(prefix) + detail};
}

// Closes a descriptor when it goes out of scope unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }
  // Keeps descriptors 0-2 free so the child's dup2 onto them cannot clash.
  bool lift_above_standard() {
    if (fd_ > 2) return true;
    int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    ::close(fd_);
    fd_ = moved;
    return true;
  }

 private:
  int fd_;
};

// Throws std::invalid_argument when the text is not valid UTF-8. Leaves room for `then` more bytes.
void append_json_string(std::string& out, std::string_view text, std::size_t then = 0) {
  out.push_back('"');
  if (!append_checked_json_string_content(out, text, then + 1))
    throw std::invalid_argument(std::string(kNotUtf8Text));
  out.push_back('"');
}

// Reaps the service when it has ended (it may still be on its way out
// just after its pipe closed) and says how it ended on standard error.
void reap_if_ended(SidecarConnection& connection) {
  if (connection.child <= 0) return;
  for (int attempt = 0; attempt < 20; ++attempt) {
    int status = 0;
    pid_t done = ::waitpid(connection.child, &status, WNOHANG);
    if (done == connection.child || (done < 0 && errno == ECHILD)) {
      connection.child = -1;
      if (done < 0) return;
      if (WIFSIGNALED(status)) std::cerr << "the database service was ended by signal " << WTERMSIG(status) << "\n";
      else std::cerr << "the database service exited with code " << WEXITSTATUS(status) << "\n";
      return;
    }
    if (done < 0 && errno != EINTR) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A save or a load passes through a few blocks the size of the state
// (SQLite's copy of the bound bytes, its record of the row). glibc would map
// each such block afresh and the kernel fault in every page of it on each
// request. Taken from the heap instead, with up to this much free heap kept,
// they are reused warm from one request to the next; the service stays near
// its largest size.
constexpr std::string_view kServiceMallocTunables =
    "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=134217728";

// Variables of the host's environment the service never gets as they are: Node's options,
// its database path (set below) and those with which Node would take an inherited descriptor (the folder's
// lock is descriptor 3) for a parent's IPC channel or a cluster worker's.
constexpr std::string_view kDroppedVariables[] = {
    "NODE_OPTIONS=", "NODE_CHANNEL_FD=", "NODE_CHANNEL_SERIALIZATION_MODE=", "NODE_UNIQUE_ID=", "SORVEL_SQLITE_PATH=",
};

// The environment of the service: the host's own without the variables
// above, with the database path and the allocator settings above (the
// user's own tunables after them, so they still win).
std::vector<std::string> service_environment(const std::filesystem::path& database) {
  constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
  std::vector<std::string> env;
  std::string tunables = std::string(kTunables) + std::string(kServiceMallocTunables);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (std::ranges::any_of(kDroppedVariables, [&](std::string_view name) { return entry.starts_with(name); })) continue;
    if (entry.starts_with(kTunables)) {
      if (entry.size() > kTunables.size()) tunables.append(":").append(entry.substr(kTunables.size()));
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("SORVEL_SQLITE_PATH=" + database.string());
  env.push_back(std::move(tunables));
  return env;
}

// The parser's sentence for a text that is not one JSON text, without the
// library's "[json.exception.parse_error.N] " tag.
std::string parse_error_text(const std::string& text) {
  try {
    [[maybe_unused]] auto value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    std::string_view what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return std::string(what);
  }
  return {};
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Starts the program with its standard streams on the given descriptors, no shell, no path search.
// `folder_lock`, when given (not -1), becomes its descriptor 3.
Spawned spawn_service(const std::filesystem::path& program, const std::filesystem::path& script,
                      const std::filesystem::path& working_dir, const std::vector<std::string>& env, int in, int out,
                      int err, int folder_lock) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (folder_lock >= 0) posix_spawn_file_actions_adddup2(&actions, folder_lock, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, folder_lock >= 0 ? 4 : 3);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // The host ignores SIGPIPE and its threads may block signals; the service starts clean.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_text = program.string(), script_text = script.string();
  std::vector<char*> argv{program_text.data(), script_text.data(), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Spawned result;
  result.error = posix_spawn(&result.pid, program_text.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return result;
}

}  // namespace

LineReader::LineReader(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity ? capacity : 1) {}

std::size_t LineReader::read_line(std::string& line) {
  std::size_t total = 0;
  for (;;) {
    if (begin_ == end_) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category());
      }
      if (n == 0) return total;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* start = buffer_.data() + begin_;
    const void* feed = std::memchr(start, '\n', end_ - begin_);
    std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1 : end_ - begin_;
    if (line.size() + take > line.capacity()) {
      const auto room = std::max(line.size() + take, 2 * line.capacity());
      // Only a hint: room the system will not give is not asked for again.
      if (room > kLargeBuffer && expected_ > room) {
        try {
          reserve_text(line, expected_);
        } catch (const std::bad_alloc&) {
          expected_ = 0;
        }
      }
      reserve_text(line, room);
    }
    line.append(start, take);
    begin_ += take;
    total += take;
    if (feed) {
      if (line.size() > kLargeBuffer) expect(line.size() + line.size() / 8);
      return total;
    }
  }
}

SidecarConnection::SidecarConnection(pid_t child_pid, int request_fd, int response_fd)
    : child(child_pid), request_pipe(request_fd), response_reader(response_fd) {}

SidecarConnection::~SidecarConnection() {
  terminate_database_service(*this);
  if (request_pipe >= 0) ::close(request_pipe);
  if (response_reader.fd() >= 0) ::close(response_reader.fd());
}

void terminate_database_service(SidecarConnection& connection) {
  if (connection.child <= 0) return;
  ::kill(connection.child, SIGKILL);
  while (::waitpid(connection.child, nullptr, 0) < 0 && errno == EINTR) {
  }
  connection.child = -1;
}

std::shared_ptr<const DesktopBackend> DesktopBackend::ready(std::shared_ptr<GuardedConnection> connection) {
  auto backend = std::make_shared<DesktopBackend>();
  backend->connection_ = std::move(connection);
  return backend;
}

std::shared_ptr<const DesktopBackend> DesktopBackend::failed(std::string text) {
  auto backend = std::make_shared<DesktopBackend>();
  backend->failure_ = std::move(text);
  return backend;
}

std::shared_ptr<const DesktopBackend> start_database_service(const std::filesystem::path& resource_dir,
                                                             const std::filesystem::path& data_dir,
                                                             const DataFolderLock* folder_lock) {
  const auto runtime = resource_dir / "runtime";

  std::error_code ec;
  create_data_folder(data_dir, ec);
  if (ec) return DesktopBackend::failed(std::string(service_text::create_data_folder) + ec.message());

  const auto log_path = data_dir / kBackendLogName;
  Fd log(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // Without its log (a read-only folder) the service still starts, writing to
  // the host's own standard error, and gives its own reason for what it refuses.
  if (log.get() < 0) {
    const int error = errno;
    write_all(STDERR_FILENO, log_line("the service's log " + log_path.string() + " cannot be opened (" +
                                      system_text(error) + "); its lines go to standard error"));
  }
  const auto log_fd = [&log] { return log.get() < 0 ? STDERR_FILENO : log.get(); };
  // Whoever reads the log after a mix-up of two copies learns that nothing kept them apart.
  if (folder_lock && !folder_lock->why_not_held().empty()) write_all(log_fd(), log_line(folder_lock->why_not_held()));

  int to_service[2], from_service[2];
  if (::pipe2(to_service, O_CLOEXEC) < 0)
    return DesktopBackend::failed(std::string(service_text::start_failed) + system_text(errno));
  Fd service_in(to_service[0]), request_pipe(to_service[1]);
  if (::pipe2(from_service, O_CLOEXEC) < 0)
    return DesktopBackend::failed(std::string(service_text::start_failed) + system_text(errno));
  Fd response_pipe(from_service[0]), service_out(from_service[1]);
  // A whole state crosses each pipe: larger pipes take it in far fewer
  // wake-ups of either side. The system's default stays when refused.
  ::fcntl(request_pipe.get(), F_SETPIPE_SZ, kPipeCapacity);
  ::fcntl(response_pipe.get(), F_SETPIPE_SZ, kPipeCapacity);
  if (!service_in.lift_above_standard() || !service_out.lift_above_standard() ||
      (log.get() >= 0 && !log.lift_above_standard()))
    return DesktopBackend::failed(std::string(service_text::start_failed) + system_text(errno));
  // A copy of the lock above descriptor 3, so the child's dup2 onto 3 always
  // makes a new descriptor, one without close-on-exec.
  const int held = folder_lock ? folder_lock->fd() : -1;
  Fd lock(held >= 0 ? ::fcntl(held, F_DUPFD_CLOEXEC, 4) : -1);
  if (held >= 0 && lock.get() < 0)
    return DesktopBackend::failed(std::string(service_text::start_failed) + system_text(errno));

  auto spawned = spawn_service(runtime / "node", runtime / "sidecar.mjs", runtime,
                               service_environment(data_dir / kDatabaseFileName), service_in.get(), service_out.get(),
                               log_fd(), lock.get());
  if (spawned.error != 0)
    return DesktopBackend::failed(std::string(service_text::start_failed) + system_text(spawned.error));

  // Only the service keeps the child's ends, the log and its copy of the lock open from here on.
  auto connection = std::make_unique<SidecarConnection>(spawned.pid, request_pipe.release(), response_pipe.release());
  return DesktopBackend::ready(std::make_shared<GuardedConnection>(std::move(connection)));
}

std::shared_ptr<const DesktopBackend> start_database_service(const DataFolderLock* folder_lock) {
  std::filesystem::path resource_dir, data_dir;
  try {
    resource_dir = resource_folder();
    data_dir = data_folder();
  } catch (const std::exception& e) {
    return DesktopBackend::failed(e.what());
  }
  return start_database_service(resource_dir, data_dir, folder_lock);
}

void write_host_log_line(std::string_view message) {
  const auto line = log_line(message);
  int fd = -1;
  try {
    fd = ::open((data_folder() / kBackendLogName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  } catch (const std::exception&) {
  }
  write_all(fd < 0 ? STDERR_FILENO : fd, line);
  if (fd >= 0) ::close(fd);
}

namespace {

// What follows the body in the request line.
void append_line_end(std::string& line, std::string_view path, std::string_view method) {
  line += ",\"method\":";
  append_json_string(line, method);
  line += ",\"path\":";
  append_json_string(line, path);
  line += "}\n";
}

}  // namespace

std::string service_request_line(std::string_view path, std::string_view method,
                                 std::optional<std::string_view> body) {
  std::string line;
  line += "{\"body\":";
  // The rest of the line, at most six bytes for each of its bytes, fits after the body.
  if (body) append_json_string(line, *body, 32 + 6 * (path.size() + method.size()));
  else line += "null";
  append_line_end(line, path, method);
  return line;
}

std::string service_request_line_tail(std::string_view path, std::string_view method) {
  std::string tail = "\"";
  append_line_end(tail, path, method);
  return tail;
}

std::optional<RelayResult> send_request_piece(SidecarConnection& connection, std::string_view piece) {
  if (const int error = write_all(connection.request_pipe, piece)) {
    // A closed pipe means the service has gone: say so, not "Broken pipe".
    if (error == EPIPE) {
      reap_if_ended(connection);
      return failure(service_text::stopped);
    }
    return failure(service_text::send_failed, system_text(error));
  }
  return std::nullopt;
}

RelayResult read_answer(SidecarConnection& connection) {
  std::string line;
  std::size_t read = 0;
  try {
    read = connection.response_reader.read_line(line);
  } catch (const std::system_error& e) {
    return failure(service_text::read_failed, e.code().message());
  }
  if (read == 0) {
    reap_if_ended(connection);
    return failure(service_text::stopped);
  }
  // The reply passes the line on as it is, so it is only checked here: a
  // whole state (tens of MB) is never built into a tree. The check reads
  // UTF-8 strictly: a quick reading first, the JSON reader when it is not
  // sure; a failed line is read again only to name its fault.
  if (surely_one_json_text(line) || nlohmann::json::accept(line)) return {true, std::move(line), {}};
  if (!utf8::is_valid(line)) return failure(service_text::read_failed, std::string(service_text::invalid_utf8));
  return failure(service_text::invalid_answer, parse_error_text(line));
}

RelayResult exchange_line(SidecarConnection& connection, const std::string& request_line) {
  if (auto failed = send_request_piece(connection, request_line)) return std::move(*failed);
  return read_answer(connection);
}

RelayResult exchange_pieces(SidecarConnection& connection, const std::function<void(const LineSink&)>& write) {
  std::optional<RelayResult> failed;
  write([&](std::string_view piece) {
    if (!failed) failed = send_request_piece(connection, piece);
    return !failed;
  });
  if (failed) return std::move(*failed);
  return read_answer(connection);
}

StreamedLine::StreamedLine(std::string_view path, std::string_view method)
    : pending_(kBodyLineHead), tail_(service_request_line_tail(path, method)) {}

BodyLine StreamedLine::add(std::string_view piece) {
  bytes_ += piece.size();
  if (bytes_ > kMaxRequestBodyBytes) return BodyLine::too_large;
  return escaper_.add(pending_, piece) ? BodyLine::ok : BodyLine::not_utf8;
}

BodyLine StreamedLine::send(const LineSink& sink, BodySource& body) {
  // The line so far cannot be JSON, so the service refuses it and stores nothing.
  auto give_up = [&sink](BodyLine why) {
    sink("\n");
    return why;
  };
  std::string piece;
  for (;;) {
    if (!sink(pending_)) return BodyLine::service_gone;
    pending_.clear();
    switch (body.next(piece)) {
      case BodySource::Read::piece:
        if (const auto fared = add(piece); fared != BodyLine::ok) return give_up(fared);
        break;
      case BodySource::Read::end:
        if (!escaper_.finish()) return give_up(BodyLine::not_utf8);
        return sink(tail_) ? BodyLine::ok : BodyLine::service_gone;
      case BodySource::Read::broken: return give_up(BodyLine::broken);
    }
  }
}

std::string body_line_failure(BodyLine how) {
  switch (how) {
    case BodyLine::not_utf8: return std::string(service_text::send_failed) + std::string(kNotUtf8Text);
    case BodyLine::too_large: return std::string(kBodyTooLargeText);
    case BodyLine::broken:
      return std::string(service_text::send_failed) + std::string(service_text::broke_off);
    case BodyLine::ok:
    case BodyLine::service_gone: break;
  }
  return {};
}

RelayResult relay_streamed_request(const DesktopBackend& backend, std::string_view path, std::string_view method,
                                   BodySource& body) {
  if (!backend.is_ready()) return {false, {}, backend.failure_text()};
  // Declared too large: refused before the service sees a byte of it.
  if (const auto size = body.size(); size && *size > kMaxRequestBodyBytes)
    return {false, {}, std::string(kBodyTooLargeText)};
  std::optional<StreamedLine> line;
  try {
    line.emplace(path, method);
  } catch (const std::invalid_argument& e) {
    return failure(service_text::send_failed, e.what());
  }
  auto fared = BodyLine::ok;
  auto answer = backend.connection()->exchange([&](SidecarConnection& connection) {
    return exchange_pieces(connection, [&](const LineSink& sink) { fared = line->send(sink, body); });
  });
  if (fared == BodyLine::ok || fared == BodyLine::service_gone) return answer;
  return {false, {}, body_line_failure(fared)};
}

RelayResult GuardedConnection::exchange_line(const std::string& request_line) {
  std::lock_guard lock(mutex_);
  if (ahead_ && ahead_->answer && ahead_->request_line == request_line) {
    RelayResult held{true, std::move(*ahead_->answer), {}};
    ahead_.reset();
    return held;
  }
  ahead_.reset();
  auto exchange = [&request_line](SidecarConnection& connection) {
    return host::exchange_line(connection, request_line);
  };
  return run(exchange);
}

void GuardedConnection::expect_ahead(std::string request_line, std::size_t expected_bytes) {
  std::lock_guard lock(mutex_);
  connection_->response_reader.expect(expected_bytes);
  ahead_.emplace().request_line = std::move(request_line);
}

void GuardedConnection::read_ahead() {
  std::lock_guard lock(mutex_);
  if (!ahead_ || ahead_->answer) return;
  // Dropped until its answer is in: a failure leaves the next asking to the service.
  auto line = std::move(ahead_->request_line);
  ahead_.reset();
  auto exchange = [&line](SidecarConnection& connection) { return host::exchange_line(connection, line); };
  auto result = run(exchange);
  if (!result.ok || !std::string_view(result.text).starts_with(kAnswered)) return;
  ahead_.emplace(Ahead{std::move(line), std::move(result.text)});
}

namespace {

// The answer holds the stored state, so the stored file's size is about its
// length; an eighth more covers a state kept in the write-ahead log.
std::size_t stored_state_size() {
  constexpr std::uintmax_t most = std::uintmax_t{1} << 30;
  try {
    std::error_code ec;
    const auto size = std::filesystem::file_size(data_folder() / kDatabaseFileName, ec);
    return ec ? 0 : static_cast<std::size_t>(std::min(size + size / 8, most));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void read_state_ahead(const DesktopBackend& backend, WorkerPool& pool) {
  if (!backend.is_ready()) return;
  auto connection = backend.connection();
  connection->expect_ahead(service_request_line(kStatePath, "GET", std::nullopt), stored_state_size());
  pool.submit([connection] { connection->read_ahead(); });
}

RelayResult relay_request_line(const DesktopBackend& backend, const std::string& request_line) {
  if (!backend.is_ready()) return {false, {}, backend.failure_text()};
  return backend.connection()->exchange_line(request_line);
}

RelayResult relay_database_request(const DesktopBackend& backend, std::string_view path, std::string_view method,
                                   std::optional<std::string> body) {
  if (!backend.is_ready()) return {false, {}, backend.failure_text()};
  if (body && body->size() > kMaxRequestBodyBytes) return {false, {}, std::string(kBodyTooLargeText)};
  std::string line;
  try {
    line = service_request_line(path, method, body);
  } catch (const std::invalid_argument& e) {
    return failure(service_text::send_failed, e.what());
  }
  // The body is in the line now: one copy of the state less while the service works.
  body.reset();
  return relay_request_line(backend, line);
}

void desktop_request(const std::shared_ptr<const DesktopBackend>& backend, Shell& shell, WorkerPool& pool,
                     Invocation invocation) {
  std::string path, method;
  std::optional<std::string> body;
  try {
    path = take_string_argument(invocation, "path");
    method = take_string_argument(invocation, "method");
    if (!invocation.body_source) body = take_optional_string_argument(invocation, "body");
  } catch (const ArgumentError& e) {
    reply_on_main(shell, std::move(invocation.respond), Reply::failure(e.what()));
    return;
  }

  if (!backend || !backend->is_ready()) {
    reply_on_main(shell, std::move(invocation.respond),
                  Reply::failure(backend ? backend->failure_text() : std::string(service_text::access_failed)));
    return;
  }

  pool.submit([backend, &shell, respond = std::move(invocation.respond), path = std::move(path),
               method = std::move(method), body = std::move(body),
               source = std::move(invocation.body_source)]() mutable {
    Reply reply;
    try {
      auto result = source ? relay_streamed_request(*backend, path, method, *source)
                           : relay_database_request(*backend, path, method, std::move(body));
      source.reset();  // the body's owner may go on once it is let go
      reply = result.ok ? Reply::success_json_text(std::move(result.text)) : Reply::failure(std::move(result.error));
    } catch (const std::exception& e) {
      reply = Reply::failure(std::string("task panicked: ") + e.what());
    } catch (...) {
      reply = Reply::failure("task panicked");
    }
    reply_on_main(shell, std::move(respond), std::move(reply));
  });
}

}  // namespace sorvel::host
