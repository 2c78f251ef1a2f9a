// sorvel-dorovavi-web: serves the page on the loopback interface and relays
// its database requests to a service process of its own (browser mode).
#include "embed/embedded_files.hpp"
#include "host/data_folder_lock.hpp"
#include "host/database_service.hpp"
#include "host/paths.hpp"
#include "host/request_limits.hpp"
#include "host/stop_signals.hpp"
#include "server/request_rules.hpp"
#include "server/web_routes.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kDefaultPort = 8765;

struct Options {
  int port = kDefaultPort;
  std::optional<std::filesystem::path> data_dir;
};

void usage(std::ostream& out) {
  out << "usage: sorvel-dorovavi-web [--port N] [--data-dir DIR]\n"
         "  --port N        port on 127.0.0.1 (default " << kDefaultPort << "; 0 picks a free port)\n"
         "  --data-dir DIR  folder of the database (default: the desktop program's data folder)\n";
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      std::exit(0);
    }
    if ((arg == "--port" || arg == "--data-dir") && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (arg == "--port") {
        int port = -1;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
          std::cerr << "sorvel-dorovavi-web: not a port: " << value << "\n";
          return std::nullopt;
        }
        options.port = port;
      } else {
        if (value.empty()) return std::nullopt;
        options.data_dir = std::filesystem::path(value);
      }
      continue;
    }
    std::cerr << "sorvel-dorovavi-web: unknown argument: " << arg << "\n";
    return std::nullopt;
  }
  return options;
}

// Signals only write to a pipe; a thread reads it and stops the server.
int g_signal_pipe[2] = {-1, -1};

// A stop signal ends the program within this time, even while requests are
// still being served (a body could be read for its whole read limit); the
// database requests whose head has arrived, the page's saves on their way,
// are given up to host::kEndWaitLimit. A second SIGTERM or SIGINT ends it at
// once; SIGHUP, sent with SIGTERM by a session's stop, never does.
constexpr std::chrono::milliseconds kStopGrace{1500};

// Asks the service one request it answers at once and without reading the
// state (a path it does not serve), so a service that could not open its
// database, or did not start at all, is reported before the page asks.
std::optional<std::string> service_start_failure(const sorvel::host::DesktopBackend& backend) {
  namespace host = sorvel::host;
  if (!backend.is_ready()) return backend.failure_text();
  auto result = host::relay_request_line(backend, host::service_request_line("/", "GET", std::nullopt));
  if (!result.ok) return result.error;
  auto reply = sorvel::server::reply_from_service_line(std::move(result.text));
  if (reply.status != 503) return std::nullopt;
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string()) return body["error"].get<std::string>();
  return reply.body;
}

// Every save and load carries the whole state in buffers of tens of MB.
// glibc keeps freed ones in an arena per connection thread, so resident
// memory would grow with every thread that has served a state. One arena
// reuses them; blocks up to glibc's largest threshold (32 MB) come from its
// heap and stay warm, larger ones are mapped and given back at once, and at
// most 64 MB of free heap is kept.
void bound_big_buffers() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

// Each connection, idle ones included, holds a descriptor: as many as the system lets us.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The byte is the signal's number; 0 wakes the watcher when the loop has ended.
void on_stop_signal(int signal) {
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] auto written = ::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  bound_big_buffers();
  auto options = parse_options(argc, argv);
  if (!options) {
    usage(std::cerr);
    return 2;
  }
  // A write to a service that has died must give an error text, not kill us.
  std::signal(SIGPIPE, SIG_IGN);

  if (::pipe(g_signal_pipe) != 0) {
    std::perror("sorvel-dorovavi-web: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  raise_descriptor_limit();
  sorvel::server::HttpServer server(sorvel::server::kFileThreads, sorvel::server::kDatabaseThreads,
                                    std::string(sorvel::server::kDatabasePath));
  const int port = server.bind(options->port);
  if (port < 0) {
    std::cerr << "sorvel-dorovavi-web: cannot listen on 127.0.0.1:" << options->port << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }

  // Only once the port is ours, so a second server never touches the data;
  // then the folder, so no other copy of the program works on it meanwhile.
  namespace host = sorvel::host;
  std::shared_ptr<const host::DesktopBackend> backend;
  host::DataFolderLock folder_lock;
  try {
    const auto data_dir = options->data_dir ? std::filesystem::absolute(*options->data_dir) : host::data_folder();
    folder_lock = host::DataFolderLock::take(data_dir);
    if (folder_lock.busy()) {
      std::cerr << "sorvel-dorovavi-web: " << host::folder_in_use_text(data_dir) << "\n";
      return 1;
    }
    backend = host::start_database_service(host::resource_folder(), data_dir, &folder_lock);
  } catch (const std::exception& e) {
    // A folder that cannot be resolved fails the service, as in the desktop program.
    backend = host::DesktopBackend::failed(e.what());
  }
  // The page shows the same text; the terminal says it at once.
  if (auto failure = service_start_failure(*backend)) std::cerr << "sorvel-dorovavi-web: " << *failure << "\n";

  auto routes = sorvel::server::make_routes(
      sorvel::embed::embedded_table(), port, [backend](const sorvel::server::LineWriter& write_line) {
        using namespace sorvel::server;
        if (!backend->is_ready()) return service_unavailable_reply(backend->failure_text());
        std::optional<HttpReply> instead;
        auto result = backend->connection()->exchange([&](host::SidecarConnection& connection) {
          return host::exchange_pieces(connection, [&](const LineSink& sink) { instead = write_line(sink); });
        });
        if (!result.ok) return relay_failure_reply(result.error);
        if (instead) return std::move(*instead);
        return reply_from_service_line(std::move(result.text));
      });

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    host::StopSignals signals;
    // Whether the byte read asks to end at once.
    const auto read_signal = [&] {
      char byte = 0;
      while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      return byte != 0 && signals.on(byte) == host::StopSignals::Verdict::end_now;
    };
    read_signal();
    stop_requested = true;
    const auto signalled = std::chrono::steady_clock::now();
    // Repeated until the loop has ended, in case it had not begun yet.
    while (!finished) {
      server.stop();
      const auto waited = std::chrono::steady_clock::now() - signalled;
      pollfd again{g_signal_pipe[0], POLLIN, 0};
      const bool second_signal = ::poll(&again, 1, 20) > 0 && read_signal() && !finished;
      if (second_signal || waited > host::kEndWaitLimit || (waited > kStopGrace && server.slow_requests() == 0)) {
        // Requests still being read keep the server from ending: end without them.
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
  });

  std::printf("listening on http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);

  if (!stop_requested) server.run(std::move(routes));
  finished = true;
  on_stop_signal(0);  // wakes the watcher when no signal came
  watcher.join();
  // As in the desktop program, the service is not killed: it finishes by
  // itself when its standard input closes with our exit.
  static auto* keep_service = new std::shared_ptr<const host::DesktopBackend>(backend);
  (void)keep_service;
  return 0;
}
