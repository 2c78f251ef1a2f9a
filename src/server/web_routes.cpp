#include "server/web_routes.hpp"

#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/database_service.hpp"
#include "host/json_text.hpp"
#include "host/request_limits.hpp"

namespace sorvel::server {

namespace {

// A save body passes on to the service in pieces of up to this size.
constexpr std::size_t kStreamPiece = 1024 * 1024;

// Before the failure's own text.
constexpr const char* kInternalErrorText = "خطأ داخلي في الخادم.";

void send(Exchange& exchange, const HttpReply& reply, bool close = false) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!reply.allow.empty()) headers.emplace_back("Allow", reply.allow);
  exchange.respond(reply.status, kJsonType, reply.body, headers, close);
}

HttpReply error_reply(int status) { return HttpReply{status, error_body(status), {}}; }
HttpReply bad_encoding_reply() { return HttpReply{400, error_json(std::string(host::kNotUtf8Text)), {}}; }

LineWriter whole_line(const std::string& line) {
  return [&line](const LineSink& sink) -> std::optional<HttpReply> {
    sink(line);
    return std::nullopt;
  };
}

// The rest of a save body, read while the service is held. The ceiling is
// the line's to keep (StreamedLine), so the read itself sets none.
class ExchangeBody final : public host::BodySource {
 public:
  explicit ExchangeBody(Exchange& exchange) : exchange_(exchange) {}
  Read next(std::string& piece) override {
    piece.clear();
    switch (exchange_.read_body(piece, kStreamPiece, std::numeric_limits<std::size_t>::max())) {
      case Exchange::Body::piece: return Read::piece;
      case Exchange::Body::end: return Read::end;
      case Exchange::Body::too_large:
      case Exchange::Body::broken: break;
    }
    return Read::broken;
  }

 private:
  Exchange& exchange_;
};

std::optional<HttpReply> reply_for(host::BodyLine fared) {
  switch (fared) {
    case host::BodyLine::ok:
    case host::BodyLine::service_gone: return std::nullopt;  // the service's own answer, or its failure
    case host::BodyLine::not_utf8: return bad_encoding_reply();
    case host::BodyLine::too_large: return error_reply(413);
    case host::BodyLine::broken: return error_reply(400);
  }
  return std::nullopt;
}

// A save or a first load: the body's first bytes are read ahead; a body that
// has not ended by then passes on to the service while it arrives.
void serve_database(Exchange& exchange, const DatabaseHandler& database) {
  const std::string method = exchange.head().method;
  if (method == "GET") {
    const auto line = host::service_request_line(kDatabasePath, method, std::nullopt);
    return send(exchange, database(whole_line(line)));
  }

  std::string body;
  auto got = Exchange::Body::piece;
  // A declared length above the ceiling is refused here, before the service is asked.
  while (got == Exchange::Body::piece && body.size() < kBodyReadAhead)
    got = exchange.read_body(body, kBodyReadAhead - body.size(), host::kMaxRequestBodyBytes);
  if (got == Exchange::Body::too_large) return send(exchange, error_reply(413));
  if (got == Exchange::Body::broken) return send(exchange, error_reply(400));

  if (got == Exchange::Body::end) {
    std::string line;
    try {
      // An empty body is no body, as the page's own fetch would send none.
      line = host::service_request_line(kDatabasePath, method,
                                        body.empty() ? std::nullopt : std::optional<std::string_view>(body));
    } catch (const std::invalid_argument&) {
      return send(exchange, bad_encoding_reply());
    }
    body = {};  // in the line now
    return send(exchange, database(whole_line(line)));
  }

  host::StreamedLine line(kDatabasePath, method);
  if (auto refused = reply_for(line.add(body))) return send(exchange, *refused);
  body = {};
  auto reply = database([&](const LineSink& sink) {
    // From here the service waits on this client: its body must keep coming.
    exchange.keep_pace();
    ExchangeBody rest(exchange);
    return reply_for(line.send(sink, rest));
  });
  send(exchange, reply);
}

void serve_file(Exchange& exchange, const embed::EmbeddedTable& table) {
  // The raw target: resolution decodes it the same way the desktop shell does.
  auto file = embed::resolve_request(table, exchange.head().target);
  if (!file) return send(exchange, error_reply(404));  // no files at all, not even the start page
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  exchange.respond(200, embed::content_type_header(file->media_type), bytes);
}

}  // namespace

Handler make_routes(const embed::EmbeddedTable& table, int port, DatabaseHandler database) {
  return [&table, port, database = std::move(database)](Exchange& exchange) {
    const auto& head = exchange.head();
    // Every request reaches the whole restaurant's data: checked before any body is read.
    const RequestFacts facts{head.method, head.path, head.header("Host"), head.header("Origin")};
    if (auto refusal = refusal_for(facts, port)) return send(exchange, *refusal, true);
    try {
      if (head.path == kDatabasePath) serve_database(exchange, database);
      else serve_file(exchange, table);
    } catch (const std::exception& e) {
      send(exchange, HttpReply{500, error_json(std::string(kInternalErrorText) + " " + e.what()), {}}, true);
    }
  };
}

}  // namespace sorvel::server
