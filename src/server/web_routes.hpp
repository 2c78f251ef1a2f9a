#pragma once
// The browser-mode server's routes: the embedded page files, and
// "/api/database" handed to the database service.
#include "embed/embedded_files.hpp"
#include "host/database_service.hpp"
#include "server/http_server.hpp"
#include "server/request_rules.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace sorvel::server {

// Passes one piece of the service's request line on; false once the
// service can take no more.
using LineSink = host::LineSink;

// Writes one request line (see service_request_line) into the sink, while
// the service is held for this request. When it has to end the line early
// (the body broke off, or was too large or not UTF-8), it ends it with a
// line feed, so the service refuses it as not JSON (see host::StreamedLine),
// and returns the reply to send instead of the service's answer.
using LineWriter = std::function<std::optional<HttpReply>(const LineSink&)>;

// One exchange with the database service; blocking.
using DatabaseHandler = std::function<HttpReply(const LineWriter&)>;

// A save body's first bytes are read before the service is held, and the
// rest is passed on as it arrives, at the pace Exchange::keep_pace asks. A
// body no longer than this never keeps the service waiting on its client.
inline constexpr std::size_t kBodyReadAhead = 1024 * 1024;

// Threads for page files, and for database requests (which wait on each other).
inline constexpr std::size_t kFileThreads = 16;
inline constexpr std::size_t kDatabaseThreads = 64;

// Answers one request: the checks, the routes and the error replies.
Handler make_routes(const embed::EmbeddedTable& table, int port, DatabaseHandler database);

}  // namespace sorvel::server
