#pragma once
// The host side of the page transport: the application page's service
// requests as bytes over a socket pair, one end of which the view hands to
// the web process extension (web_extension/page_transport_extension.cpp).
// A reader thread takes each request and hands it to the main thread: a
// small body whole, a large one as a source that whoever relays it reads off
// the socket as it arrives, while the reader waits. A writer thread sends
// the answers back, in the order they are ready.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/database_service.hpp"
#include "host/invocation.hpp"

namespace sorvel::shell {

// The folder beside the program that holds the extension, and its file.
inline constexpr const char* kWebExtensionsFolder = "web-extensions";
inline constexpr const char* kPageTransportFile = "libsorvel-page-transport.so";

// A body larger than this passes on to the service while it arrives, in pieces of this size.
inline constexpr std::uint64_t kStreamedBody = std::uint64_t{1} << 20;

class PageTransport : public std::enable_shared_from_this<PageTransport> {
 public:
  struct Request {
    std::uint64_t id = 0;
    std::string path, method;
    std::optional<std::string> body;
    // Instead of `body`, for a large one. Until it is let go the transport
    // reads nothing else; what is left unread is then read and dropped.
    std::shared_ptr<host::BodySource> body_source;
  };
  // Runs on the main thread for each request, in the order they came.
  using Serve = std::function<void(const std::shared_ptr<PageTransport>&, Request)>;

  // Takes the socket; its threads keep the transport until the page's end
  // closes or close() is called. A request with an address longer than the
  // frame allows, or a body above the one ceiling, is answered with a
  // refusal and read past: the transport stays open.
  static std::shared_ptr<PageTransport> start(int socket, Serve serve);
  ~PageTransport();
  // Any thread: ends both threads; answers still to come are dropped.
  void close();

  // Any thread: queues the answer to request `id`.
  void answer(std::uint64_t id, bool ok, std::string text);

  // The desktop_request invocation of a request, answered through the transport.
  static host::Invocation invocation(const std::shared_ptr<PageTransport>& transport, Request request);

 private:
  struct Answer {
    std::uint64_t id;
    bool ok;
    std::string text;
  };
  PageTransport(int socket, Serve serve) : socket_(socket), serve_(std::move(serve)) {}
  class SocketBody;
  void read_loop();
  void write_loop();

  int socket_;
  Serve serve_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Answer> answers_;
  bool ended_ = false;
};

}  // namespace sorvel::shell
