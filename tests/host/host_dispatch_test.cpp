// The command table: which names are handled, how arguments are read, and
// when the reply comes (before the dispatcher returns, or later on the main loop).
#include <gtest/gtest.h>

#include <set>

#include "host/bridge_message.hpp"
#include "host/dispatch.hpp"
#include "host/quick_commands.hpp"
#include "host_fakes.hpp"

using namespace sorvel::host;
using nlohmann::json;

namespace {

enum class When { never, at_once, later };

struct DispatchCase {
  std::string name;
  json args;
  When when;
  bool ok;
  std::string value;  // the JSON text on success, the failure text otherwise
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::write_fake_runtime(temp_.path / "app", "exec cat");  // echoes each request line
    host_.backend = start_database_service(temp_.path / "app", temp_.path / "data");
    ASSERT_TRUE(host_.backend->is_ready());
  }

  // Dispatches one call; returns whether it was handled and how many replies came before the return.
  std::pair<bool, std::size_t> dispatch(fakes::Recorded& recorded, std::string name, json args) {
    auto invocation = recorded.make(std::move(name), std::move(args));
    bool handled = dispatch_desktop_command(host_, invocation);
    return {handled, recorded.replies.size()};
  }

  fakes::TempFolder temp_;
  fakes::FakeShell shell_;
  WorkerPool pool_{4};
  DesktopHost host_{shell_, pool_, nullptr};
};

TEST_F(DispatchTest, CommandTable) {
  const json get = {{"path", "/api/database"}, {"method", "GET"}};
  const std::string echoed_get = R"({"body":null,"method":"GET","path":"/api/database"})";
  auto with = [](json base, json extra) {
    base.update(extra);
    return base;
  };
  const DispatchCase cases[] = {
      // Names: byte for byte, every length edge.
      {"Desktop_request", get, When::never, false, ""},
      {"desktop_request ", get, When::never, false, ""},
      {"DESKTOP_GET_FULLSCREEN", {}, When::never, false, ""},
      {"", {}, When::never, false, ""},
      {"desktop_prin", {}, When::never, false, ""},
      {"desktop_printx", {}, When::never, false, ""},
      {"desktop_reqUest", get, When::never, false, ""},
      {"desktop_open_linK", {}, When::never, false, ""},
      {"desktop_list_printerz", {}, When::never, false, ""},
      {"desktop_xxx_fullscreen", {}, When::never, false, ""},
      {"desktop_get_fullscreenx", {}, When::never, false, ""},
      // Quick commands reply before the dispatcher returns.
      {"desktop_get_fullscreen", {}, When::at_once, true, "true"},
      {"desktop_get_fullscreen", {{"fullscreen", "ignored"}}, When::at_once, true, "true"},
      {"desktop_set_fullscreen", {{"fullscreen", false}, {"extra", 1}}, When::at_once, true, "null"},
      {"desktop_set_fullscreen", {{"fullscreen", "true"}}, When::at_once, false,
       argument_error("desktop_set_fullscreen", "fullscreen", "a boolean")},
      {"desktop_set_fullscreen", {{"fullscreen", 1}}, When::at_once, false,
       argument_error("desktop_set_fullscreen", "fullscreen", "a boolean")},
      {"desktop_set_fullscreen", json::object(), When::at_once, false,
       argument_error("desktop_set_fullscreen", "fullscreen", "a boolean")},
      {"desktop_open_link", {{"url", "https://example.com/"}}, When::at_once, true, "null"},
      {"desktop_open_link", {{"url", "http://example.com/"}}, When::at_once, false,
       std::string(link_text::unsupported)},
      {"desktop_open_link", {{"url", "example.com"}}, When::at_once, false, std::string(link_text::invalid)},
      {"desktop_open_link", {{"url", json::array({"https://example.com"})}}, When::at_once, false,
       argument_error("desktop_open_link", "url", "a string")},
      {"desktop_open_link", {}, When::at_once, false, argument_error("desktop_open_link", "url", "a string")},
      // The service request replies later, on the main loop.
      {"desktop_request", get, When::later, true, echoed_get},
      {"desktop_request", with(get, {{"body", nullptr}}), When::later, true, echoed_get},
      {"desktop_request", with(get, {{"body", "{\"a\":1}"}, {"extra", true}}), When::later, true,
       R"({"body":"{\"a\":1}","method":"GET","path":"/api/database"})"},
      {"desktop_request", with(get, {{"body", {{"a", 1}}}}), When::later, false,
       argument_error("desktop_request", "body", "a string or null")},
      {"desktop_request", with(get, {{"body", 5}}), When::later, false,
       argument_error("desktop_request", "body", "a string or null")},
      {"desktop_request", {{"method", "GET"}}, When::later, false,
       argument_error("desktop_request", "path", "a string")},
      {"desktop_request", {{"path", "/api/database"}, {"method", nullptr}}, When::later, false,
       argument_error("desktop_request", "method", "a string")},
      {"desktop_request", json::array(), When::later, false, argument_error("desktop_request", "path", "a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    shell_.fullscreen = true;
    fakes::Recorded recorded;
    auto [handled, at_return] = dispatch(recorded, c.name, c.args);
    EXPECT_EQ(handled, c.when != When::never);
    EXPECT_EQ(at_return, c.when == When::at_once ? 1u : 0u);
    if (c.when == When::later) shell_.run_posted();
    if (c.when == When::never) {
      EXPECT_EQ(shell_.queued(), 0u);
      continue;
    }
    ASSERT_EQ(recorded.replies.size(), 1u);
    EXPECT_EQ(recorded.replies[0].ok, c.ok);
    if (c.ok) EXPECT_EQ(json::parse(recorded.replies[0].value), json::parse(c.value));
    else EXPECT_EQ(recorded.replies[0].value, c.value);
  }
}

TEST_F(DispatchTest, UnhandledNameLeavesTheResponderToTheCaller) {
  fakes::Recorded recorded;
  auto invocation = recorded.make("desktop_unknown", {});
  EXPECT_FALSE(dispatch_desktop_command(host_, invocation));
  ASSERT_TRUE(invocation.respond);
  invocation.respond(Reply::failure(command_not_found(invocation.name)));
  EXPECT_EQ(recorded.replies.at(0).value, "command desktop_unknown not found");
}

TEST_F(DispatchTest, SecondRequestIsAcceptedBeforeTheFirstReplies) {
  fakes::Recorded recorded;
  for (const char* path : {"/first", "/second"})
    EXPECT_EQ(dispatch(recorded, "desktop_request", {{"path", path}, {"method", "GET"}}),
              std::make_pair(true, std::size_t{0}));
  while (recorded.replies.size() < 2 && shell_.run_posted() > 0) {
  }
  ASSERT_EQ(recorded.replies.size(), 2u);
  std::set<std::string> paths;
  for (const auto& reply : recorded.replies) paths.insert(json::parse(reply.value)["path"]);
  EXPECT_EQ(paths, (std::set<std::string>{"/first", "/second"}));
}

TEST_F(DispatchTest, LinkTextGoesToTheOpenerAsSentAndItsFailureIsTheReply) {
  fakes::Recorded recorded;
  dispatch(recorded, "desktop_open_link", {{"url", "  HTTPS://Example.COM/a b  "}});
  dispatch(recorded, "desktop_open_link", {{"url", "mailto:"}});
  EXPECT_EQ(shell_.opened, (std::vector<std::string>{"  HTTPS://Example.COM/a b  ", "mailto:"}));

  shell_.opener_error = "no application handles mailto";
  dispatch(recorded, "desktop_open_link", {{"url", "mailto:a@b.dz"}});
  ASSERT_EQ(recorded.replies.size(), 3u);
  EXPECT_FALSE(recorded.replies[2].ok);
  EXPECT_EQ(recorded.replies[2].value, "no application handles mailto");
}

TEST_F(DispatchTest, FullScreenFailureIsTheShellsText) {
  shell_.fullscreen_error = "the window is gone";
  fakes::Recorded recorded;
  dispatch(recorded, "desktop_set_fullscreen", {{"fullscreen", true}});
  ASSERT_EQ(recorded.replies.size(), 1u);
  EXPECT_EQ(recorded.replies[0].value, "the window is gone");
}

TEST_F(DispatchTest, PrinterCommandsAreHandedOver) {
  fakes::Recorded recorded;
  EXPECT_TRUE(dispatch(recorded, "desktop_print", json::object()).first);
  while (recorded.replies.empty() && shell_.run_posted() > 0) {
  }
  ASSERT_EQ(recorded.replies.size(), 1u);
  EXPECT_FALSE(recorded.replies[0].ok);  // no printerName
}

}  // namespace

// The bridge's two message forms give the same call; a framed body is kept
// byte for byte, and a frame that could hide a second body is refused.
TEST(BridgeMessage, PlainAndFramedForms) {
  const std::string body = "{\"data\":{\"name\":\"شاورما \\\"كبيرة\\\"\\n\"},\"operation\":\"save\"}\nتابع";
  auto plain = sorvel::host::read_bridge_message(
      json{{"name", "desktop_request"}, {"args", {{"path", "/api/database"}, {"method", "PUT"}, {"body", body}}}}.dump());
  auto framed = sorvel::host::read_bridge_message(
      "+{\"name\":\"desktop_request\",\"args\":{\"path\":\"/api/database\",\"method\":\"PUT\"}}\n" + body);
  ASSERT_TRUE(plain && framed);
  EXPECT_EQ(framed->name, "desktop_request");
  EXPECT_EQ(framed->args, plain->args);
  EXPECT_EQ(framed->args["body"].get<std::string>(), body);

  auto empty = sorvel::host::read_bridge_message("+{\"name\":\"desktop_request\",\"args\":{}}\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->args["body"], "");
  auto bare = sorvel::host::read_bridge_message("{\"name\":\"desktop_get_fullscreen\"}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());

  const std::string refused[] = {
      "+{\"name\":\"x\",\"args\":{}}",                     // frame without its line break
      "+{\"name\":\"x\",\"args\":{\"body\":\"a\"}}\nb",    // two bodies
      "+{\"name\":\"x\",\"args\":[1]}\nb",                // body for arguments that are not named
      "+{\"name\":\"x\",\n\"args\":{}}\nb",               // header broken by its own line break
      "{\"name\":7}", "not json", "",
  };
  for (const auto& text : refused) EXPECT_FALSE(sorvel::host::read_bridge_message(text)) << text;
}
