#pragma once
// What the browser-mode server decides about a request before and after it
// reaches the database service, kept apart from the HTTP library so the rules
// can be tested on their own.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::server {

inline constexpr std::string_view kDatabasePath = "/api/database";

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

struct HttpReply {
  int status;
  std::string body;   // JSON text
  std::string allow;  // the Allow header of a 405, else empty
};

struct RequestFacts {
  std::string_view method;
  std::string_view path;  // decoded path, without the query
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
};

// Host header naming this machine's loopback, with no port or our own port.
bool is_loopback_host(std::string_view host, int port);

// Origin of a page served by us.
bool is_own_origin(std::string_view origin, int port);

// The refusal for a request, or nothing when it may go on to its handler.
// Every request reaches the whole restaurant's data, so a foreign Host
// (DNS rebinding) or a foreign Origin on a write is refused before its body is read.
std::optional<HttpReply> refusal_for(const RequestFacts& request, int port);

// A service answer {status, body} turned into the HTTP reply. The ordered
// form keeps the state's members in the order the page wrote them.
HttpReply reply_from_service(const nlohmann::json& answer);
HttpReply reply_from_service(const nlohmann::ordered_json& answer);

// The same from the answer line as the service wrote it, once the relay has
// checked that it is one JSON text. Its own form, {"status":N,"body":...},
// passes the body's text on as written, cut out of the line in place, so a
// whole state is neither parsed, checked and serialised again nor copied; any
// other line is read as above.
HttpReply reply_from_service_line(std::string line);

// The relay itself failed (service stopped, unreadable answer...).
HttpReply relay_failure_reply(const std::string& error);

// The service never started; its failure text answers every request.
HttpReply service_unavailable_reply(const std::string& failure);

// Body of an error reply that carries no body of its own.
std::string error_body(int status);

// {"error": text} as compact JSON.
std::string error_json(const std::string& text);

}  // namespace sorvel::server
