// What both shells share: the decoding of the page's messages, the one rule for which page may
// call, the answers of the command hook and the window specs made from the configuration.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/headless/headless_shell.h"
#include "shell/shell_core.h"

namespace tessaloom::shell {
namespace {

using nlohmann::json;

constexpr char kOrigin[] = "tessaloom://localhost/";

// Absent or null args become an empty object, while array or text args are passed on unchanged for
// the hook to answer. An empty or non-text command, a missing command, a non-object message or
// discarded (unparsed) JSON are all refused with one fixed text.
TEST(ShellCore, DecodesTheCommandMessage) {
  struct Case {
    const char* name;
    json message;
    // When this is empty, the message must be refused, and args is not compared.
    std::optional<std::string> command;  // none: refused as an invalid call
    json args;
  };
  const Case cases[] = {
      {"object args", {{"command", "a"}, {"args", {{"k", 1}}}}, "a", {{"k", 1}}},
      {"absent args", {{"command", "a"}}, "a", json::object()},
      {"null args", {{"command", "a"}, {"args", nullptr}}, "a", json::object()},
      // Handed on: the command hook answers arguments of another shape with its own text.
      {"array args", {{"command", "a"}, {"args", json::array({1})}}, "a", json::array({1})},
      {"text args", {{"command", "a"}, {"args", "x"}}, "a", "x"},
      {"empty command", {{"command", ""}, {"args", json::object()}}, std::nullopt, nullptr},
      {"number command", {{"command", 1}}, std::nullopt, nullptr},
      {"no command", {{"args", json::object()}}, std::nullopt, nullptr},
      {"not an object", json::array({"a"}), std::nullopt, nullptr},
      {"not JSON", json(json::value_t::discarded), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    Result<CommandMessage> decoded = decode_command_message(c.message);
    // A refused case checks only the error text, then skips the name and args checks.
    if (!c.command) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), "无效的命令调用") << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->name, *c.command) << c.name;
    EXPECT_EQ(decoded->args, c.args) << c.name;
  }
}

// Unlike command args, facility args that are not an object (here an empty array) become an empty
// object. A non-text facility, a missing facility or a bare string message are refused with the
// facility's own invalid-call text.
TEST(ShellCore, DecodesTheFacilityMessage) {
  Result<FacilityMessage> decoded = decode_facility_message({{"facility", "version"}, {"args", {{"k", 1}}}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "version");
  EXPECT_EQ(decoded->args, (json{{"k", 1}}));
  decoded = decode_facility_message({{"facility", "version"}, {"args", json::array()}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, json::object());
  for (const json& message : {json{{"facility", 1}}, json{{"args", json::object()}}, json("version")})
    EXPECT_EQ(decode_facility_message(message).error(), "无效的平台功能调用") << message.dump();
}

// A core started for the page origin kOrigin, recording the calls its hook is handed.
struct StartedCore {
  // The same headless shell is handed to start_facilities in both roles. The core is declared
  // after it, so it is destroyed before the shell.
  HeadlessShell shell{HeadlessOptions{}};
  ShellCore core{production_endpoints()};
  std::vector<Invocation> handed;
  StartedCore() {
    // The hook signals an unknown command by returning false, and call_command then reports known
    // as false. The two throwing names test how call_command turns an exception, and a thrown
    // non-exception, into an answer.
    core.set_command_handler([this](Invocation call) {
      if (call.name == "throws") throw std::runtime_error("坏了");
      if (call.name == "throws_other") throw 1;
      if (call.name != "known") return false;
      // Resolves before the call is moved into handed, because the local call is moved-from after
      // push_back. The answer echoes the args as JSON: {"k":1} comes back as the text {"k":1}.
      call.resolver.resolve(answer_json(call.args.dump()));
      handed.push_back(std::move(call));
      return true;
    });
    // Until this runs, facility calls are answered as invalid (see
    // FacilitiesBeforeStartAndPluginsOnce).
    core.start_facilities(shell, shell, "9.9.9", kOrigin);
  }
};

// The answer a call from `caller` receives, and whether the hook knew the command.
struct Answered {
  bool known;
  std::optional<CommandAnswer> answer;
};

// The answer stays empty unless the resolver runs before call_command returns. The tests assert
// that it is present, so they rely on both command and facility answers arriving synchronously.
Answered call(ShellCore& core, const PageCaller& caller, const json& message) {
  std::optional<CommandAnswer> answer;
  const bool known = core.call_command(caller, message, Resolver([&](CommandAnswer a) { answer = std::move(a); }));
  return {known, answer};
}

// A caller is admitted only when its window label is "main" and its page is under kOrigin. A
// refused caller still gets an answer with known true, carrying the refusal text, and the hook is
// never invoked.
TEST(ShellCore, AdmitsOnlyTheApplicationPageInTheMainWindow) {
  StartedCore t;
  struct Case {
    const char* name;
    PageCaller caller;
    bool admitted;
  };
  const Case cases[] = {
      {"own page", {"main", "tessaloom://localhost/"}, true},
      {"own page, deeper", {"main", "tessaloom://localhost/recycle-bin?x=1"}, true},
      {"other window", {"qzone-browser", "tessaloom://localhost/"}, false},
      {"main window gone", {"", "tessaloom://localhost/"}, false},
      {"web page in the main window", {"main", "https://user.qzone.qq.com/"}, false},
      {"look-alike origin", {"main", "tessaloom://localhost.evil/"}, false},
      {"no page", {"main", ""}, false},
  };
  const json message = {{"command", "known"}, {"args", {{"k", 1}}}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.core.admits(c.caller), c.admitted) << c.name;
    Answered answered = call(t.core, c.caller, message);
    ASSERT_TRUE(answered.answer) << c.name;
    EXPECT_TRUE(answered.known) << c.name;
    if (c.admitted) {
      EXPECT_TRUE(answered.answer->ok) << c.name;
    } else {
      EXPECT_EQ(answered.answer->body, "拒绝执行：命令只能由应用自身页面调用") << c.name;
    }
    // The facilities follow the same rule.
    std::optional<CommandAnswer> version;
    t.core.call_facility(c.caller, {{"facility", "version"}},
                         Resolver([&](CommandAnswer a) { version = std::move(a); }));
    ASSERT_TRUE(version) << c.name;
    EXPECT_EQ(version->ok, c.admitted) << c.name << ": " << version->body;
  }
  // Two of the seven cases are admitted, so the hook recorded exactly two calls; the refused ones
  // never reached it.
  ASSERT_EQ(t.handed.size(), 2u);
  EXPECT_EQ(t.handed[0].window_label, "main");
}

// An invalid message counts as known and gets the decode error. An exception from the hook becomes
// its what() text, and any other thrown value becomes a failure text naming the command.
TEST(ShellCore, AnswersEveryCommandCall) {
  StartedCore t;
  const PageCaller page{"main", kOrigin};
  struct Case {
    const char* name;
    json message;
    bool known;
    CommandAnswer answer;
  };
  const Case cases[] = {
      {"answered by the hook", {{"command", "known"}, {"args", {{"k", 1}}}}, true, answer_json(R"({"k":1})")},
      {"arguments handed on", {{"command", "known"}, {"args", json::array({1})}}, true, answer_json("[1]")},
      {"unknown", {{"command", "nope"}}, false, answer_error("未找到命令 nope")},
      {"invalid", {{"args", json::object()}}, true, answer_error("无效的命令调用")},
      {"hook throws", {{"command", "throws"}}, true, answer_error("坏了")},
      {"hook throws a non-exception", {{"command", "throws_other"}}, true, answer_error("命令执行失败：throws_other")},
  };
  for (const Case& c : cases) {
    Answered answered = call(t.core, page, c.message);
    EXPECT_EQ(answered.known, c.known) << c.name;
    ASSERT_TRUE(answered.answer) << c.name;
    EXPECT_EQ(answered.answer->ok, c.answer.ok) << c.name;
    EXPECT_EQ(answered.answer->body, c.answer.body) << c.name;
  }
}

// Called before start_facilities, a facility gets the invalid-call text rather than a result.
TEST(ShellCore, FacilitiesBeforeStartAndPluginsOnce) {
  ShellCore core(production_endpoints());
  std::optional<CommandAnswer> answer;
  core.call_facility({"main", kOrigin}, {{"facility", "version"}},
                     Resolver([&](CommandAnswer a) { answer = std::move(a); }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "无效的平台功能调用");

  core.register_plugin(Plugin::Dialog);
  core.register_plugin(Plugin::OsInfo);
  // Registering Dialog again is ignored, and plugins() keeps first-registration order.
  core.register_plugin(Plugin::Dialog);
  EXPECT_EQ(core.plugins(), (std::vector<Plugin>{Plugin::Dialog, Plugin::OsInfo}));
  // The OS marker appears in the page start script only once OsInfo is registered, as the fresh
  // core below shows. The endpoints marker is checked here only for this core.
  EXPECT_NE(core.page_start_script().find("__TESSALOOM_OS__"), std::string::npos);
  EXPECT_NE(core.page_start_script().find("__TESSALOOM_PAGE_ENDPOINTS__"), std::string::npos);
  EXPECT_EQ(ShellCore(production_endpoints()).page_start_script().find("__TESSALOOM_OS__"), std::string::npos);
}

TEST(ShellCore, WindowSpecFromTheConfiguration) {
  config::WindowConfig configured;
  configured.label = "main";
  configured.page = "index.html";
  configured.title = "T";
  configured.width = 1000;
  configured.height = 700;
  configured.min_width = 760;
  configured.min_height = 560;
  configured.center = false;
  // Each field is copied, page becomes url, and no init script is set.
  WindowSpec spec = window_spec(configured);
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, "index.html");
  EXPECT_EQ(spec.title, "T");
  EXPECT_EQ(spec.width, 1000);
  EXPECT_EQ(spec.height, 700);
  EXPECT_EQ(spec.min_width, 760);
  EXPECT_EQ(spec.min_height, 560);
  EXPECT_FALSE(spec.center);
  EXPECT_EQ(spec.init_script, "");

  // A width of 0 and a height of -1 fall back to 1180 and 760 respectively.
  configured.width = 0;
  configured.height = -1;
  spec = window_spec(configured);
  EXPECT_EQ(spec.width, 1180);
  EXPECT_EQ(spec.height, 760);
}

}  // namespace
}  // namespace tessaloom::shell
