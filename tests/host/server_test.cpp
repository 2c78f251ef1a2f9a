/*
 * Tests the local HTTP server layer by layer. It covers the functions that decide refusals from
 * request facts, turn a database service answer into an HTTP reply, and parse a raw request head.
 * It also runs make_routes on a real HttpServer bound to a free port, reached both with an HTTP
 * client and with raw sockets. The Routes fixture stands in for the database service with a
 * handler that records each request line written to it, so tests can see what reached the service
 * and that refused requests reached nothing. The last test checks that a port already bound cannot
 * be bound again.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/request_limits.hpp"
#include "server/request_rules.hpp"
#include "server/web_routes.hpp"

using namespace sorvel::server;
using nlohmann::json;

namespace {

// The port the server is taken to listen on; refusal_for compares the Host and Origin ports with
// it.
constexpr int kPort = 8765;
// Stands for no refusal, so one int column covers both passing and refused cases.
constexpr int kPass = 0;  // the request goes on to its handler

struct CheckCase {
  const char* name;
  const char* method;
  const char* path;
  const char* host;    // nullptr: no header
  const char* origin;  // nullptr: no header
  int expected;
};

const CheckCase kCheckCases[] = {
    {"page from 127.0.0.1 with port", "GET", "/", "127.0.0.1:8765", nullptr, kPass},
    {"page from localhost without port", "GET", "/index.html", "localhost", nullptr, kPass},
    {"localhost in capitals", "GET", "/", "LocalHost:8765", nullptr, kPass},
    {"ipv6 loopback with port", "HEAD", "/legacy-app.js", "[::1]:8765", nullptr, kPass},
    {"ipv6 loopback without port", "GET", "/", "[::1]", nullptr, kPass},
    {"load needs no origin", "GET", "/api/database", "127.0.0.1:8765", nullptr, kPass},
    {"save from our origin", "PUT", "/api/database", "127.0.0.1:8765", "http://127.0.0.1:8765", kPass},
    {"create from localhost origin", "POST", "/api/database", "localhost:8765", "http://localhost:8765", kPass},

    {"no host header", "GET", "/", nullptr, nullptr, 403},
    {"rebound domain name", "GET", "/api/database", "evil.example:8765", nullptr, 403},
    {"loopback name as a suffix", "GET", "/", "localhost.evil.example:8765", nullptr, 403},
    {"other loopback port", "GET", "/", "127.0.0.1:9999", nullptr, 403},
    {"port that is not a number", "GET", "/", "127.0.0.1:87a5", nullptr, 403},
    {"empty port", "GET", "/", "localhost:", nullptr, 403},
    {"unclosed ipv6 bracket", "GET", "/", "[::1", nullptr, 403},
    {"other 127/8 address", "GET", "/", "127.0.0.2:8765", nullptr, 403},
    {"foreign host refused before origin", "PUT", "/api/database", "evil.example", "http://127.0.0.1:8765", 403},

    {"save without origin", "PUT", "/api/database", "127.0.0.1:8765", nullptr, 403},
    {"create from a foreign site", "POST", "/api/database", "127.0.0.1:8765", "https://evil.example", 403},
    {"save from an opaque origin", "PUT", "/api/database", "127.0.0.1:8765", "null", 403},
    {"origin of another port", "PUT", "/api/database", "127.0.0.1:8765", "http://127.0.0.1:9999", 403},
    {"origin over https", "PUT", "/api/database", "127.0.0.1:8765", "https://127.0.0.1:8765", 403},
    {"origin with a trailing slash", "PUT", "/api/database", "127.0.0.1:8765", "http://localhost:8765/", 403},

    {"delete of the database", "DELETE", "/api/database", "127.0.0.1:8765", "http://127.0.0.1:8765", 405},
    {"head of the database", "HEAD", "/api/database", "127.0.0.1:8765", nullptr, 405},
    {"post to a page file", "POST", "/index.html", "127.0.0.1:8765", "http://127.0.0.1:8765", 405},
    {"options of a page file", "OPTIONS", "/", "127.0.0.1:8765", nullptr, 405},
};

class RequestChecks : public testing::TestWithParam<CheckCase> {};

}  // namespace

TEST_P(RequestChecks, RefusesOrPasses) {
  const auto& c = GetParam();
  // A nullptr in the table becomes nullopt, the form refusal_for takes for an absent header.
  RequestFacts facts{c.method, c.path, c.host ? std::optional<std::string_view>(c.host) : std::nullopt,
                     c.origin ? std::optional<std::string_view>(c.origin) : std::nullopt};
  auto refusal = refusal_for(facts, kPort);
  // A passing request yields no refusal and is compared as kPass (0).
  ASSERT_EQ(refusal ? refusal->status : kPass, c.expected);
  if (refusal) {
    auto body = json::parse(refusal->body);
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty());
    // An Allow list is present exactly on 405 refusals and empty on every other status.
    EXPECT_EQ(refusal->allow.empty(), refusal->status != 405);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RequestChecks, testing::ValuesIn(kCheckCases), [](const auto& info) {
  std::string name = info.param.name;
  for (auto& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

struct AnswerCase {
  const char* answer;
  int status;
  const char* body;  // nullptr: the invalid-answer error
};

// An answer passes only as an object with an integer status and a body member of any JSON type,
// which is then relayed as JSON text. Statuses 200, 201, 409 and 500 pass, while 199, 204, 600,
// "200" and 200.5 give 502 with the fixed error. Extra members and member order do not matter.
const AnswerCase kAnswerCases[] = {
    {R"({"status":200,"body":{"data":null}})", 200, R"({"data":null})"},
    {R"({"status":409,"body":{"error":"مشغولة"}})", 409, R"({"error":"مشغولة"})"},
    {R"({"status":500,"body":"text"})", 500, R"("text")"},
    {R"({"body":{"success":true},"status":201,"extra":1})", 201, R"({"success":true})"},
    {R"({"status":200,"body":null})", 200, "null"},
    {R"({"status":200})", 502, nullptr},
    {R"({"body":{}})", 502, nullptr},
    {R"({"status":"200","body":{}})", 502, nullptr},
    {R"({"status":200.5,"body":{}})", 502, nullptr},
    {R"({"status":204,"body":{}})", 502, nullptr},
    {R"({"status":199,"body":{}})", 502, nullptr},
    {R"({"status":600,"body":{}})", 502, nullptr},
    {R"([200,{}])", 502, nullptr},
    {R"(42)", 502, nullptr},
};

// A null body in the case means the reply must carry the fixed invalid-answer text in its error
// member.
void expect_reply(const HttpReply& reply, const AnswerCase& c) {
  EXPECT_EQ(reply.status, c.status) << c.answer;
  if (c.body) {
    EXPECT_EQ(reply.body, c.body) << c.answer;
  } else {
    EXPECT_EQ(json::parse(reply.body)["error"], "استجابة قاعدة البيانات المحلية غير صالحة.") << c.answer;
  }
}

TEST(ServiceAnswer, PassesStatusAndBodyThrough) {
  for (const auto& c : kAnswerCases) expect_reply(reply_from_service(json::parse(c.answer)), c);
}

TEST(ServiceAnswer, KeepsTheMemberOrderOfAnOrderedAnswer) {
  // The page compares state texts, so members must come back as they were written.
  const char* answer = R"({"status":200,"body":{"data":{"users":[],"products":[],"zones":[],"addons":[]}}})";
  // Parsed as ordered_json, so members dump in the order written; a plain json would sort them as
  // addons, products, users, zones.
  EXPECT_EQ(reply_from_service(nlohmann::ordered_json::parse(answer)).body,
            R"({"data":{"users":[],"products":[],"zones":[],"addons":[]}})");
}

// The line answers as the parsed answer does, and passes the service's own
// form on as written.
TEST(ServiceAnswer, LineOfTheServiceFormPassesItsBodyTextOn) {
  for (const auto& c : kAnswerCases) expect_reply(reply_from_service_line(c.answer), c);
  // In the service's compact form (status, then body, no blanks), the body's bytes pass on
  // exactly, such as 1e-7, the blank in [1, 2], and the trailing blank in {"k":"x,]}\\"} . A final
  // \n or \r\n is dropped. The body's end is found by skipping escaped strings and nested
  // brackets, even with members after it. Any other layout is parsed in full: blanks are dropped,
  // the last of two body members wins, and 0200 or a missing brace makes invalid JSON and a 502.
  const AnswerCase lines[] = {
      // the service's own form: the body's text as written, blanks and number forms included
      {"{\"status\":200,\"body\":{\"data\":{\"users\":[],\"products\":[1e-7]}}}\n", 200,
       R"({"data":{"users":[],"products":[1e-7]}})"},
      {"{\"status\":409,\"body\":{\"error\":\"مشغولة\"}}\r\n", 409, R"({"error":"مشغولة"})"},
      {R"({"status":200,"body":[1, 2]})", 200, "[1, 2]"},
      {R"({"status":201,"body":["a \"}\" ,\\", 1e-7]})", 201, R"(["a \"}\" ,\\", 1e-7])"},
      {R"({"status":200,"body":{"k":"x,]}\\"} })", 200, R"({"k":"x,]}\\"} )"},
      {R"({"status":200,"body":false})", 200, "false"},
      // a member after the body, found past strings and brackets that look like an end
      {R"({"status":200,"body":{"k":"\"},]"}, "n":1})", 200, R"({"k":"\"},]"})"},
      {R"({"status":200,"body":"\\","n":1})", 200, R"("\\")"},
      {R"({"status":200,"body":7,"n":1})", 200, "7"},
      // any other form is read member by member
      {R"({ "status": 200, "body": {"a": 1} })", 200, R"({"a":1})"},
      {R"({"status":200,"body":1,"body":2})", 200, "2"},
      {R"({"status":200,"body":{},"extra":1})", 200, "{}"},
      {R"({"status":0200,"body":{}})", 502, nullptr},
      {R"({"status":200,"body":{})", 502, nullptr},
      {"not json", 502, nullptr},
  };
  for (const auto& c : lines) expect_reply(reply_from_service_line(c.answer), c);
}

// relay_failure_reply gives 502 and service_unavailable_reply gives 503, each carrying its text
// unchanged as the error member.
TEST(ServiceAnswer, FailuresCarryTheirTextAsError) {
  auto relay = relay_failure_reply("توقف خادم قاعدة البيانات المحلية؛ أعد تشغيل البرنامج.");
  EXPECT_EQ(relay.status, 502);
  EXPECT_EQ(json::parse(relay.body)["error"], "توقف خادم قاعدة البيانات المحلية؛ أعد تشغيل البرنامج.");
  auto failed = service_unavailable_reply("تعذر تشغيل قاعدة البيانات المحلية: No such file or directory");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(json::parse(failed.body)["error"], "تعذر تشغيل قاعدة البيانات المحلية: No such file or directory");
}

struct HeadCase {
  const char* name;
  const char* text;
  bool valid;
  const char* path;
  const char* host;  // nullptr: no Host header
};

// parse_request_head takes a head without its closing blank line. The path is percent-decoded with
// the query cut off (%64atabase becomes database), and bare line feeds are accepted. Header values
// lose their outer blanks but keep inner ones. A repeated Content-Length passes only when both
// values are equal, while two Transfer-Encoding headers are refused.
const HeadCase kHeadCases[] = {
    {"plain GET", "GET / HTTP/1.1\r\nHost: x", true, "/", "x"},
    {"decoded path without the query", "PUT /api/%64atabase?x=1 HTTP/1.1\r\nhost:  a b \t", true, "/api/database", "a b"},
    {"HTTP/1.0", "GET /index.html HTTP/1.0", true, "/index.html", nullptr},
    {"bare line feeds", "GET / HTTP/1.1\nHost: y", true, "/", "y"},
    {"unknown version", "GET / HTTP/2.0\r\nHost: x", false, nullptr, nullptr},
    {"target not a path", "GET http://evil.example/ HTTP/1.1", false, nullptr, nullptr},
    {"header without a colon", "GET / HTTP/1.1\r\nHost x", false, nullptr, nullptr},
    {"folded header line", "GET / HTTP/1.1\r\nHost: x\r\n y", false, nullptr, nullptr},
    {"space in the method", "G T / HTTP/1.1", false, nullptr, nullptr},
    {"no request line", "", false, nullptr, nullptr},
    // A body's length said two ways: the rest could be taken for a second request.
    {"two different lengths", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\ncontent-length: 60", false, nullptr,
     nullptr},
    {"the same length twice", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5", true, "/", "x"},
    {"two transfer codings", "PUT / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity",
     false, nullptr, nullptr},
};

TEST(RequestHead, ParsesOrRefuses) {
  for (const auto& c : kHeadCases) {
    auto head = parse_request_head(c.text);
    ASSERT_EQ(head.has_value(), c.valid) << c.name;
    if (!head) continue;
    EXPECT_EQ(head->path, c.path) << c.name;
    // Looked up as "HOST" while the heads write Host or host, so header names match in any letter
    // case.
    auto host = head->header("HOST");
    EXPECT_EQ(host.has_value(), c.host != nullptr) << c.name;
    if (c.host && host) EXPECT_EQ(*host, c.host) << c.name;
  }
}

// The routes on a real server, with a database handler that records each
// request line as the service would read it, and an empty file table.
class Routes : public testing::Test {
 protected:
  struct Seen {
    std::string line;  // as written, pieces joined (the first kKeptBytes of it)
    std::size_t bytes = 0;
    std::size_t pieces = 0;
    bool ends_with_feed = false;
  };
  // 32 << 20 is 32 MiB kept per line; `bytes` still counts everything past it.
  static constexpr std::size_t kKeptBytes = 32u << 20;

  // bind(0) lets the system choose a free port and returns it. run blocks on the loop thread until
  // stop, so SetUp waits for running() before any test connects.
  void SetUp() override {
    port_ = server_.bind(0);
    ASSERT_GT(port_, 0);
    // An empty embedded file table, so every page path answers 404.
    static const sorvel::embed::EmbeddedTable kNoFiles{};
    loop_ = std::thread([this] {
      server_.run(make_routes(kNoFiles, port_, [this](const LineWriter& write_line) {
        Seen seen;
        auto instead = write_line([&seen](std::string_view piece) {
          if (seen.line.size() < kKeptBytes) seen.line += piece;
          seen.bytes += piece.size();
          ++seen.pieces;
          if (!piece.empty()) seen.ends_with_feed = piece.back() == '\n';
          // Returning true from the sink lets further pieces come.
          return true;
        });
        // Handlers run on server threads while tests read seen_, so both sides take mutex_.
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        if (instead) return *instead;
        const auto request = json::parse(seen.line);
        return reply_from_service(json{{"status", 201}, {"body", {{"seen", request["method"]}}}});
      }));
    });
    while (!server_.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    // run returns only after stop, so stop must come before join.
    server_.stop();
    loop_.join();
  }

  // The body each request line carried: null, or its text.
  std::vector<json> bodies() {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& seen : seen_) {
      // Each line the service gets must be one JSON object ended by a line feed.
      EXPECT_TRUE(seen.line.ends_with("}\n"));
      auto request = json::parse(seen.line);
      EXPECT_EQ(request["path"], "/api/database");
      out.push_back(request["body"]);
    }
    return out;
  }

  // One request on a connection of its own, as raw bytes: the answer's
  // text up to the server's closing, or what came within `wait`.
  std::string raw(std::string_view request, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    while (!request.empty()) {
      const auto n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      request.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // The time left is recomputed on each pass, so `wait` bounds the whole read and not each
      // poll.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // Ends on timeout or poll failure; a recv of 0 below means the server closed the connection.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  HttpServer server_{4, 4, std::string(kDatabasePath)};
  int port_ = 0;
  std::string origin_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The first three requests share one connection and reach the service; responses carry the JSON
// content type and X-Frame-Options DENY. The refused PUT gets 403 with Connection: close.
TEST_F(Routes, RelayRefusalsAndLimitsOverHttp) {
  httplib::Client client("127.0.0.1", port_);

  auto get = client.Get("/api/database");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 201);
  EXPECT_EQ(get->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(get->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(json::parse(get->body), json({{"seen", "GET"}}));

  auto put = client.Put("/api/database", {{"Origin", origin_}}, "{\"data\":{}}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 201);

  auto empty_post = client.Post("/api/database", {{"Origin", origin_}}, "", "application/json");
  ASSERT_TRUE(empty_post);
  EXPECT_EQ(empty_post->status, 201);

  auto refused = client.Put("/api/database", {{"Origin", "https://evil.example"}}, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->get_header_value("Connection"), "close");

  // Refused on its declared length, before the service is asked.
  const auto too_big = raw("PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin_ +
                           "\r\nContent-Length: " + std::to_string(sorvel::host::kMaxRequestBodyBytes + 1) +
                           "\r\n\r\n{\"data\":");
  EXPECT_TRUE(too_big.starts_with("HTTP/1.1 413 ")) << too_big;
  EXPECT_NE(too_big.find(json{{"error", sorvel::host::kBodyTooLargeText}}.dump()), std::string::npos) << too_big;

  // A new client is used after the refusal above answered with Connection: close.
  httplib::Client fresh("127.0.0.1", port_);
  auto missing = fresh.Get("/index.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);  // no files in this table, not even the start page

  // Only the accepted calls left a line: the GET and the empty POST carry a null body, and the PUT
  // carries its text.
  EXPECT_EQ(bodies(), (std::vector<json>{nullptr, "{\"data\":{}}", nullptr}));
}

// Heads whose body length is ambiguous, or that are too long, are refused
// whole and their connection closed: nothing after them runs as a request.
TEST_F(Routes, AmbiguousAndOversizedHeadsAreRefused) {
  // Each ambiguous case has a second complete save appended behind it, so a single answer and an
  // empty seen_ show it never ran.
  const std::string start = "PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin_ + "\r\n";
  const std::string smuggled = start + "Content-Length: 13\r\n\r\n{\"smuggled\":1}";
  // Builds a GET whose head, counted with its closing four bytes, is exactly head_bytes long: the
  // pad fills whatever the fixed lines leave.
  auto padded = [](std::size_t head_bytes) {
    std::string head = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Pad: ";
    head.append(head_bytes - head.size() - 4, 'a');
    return head + "\r\n\r\n";
  };
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"two lengths, a save behind", start + "Content-Length: 11\r\nContent-Length: 80\r\n\r\n{\"data\":{}}" + smuggled,
       "400"},
      {"chunked then identity", start + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n" +
       smuggled, "400"},
      {"a head past the limit", padded(70 * 1024), "400"},
      {"a head just within it", padded(kMaxHeadBytes), "404"},
  };
  // 70 * 1024 bytes is over the limit and gets 400; a head of exactly kMaxHeadBytes is read whole
  // and gets 404, because /x is no file in the empty table.
  for (const auto& c : cases) {
    const auto answer = raw(c.request);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << c.name << ": " << answer.substr(0, 80);
    // A second status line anywhere after the first byte would mean bytes behind the first request
    // were answered as a request.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer";
  }
  std::lock_guard lock(mutex_);
  // None of the refused heads reached the database handler.
  EXPECT_TRUE(seen_.empty());
}

// A body sent in chunks: a chunked body is held to the same limit, and a
// long one passes on in pieces, its characters intact across their edges.
TEST_F(Routes, LongAndChunkedBodiesPassOnWholeOrNotAtAll) {
  // Arabic, an emoji and a line break, repeated past the read-ahead: a
  // piece edge falls inside a character somewhere.
  std::string text = "{\"data\":\"";
  while (text.size() < 3 * kBodyReadAhead) text += "طلب 🍔 \\n \" ";
  text += "\"}";

  struct Case {
    const char* name;
    std::size_t chunk;   // 0: Content-Length
    std::string body;
    int status;
    bool relayed;        // the service got the whole line
    std::size_t blanks = 0;  // instead of `body`: this many spaces, made as they are sent
  };
  std::string bad_utf8 = text;
  // Writes 0xC3, a UTF-8 lead byte, followed by '(' where a continuation byte must come, two
  // read-aheads into the body.
  bad_utf8[2 * kBodyReadAhead] = '\xC3';
  bad_utf8[2 * kBodyReadAhead + 1] = '(';
  // A chunk size of 70001 is odd, so chunk edges fall at shifting points in the text. The ceiling
  // case streams kMaxRequestBodyBytes + 1 spaces in 1 MiB pieces, and the last case checks that a
  // normal save still works after the failures.
  const std::vector<Case> cases = {
      {"long body with a length", 0, text, 201, true},
      {"long body in chunks", 70001, text, 201, true},
      {"short body in chunks", 3, "{\"data\":{}}", 201, true},
      {"not UTF-8 past the read-ahead", 0, bad_utf8, 400, false},
      {"chunked just past the ceiling", 1 << 20, {}, 413, false, sorvel::host::kMaxRequestBodyBytes + 1},
      {"a save after it", 0, "{\"data\":{}}", 201, true},
  };
  const std::string spaces(1 << 20, ' ');
  for (const auto& c : cases) {
    seen_.clear();
    httplib::Client client("127.0.0.1", port_);
    httplib::Result result = c.chunk == 0
        ? client.Put("/api/database", {{"Origin", origin_}}, c.body, "application/json")
        : client.Put("/api/database", {{"Origin", origin_}},
                     [&c, &spaces](std::size_t offset, httplib::DataSink& sink) {
                       // total is the blank count for generated bodies and the body size
                       // otherwise. Each call sends at most `chunk` bytes from offset, and done()
                       // ends the chunked body once the last byte is written.
                       const auto total = c.blanks ? c.blanks : c.body.size();
                       const auto size = std::min(c.chunk, total - offset);
                       sink.write(c.blanks ? spaces.data() : c.body.data() + offset, size);
                       if (offset + size == total) sink.done();
                       return true;
                     },
                     "application/json");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    std::lock_guard lock(mutex_);
    if (c.relayed) {
      ASSERT_EQ(seen_.size(), 1u) << c.name;
      // The service line's body member must equal the sent text exactly, across every piece edge.
      EXPECT_EQ(json::parse(seen_[0].line)["body"], c.body) << c.name;
    } else {
      // Ended early, so the service would refuse it: it never parses. (A
      // body of blanks has no quotation mark of its own to close the string.)
      for (const auto& seen : seen_) {
        EXPECT_TRUE(seen.ends_with_feed) << c.name;
        // A line that was cut short may run past the ceiling by at most one read-ahead.
        EXPECT_LE(seen.bytes, sorvel::host::kMaxRequestBodyBytes + kBodyReadAhead) << c.name;
        // Lines under eight read-aheads must fail to parse; longer ones must hold no quotation
        // mark from offset 9 on.
        if (seen.bytes < 8 * kBodyReadAhead) EXPECT_FALSE(json::accept(seen.line)) << c.name;
        else EXPECT_EQ(seen.line.find('"', 9), std::string::npos) << c.name;
      }
    }
  }
}

TEST(Server, ASecondServerCannotTakeThePort) {
  // The first two arguments are 1, 1 here and the third is "/"; only binding is exercised.
  HttpServer first(1, 1, "/"), second(1, 1, "/");
  int port = first.bind(0);
  ASSERT_GT(port, 0);
  // Binding the port the first server holds returns a negative value.
  EXPECT_LT(second.bind(port), 0);
}
