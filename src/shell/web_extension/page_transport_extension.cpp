// The web process side of the page transport: service requests of the
// application's own page cross to the host as bytes over a socket pair
// instead of as WebKit messages, which cost seconds for a whole state.
//
// In the main frame of an application page the bridge script finds one
// function, (path, method, body, done), and takes it off the page at once.
// The page's text is read where it lives (JavaScriptCore's own characters,
// kept alive until the answer comes) and converted to UTF-8 on a thread of
// the connection; the answer is read and converted to UTF-16 on another
// while it arrives, and handed to `done(status, value, parsed)` on the main
// thread: 1 and the answer (parsed, or its JSON text when it could not be),
// 0 and the failure text, or 2 when the host refused the transport (the
// bridge then goes its older way). Every JavaScriptCore call stays on the
// main thread.
#include <JavaScriptCore/JavaScript.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "embed/utf8.hpp"
#include "host/large_buffer.hpp"
#include "shell/origin.hpp"
#include "shell/transport_frame.hpp"

// Exported by JavaScriptCore but not in its public headers; weak, so a
// library without it leaves the copying way.
extern "C" JS_EXPORT JSStringRef JSStringCreateWithCharactersNoCopy(const JSChar*, std::size_t) __attribute__((weak));
// Exported the same way: a full collection now, as WebKit's own
// memory-pressure handler runs it. Without it, one is only hinted at.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef) __attribute__((weak));

namespace {

using namespace sorvel::shell;
using transport::AnswerHeader;
using transport::RequestHeader;

constexpr const char* kClosed = "the desktop host closed the page transport";
constexpr std::size_t kChunk = std::size_t{1} << 20;
// A saved text of this many characters or more is followed by a collection.
constexpr std::size_t kCollectAfter = std::size_t{1} << 20;

// One call of the page, from its arguments to its answer. Main thread only,
// but for `chars` and the address, which the writer reads while the call waits.
struct Call {
  std::uint64_t id = 0;
  JSGlobalContextRef context = nullptr;
  JSObjectRef done = nullptr;
  JSStringRef body = nullptr;  // the page's text, kept until the answer
  const JSChar* chars = nullptr;
  std::size_t length = 0;
  std::string path, method;

  ~Call() {
    if (body) JSStringRelease(body);
    if (done) JSValueUnprotect(context, done);
    if (context) JSGlobalContextRelease(context);
  }
  void answer(int status, JSValueRef value, bool parsed) {
    JSValueRef args[3] = {JSValueMakeNumber(context, status), value, JSValueMakeBoolean(context, parsed)};
    JSObjectCallAsFunction(context, done, nullptr, 3, args, nullptr);
  }
  void answer(int status, const char* text) {
    JSStringRef value = JSStringCreateWithUTF8CString(text);
    answer(status, JSValueMakeString(context, value), false);
    JSStringRelease(value);
  }
};

// UTF-16 to UTF-8; a lone surrogate is written as its own three bytes, which
// the host refuses as not UTF-8 (the bridge sends such texts its older way).
struct Utf8Writer {
  static std::size_t size_of(const JSChar* chars, std::size_t length) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned c = chars[i];
      if (c < 0x80) size += 1;
      else if (c < 0x800) size += 2;
      else if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] < 0xE000) {
        size += 4;
        ++i;
      } else size += 3;
    }
    return size;
  }
  // Converts from `i` until `out` has less than four bytes of room; returns where it stopped.
  static std::size_t convert(const JSChar* chars, std::size_t length, std::size_t i, std::string& out,
                             std::size_t room) {
    out.resize(room);
    char* at = out.data();
    char* end = at + room - 4;
    for (; i < length && at <= end; ++i) {
      unsigned c = chars[i];
      if (c < 0x80) {
        *at++ = static_cast<char>(c);
      } else if (c < 0x800) {
        *at++ = static_cast<char>(0xC0 | (c >> 6));
        *at++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] < 0xE000) {
        const unsigned point = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
        ++i;
        *at++ = static_cast<char>(0xF0 | (point >> 18));
        *at++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (point & 0x3F));
      } else {
        *at++ = static_cast<char>(0xE0 | (c >> 12));
        *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return i;
  }
};

// An answer on its way to the main thread, in UTF-16 in the connection's kept buffer.
struct Answer {
  struct Connection* connection;
  std::uint64_t id = 0;
  bool ok = false;
  bool closed = false;
  std::size_t length = 0;
};

// UTF-8 to UTF-16 into `out`, returning the units written; a malformed byte
// becomes U+FFFD (the host sends only checked text).
std::size_t widen(const unsigned char* p, std::size_t size, char16_t* out) {
  char16_t* at = out;
  const unsigned char* end = p + size;
  while (p < end) {
    // Runs of ASCII, eight bytes at a time: most of a state's text.
    while (end - p >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p, 8);
      if (eight & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) at[k] = p[k];
      at += 8;
      p += 8;
    }
    if (p >= end) break;
    unsigned c = *p;
    if (c < 0x80) {
      *at++ = static_cast<char16_t>(c);
      ++p;
      continue;
    }
    int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : -1) : c >= 0xC2 ? 1 : -1;
    unsigned point = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
    bool good = extra > 0 && end - p > extra;
    for (int k = 1; good && k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) good = false;
      else point = (point << 6) | (p[k] & 0x3F);
    }
    if (good && ((extra == 2 && (point < 0x800 || (point >= 0xD800 && point < 0xE000))) ||
                 (extra == 3 && (point < 0x10000 || point > 0x10FFFF))))
      good = false;
    if (!good) {
      *at++ = 0xFFFD;
      ++p;
      continue;
    }
    p += extra + 1;
    if (point >= 0x10000) {
      point -= 0x10000;
      *at++ = static_cast<char16_t>(0xD800 + (point >> 10));
      *at++ = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      *at++ = static_cast<char16_t>(point);
    }
  }
  return static_cast<std::size_t>(at - out);
}

// The transport of one page: asked of the view once, then kept while the web process lives.
struct Connection {
  enum class State { Opening, Open, Refused, Closed };

  WebKitWebExtension* extension;
  std::uint64_t page_id;
  State state = State::Opening;
  int fd = -1;
  std::uint64_t next_id = 1;
  std::deque<std::unique_ptr<Call>> waiting;           // before the view has answered
  std::map<std::uint64_t, std::unique_ptr<Call>> sent;  // main thread

  // The writer's queue: calls whose text it reads while they wait in `sent`.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable read_wake;
  std::deque<Call*> to_write;
  std::string buffer;  // kept: a fresh one costs a page fault every 4 KiB

  void start(Call* call) {
    if (state == State::Open) {
      auto id = call->id;
      sent[id].reset(call);
      {
        std::lock_guard lock(mutex);
        to_write.push_back(call);
      }
      wake.notify_one();
    } else if (state == State::Opening) {
      waiting.emplace_back(call);
    } else {
      std::unique_ptr<Call> gone(call);
      if (state == State::Refused) gone->answer(2, "");
      else gone->answer(0, kClosed);
    }
  }

  void opened(int socket) {
    fd = socket;
    state = socket >= 0 ? State::Open : State::Refused;
    if (state == State::Open) {
      std::thread([this] { write_loop(); }).detach();
      std::thread([this] { read_loop(); }).detach();
    }
    auto calls = std::move(waiting);
    for (auto& call : calls) start(call.release());
  }

  void write_loop() {
    for (;;) {
      Call* call;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !to_write.empty(); });
        call = to_write.front();
        to_write.pop_front();
      }
      RequestHeader header{call->id, call->path.size(), call->method.size(),
                           call->body ? Utf8Writer::size_of(call->chars, call->length) : transport::kNoBody};
      bool ok = transport::send_all(fd, &header, sizeof header) &&
                transport::send_all(fd, call->path.data(), call->path.size()) &&
                transport::send_all(fd, call->method.data(), call->method.size());
      for (std::size_t i = 0; ok && call->body && i < call->length;) {
        i = Utf8Writer::convert(call->chars, call->length, i, buffer, kChunk);
        ok = transport::send_all(fd, buffer.data(), buffer.size());
      }
      // A failed write shows as the end of the answers: the reader reports it.
      if (!ok) ::shutdown(fd, SHUT_RDWR);
    }
  }

  // Answers are read one at a time into `wide`, kept for the next (a fresh
  // buffer costs a page fault every 4 KiB); the reader waits until the main
  // thread has made the answer's string before it reads the next one.
  std::unique_ptr<char16_t[]> wide;
  std::size_t wide_capacity = 0;
  std::string piece;
  bool consumed = true;

  void read_loop() {
    for (;;) {
      auto* answer = new Answer{this};
      AnswerHeader header;
      bool ok = transport::receive_all(fd, &header, sizeof header);
      if (ok) {
        std::unique_lock lock(mutex);
        read_wake.wait(lock, [this] { return consumed; });
        consumed = false;
      }
      if (ok && wide_capacity < header.size) {
        // A UTF-8 byte is at most one UTF-16 unit. Not filled: first touched by the conversion.
        wide.reset();
        wide.reset(new char16_t[header.size]);
        wide_capacity = header.size;
        sorvel::host::advise_huge_pages(wide.get(), wide_capacity * sizeof(char16_t));
      }
      std::size_t left = ok ? header.size : 0, carried = 0;
      piece.resize(kChunk + 4);
      while (ok && left > 0) {
        const std::size_t take = std::min<std::size_t>(left, kChunk);
        ok = transport::receive_all(fd, piece.data() + carried, take);
        left -= take;
        auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
        // A sequence cut at the end waits for the next piece.
        const std::size_t have = carried + take,
                          whole = left > 0 ? have - sorvel::utf8::incomplete_tail({piece.data(), have}) : have;
        answer->length += widen(bytes, whole, wide.get() + answer->length);
        carried = have - whole;
        std::memmove(piece.data(), piece.data() + whole, carried);
      }
      if (!ok) {
        answer->closed = true;
        post(answer);
        return;
      }
      answer->id = header.id;
      answer->ok = header.ok != 0;
      post(answer);
    }
  }

  static void post(Answer* answer) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
          std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
          answer->connection->deliver(*answer);
          return G_SOURCE_REMOVE;
        },
        answer, nullptr);
  }

  void deliver(Answer& answer) {
    if (answer.closed) {
      state = State::Closed;
      // The writer may still be reading a text: the calls are answered but never freed.
      for (auto& [id, call] : sent) call.release()->answer(0, kClosed);
      sent.clear();
      return;
    }
    auto found = sent.find(answer.id);
    if (found == sent.end()) {
      done_with_wide();
      return;
    }
    std::unique_ptr<Call> call = std::move(found->second);
    sent.erase(found);
    answer_from_wide(*call, answer);
    if (call->length >= kCollectAfter) collect(call->context);
  }

  void answer_from_wide(Call& call, const Answer& answer) {
    const auto* chars = reinterpret_cast<const JSChar*>(wide.get());
    // An answer is parsed here, straight from the kept buffer, instead of as a
    // string in the page; the bridge parses what this could not.
    JSValueRef value = answer.ok ? parse_in_place(call.context, chars, answer.length) : nullptr;
    if (value) {
      done_with_wide();
      call.answer(1, value, true);
      return;
    }
    // A text the page keeps is a copy: the buffer takes the next answer.
    JSStringRef text = JSStringCreateWithCharacters(chars, answer.length);
    done_with_wide();
    call.answer(answer.ok ? 1 : 0, JSValueMakeString(call.context, text), false);
    JSStringRelease(text);
  }

  // A large save leaves its text, two bytes a character, and its stringify's
  // buffers to the collector. Left to JavaScriptCore, the next save's
  // stringify met them in a collection of the whole state: 700 ms, against
  // 120 ms on a collected heap, at 36,000 orders; and ten saves were seen to
  // keep 1 GB for over half a minute. A full collection here, with the answer
  // already handed to the page, costs about 25 ms.
  static void collect(JSContextRef context) {
    if (JSSynchronousGarbageCollectForDebugging) JSSynchronousGarbageCollectForDebugging(context);
    else JSGarbageCollect(context);
  }

  // The parser reads a string over the buffer itself: copying 80 MB into a
  // string, and again into the parser's own copy, cost more than the parse.
  // The string is released before the buffer is reused, and the values made
  // hold copies of their characters, never the buffer's.
  static JSValueRef parse_in_place(JSContextRef context, const JSChar* chars, std::size_t length) {
    const bool in_place = JSStringCreateWithCharactersNoCopy && length > 0;
    JSStringRef text = in_place ? JSStringCreateWithCharactersNoCopy(chars, length)
                                : JSStringCreateWithCharacters(chars, length);
    JSValueRef value = JSValueMakeFromJSONString(context, text);
    JSStringRelease(text);
    return value;
  }

  void done_with_wide() {
    {
      std::lock_guard lock(mutex);
      consumed = true;
    }
    read_wake.notify_one();
  }

  void ask_view(WebKitWebPage* page) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(transport::kOpenMessage, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Connection*>(data);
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
std::map<std::uint64_t, Connection*> connections;  // by page id; a page's lives as long as the process
JSClassRef function_class = nullptr;

bool is_string(JSContextRef context, JSValueRef value) { return value && JSValueIsString(context, value); }

std::string utf8_of(JSContextRef context, JSValueRef value) {
  JSStringRef text = JSValueToStringCopy(context, value, nullptr);
  std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
  const std::size_t written = JSStringGetUTF8CString(text, out.data(), out.size());
  out.resize(written > 0 ? written - 1 : 0);
  JSStringRelease(text);
  return out;
}

// (path, method, body or null, done): a call of the bridge script.
JSValueRef call_transport(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t argc,
                          const JSValueRef argv[], JSValueRef* exception) {
  auto* connection = static_cast<Connection*>(JSObjectGetPrivate(function));
  if (argc < 4 || !is_string(context, argv[0]) || !is_string(context, argv[1]) ||
      !(JSValueIsNull(context, argv[2]) || is_string(context, argv[2])) || !JSValueIsObject(context, argv[3]) ||
      !JSObjectIsFunction(context, JSValueToObject(context, argv[3], nullptr))) {
    JSStringRef text = JSStringCreateWithUTF8CString("invalid arguments");
    *exception = JSValueMakeString(context, text);
    JSStringRelease(text);
    return JSValueMakeUndefined(context);
  }
  auto* call = new Call;
  call->id = connection->next_id++;
  call->context = JSGlobalContextRetain(JSContextGetGlobalContext(context));
  call->done = JSValueToObject(context, argv[3], nullptr);
  JSValueProtect(call->context, call->done);
  call->path = utf8_of(context, argv[0]);
  call->method = utf8_of(context, argv[1]);
  if (!JSValueIsNull(context, argv[2])) {
    call->body = JSValueToStringCopy(context, argv[2], nullptr);
    call->chars = JSStringGetCharactersPtr(call->body);
    call->length = JSStringGetLength(call->body);
  }
  // The page may have navigated elsewhere since the function was given.
  WebKitWebPage* page = webkit_web_extension_get_page(connection->extension, connection->page_id);
  const char* uri = page ? webkit_web_page_get_uri(page) : nullptr;
  if (!uri || !shows_application_page(uri)) {
    std::unique_ptr<Call> refused(call);
    refused->answer(2, "");
    return JSValueMakeUndefined(context);
  }
  connection->start(call);
  return JSValueMakeUndefined(context);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame)) return;
  if (!uri || !shows_application_page(uri)) return;
  const auto id = webkit_web_page_get_id(page);
  auto& connection = connections[id];
  if (!connection) {
    connection = new Connection{the_extension, id};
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

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
