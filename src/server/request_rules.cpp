/*
 * Decides which requests are refused before they reach the database service, and turns the
 * service's answer line into an HTTP reply. refusal_for checks the Host header, the method for the
 * path, and, for writes to the database path, the Origin. reply_from_service_line first tries the
 * service's exact form {"status":NNN,"body":...} and cuts the body's text out in place; any other
 * line is parsed as ordered JSON and checked by reply_for_answer. On either path, a status outside
 * 200–599 or one of 204, 205 and 304 becomes a 502.
 */
#include "server/request_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "host/request_limits.hpp"

namespace sorvel::server {

namespace {

using nlohmann::json;

// The texts that the functions below put into {"error": ...} bodies.
constexpr const char* kForeignHostText = "الطلب مرفوض: عنوان الخادم ليس عنواناً محلياً.";
constexpr const char* kForeignOriginText = "الطلب مرفوض: مصدر الطلب غير مسموح به.";
constexpr const char* kBadMethodText = "طريقة الطلب غير مدعومة لهذا المسار.";
constexpr const char* kBadAnswerText = "استجابة قاعدة البيانات المحلية غير صالحة.";
constexpr const char* kBadRequestText = "الطلب غير صالح.";
constexpr const char* kNotFoundText = "المسار المطلوب غير موجود.";
constexpr const char* kTargetTooLongText = "عنوان الطلب أطول من المسموح به.";
constexpr const char* kNotDoneText = "تعذر تنفيذ الطلب.";

// Different lengths never match, so "localhost." is not "localhost"; only single bytes are folded.
bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <class Json>
std::string dump(const Json& value) {
  // The service's strings were valid UTF-8 when parsed; replace rather than throw all the same.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only a 405 is given an Allow text; every other refusal leaves it empty.
HttpReply refuse(int status, const char* text, std::string allow = {}) {
  return HttpReply{status, error_json(text), std::move(allow)};
}

// For example, 200 and 503 pass, while 199, 204 and 600 do not.
bool passes_on(long long code) {
  // A reply with these codes carries no body, so the page could not read the answer.
  const bool bodyless = code == 204 || code == 205 || code == 304;
  return code >= 200 && code <= 599 && !bodyless;
}

HttpReply bad_answer() { return HttpReply{502, error_json(kBadAnswerText), {}}; }

template <class Json>
HttpReply reply_for_answer(const Json& answer) {
  // The status must be a JSON integer: 200.0 or "200" falls through to the 502.
  if (answer.is_object() && answer.contains("body")) {
    auto status = answer.find("status");
    if (status != answer.end() && (status->is_number_integer() || status->is_number_unsigned())) {
      const auto code = status->template get<long long>();
      if (passes_on(code)) return HttpReply{static_cast<int>(code), dump(answer.at("body")), {}};
    }
  }
  return bad_answer();
}

// Whether `text`, cut from a line already known to be one JSON text, is a
// single value with nothing after it but blanks. Only strings and brackets
// are followed: the text has been checked once, in full, by the relay.
bool is_single_value(std::string_view text) {
  // Scans once, tracking only bracket depth and whether an outer value has closed.
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t depth = 0;
  bool done = false;  // a whole value has ended at the outer level
  while (p < end) {
    const char c = *p++;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // Any non-blank after a complete value fails, as in "1 2" or "{} ,\"x\":1".
    if (done) return false;
    if (c == '"') {
      for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!quote) return false;
        const char* escapes = quote;
        while (escapes > p && escapes[-1] == '\\') --escapes;
        p = quote + 1;
        if ((quote - escapes) % 2 == 0) break;  // not itself escaped
      }
      // A string closes a value only at the outer level; inside brackets it is just a member.
      done = depth == 0;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return false;
      done = --depth == 0;
    } else if (depth == 0) {
      // A number, true, false or null.
      while (p < end && !std::strchr(",:{}[]\" \t\n\r", *p)) ++p;
      done = true;
    }
  }
  // Empty or all-blank text gives false.
  return done;
}

// The body's text of a line of exactly the service's form with a status of
// three digits, when that text is one JSON value; nothing otherwise.
std::optional<std::pair<int, std::string_view>> service_form(std::string_view line) {
  // Example: {"status":200,"body":{"a":1}} followed by a line feed is reduced to
  // 200,"body":{"a":1}, which gives the code 200 and the body {"a":1}.
  constexpr std::string_view head = "{\"status\":", middle = ",\"body\":";
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(head) || !line.ends_with('}')) return std::nullopt;
  line = line.substr(head.size(), line.size() - head.size() - 1);
  // A leading 0 is refused. A fourth digit leaves a digit where ,"body": must begin, so the middle
  // check refuses it.
  if (line.size() < 3 || line[0] < '1' || line[0] > '9' || !std::isdigit(static_cast<unsigned char>(line[1])) ||
      !std::isdigit(static_cast<unsigned char>(line[2])))
    return std::nullopt;
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  std::string_view body = line.substr(3);
  if (!body.starts_with(middle)) return std::nullopt;
  body.remove_prefix(middle.size());
  if (!is_single_value(body)) return std::nullopt;  // also when a second member follows the body
  return std::pair{code, body};
}

}  // namespace

std::string error_json(const std::string& text) { return dump(json{{"error", text}}); }

// A bracketed IPv6 name keeps its brackets, so "[::1]:8765" gives the name "[::1]" and the port
// "8765". An unbracketed "::1" splits at its first colon into an empty name and is refused.
bool is_loopback_host(std::string_view host, int port) {
  std::string_view name = host;
  std::optional<std::string_view> given_port;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      given_port = rest.substr(1);
    }
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    given_port = host.substr(colon + 1);
  }
  // The port must equal the decimal text exactly: "08765" and an empty port after the colon both
  // fail.
  if (given_port && *given_port != std::to_string(port)) return false;
  return name == "127.0.0.1" || name == "[::1]" || equals_ci(name, "localhost");
}

// Only exact http origins on our port match: no https, no trailing slash, and no [::1].
bool is_own_origin(std::string_view origin, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

std::optional<HttpReply> refusal_for(const RequestFacts& request, int port) {
  // A missing Host is refused before the method is looked at.
  if (!request.host || !is_loopback_host(*request.host, port)) return refuse(403, kForeignHostText);

  const std::string_view method = request.method;
  if (request.path == kDatabasePath) {
    if (method != "GET" && method != "POST" && method != "PUT") return refuse(405, kBadMethodText, "GET, POST, PUT");
    const bool writes = method != "GET";
    // GET needs no Origin; POST and PUT need our own.
    if (writes && (!request.origin || !is_own_origin(*request.origin, port))) return refuse(403, kForeignOriginText);
    return std::nullopt;
  }
  if (method != "GET" && method != "HEAD") return refuse(405, kBadMethodText, "GET, HEAD");
  return std::nullopt;
}

HttpReply reply_from_service(const json& answer) { return reply_for_answer(answer); }

HttpReply reply_from_service(const nlohmann::ordered_json& answer) { return reply_for_answer(answer); }

HttpReply reply_from_service_line(std::string line) {
  if (auto form = service_form(line)) {
    if (!passes_on(form->first)) return bad_answer();
    // The offsets are taken before any erase, because form->second points into line.
    const auto start = static_cast<std::size_t>(form->second.data() - line.data());
    const auto size = form->second.size();
    // The tail is erased first, so that start still marks the body's first byte when the head
    // goes.
    line.erase(start + size);
    line.erase(0, start);
    return HttpReply{form->first, std::move(line), {}};
  }
  // A failed parse gives a discarded value, which is no object and so becomes the 502.
  return reply_for_answer(nlohmann::ordered_json::parse(line, nullptr, false));
}

HttpReply relay_failure_reply(const std::string& error) { return HttpReply{502, error_json(error), {}}; }

HttpReply service_unavailable_reply(const std::string& failure) { return HttpReply{503, error_json(failure), {}}; }

std::string error_body(int status) {
  switch (status) {
    case 400: return error_json(kBadRequestText);
    case 404: return error_json(kNotFoundText);
    case 413: return error_json(std::string(host::kBodyTooLargeText));
    case 414: return error_json(kTargetTooLongText);
    // Any other status gets the generic text.
    default: return error_json(kNotDoneText);
  }
}

}  // namespace sorvel::server
