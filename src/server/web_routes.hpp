#pragma once
// The browser-mode server's routes: the embedded page files, and
// "/api/database" handed to the database service.
#include "embed/embedded_files.hpp"
#include "server/request_rules.hpp"

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::server {

// Answers one database request (GET, POST or PUT), given as the service's
// request line (see service_request_line); blocking.
using DatabaseHandler = std::function<HttpReply(std::string request_line)>;

// Call before binding: the port is ours alone. The library's default shares
// it (SO_REUSEPORT), so a second server would silently split the requests.
void use_exclusive_port(httplib::Server& server);

// Installs the checks, routes and error replies on a server already bound to `port`.
void install_routes(httplib::Server& server, const embed::EmbeddedTable& table, int port, DatabaseHandler database);

}  // namespace sorvel::server
