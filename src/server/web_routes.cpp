#include "server/web_routes.hpp"

#include <sys/socket.h>

#include <exception>
#include <utility>

namespace sorvel::server {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr std::size_t kWorkerThreads = 48;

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
  // Each tab keeps up to six idle keep-alive connections, each holding a
  // thread; a few tabs would otherwise wait for the library's eight to free.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Stopping waits for idle keep-alive connections to time out; keep that short.
  server.set_keep_alive_timeout(1);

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

  auto relay = [database](const httplib::Request& req, httplib::Response& res) {
    send(res, database(req.method, service_body(req.body)));
  };
  const std::string api(kDatabasePath);
  server.Get(api, relay);
  server.Post(api, relay);
  server.Put(api, relay);

  server.Get(".*", [&table](const httplib::Request& req, httplib::Response& res) {
    // The raw target: resolution decodes it the same way the desktop shell does.
    auto file = embed::resolve_request(table, req.target);
    if (!file) {
      res.status = 404;
      return;
    }
    res.set_content(std::string(file->bytes.begin(), file->bytes.end()), embed::content_type_header(file->media_type));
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
