#include "server/web_routes.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/database_service.hpp"
#include "host/json_text.hpp"

namespace sorvel::server {

namespace {

constexpr std::string_view kLineHead = "{\"body\":\"";
// A save body passes on to the service in pieces of up to this size.
constexpr std::size_t kStreamPiece = 1024 * 1024;

void send(Exchange& exchange, const HttpReply& reply, bool close = false) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!reply.allow.empty()) headers.emplace_back("Allow", reply.allow);
  exchange.respond(reply.status, kJsonType, reply.body, headers, close);
}

HttpReply error_reply(int status) { return HttpReply{status, error_body(status), {}}; }
HttpReply bad_encoding_reply() { return HttpReply{400, error_json(kBadEncodingText), {}}; }

std::size_t sequence_length_of(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
}

// Bytes at the end of `text` that begin a UTF-8 sequence still incomplete.
std::size_t incomplete_tail(std::string_view text) {
  for (std::size_t k = 1; k <= std::min<std::size_t>(3, text.size()); ++k) {
    const auto c = static_cast<unsigned char>(text[text.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    return c >= 0xC0 && sequence_length_of(c) > k ? k : 0;
  }
  return 0;
}

// Escapes a body into the request line as its pieces arrive, reading it as
// UTF-8 across the pieces' edges (a character may be split between two).
class BodyEscaper {
 public:
  // False as soon as the body is not UTF-8.
  bool add(std::string& out, std::string_view piece) {
    if (!carry_.empty()) {
      const auto need = sequence_length_of(static_cast<unsigned char>(carry_[0])) - carry_.size();
      const auto take = std::min(need, piece.size());
      carry_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (take < need) return true;
      if (!host::append_checked_json_string_content(out, carry_)) return false;
      carry_.clear();
    }
    const auto tail = incomplete_tail(piece);
    if (!host::append_checked_json_string_content(out, piece.substr(0, piece.size() - tail))) return false;
    carry_.assign(piece.substr(piece.size() - tail));
    return true;
  }
  // False when the body ended inside a character.
  bool finish() const { return carry_.empty(); }

 private:
  std::string carry_;
};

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

  std::string line(kLineHead);
  BodyEscaper escaper;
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
          line = "\",\"method\":\"" + method + "\",\"path\":\"" + std::string(kDatabasePath) + "\"}\n";
          sink(line);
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
