#include "server/web_routes.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/database_service.hpp"
#include "host/json_text.hpp"

namespace sorvel::server {

namespace {

// A save body passes on to the service in pieces of up to this size.
constexpr std::size_t kStreamPiece = 1024 * 1024;

void send(Exchange& exchange, const HttpReply& reply, bool close = false) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!reply.allow.empty()) headers.emplace_back("Allow", reply.allow);
  exchange.respond(reply.status, kJsonType, reply.body, headers, close);
}

HttpReply error_reply(int status) { return HttpReply{status, error_body(status), {}}; }
HttpReply bad_encoding_reply() { return HttpReply{400, error_json(kBadEncodingText), {}}; }

LineWriter whole_line(const std::string& line) {
  return [&line](const LineSink& sink) -> std::optional<HttpReply> {
    sink(line);
    return std::nullopt;
  };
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
  while (got == Exchange::Body::piece && body.size() < kBodyReadAhead)
    got = exchange.read_body(body, kBodyReadAhead - body.size(), kMaxBodyBytes);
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

  std::string line(host::kBodyLineHead);
  host::PieceEscaper escaper;
  if (!escaper.add(line, body)) return send(exchange, bad_encoding_reply());
  body = {};
  auto reply = database([&](const LineSink& sink) -> std::optional<HttpReply> {
    // The line so far cannot be JSON, so the service refuses it and stores nothing.
    auto give_up = [&sink](HttpReply instead) -> std::optional<HttpReply> {
      sink("\n");
      return instead;
    };
    exchange.restart_body_clock();
    std::string piece;
    for (;;) {
      if (!sink(line)) return std::nullopt;
      line.clear();
      piece.clear();
      switch (exchange.read_body(piece, kStreamPiece, kMaxBodyBytes)) {
        case Exchange::Body::piece:
          if (!escaper.add(line, piece)) return give_up(bad_encoding_reply());
          break;
        case Exchange::Body::end:
          if (!escaper.finish()) return give_up(bad_encoding_reply());
          sink(host::service_request_line_tail(kDatabasePath, method));
          return std::nullopt;
        case Exchange::Body::too_large: return give_up(error_reply(413));
        case Exchange::Body::broken: return give_up(error_reply(400));
      }
    }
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
      send(exchange, HttpReply{500, error_json(std::string("خطأ داخلي في الخادم. ") + e.what()), {}}, true);
    }
  };
}

}  // namespace sorvel::server
