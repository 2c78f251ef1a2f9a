#include "shell/gtk_shell.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "embed/embedded_files.hpp"
#include "host/bridge_message.hpp"
#include "host/database_service.hpp"
#include "host/large_buffer.hpp"
#include "host/request_limits.hpp"
#include "shell/bridge_script.hpp"
#include "shell/idle_work.hpp"
#include "shell/print_operation.hpp"
#include "shell/transport_frame.hpp"

namespace sorvel::shell {

namespace {

const char* kMainWindow = "main";

// Work queued for the main loop; destroyed whether it ran or was dropped.
gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The answer to a call from anything but the application's own page.
const char* kNotAllowedText = "هذا الطلب غير مسموح به.";

// A secret per run, known only to the bridge script of the top frame: a
// script message without it comes from another frame (or a script that
// bypasses the bridge), since WebKit does not say which frame sent it.
std::string new_bridge_token() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    throw std::runtime_error("no random bytes for the page bridge");
  std::string token;
  for (unsigned char b : bytes) {
    token += "0123456789abcdef"[b >> 4];
    token += "0123456789abcdef"[b & 15];
  }
  return token;
}

// One message's way back: WebKit's reply, and the JavaScript context WebKit
// made the message's value in. The reply value must be made in that context:
// WebKit serialises it as a value of its own shared context, and a value of
// any other context (another virtual machine) corrupts its heap.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void unref_pending(PendingReply* pending) {
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// Runs `release` on the main thread, at once when already there: what is
// released from a pool thread belongs to WebKit or JavaScriptCore.
void release_on_main(gpointer data, GDestroyNotify release) {
  if (g_main_context_is_owner(g_main_context_default())) {
    release(data);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, data, release);
}

void release_pending(PendingReply* pending) {
  release_on_main(pending, [](gpointer data) { unref_pending(static_cast<PendingReply*>(data)); });
}

void free_bytes(gpointer data) { delete static_cast<std::vector<unsigned char>*>(data); }
void free_string(gpointer data) { delete static_cast<std::string*>(data); }

// Ends a scheme request with `text` as its body; the text is handed over, not copied.
void finish_with_text(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
                      std::string text) {
  auto* holder = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(), free_string, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* request, bool ok, std::string text) {
  if (ok) finish_with_text(request, 200, "OK", "application/json", std::move(text));
  else finish_with_text(request, 500, "Failed", "text/plain; charset=utf-8", std::move(text));
}

void finish_refused(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// One member of a query "a=1&b=2", percent-decoding undone.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto end = query.find('&');
    auto pair = query.substr(0, end);
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
      auto value = std::string(pair.substr(key.size() + 1));
      char* plain = g_uri_unescape_string(value.c_str(), nullptr);
      if (!plain) return std::nullopt;
      std::string text(plain);
      g_free(plain);
      return text;
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The body of a service request on its way in: read in large pieces on
// GLib's worker threads, so a whole state is never copied on the main thread.
// A body past the ceiling is not read on.
struct BodyRead {
  enum class Outcome { read, unreadable, too_large };
  using Done = std::function<void(WebKitURISchemeRequest*, Outcome, std::string)>;
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::string body;
  Done done;
  static constexpr gsize kPiece = gsize{4} << 20;

  void next() {
    if (body.size() + kPiece > body.capacity())
      host::reserve_text(body, std::max(body.size() + kPiece, 2 * body.capacity()));
    const auto had = body.size();
    body.resize(had + kPiece);
    g_input_stream_read_all_async(stream, body.data() + had, kPiece, G_PRIORITY_DEFAULT, nullptr, &BodyRead::on_piece,
                                  this);
  }
  static void on_piece(GObject*, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<BodyRead*>(data);
    gsize got = 0;
    const bool ok = g_input_stream_read_all_finish(read->stream, result, &got, nullptr);
    const auto had = read->body.size() - kPiece;
    read->body.resize(had + got);
    const bool too_large = read->body.size() > host::kMaxRequestBodyBytes;
    if (ok && got == kPiece && !too_large) {
      read->next();
      return;
    }
    const auto outcome = too_large ? Outcome::too_large : ok ? Outcome::read : Outcome::unreadable;
    read->done(read->request, outcome, std::move(read->body));
    g_object_unref(read->stream);
    g_object_unref(read->request);
    delete read;
  }
};

// Calls `done` on the main thread with the request's whole body (empty when
// it has none). Only for the bridge's own requests, whose bodies are texts:
// WebKit's reader of a body that holds a Blob (a Blob, a File, a FormData
// with one) looks for a blob registry this process does not have, and
// crashes it.
void read_body(WebKitURISchemeRequest* request, BodyRead::Done done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) {
    done(request, BodyRead::Outcome::read, std::string());
    return;
  }
  auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), stream, {}, std::move(done)};
  read->next();
}

}  // namespace

bool is_application_address(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  return shows_application_page(uri);
}

GtkShell::GtkShell(const config::ApplicationContext& context, std::filesystem::path resource_dir,
                   std::optional<std::filesystem::path> web_data_dir, Dispatcher dispatcher)
    : context_(context),
      page_dialogs_(context.identity.product_name),
      resource_dir_(std::move(resource_dir)),
      dispatcher_(std::move(dispatcher)),
      bridge_token_(new_bridge_token()),
      requests_(RequestQueue::create(
          [this](host::Invocation invocation) { dispatch(invocation); },
          post_to_main_loop)),
      shutdown_lock_(context.identity.product_name, [this] { program_end_.shutdown_asked(); },
                     [](const std::string& line) { host::write_host_log_line(line); }) {
  // Local storage, IndexedDB and the cache persist in the data folder.
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (web_data_dir) {
    auto data = (*web_data_dir / "data").string(), cache = (*web_data_dir / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new(nullptr);
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  // Before the first web process starts: set later, the extension is not loaded.
  const auto extensions = resource_dir_ / kWebExtensionsFolder;
  if (!resource_dir_.empty() && std::filesystem::exists(extensions / kPageTransportFile)) {
    webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
  } else {
    std::cerr << "the page transport is not in " << extensions.string()
              << ": service requests go over the application's origin\n";
  }

  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkShell::on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_manager_ = webkit_user_content_manager_new();
  const auto bridge = bridge_script(bridge_token_);
  auto* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_manager_, "script-message-with-reply-received::sorvelBridge",
                   G_CALLBACK(&GtkShell::on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kBridgeHandlerName,
                                                                        nullptr);
  page_dialogs_.install(content_manager_);

#ifdef SORVEL_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
#endif
}

namespace {

// Whether a GPU is reachable for rendering. Without one WebKit composites
// through a software GL stack, which costs several times more per frame than
// painting the page straight to the window on the CPU.
bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void GtkShell::create_main_window() {
  if (window_) return;  // a test session may have asked for it first
  const auto& record = config::main_window(context_);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), record.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), record.width, record.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), record.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), record.decorations);
  set_icons();

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_,
#ifdef SORVEL_AUTOMATION
                                       "is-controlled-by-automation", TRUE,
#endif
                                       nullptr));
  auto* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, record.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&GtkShell::on_user_message), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&GtkShell::on_key_press), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(&GtkShell::on_scroll), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  page_dialogs_.attach(view_, GTK_WINDOW(window_), record.devtools);
  page_downloads_.attach(web_context_, view_, GTK_WINDOW(window_));

  start_uri_ = std::string(kOrigin) + "/" + record.start_page;
  page_ended_.attach(GTK_WINDOW(window_), view_, [this] {
    if (view_) webkit_web_view_load_uri(view_, start_uri_.c_str());
  });
  if (record.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (record.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);

  webkit_web_view_load_uri(view_, start_uri_.c_str());
}

void GtkShell::run() {
  program_end_.watch_signals();
  shutdown_lock_.take();
  gtk_main();
}

void GtkShell::set_icons() {
  GList* icons = nullptr;
  for (const auto& file : context_.icon_files) {
    if (!file.ends_with(".png")) continue;
    auto path = (resource_dir_ / file).string();
    if (auto* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) icons = g_list_append(icons, pixbuf);
  }
  if (icons) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);  // none found: the window has no icon of its own
  g_list_free_full(icons, g_object_unref);
}

// --- the application's origin ---------------------------------------------

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve(request);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view origin(kOrigin);
  if (uri.starts_with(origin) && uri.substr(origin.size()).starts_with(kRequestRoute)) {
    auto rest = uri.substr(origin.size() + kRequestRoute.size());
    if (rest.empty() || rest[0] == '?') {
      serve_desktop_request(request, rest.empty() ? rest : rest.substr(1));
      return;
    }
  }
  std::optional<embed::ResolvedFile> file;
  if (uri.starts_with(origin) && context_.embedded_files) {
    auto path = uri.substr(origin.size());
    // Only the host of the origin itself ("sorvel://localhostx/" is another host).
    if (path.empty()) file = embed::resolve_request(*context_.embedded_files, "/");
    else if (path[0] == '/') file = embed::resolve_request(*context_.embedded_files, path);
  }
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s", static_cast<int>(uri.size()),
                                uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes_holder = new std::vector<unsigned char>(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_holder->data(), bytes_holder->size(), free_bytes, bytes_holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, embed::content_type_header(file->media_type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only a script's POST of the application's own page while the main window
// shows it: no other view or kind of load (a link, a form, an image) reaches
// the service this way; the marking header is one only a script can set.
// A frame of another origin (a sandboxed one is "null") is told by its
// Origin. WebKit sends none on a same-origin request of a custom scheme; then
// the Referer, which no script can point at another origin than its own,
// must be an application page itself (not a blank page or a blob a script wrote).
bool GtkShell::from_own_page(WebKitURISchemeRequest* request) const {
  if (!view_ || webkit_uri_scheme_request_get_web_view(request) != view_) return false;
  const char* page = webkit_web_view_get_uri(view_);
  if (!page || !is_application_address(page)) return false;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  const char* marker = soup_message_headers_get_one(headers, kRequestHeader);
  if (!marker || (std::strcmp(marker, "1") != 0 && marker != bridge_token_)) return false;
  if (const char* origin = soup_message_headers_get_one(headers, "Origin")) return std::strcmp(origin, kOrigin) == 0;
  const char* referrer = soup_message_headers_get_one(headers, "Referer");
  return referrer && shows_application_page(referrer);
}

// The marker the bridge script itself sets: the run's secret. Only after from_own_page.
bool GtkShell::sent_by_bridge(WebKitURISchemeRequest* request) const {
  const char* marker = soup_message_headers_get_one(webkit_uri_scheme_request_get_http_headers(request), kRequestHeader);
  return marker && marker == bridge_token_;
}

// desktop_request with the same arguments and answers as through the bridge,
// its body and answer carried as bytes: 200 and the service's JSON text, or
// 500 and the failure text. A body is read only when the bridge sent it (its
// marker is the run's secret): the bridge sends texts alone, and no other
// script can make WebKit read a body it cannot (see read_body).
void GtkShell::serve_desktop_request(WebKitURISchemeRequest* request, std::string_view query) {
  const bool has_body = query_value(query, "body").has_value();
  if (!from_own_page(request) || (has_body && !sent_by_bridge(request))) {
    finish_refused(request, kNotAllowedText);
    return;
  }
  host::Invocation invocation;
  invocation.name = "desktop_request";
  invocation.window = kMainWindow;
  auto path = query_value(query, "path"), method = query_value(query, "method");
  if (path) invocation.args["path"] = std::move(*path);
  if (method) invocation.args["method"] = std::move(*method);
  invocation.args["body"] = nullptr;
  g_object_ref(request);
  std::shared_ptr<WebKitURISchemeRequest> held(
      request, [](WebKitURISchemeRequest* held) { release_on_main(held, g_object_unref); });
  invocation.respond = [held](host::Reply result) { finish_text(held.get(), result.ok, std::move(result.value)); };
  if (!has_body) {
    requests_->add(std::move(invocation));
    return;
  }
  // Its place in line is taken now: a later, smaller request may be read first.
  auto place = requests_->reserve();
  read_body(request, [queue = requests_, place, invocation = std::move(invocation)](
                         WebKitURISchemeRequest* request, BodyRead::Outcome outcome, std::string body) mutable {
    if (outcome != BodyRead::Outcome::read) {
      queue->fill(place, std::nullopt);
      finish_text(request, false,
                  outcome == BodyRead::Outcome::too_large ? std::string(host::kBodyTooLargeText)
                                                          : std::string("unable to read the request body"));
      return;
    }
    invocation.args["body"] = std::move(body);
    queue->fill(place, std::move(invocation));
  });
}

void GtkShell::dispatch(host::Invocation& invocation) {
  if (!dispatcher_(invocation)) invocation.respond(host::Reply::failure(host::command_not_found(invocation.name)));
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_application_address(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Page zoom by keyboard or wheel is off.
gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkShell::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

// --- the page transport --------------------------------------------------

// The extension asks for its socket once per web process, from the page it
// serves; only the main view showing an application page gets one.
gboolean GtkShell::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (std::strcmp(webkit_user_message_get_name(message), transport::kOpenMessage) != 0) return FALSE;
  const char* page = webkit_web_view_get_uri(view);
  int ends[2] = {-1, -1};
  if (view != self->view_ || !page || !shows_application_page(page) ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    if (!self->transport_refusal_said_) {
      std::cerr << "the page transport was refused: service requests go over the application's origin\n";
      self->transport_refusal_said_ = true;
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(transport::kOpenMessage, nullptr));
    return TRUE;
  }
  GUnixFDList* handed = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the page's end
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(transport::kOpenMessage, nullptr, handed));
  g_object_unref(handed);
  // One transport for the one page: a newer web process's replaces the last.
  if (auto last = self->transport_.lock()) last->close();
  self->transport_ = PageTransport::start(
      ends[0], [self](const std::shared_ptr<PageTransport>& transport, PageTransport::Request request) {
        self->serve_transport_request(transport, std::move(request));
      });
  return TRUE;
}

// desktop_request as through the bridge, while the main view still shows an application page.
void GtkShell::serve_transport_request(const std::shared_ptr<PageTransport>& transport,
                                       PageTransport::Request request) {
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!page || !shows_application_page(page)) {
    transport->answer(request.id, false, kNotAllowedText);
    return;
  }
  auto invocation = PageTransport::invocation(transport, std::move(request));
  invocation.window = kMainWindow;
  requests_->add(std::move(invocation));
}

// --- the bridge ----------------------------------------------------------

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  host::Invocation invocation;
  invocation.window = kMainWindow;
  bool well_formed = false, own = false;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    std::string_view view(text);
    own = view.starts_with(self->bridge_token_);
    auto message = own ? host::read_bridge_message(view.substr(self->bridge_token_.size())) : std::nullopt;
    g_free(text);
    if (message) {
      invocation.name = std::move(message->name);
      invocation.args = std::move(message->args);
      well_formed = true;
    }
  }
  JSCContext* context = jsc_value_get_context(value);
  if (!own || !well_formed) {
    deliver(reply, context,
            host::Reply::failure(own ? "invalid message to the desktop host" : kNotAllowedText));
    return TRUE;
  }
  std::shared_ptr<PendingReply> held(
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))}, release_pending);
  invocation.respond = [held](host::Reply result) { deliver(held->reply, held->context, result); };
  if (invocation.name == "desktop_request") self->requests_->add(std::move(invocation));
  else self->dispatch(invocation);
  return TRUE;
}

void GtkShell::deliver(WebKitScriptMessageReply* reply, JSCContext* context, const host::Reply& result) {
  // Written straight into the buffer WebKit reads: the text may be a whole state.
  const gsize size = result.value.size() + 1;
  auto* text = static_cast<char*>(g_malloc(size));
  text[0] = result.ok ? '1' : '0';
  std::memcpy(text + 1, result.value.data(), result.value.size());
  GBytes* bytes = g_bytes_new_take(text, size);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// --- host::Shell ---------------------------------------------------------

std::optional<std::string> GtkShell::run_on_main(std::function<void()> work) {
  if (closed_.load()) return std::string("the main window is closed");
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)), destroy_work);
  return std::nullopt;
}

void GtkShell::check_main_window(std::string_view window) const {
  if (window != kMainWindow || !window_) throw std::runtime_error("window not found: " + std::string(window));
}

bool GtkShell::is_fullscreen(std::string_view window) {
  check_main_window(window);
  return fullscreen_;
}

void GtkShell::set_fullscreen(std::string_view window, bool fullscreen) {
  check_main_window(window);
  if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  else gtk_window_unfullscreen(GTK_WINDOW(window_));
}

std::optional<std::string> GtkShell::print_page(std::string_view window, const std::string& printer_name,
                                                std::function<void(host::PrintCompletion)> completed) {
  if (window != kMainWindow || !view_) return "window not found: " + std::string(window);
  return start_print_operation(view_, printer_name, std::move(completed));
}

std::optional<std::string> GtkShell::open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "unable to open the link";
  if (error) g_error_free(error);
  return text;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkShell*>(self)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The window stays until the requests the page has begun are answered; it then goes.
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->program_end_.close_asked();
  return TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->closed_.store(true);
  self->window_ = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

#ifdef SORVEL_AUTOMATION
// Test builds only: a WebDriver session drives the main window's view.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "sorvel-dorovavi");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view), self);
}

// The session can arrive before the start-up's idle step has made the window.
WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->view_ && !self->closed_.load()) self->create_main_window();
  return self->view_;
}
#endif

}  // namespace sorvel::shell
