/*
 * Checks fetching one page of the Qzone mobile feed. Covered are the attempt rules, with pauses
 * doubling from 1500 ms on the test clock; the request-error blocks written to standard error,
 * with cookie values masked; the JSON nesting limit; time-outs and cut bodies; and cursor checks.
 * Also covered are the exact request head on the wire and the parsing of feed answers and
 * retryable reasons. Feed hosts are a FakeQzoneServer scripted by serve_feed, or a RawHttpServer
 * when the raw request lines matter. blocks_in and stages_of turn captured standard error back
 * into parsed blocks for comparison.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/qzone_commands.h"
#include "qzone/feed.h"
#include "qzone/request_error.h"
#include "support/fake_qzone_server.h"
#include "support/raw_http_server.h"
#include "support/signed_in_app.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeQzoneServer;
using testing::head_lines;
using testing::RawHttpServer;
using testing::TestApp;

const std::string kAndroidAgent =
    "Mozilla/5.0 (Linux; Android 15; Pixel 8 Build/AP3A.241105.007) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Mobile Safari/537.36";
const std::string kIphoneAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.5 Mobile/15E148 Safari/604.1";
// The one-item page that a successful fetch must turn into {"feeds":[{"id":"f1"}],...}.
const std::string kPage = R"({"code":0,"data":{"vFeeds":[{"id":"f1"}],"attachinfo":"next","hasmore":1}})";
// Each block starts with this heading; blocks_in scans for it.
const std::string kHeading = "\n================ TESSALOOM REQUEST ERROR ================\n";

// Cookie values that must never reach standard error.
void sign_in(TestApp& t, const std::string& user_agent = kAndroidAgent) {
  // Every cookie value contains "SECRET", so a test can search standard error for that word to
  // prove that no value leaked. g_tk 12345 shows up later in the query.
  LoginSession session;
  session.g_tk = 12345;
  session.uin = "10001";
  session.user_agent = user_agent;
  session.cookies = {{"p_skey", "PSKEY-SECRET"}, {"skey", "SKEY-SECRET"}, {"uin", "o10001"}};
  testing::sign_in_with(t, std::move(session));
}

// The JSON objects of the request-error blocks in captured standard error, in order.
std::vector<nlohmann::json> blocks_in(const std::string& captured) {
  std::vector<nlohmann::json> blocks;
  // A block's JSON ends at the first "\n}\n" after the heading. Nested closing braces are
  // indented, so only the top-level brace at column 0 matches, and end + 2 keeps that brace.
  for (std::size_t at = captured.find(kHeading); at != std::string::npos; at = captured.find(kHeading, at + 1)) {
    const std::size_t begin = at + kHeading.size();
    const std::size_t end = captured.find("\n}\n", begin);
    // A block with no closing brace ends the scan, and the blocks found so far are returned.
    if (end == std::string::npos) break;
    blocks.push_back(nlohmann::json::parse(captured.substr(begin, end + 2 - begin)));
  }
  return blocks;
}

// The "headers" member of a request-error block's request, as the block writes it, for the H5
// origin and user agent the request was made with.
std::string block_request_headers(const std::string& h5_origin, const std::string& user_agent) {
  // Keys come in sorted order and the Cookie value is masked. The origin appears twice, once as
  // Origin and once, with a trailing slash, as Referer.
  return R"(    "headers": {
      "Accept": "application/json",
      "Accept-Encoding": "gzip, deflate, br",
      "Accept-Language": "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,zh-TW;q=0.5",
      "Cache-Control": "no-cache",
      "Cookie": "[已隐藏：登录凭证不会写入控制台]",
      "Origin": ")" +
         h5_origin + R"(",
      "Pragma": "no-cache",
      "Referer": ")" +
         h5_origin + R"(/",
      "Sec-Ch-Ua-Mobile": "?1",
      "Sec-Fetch-Dest": "empty",
      "Sec-Fetch-Mode": "cors",
      "Sec-Fetch-Site": "same-site",
      "User-Agent": ")" +
         user_agent + R"("
    },
)";
}

std::vector<std::string> stages_of(const std::vector<nlohmann::json>& blocks) {
  std::vector<std::string> stages;
  for (const auto& block : blocks) stages.push_back(block.at("stage"));
  return stages;
}

// ---- a feed host that answers from a script ---------------------------------------------------

struct Reply {
  int status = 200;
  // By default a reply is a successful page.
  std::string body = kPage;
  std::chrono::milliseconds delay{0};  // before the head: longer than the client's time-out
  bool cut_body = false;               // the head promises more than the body that follows
};

// The i-th request gets replies[i]; the last reply repeats. Every answer also rotates p_skey.
void serve_feed(FakeQzoneServer& server, std::vector<Reply> replies) {
  // The handler is copied onto the server's threads, so the request count is a shared atomic.
  // std::min keeps every request after the last scripted one on the last reply, and the Set-Cookie
  // gives each answer a p_skey value that must not leak either.
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  server.route("GET", "mobile", "/get_feeds", [replies, served](const httplib::Request&, httplib::Response& res) {
    const Reply& reply = replies[std::min(served->fetch_add(1), replies.size() - 1)];
    if (reply.delay > 0ms) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    res.set_header("Set-Cookie", "p_skey=ROTATED-SECRET; Path=/");
    if (!reply.cut_body) {
      res.set_content(reply.body, "application/json");
      return;
    }
    const std::string partial = reply.body;
    // The head promises 100 bytes more than are written. The provider writes the partial body once
    // and returns false, so the response ends short; for {"code": the client has received 8 bytes.
    res.set_content_provider(partial.size() + 100, "application/json",
                             [partial](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write(partial.data(), partial.size());
      return false;
    });
  });
}

std::vector<std::string> numbered(const std::string& lead, int from, int to, const std::string& tail) {
  std::vector<std::string> lines;
  // Counts from from to to, both included; for example, (lead, 1, 3, "") gives lead1, lead2,
  // lead3.
  for (int k = from; k <= to; ++k) lines.push_back(lead + std::to_string(k) + tail);
  return lines;
}

// Each case scripts the replies and an attempt count. It then checks the result or error, the
// number of requests, the pauses the clock was asked for, and the stages and errors of the blocks.
// A retryable answer writes one block per attempt; a final failure adds one more block, with the
// final stage. Pauses come between attempts, so six attempts give five.
TEST(FeedFetch, RetriesAndFinalAnswersFollowTheAttemptRules) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::uint32_t attempts;
    std::string error;  // "" for a page; otherwise the error text, or its start when `error_is_prefix`
    bool error_is_prefix;
    std::size_t requests;
    std::vector<Millis> pauses;
    std::vector<std::string> stages;
    std::vector<std::string> block_errors;  // checked when not empty
  };
  const Reply unavailable{503, "<html>busy</html>"};
  const Reply no_data{200, R"({"code":0})"};
  // Pauses double from 1500 ms: 1500, 3000, 6000, 12000, 24000.
  const std::vector<Millis> five_pauses = {1500ms, 3000ms, 6000ms, 12000ms, 24000ms};
  auto retryable_stages = [](int to) { return numbered("retryable_response_attempt_", 1, to, ""); };

  // Each retryable line ends in "（第 k/6 次）", where k is the attempt number and 6 the attempt
  // count.
  std::vector<std::string> unavailable_lines = numbered("HTTP 503 Service Unavailable（第 ", 1, 6, "/6 次）");
  std::vector<std::string> six_unavailable_errors = unavailable_lines;
  six_unavailable_errors.push_back("获取空间动态失败：HTTP 503 Service Unavailable");
  std::vector<std::string> no_data_errors = numbered("响应中暂时缺少 data（第 ", 1, 6, "/6 次）");
  no_data_errors.push_back("动态响应中缺少 data");
  std::vector<std::string> no_data_stages = retryable_stages(6);
  no_data_stages.push_back("parse_api_response");
  std::vector<std::string> six_unavailable_stages = retryable_stages(6);
  six_unavailable_stages.push_back("http_status");

  const std::vector<Case> cases = {
      {"503 five times, then a page",
       {unavailable, unavailable, unavailable, unavailable, unavailable, Reply{}},
       6,
       "",
       false,
       6,
       five_pauses,
       retryable_stages(5),
       std::vector<std::string>(unavailable_lines.begin(), unavailable_lines.begin() + 5)},
      {"503 six times",
       {unavailable},
       6,
       "获取空间动态失败：HTTP 503 Service Unavailable",
       false,
       6,
       five_pauses,
       six_unavailable_stages,
       six_unavailable_errors},
      {"404 is final at once",
       {Reply{404, "not here"}},
       6,
       "获取空间动态失败：HTTP 404 Not Found",
       false,
       1,
       {},
       {"http_status"},
       {"获取空间动态失败：HTTP 404 Not Found"}},
      {"a login error is final at once",
       {Reply{200, R"({"code":-3000,"message":"用户未登录，请重新登录"})"}},
       6,
       "QQ 空间动态接口返回错误 -3000：用户未登录，请重新登录",
       false,
       1,
       {},
       {"parse_api_response"},
       {}},
      {"another error code is retried",
       {Reply{200, R"({"code":-1,"message":"服务繁忙"})"}, Reply{}},
       6,
       "",
       false,
       2,
       {1500ms},
       {"retryable_response_attempt_1"},
       {"接口错误 -1：服务繁忙（第 1/6 次）"}},
      {"429 is retried",
       {Reply{429, ""}, Reply{}},
       6,
       "",
       false,
       2,
       {1500ms},
       {"retryable_response_attempt_1"},
       {"HTTP 429 Too Many Requests（第 1/6 次）"}},
      {"code 0 without data is retried, then fails",
       {no_data},
       6,
       "动态响应中缺少 data",
       false,
       6,
       five_pauses,
       no_data_stages,
       no_data_errors},
      {"attempts 0 is one attempt; a body that is not JSON",
       {Reply{200, "<html>"}},
       0,
       "解析空间动态失败：",
       true,
       1,
       {},
       {"retryable_response_attempt_1", "parse_json"},
       {}},
      {"the last attempt fails reading the body: its own block only",
       {Reply{200, R"({"code":)", 0ms, true}},
       1,
       "获取空间动态失败：响应体读取失败（第 1/1 次，已接收 8 字节）：",
       true,
       1,
       {},
       {"read_response_attempt_1"},
       {}},
  };
  // Each case gets a fresh server and app. Standard error is captured only around the fetch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeQzoneServer server;
    serve_feed(server, c.replies);
    TestApp t(server.endpoints());
    sign_in(t);

    ::testing::internal::CaptureStderr();
    const auto page = fetch_feed_page(t.app.login, t.app.clock, "1", std::nullopt, c.attempts);
    const std::string captured = ::testing::internal::GetCapturedStderr();

    if (c.error.empty()) {
      ASSERT_TRUE(page) << page.error();
      EXPECT_EQ(serialize_feed_page(*page), R"({"feeds":[{"id":"f1"}],"attachInfo":"next","hasMore":true})");
    } else {
      ASSERT_FALSE(page);
      if (c.error_is_prefix) {
        EXPECT_TRUE(page.error().starts_with(c.error)) << page.error();
      } else {
        EXPECT_EQ(page.error(), c.error);
      }
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    // The test clock records each pause the fetch asks for, so doubling is checked without the
    // test waiting.
    EXPECT_EQ(t.clock.sleeps(), c.pauses);
    const auto blocks = blocks_in(captured);
    EXPECT_EQ(stages_of(blocks), c.stages);
    if (!c.block_errors.empty()) {
      std::vector<std::string> errors;
      for (const auto& block : blocks) errors.push_back(block["error"]);
      EXPECT_EQ(errors, c.block_errors);
    }
    // The last block's error is a suffix of the final error. For example, "获取空间动态失败：HTTP 404 Not
    // Found" appears both in the block and as the whole error.
    if (!page) {
      ASSERT_FALSE(blocks.empty());
      // The last block carries the final error, or the line that the final error repeats.
      EXPECT_TRUE(page.error().ends_with(blocks.back().at("error").get<std::string>())) << page.error();
    }
    // This also covers the rotated p_skey that every answer sets.
    EXPECT_EQ(captured.find("SECRET"), std::string::npos) << "no cookie value on standard error";
  }
}

std::string repeat(const std::string& piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A feed answer whose one item is `levels` nested arrays: the document nests levels + 3 deep.
std::string page_with_nested_item(std::size_t levels) {
  return R"({"code":0,"data":{"vFeeds":[)" + repeat("[", levels) + repeat("]", levels) +
         R"(],"attachinfo":"next","hasmore":1}})";
}

// Writing a value out recurses once per level, so an answer nested deep enough would overflow
// the stack wherever it is written (the page answer, the stored item, the error block). Such an
// answer is no JSON document; one at the limit is served whole.
TEST(FeedFetch, AnswersNestedBeyondTheLimitAreNoJsonDocument) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // "" when the page is served
  };
  // 510 arrays make 513 levels, one past the limit.
  const std::string too_deep = "解析空间动态失败：JSON 嵌套超过 512 层";
  const std::vector<Case> cases = {
      {"at the limit", page_with_nested_item(509), ""},
      {"one level past the limit", page_with_nested_item(510), too_deep},
      {"120 KB of 60,000 nested arrays", page_with_nested_item(60'000), too_deep},
      {"a NUL byte after the document", kPage + std::string(1, '\0') + "garbage",
       "解析空间动态失败：JSON 文本含有空字符（U+0000）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeQzoneServer server;
    serve_feed(server, {Reply{200, c.body}});
    TestApp t(server.endpoints());
    sign_in(t);
    ::testing::internal::CaptureStderr();
    const auto page = fetch_feed_page(t.app.login, t.app.clock, "1", std::nullopt, 1);
    const auto blocks = blocks_in(::testing::internal::GetCapturedStderr());
    if (c.error.empty()) {
      EXPECT_TRUE(page) << page.error();
      // At the limit, the page round-trips whole and no block is written.
      if (!page) continue;
      const std::string answer = serialize_feed_page(*page);
      EXPECT_EQ(answer,
                R"({"feeds":[)" + repeat("[", 509) + repeat("]", 509) + R"(],"attachInfo":"next","hasMore":true})");
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    EXPECT_FALSE(page);
    if (page) {
      (void)serialize_feed_page(*page);  // the page answer as the command would write it
      continue;
    }
    EXPECT_EQ(page.error(), c.error);
    EXPECT_EQ(stages_of(blocks), (std::vector<std::string>{"retryable_response_attempt_1", "parse_json"}));
    if (blocks.empty()) continue;
    // The block shows the rejected body as raw text instead of parsing it.
    EXPECT_EQ(blocks.back()["response"]["body"]["format"], "raw") << "the body is written as text, not as a value";
  }
}

HttpClient short_timeout_client() {
  // No redirects and a 300 ms total limit, so a reply delayed 900 ms always times out.
  return build_http_client({.max_redirects = 0, .connect_timeout = 2s, .total_timeout = 300ms}).value();
}

TEST(FeedFetch, SixTimeOutsPauseWithDoublingThenWriteOneTransportBlock) {
  FakeQzoneServer server;
  serve_feed(server, {Reply{200, kPage, 900ms}});
  TestApp t(server.endpoints());
  t.login->client = short_timeout_client();
  sign_in(t);

  ::testing::internal::CaptureStderr();
  const auto page = fetch_feed_page(t.app.login, t.app.clock, "1", std::nullopt, 6);
  const auto blocks = blocks_in(::testing::internal::GetCapturedStderr());

  // Six time-outs give five pauses and one block of stage "transport". That block lists each
  // attempt's line in order.
  EXPECT_EQ(t.clock.sleeps(), (std::vector<Millis>{1500ms, 3000ms, 6000ms, 12000ms, 24000ms}));
  ASSERT_EQ(blocks.size(), 1u);
  const auto& block = blocks[0];
  EXPECT_EQ(block.at("stage"), "transport");
  ASSERT_EQ(block["transportAttempts"].size(), 6u);
  for (int k = 1; k <= 6; ++k) {
    const std::string line = block["transportAttempts"][k - 1];
    EXPECT_TRUE(line.starts_with("请求超时（第 " + std::to_string(k) + "/6 次）：")) << line;
  }
  ASSERT_FALSE(page);
  // The final error is the prefix "获取空间动态失败：" plus the sixth attempt's line, and the block carries
  // it too.
  EXPECT_EQ(page.error(), "获取空间动态失败：" + block["transportAttempts"][5].get<std::string>());
  EXPECT_EQ(block["error"], page.error());
  // No answer ever arrived, so every response field is null.
  EXPECT_EQ(block["response"],
            (nlohmann::json{{"body", nullptr}, {"headers", nullptr}, {"status", nullptr}, {"statusText", nullptr}}));
}

TEST(FeedFetch, BodyFailureThenTimeOutReportsTheEarlierPartialAnswer) {
  FakeQzoneServer server;
  serve_feed(server, {Reply{200, R"({"code":)", 0ms, true}, Reply{200, kPage, 2000ms}});
  TestApp t(server.endpoints());
  // Time enough for the first answer on a busy machine (or under a sanitizer), not the second.
  t.login->client = build_http_client({.max_redirects = 0, .connect_timeout = 2s, .total_timeout = 1000ms}).value();
  sign_in(t);

  ::testing::internal::CaptureStderr();
  const auto page = fetch_feed_page(t.app.login, t.app.clock, "1", std::nullopt, 2);
  const std::string captured = ::testing::internal::GetCapturedStderr();
  const auto blocks = blocks_in(captured);

  EXPECT_EQ(t.clock.sleeps(), std::vector<Millis>{1500ms});
  // The cut body writes its own per-attempt block. The final block then has stage read_response,
  // not transport, because an earlier attempt got a partial answer.
  ASSERT_EQ(stages_of(blocks), (std::vector<std::string>{"read_response_attempt_1", "read_response"}));
  const auto& attempts = blocks[1]["transportAttempts"];
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_TRUE(attempts[0].get<std::string>().starts_with("响应体读取失败（第 1/2 次，已接收 8 字节）："))
      << attempts[0];
  EXPECT_TRUE(attempts[1].get<std::string>().starts_with("请求超时（第 2/2 次）：")) << attempts[1];
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "获取空间动态失败：" + attempts[1].get<std::string>());
  // Both blocks report that earlier answer: status 200 and 8 bytes received.
  for (const auto& block : blocks) {
    EXPECT_EQ(block["response"]["status"], 200);
    EXPECT_EQ(block["response"]["body"]["bytesReceived"], 8);
  }
  EXPECT_EQ(blocks[0]["error"], attempts[0]);
  EXPECT_EQ(blocks[1]["error"], page.error());
  // The partial body follows each block raw.
  EXPECT_NE(captured.find("---------------- RAW RESPONSE BODY ----------------\n{\"code\":\n"), std::string::npos);
}

TEST(FeedFetch, BlankCursorIsRefusedWithAValidateRequestBlock) {
  FakeQzoneServer server;
  serve_feed(server, {Reply{}});
  TestApp t(server.endpoints());
  sign_in(t);

  ::testing::internal::CaptureStderr();
  // A cursor of spaces only counts as blank. It is refused before any request is sent, with one
  // block of stage validate_request.
  const auto page = fetch_feed_page(t.app.login, t.app.clock, "2", std::string("   "), 6);
  const std::string captured = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "分页游标不能为空");
  EXPECT_TRUE(server.requests().empty());
  const std::string port = std::to_string(server.port());
  // The block lists parameters without res_attach. Its url has no query, and transportAttempts is
  // empty, since nothing was sent.
  const std::string expected = R"(
================ TESSALOOM REQUEST ERROR ================
{
  "error": "分页游标不能为空",
  "event": "tessaloom_request_error",
  "request": {
)" + block_request_headers("http://h5.localhost:" + port, kAndroidAgent) +
                               R"(    "method": "GET",
    "parameters": {
      "format": "json",
      "g_tk": "12345",
      "refresh_type": "2",
      "res_type": "1"
    },
    "url": "http://mobile.localhost:)" +
                               port + R"(/get_feeds"
  },
  "response": {
    "body": null,
    "headers": null,
    "status": null,
    "statusText": null
  },
  "stage": "validate_request",
  "transportAttempts": []
}
================ END TESSALOOM REQUEST ERROR ================

)";
  EXPECT_EQ(captured, expected);
}

// Builds a report by hand and checks the exact block text. Header names are lower-cased and
// sorted, while the three set-cookie entries keep their order. Each cookie value is masked with
// its attributes kept. A cookie with no '=' is masked whole, and the 0xFF byte becomes U+FFFD. A
// body that is not JSON is counted, 18 bytes here, and printed raw below the block.
TEST(FeedRequestErrorBlock, FiveHundredAnswerWithMaskedSetCookies) {
  RequestErrorReport report;
  report.stage = "retryable_response_attempt_1";
  report.url = "https://m.example/get_feeds?g_tk=1&res_type=1&refresh_type=1&format=json";
  report.parameters = {{"g_tk", "1"}, {"res_type", "1"}, {"refresh_type", "1"}, {"format", "json"}};
  report.h5_origin = "https://h5.example";
  report.user_agent = "UA";
  report.status = 503;
  report.headers = std::vector<HttpHeader>{{"Content-Type", "text/html"},
                                           {"Set-Cookie", "p_skey=abc; Path=/; Domain=example"},
                                           {"X-Trace", "\xFF"},
                                           {"set-cookie", "skey=@x"},
                                           {"Set-Cookie", "nameless"}};
  report.body = "<html>busy\t</html>";
  report.attempts = {"HTTP 503 Service Unavailable（第 1/6 次）"};
  report.error = "HTTP 503 Service Unavailable（第 1/6 次）";
  const std::string expected = R"(
================ TESSALOOM REQUEST ERROR ================
{
  "error": "HTTP 503 Service Unavailable（第 1/6 次）",
  "event": "tessaloom_request_error",
  "request": {
)" + block_request_headers("https://h5.example", "UA") +
                               R"(    "method": "GET",
    "parameters": {
      "format": "json",
      "g_tk": "1",
      "refresh_type": "1",
      "res_type": "1"
    },
    "url": "https://m.example/get_feeds?g_tk=1&res_type=1&refresh_type=1&format=json"
  },
  "response": {
    "body": {
      "bytesReceived": 18,
      "content": "非完整 JSON 或非 JSON 响应，原始正文见本诊断块下方",
      "format": "raw"
    },
    "headers": [
      {
        "name": "content-type",
        "value": "text/html"
      },
      {
        "name": "set-cookie",
        "value": "p_skey=[已隐藏：登录凭证不会写入控制台]; Path=/; Domain=example"
      },
      {
        "name": "set-cookie",
        "value": "skey=[已隐藏：登录凭证不会写入控制台]"
      },
      {
        "name": "set-cookie",
        "value": "[已隐藏：登录凭证不会写入控制台]"
      },
      {
        "name": "x-trace",
        "value": "�"
      }
    ],
    "status": 503,
    "statusText": "Service Unavailable"
  },
  "stage": "retryable_response_attempt_1",
  "transportAttempts": [
    "HTTP 503 Service Unavailable（第 1/6 次）"
  ]
}
---------------- RAW RESPONSE BODY ----------------
<html>busy	</html>
---------------- END RAW RESPONSE BODY ----------------
================ END TESSALOOM REQUEST ERROR ================

)";
  EXPECT_EQ(request_error_block(report), expected);

  // A JSON body is written parsed; a code without a reason phrase has no status text.
  report.status = 599;
  report.body = R"({"b":1,"a":2})";
  const auto block = blocks_in(request_error_block(report)).at(0);
  EXPECT_EQ(block["response"]["body"], (nlohmann::json{{"a", 2}, {"b", 1}}));
  EXPECT_TRUE(block["response"]["statusText"].is_null());
}

// ---- the request on the wire ------------------------------------------------------------------

// A reply with a JSON body, after which the server closes the connection.
RawHttpServer::Reply json_reply(const std::string& body) {
  // Connection: close makes the raw server end the exchange after this one reply.
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body,
          RawHttpServer::Then::Close};
}

// The raw server keeps the request head as received, so the order of the 14 headers after the
// request line is checked exactly. Sec-Ch-Ua and Sec-Ch-Ua-Platform follow the user agent. A later
// page uses refresh_type=2 and sends the cursor as res_attach, with spaces as '+' and '&' and '='
// percent-encoded.
TEST(FeedCommands, SendTheQueryAndTheFourteenHeadersInOrder) {
  struct Case {
    const char* what;
    std::string user_agent;
    nlohmann::json more_args;  // null: fetch_first_feeds
    std::string request_line;
    std::string sec_ch_ua;
    std::string platform;
  };
  const std::vector<Case> cases = {
      {"first page, Android agent", kAndroidAgent, nullptr,
       "GET /get_feeds?g_tk=12345&res_type=1&refresh_type=1&format=json HTTP/1.1",
       R"("Not;A=Brand";v="8", "Chromium";v="131", "Microsoft Edge";v="131")", R"("Android")"},
      {"later page, iPhone agent, cursor sent with its spaces",
       kIphoneAgent,
       {{"attachInfo", " a&b=c "}},
       "GET /get_feeds?g_tk=12345&res_type=1&refresh_type=2&format=json&res_attach=+a%26b%3Dc+ HTTP/1.1",
       R"("Not;A=Brand";v="8", "Apple";v="0", "Safari";v="18")",
       R"("iOS")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server(
        {json_reply(R"({"code":0,"data":{"vFeeds":[{"b":1,"a":{"d":1,"c":2}}],"attachinfo":"next","hasmore":1}})")});
    Endpoints endpoints = production_endpoints();
    // Only the feed host is swapped, and the H5 origin is fixed, so Origin and Referer have known
    // values.
    endpoints.qzone_mobile_feed = server.origin();
    endpoints.qzone_h5 = "https://h5.example";
    TestApp t(endpoints);
    sign_in(t, c.user_agent);

    const auto answer = c.more_args.is_null() ? fetch_first_feeds_command(t.app, nlohmann::json::object())
                                              : fetch_more_feeds_command(t.app, c.more_args);
    ASSERT_TRUE(answer) << answer.error();
    // The item's keys come back sorted at every level.
    EXPECT_EQ(*answer, R"({"feeds":[{"a":{"c":2,"d":1},"b":1}],"attachInfo":"next","hasMore":true})");
    const std::vector<std::string> expected = {
        c.request_line,
        "Host: " + server.origin().substr(7),
        "Accept: application/json",
        "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,zh-TW;q=0.5",
        "Cache-Control: no-cache",
        "Pragma: no-cache",
        "Origin: https://h5.example",
        "Referer: https://h5.example/",
        "User-Agent: " + c.user_agent,
        "Cookie: p_skey=PSKEY-SECRET; skey=SKEY-SECRET; uin=o10001",
        "Sec-Fetch-Dest: empty",
        "Sec-Fetch-Mode: cors",
        "Sec-Fetch-Site: same-site",
        "Sec-Ch-Ua: " + c.sec_ch_ua,
        "Sec-Ch-Ua-Mobile: ?1",
        "Sec-Ch-Ua-Platform: " + c.platform,
    };
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(head_lines(requests[0]), expected);
  }
}

TEST(FeedCommands, AnswerTheCredentialTextUnchanged) {
  FakeQzoneServer server;
  serve_feed(server, {Reply{}});
  TestApp t(server.endpoints());
  // Without a session the command fails before any request.
  auto first = fetch_first_feeds_command(t.app, nlohmann::json::object());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "尚未登录 QQ 空间");

  sign_in(t);
  {
    // The session is edited under its mutex, since the app's handlers read it under that lock.
    std::lock_guard lock(t.login->session_mutex);
    t.login->session->cookies.erase("p_skey");
  }
  auto more = fetch_more_feeds_command(t.app, {{"attachInfo", "next"}});
  ASSERT_FALSE(more);
  // A session without p_skey is refused, and the server receives no request at all.
  EXPECT_EQ(more.error(), "登录会话缺少有效的 p_skey");
  EXPECT_TRUE(server.requests().empty());
}

// ---- the pieces of a page ---------------------------------------------------------------------

TEST(FeedPage, ReadsTheFeedAnswer) {
  struct Case {
    std::string input;
    std::string expected;  // the page's JSON, or "error: ..."
  };
  // hasMore is true only for an integer hasmore other than 0, with feeds not empty and a non-empty
  // string cursor; -1 counts. "1" and 1.0 do not count. A vFeeds that is not an array gives no
  // feeds, and a cursor that is not a string becomes null. A null or array data gives an empty
  // page, and a string code is not an error. A numeric non-zero code fails with its message, or
  // "未知错误" when message is null. A missing data fails.
  const std::vector<Case> cases = {
      {R"({"code":0,"data":{"vFeeds":[{"z":1,"a":[2]},3],"attachinfo":"c","hasmore":1}})",
       R"({"feeds":[{"a":[2],"z":1},3],"attachInfo":"c","hasMore":true})"},
      {R"({"code":0,"data":null})", R"({"feeds":[],"attachInfo":null,"hasMore":false})"},
      {R"({"data":{"vFeeds":[1],"attachinfo":"c","hasmore":-1}})", R"({"feeds":[1],"attachInfo":"c","hasMore":true})"},
      {R"({"data":{"vFeeds":[],"attachinfo":"c","hasmore":1}})", R"({"feeds":[],"attachInfo":"c","hasMore":false})"},
      {R"({"data":{"vFeeds":[1],"attachinfo":"","hasmore":1}})", R"({"feeds":[1],"attachInfo":null,"hasMore":false})"},
      {R"({"data":{"vFeeds":[1],"attachinfo":"   ","hasmore":1}})",
       R"({"feeds":[1],"attachInfo":"   ","hasMore":true})"},
      {R"({"data":{"vFeeds":[1],"attachinfo":"c","hasmore":"1"}})",
       R"({"feeds":[1],"attachInfo":"c","hasMore":false})"},
      {R"({"data":{"vFeeds":[1],"attachinfo":"c","hasmore":1.0}})",
       R"({"feeds":[1],"attachInfo":"c","hasMore":false})"},
      {R"({"data":{"vFeeds":{"0":1},"attachinfo":7,"hasmore":1}})",
       R"({"feeds":[],"attachInfo":null,"hasMore":false})"},
      {R"({"code":"-3000","data":[]})", R"({"feeds":[],"attachInfo":null,"hasMore":false})"},
      {R"({"code":-3000,"message":"请先登录","data":{}})", "error: QQ 空间动态接口返回错误 -3000：请先登录"},
      {R"({"code":2,"message":null,"msg":"x"})", "error: QQ 空间动态接口返回错误 2：未知错误"},
      {R"({"code":0})", "error: 动态响应中缺少 data"},
      {"[1]", "error: 动态响应中缺少 data"},
  };
  for (const auto& c : cases) {
    const auto page = parse_feed_page(nlohmann::json::parse(c.input));
    EXPECT_EQ(page ? serialize_feed_page(*page) : "error: " + page.error(), c.expected) << c.input;
  }
}

TEST(FeedPage, RetryableReasons) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> reason;
  };
  // 5xx and 429 retry, with the reason phrase, or "<unknown status code>" for 599; other statuses
  // do not. Invalid JSON on 200 or 204 retries, including trailing text and a leading BOM. A
  // non-zero code retries unless its message or msg reads as login, permission, ban or forbidden
  // wording, or holds lower-case "p_skey". A missing data retries, while a present null data stops
  // retrying.
  const std::vector<Case> cases = {
      {500, "", "HTTP 500 Internal Server Error"},
      {502, kPage, "HTTP 502 Bad Gateway"},
      {599, "", "HTTP 599 <unknown status code>"},
      {429, "", "HTTP 429 Too Many Requests"},
      {404, "", std::nullopt},
      {302, "", std::nullopt},
      {200, "<html>", "响应不是有效 JSON"},
      {200, "{\"data\":{}} x", "响应不是有效 JSON"},
      {200, "\xEF\xBB\xBF{\"data\":{}}", "响应不是有效 JSON"},
      {204, "", "响应不是有效 JSON"},
      {200, R"({"code":-1,"message":"服务繁忙"})", "接口错误 -1：服务繁忙"},
      {200, R"({"code":5,"msg":"稍后再试","data":{}})", "接口错误 5：稍后再试"},
      {200, R"({"code":5})", "接口错误 5：未知错误"},
      {200, R"({"code":-3000,"message":"用户未登录"})", std::nullopt},
      {200, R"({"code":1,"message":"登录失效"})", std::nullopt},
      {200, R"({"code":1,"message":"没有权限"})", std::nullopt},
      {200, R"({"code":1,"msg":"账号被封禁"})", std::nullopt},
      {200, R"({"code":1,"msg":"禁止访问"})", std::nullopt},
      {200, R"({"code":1,"msg":"bad p_skey"})", std::nullopt},
      {200, R"({"code":1,"msg":"bad P_SKEY"})", "接口错误 1：bad P_SKEY"},
      {200, R"({"code":"5"})", "响应中暂时缺少 data"},
      {200, R"({"code":0})", "响应中暂时缺少 data"},
      {200, "[]", "响应中暂时缺少 data"},
      {200, R"({"code":"5","data":null})", std::nullopt},
      {200, R"({"data":null})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retryable_response_reason(c.status, c.body), c.reason) << c.status << " " << c.body;
}

TEST(FeedPage, SecChUaFollowsTheUserAgent) {
  struct Case {
    std::string user_agent;
    std::string expected;
  };
  const std::string safari = R"("Not;A=Brand";v="8", "Apple";v="0", "Safari";v="18")";
  // The first "Chrome/" token's major version fills the first brand list, and a non-numeric
  // version falls back to 131. With no such token, including an empty agent, the second list is
  // used.
  const std::vector<Case> cases = {
      {"Mozilla/5.0 Chrome/120.0.6099.0 Mobile",
       R"("Not;A=Brand";v="8", "Chromium";v="120", "Microsoft Edge";v="120")"},
      {"Mozilla/5.0 Chrome/abc", R"("Not;A=Brand";v="8", "Chromium";v="131", "Microsoft Edge";v="131")"},
      {"Chrome/99 Chrome/100", R"("Not;A=Brand";v="8", "Chromium";v="99", "Microsoft Edge";v="99")"},
      {"Mozilla/5.0 (iPhone) CriOS Chrome/118.0 Safari",
       R"("Not;A=Brand";v="8", "Chromium";v="118", "Microsoft Edge";v="118")"},
      {kIphoneAgent, safari},
      {"", safari},
  };
  for (const auto& c : cases) EXPECT_EQ(sec_ch_ua_for(c.user_agent), c.expected) << c.user_agent;
}

}  // namespace
}  // namespace tessaloom
