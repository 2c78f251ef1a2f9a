// The web process side of the page transport: service requests of the
// application's own page cross to the host as bytes over a socket pair
// instead of as WebKit messages, which cost seconds for a whole state.
//
// In the main frame of an application page the bridge script finds one
// function, (path, method, body, done), and takes it off the page at once.
// The page's text is read where it lives (JavaScriptCore's own characters,
// kept alive until the call is both answered and written) and crosses
// through the link (transport_link.hpp); the answer is handed to
// `done(status, value, parsed)` on the main thread: 1 and the answer
// (parsed, or its JSON text when it could not be), 0 and the failure text,
// or 2 when the host refused or closed the transport (the bridge then goes
// its older way). Every JavaScriptCore call stays on the main thread.
#include <JavaScriptCore/JavaScript.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/request_limits.hpp"
#include "host/stop_signals.hpp"
#include "shell/end_by_signal.hpp"
#include "shell/idle_work.hpp"
#include "shell/origin.hpp"
#include "shell/page_end_question.hpp"
#include "shell/transport_frame.hpp"
#include "shell/web_extension/transport_link.hpp"

// Exported by JavaScriptCore but not in its public headers; weak, so a
// library without it leaves the copying way.
extern "C" JS_EXPORT JSStringRef JSStringCreateWithCharactersNoCopy(const JSChar*, std::size_t) __attribute__((weak));
// Exported the same way: a full collection now, as WebKit's own
// memory-pressure handler runs it. Without it, one is only hinted at.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef) __attribute__((weak));

namespace {

using namespace sorvel::shell;
// A saved text of this many characters or more is followed by a collection.
constexpr std::size_t kCollectAfter = std::size_t{1} << 20;

// A large save leaves its text, two bytes a character, and its stringify's
// buffers to the collector; left to JavaScriptCore, the next save's
// stringify meets them in a collection of the whole state, several times
// slower than on a collected heap, and several saves' texts stay for long.
// A full collection once the call is freed, its answer already with the
// page, is cheap beside that.
void collect(JSContextRef context) {
  if (JSSynchronousGarbageCollectForDebugging) JSSynchronousGarbageCollectForDebugging(context);
  else JSGarbageCollect(context);
}

const char16_t* units(const JSChar* chars) { return reinterpret_cast<const char16_t*>(chars); }

// One call of the page, from its arguments to its answer. Freed on the main
// thread, by the link once answered and written, or at once when refused.
struct Call final : TransportLink::Call {
  JSGlobalContextRef context = nullptr;
  JSObjectRef done = nullptr;
  JSStringRef body = nullptr;  // the page's text, read in place by the writer
  bool collect_after = false;  // a large save the host answered

  ~Call() override {
    if (body) JSStringRelease(body);
    if (collect_after) collect(context);
    if (done) JSValueUnprotect(context, done);
    if (context) JSGlobalContextRelease(context);
  }
  void answer(int status, JSValueRef value, bool parsed) {
    JSValueRef args[3] = {JSValueMakeNumber(context, status), value, JSValueMakeBoolean(context, parsed)};
    JSObjectCallAsFunction(context, done, nullptr, 3, args, nullptr);
  }
  void answer(int status, std::string_view text) {
    JSStringRef value = JSStringCreateWithUTF8CString(std::string(text).c_str());
    answer(status, JSValueMakeString(context, value), false);
    JSStringRelease(value);
  }
};

// The parser reads a string over the link's buffer itself: copying a whole
// state into a string, and again into the parser's own copy, cost more than
// the parse. The string is released before the buffer is reused, and the
// values made hold copies of their characters, never the buffer's.
JSValueRef parse_in_place(JSContextRef context, const JSChar* chars, std::size_t length) {
  const bool in_place = JSStringCreateWithCharactersNoCopy && length > 0;
  JSStringRef text = in_place ? JSStringCreateWithCharactersNoCopy(chars, length)
                              : JSStringCreateWithCharacters(chars, length);
  JSValueRef value = JSValueMakeFromJSONString(context, text);
  JSStringRelease(text);
  return value;
}

// The host's answer handed to the page: parsed here when it is JSON (the
// bridge parses what this could not), else as a text the page keeps.
void answer_from_link(TransportLink::Call& link_call, bool ok, std::u16string_view wide,
                      const std::function<void()>& release) {
  auto& call = static_cast<Call&>(link_call);
  call.collect_after = call.length >= kCollectAfter;
  const auto* chars = reinterpret_cast<const JSChar*>(wide.data());
  JSValueRef value = ok ? parse_in_place(call.context, chars, wide.size()) : nullptr;
  if (value) {
    release();
    call.answer(1, value, true);
    return;
  }
  JSStringRef text = JSStringCreateWithCharacters(chars, wide.size());
  release();
  call.answer(ok ? 1 : 0, JSValueMakeString(call.context, text), false);
  JSStringRelease(text);
}

// The transport of one page: asked of the view once, then kept while the web
// process lives. Once the host refused or closed it, calls take the bridge's
// older way (status 2).
struct PageConnection {
  enum class State { Opening, Open, Refused };

  PageConnection(WebKitWebExtension* extension, std::uint64_t page_id)
      : extension(extension),
        page_id(page_id),
        link({post_to_main_loop,
              answer_from_link,
              [](TransportLink::Call& call, std::string_view text) { static_cast<Call&>(call).answer(0, text); }}) {}

  WebKitWebExtension* extension;
  std::uint64_t page_id;
  State state = State::Opening;
  std::uint64_t next_id = 1;
  std::deque<std::unique_ptr<Call>> waiting;  // before the view has answered
  TransportLink link;

  void start(std::unique_ptr<Call> call) {
    if (state == State::Opening) waiting.push_back(std::move(call));
    else if (state == State::Open && !link.closed()) link.send(std::move(call));
    else call->answer(2, "");
  }

  void opened(int socket) {
    state = socket >= 0 ? State::Open : State::Refused;
    if (state == State::Open) link.start(socket);
    auto calls = std::move(waiting);
    for (auto& call : calls) start(std::move(call));
  }

  void ask_view(WebKitWebPage* page) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(transport::kOpenMessage, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<PageConnection*>(data);
          WebKitUserMessage* reply =
              webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
          int socket = -1;
          if (reply) {
            GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
            if (fds && g_unix_fd_list_get_length(fds) == 1) socket = g_unix_fd_list_get(fds, 0, nullptr);
            g_object_unref(reply);
          }
          self->opened(socket);
        },
        this);
  }
};

WebKitWebExtension* the_extension = nullptr;
std::map<std::uint64_t, PageConnection*> connections;  // by page id; a page's lives as long as the process
JSClassRef function_class = nullptr;

bool is_string(JSContextRef context, JSValueRef value) { return value && JSValueIsString(context, value); }

// As the body is written: a lone surrogate stays three bytes the host refuses, never a cut.
std::string utf8_of(JSContextRef context, JSValueRef value) {
  JSStringRef text = JSValueToStringCopy(context, value, nullptr);
  auto out = Utf8Writer::whole({units(JSStringGetCharactersPtr(text)), JSStringGetLength(text)});
  JSStringRelease(text);
  return out;
}

// (path, method, body or null, done): a call of the bridge script.
JSValueRef call_transport(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t argc,
                          const JSValueRef argv[], JSValueRef* exception) {
  auto* connection = static_cast<PageConnection*>(JSObjectGetPrivate(function));
  if (argc < 4 || !is_string(context, argv[0]) || !is_string(context, argv[1]) ||
      !(JSValueIsNull(context, argv[2]) || is_string(context, argv[2])) || !JSValueIsObject(context, argv[3]) ||
      !JSObjectIsFunction(context, JSValueToObject(context, argv[3], nullptr))) {
    JSStringRef text = JSStringCreateWithUTF8CString("invalid arguments");
    *exception = JSValueMakeString(context, text);
    JSStringRelease(text);
    return JSValueMakeUndefined(context);
  }
  auto call = std::make_unique<Call>();
  call->id = connection->next_id++;
  call->context = JSGlobalContextRetain(JSContextGetGlobalContext(context));
  call->done = JSValueToObject(context, argv[3], nullptr);
  JSValueProtect(call->context, call->done);
  call->path = utf8_of(context, argv[0]);
  call->method = utf8_of(context, argv[1]);
  if (!JSValueIsNull(context, argv[2])) {
    call->body = JSValueToStringCopy(context, argv[2], nullptr);
    call->chars = units(JSStringGetCharactersPtr(call->body));
    call->length = JSStringGetLength(call->body);
    call->has_body = true;
  }
  // The page may have navigated elsewhere since the function was given.
  WebKitWebPage* page = webkit_web_extension_get_page(connection->extension, connection->page_id);
  const char* uri = page ? webkit_web_page_get_uri(page) : nullptr;
  if (!uri || !shows_application_page(uri)) {
    call->answer(2, "");
    return JSValueMakeUndefined(context);
  }
  connection->start(std::move(call));
  return JSValueMakeUndefined(context);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame)) return;
  if (!uri || !shows_application_page(uri)) return;
  const auto id = webkit_web_page_get_id(page);
  auto& connection = connections[id];
  if (!connection) {
    connection = new PageConnection(the_extension, id);
    connection->ask_view(page);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, webkit_script_world_get_default());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!function_class) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "PageTransport";
    definition.callAsFunction = call_transport;
    function_class = JSClassCreate(&definition);
  }
  JSObjectRef function = JSObjectMake(context, function_class, connection);
  JSStringRef name = JSStringCreateWithUTF8CString(transport::kPageGlobal);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function, kJSPropertyAttributeDontEnum,
                      nullptr);
  JSStringRelease(name);
}

// A stop of the whole session (a shutdown, a logout, Ctrl+C, a unit's stop)
// signals this process with the program. Its default action would end the
// page in the middle of a save it is building or handing over; instead the
// signal is handled on the main loop, after the page's current task, and the
// process ends once no page has a database request on its way (each page is
// told the program is ending, so it starts none), or after the program's own
// bound. A second SIGTERM or SIGINT ends it at once; SIGHUP, which a
// session's stop sends with SIGTERM, never does.
namespace session_end {

constexpr guint kTickMilliseconds = 50;

sorvel::host::StopSignals signals;
gint64 deadline = 0;

int requests_on_the_way() {
  int total = 0;
  for (const auto& [id, connection] : connections) {
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, id);
    WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : nullptr;
    const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
    if (!uri || !shows_application_page(uri)) continue;
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* value = jsc_context_evaluate(context, kAskPageToEnd, -1);
    if (value && jsc_value_is_number(value)) total += std::max(0, jsc_value_to_int32(value));
    if (value) g_object_unref(value);
    g_object_unref(context);
  }
  return total;
}

gboolean on_tick(gpointer) {
  if (requests_on_the_way() == 0 || g_get_monotonic_time() >= deadline) end_by_signal(signals.ending());
  return G_SOURCE_CONTINUE;
}

template <int Signal>
gboolean on_signal(gpointer) {
  const auto verdict = signals.on(Signal);
  if (verdict == sorvel::host::StopSignals::Verdict::end_now) end_by_signal(Signal);
  if (verdict == sorvel::host::StopSignals::Verdict::joined) return G_SOURCE_CONTINUE;
  deadline = g_get_monotonic_time() +
             std::chrono::duration_cast<std::chrono::microseconds>(sorvel::host::kEndWaitLimit).count();
  on_tick(nullptr);
  g_timeout_add(kTickMilliseconds, on_tick, nullptr);
  return G_SOURCE_CONTINUE;
}

void watch() {
  g_unix_signal_add(SIGTERM, on_signal<SIGTERM>, nullptr);
  g_unix_signal_add(SIGINT, on_signal<SIGINT>, nullptr);
  g_unix_signal_add(SIGHUP, on_signal<SIGHUP>, nullptr);
}

}  // namespace session_end

// GIO's power profile monitor holds the system bus's shared connection in
// this process, and that connection ends the process with SIGTERM when the
// bus goes away (a restart of D-Bus): the page would go with it. Held for the
// process's life, so that nobody gets a fresh one that would.
void outlive_the_system_bus() {
  g_bus_get(
      G_BUS_TYPE_SYSTEM, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        static GDBusConnection* const bus = g_bus_get_finish(result, nullptr);
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
      },
      nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  session_end::watch();
  outlive_the_system_bus();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
