#include "server/web_routes.hpp"

#include <sys/socket.h>

#include <charconv>
#include <exception>
#include <memory>
#include <utility>

#include "embed/utf8.hpp"
#include "host/json_text.hpp"
#include "server/connection_pool.hpp"

namespace sorvel::server {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Each tab keeps up to six idle keep-alive connections, each holding a
// thread, and slow clients hold theirs until their read limit: enough
// threads that neither leaves the page waiting.
constexpr std::size_t kWorkerThreads = 256;

// The request line for a body that arrives in pieces: each piece is escaped
// into the line as it comes, so the body is never held twice.
class RequestLineBuilder {
 public:
  RequestLineBuilder(const std::string& method, std::size_t expected_body) {
    line_.reserve(kHead.size() + expected_body + expected_body / 8 + 64);
    line_ = kHead;
    method_ = method;
  }
  void add(const char* data, std::size_t size) { host::append_json_string_content(line_, {data, size}); }
  // The whole line; nothing when the body was not UTF-8.
  std::optional<std::string> finish() {
    if (line_.size() == kHead.size()) line_.replace(kHead.size() - 1, 1, "null");
    else line_ += '"';
    line_ += ",\"method\":\"" + method_ + "\",\"path\":\"" + std::string(kDatabasePath) + "\"}\n";
    if (!utf8::is_valid(line_)) return std::nullopt;
    return std::move(line_);
  }

 private:
  static constexpr std::string_view kHead = "{\"body\":\"";
  std::string line_;
  std::string method_;
};

std::size_t content_length(const httplib::Request& req) {
  const auto text = req.get_header_value("Content-Length");
  std::size_t length = 0;
  std::from_chars(text.data(), text.data() + text.size(), length);
  return std::min(length, kMaxBodyBytes);
}

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  // Views into the request, which outlives the check.
  auto range = req.headers.equal_range(name);
  return std::string_view(range.first->second);
}

void send(httplib::Response& res, HttpReply reply) {
  res.status = reply.status;
  if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
  // Moved, not copied by set_content: the body may be a whole state.
  res.body = std::move(reply.body);
  res.set_header("Content-Type", kJsonType);
}

// The request line's answer; a body that is not UTF-8 cannot be JSON text.
void relay_line(httplib::Response& res, const DatabaseHandler& database, RequestLineBuilder& builder) {
  auto line = builder.finish();
  if (!line) return send(res, HttpReply{400, error_json(kBadEncodingText), {}});
  send(res, database(std::move(*line)));
}

}  // namespace

void use_exclusive_port(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    // Only a restart may take the port over from a closing predecessor.
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

void install_routes(httplib::Server& server, const embed::EmbeddedTable& table, int port, DatabaseHandler database) {
  server.set_payload_max_length(kMaxBodyBytes);
  server.new_task_queue = [] { return new ConnectionPool(kWorkerThreads, kRequestReadLimit); };
  // Stopping waits for idle keep-alive connections to time out; keep that short.
  server.set_keep_alive_timeout(1);
  server.set_logger([](const httplib::Request&, const httplib::Response&) { restart_request_clock(); });
  // No other site may show the page (and its buttons) inside a frame of its own.
  server.set_default_headers({{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}});

  // Runs before any body is read, so a refused write costs nothing.
  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    const RequestFacts facts{req.method, req.path, header(req, "Host"), header(req, "Origin")};
    if (auto refusal = refusal_for(facts, port)) {
      send(res, std::move(*refusal));
      // The unread body must not be taken for the next request.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  const std::string api(kDatabasePath);
  // A GET carries no body.
  auto relay = [database](const httplib::Request& req, httplib::Response& res) {
    RequestLineBuilder builder(req.method, 0);
    relay_line(res, database, builder);
  };
  // The library hands every POST and PUT to a content reader: the body is
  // escaped into the request line as it arrives.
  auto relay_body = [database](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& read) {
    RequestLineBuilder builder(req.method, content_length(req));
    const bool whole = read([&builder](const char* data, std::size_t size) {
      builder.add(data, size);
      return true;
    });
    // Too long or cut short: the library has set the status; nothing is relayed.
    if (!whole) {
      if (res.status < 400) res.status = 400;
      return;
    }
    relay_line(res, database, builder);
  };
  server.Get(api, relay);
  server.Post(api, relay_body);
  server.Put(api, relay_body);

  server.Get(".*", [&table](const httplib::Request& req, httplib::Response& res) {
    // The raw target: resolution decodes it the same way the desktop shell does.
    auto file = embed::resolve_request(table, req.target);
    if (!file) {
      res.status = 404;
      return;
    }
    // Through a provider of known length: the library compresses a plain
    // body for every client that accepts it, at brotli's slowest setting,
    // which costs more than the page's whole start-up on the loopback.
    auto bytes = std::make_shared<const std::vector<unsigned char>>(std::move(file->bytes));
    res.set_content_provider(bytes->size(), embed::content_type_header(file->media_type),
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(reinterpret_cast<const char*>(bytes->data()) + offset, length);
                             });
  });

  // Errors the library answers by itself (413, 400...) get a JSON body like ours.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(error_body(res.status), kJsonType);
    return httplib::Server::HandlerResponse::Handled;
  }));

  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string text = "خطأ داخلي في الخادم.";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text += std::string(" ") + e.what();
    } catch (...) {
    }
    res.status = 500;
    res.set_content(error_json(text), kJsonType);
  });
}

}  // namespace sorvel::server
