#pragma once
// The host side of the page transport: the application page's service
// requests as bytes over a socket pair, one end of which the view hands to
// the web process extension (web_extension/page_transport_extension.cpp).
// A reader thread takes each request whole and hands it to the main thread;
// a writer thread sends the answers back, in the order they are ready.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvel::shell {

// The folder beside the program that holds the extension, and its file.
inline constexpr const char* kWebExtensionsFolder = "web-extensions";
inline constexpr const char* kPageTransportFile = "libsorvel-page-transport.so";

class PageTransport : public std::enable_shared_from_this<PageTransport> {
 public:
  struct Request {
    std::uint64_t id = 0;
    std::string path, method;
    std::optional<std::string> body;
  };
  // Runs on the main thread for each request, in the order they came.
  using Serve = std::function<void(const std::shared_ptr<PageTransport>&, Request)>;

  // Takes the socket; its threads keep the transport until the page's end closes.
  static void start(int socket, Serve serve);
  ~PageTransport();

  // Any thread: queues the answer to request `id`.
  void answer(std::uint64_t id, bool ok, std::string text);

 private:
  struct Answer {
    std::uint64_t id;
    bool ok;
    std::string text;
  };
  PageTransport(int socket, Serve serve) : socket_(socket), serve_(std::move(serve)) {}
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
