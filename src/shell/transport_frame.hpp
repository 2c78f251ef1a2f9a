#pragma once
// The page transport's frames over its socket pair, shared by the host and
// the web process extension (see page_transport.hpp). Both ends are the same
// program on the same machine: fields are native 64-bit integers.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/write_all.hpp"

namespace sorvel::shell::transport {

// The name of the user message by which the extension asks the view for its socket.
inline constexpr const char* kOpenMessage = "sorvel-page-transport";
// The page's global through which the bridge script finds the transport; it takes it away at once.
inline constexpr const char* kPageGlobal = "__sorvelPageTransport";

inline constexpr std::uint64_t kNoBody = ~std::uint64_t{0};
// Path and method are a request's address: anything longer is not one of the page's.
inline constexpr std::uint64_t kMaxAddressPart = std::uint64_t{1} << 20;
// The answer to a request whose path or method is longer; the transport stays open.
inline constexpr const char* kAddressTooLongText = "عنوان الطلب أطول من المسموح به، ولم يُنفذ شيء.";
// The answer to a request whose path or method is not UTF-8 (a lone surrogate
// of the page's text, as the extension writes it); the transport stays open.
inline constexpr const char* kAddressNotTextText = "عنوان الطلب فيه حرف غير صالح، ولم يُنفذ شيء.";

// Page to host: the header, then path, method and body as UTF-8.
struct RequestHeader {
  std::uint64_t id;
  std::uint64_t path_size;
  std::uint64_t method_size;
  std::uint64_t body_size;  // kNoBody for a null body
};

// Host to page: the header, then the answer's JSON text (ok) or the failure text.
struct AnswerHeader {
  std::uint64_t id;
  std::uint64_t ok;
  std::uint64_t size;
};

// Both return false when the peer has gone or the socket failed.
inline bool send_all(int fd, const void* data, std::size_t size) {
  return host::write_all(fd, std::string_view(static_cast<const char*>(data), size)) == 0;
}

inline bool receive_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, at, size, MSG_WAITALL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace sorvel::shell::transport
