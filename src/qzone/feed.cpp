/*
 * Fetches one page of the feed with a GET to the mobile feed host's get_feeds, sending g_tk,
 * res_type, refresh_type and format, plus the cursor as res_attach for a later page, under headers
 * shaped like the H5 page's own. Attempts go out through login.client up to the given count, and
 * each one ends as a transport failure, a body-read failure or a complete answer.
 * retryable_response_reason decides whether a complete answer ends the loop, and pause_after
 * spaces the retries on the clock. The kept answer is then checked for status, JSON and content by
 * parse_feed_page, and each failure goes to log_request_error with a stage name and the attempt
 * log.
 */
#include "qzone/feed.h"

#include <algorithm>
#include <array>

#include "lib/http.h"
#include "lib/utf8.h"
#include "qlogin/login_state.h"
#include "qzone/browser_headers.h"
#include "qzone/request_error.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The base of pause_after: the wait after attempt 1, doubled for each later attempt.
constexpr Millis kFirstPause{1'500};
// Messages of an error answer that no retry can mend: the session or the account is the cause.
constexpr std::array<std::string_view, 6> kFinalErrorMarks = {"未登录", "登录失效", "权限",
                                                              "封禁",   "禁止访问", "p_skey"};

// Opens a parenthesis without closing it, so that callers can append more before the "）". For k=2,
// n=6 it gives "（第 2/6 次".
std::string attempt_mark(std::uint32_t k, std::uint32_t n) {
  return "（第 " + std::to_string(k) + "/" + std::to_string(n) + " 次";
}

// 1.5 s after attempt 1, doubling after each further one. The exponent is capped so that an
// absurd attempt count cannot overflow the duration (the cap is some 50 years of waiting).
Millis pause_after(std::uint32_t k) {
  // k=1 gives 0 doublings (1.5 s), k=3 gives 2 (6 s), and k=40 is held to 30. A k of 0 wraps to
  // the largest value and is capped at 30 as well.
  const std::uint32_t doublings = std::min<std::uint32_t>(k - 1, 30);
  return kFirstPause * (std::int64_t{1} << doublings);
}

// The platform hint is "iOS" only when the user agent contains "iPhone", and "Android" otherwise;
// Sec-Ch-Ua-Mobile is always "?1". Referer is the H5 origin with a trailing "/".
std::vector<HttpHeader> feed_request_headers(const std::string& h5_origin, const QzoneCredentials& credentials) {
  const bool iphone = credentials.user_agent.find("iPhone") != std::string::npos;
  return {
      {"Accept", "application/json"},
      {"Accept-Language", std::string(kBrowserAcceptLanguage)},
      {"Cache-Control", "no-cache"},
      {"Pragma", "no-cache"},
      {"Origin", h5_origin},
      {"Referer", h5_origin + "/"},
      {"User-Agent", credentials.user_agent},
      {"Cookie", credentials.cookie_header},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-site"},
      {"Sec-Ch-Ua", sec_ch_ua_for(credentials.user_agent)},
      {"Sec-Ch-Ua-Mobile", "?1"},
      {"Sec-Ch-Ua-Platform", iphone ? "\"iOS\"" : "\"Android\""},
  };
}

// Maps a transport failure to the word that leads its log line; every kind other than a timeout or
// a connect failure gets the generic transfer text.
std::string failure_kind(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::Timeout: return "请求超时";
    case HttpFailureKind::Connect: return "连接失败";
    default: return "传输失败";
  }
}

// The status, headers and partial body of an attempt whose body read failed part-way.
struct ReadFailure {
  // Kept from the last body-read failure so that the final report can show it when no complete
  // answer ever arrives.
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
};

}  // namespace

nlohmann::ordered_json feed_page_json(const FeedPage& page) {
  nlohmann::ordered_json object;
  object["feeds"] = nlohmann::ordered_json::array();
  // Converting each item walks its sorted map, so the items keep their keys sorted.
  for (const auto& item : page.feeds) object["feeds"].push_back(nlohmann::ordered_json(item));
  // With no cursor the key is still written, as JSON null, so that every object has the same three
  // keys.
  object["attachInfo"] = page.attach_info ? nlohmann::ordered_json(*page.attach_info) : nlohmann::ordered_json(nullptr);
  object["hasMore"] = page.has_more;
  return object;
}

std::string serialize_feed_page(const FeedPage& page) {
  // Compact output with non-ASCII left as UTF-8; invalid UTF-8 in any string is replaced rather
  // than making dump throw.
  return feed_page_json(page).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Takes the document by value so that the feed items can be moved out of it rather than copied.
Result<FeedPage> parse_feed_page(nlohmann::json value) {
  // A nonzero code fails the parse even when data is present, and the code is checked before the
  // shape of the document.
  if (const auto code = integer_code(value); code && *code != 0)
    return fail("QQ 空间动态接口返回错误 " + std::to_string(*code) + "：" + qzone_error_message(value));
  if (!value.is_object() || !value.contains("data")) return fail("动态响应中缺少 data");
  nlohmann::json& data = value["data"];

  FeedPage page;
  // A data that is not an object is no error: the result is an empty page with no cursor and
  // has_more false.
  if (data.is_object()) {
    if (const auto feeds = data.find("vFeeds"); feeds != data.end() && feeds->is_array())
      page.feeds.assign(std::make_move_iterator(feeds->begin()), std::make_move_iterator(feeds->end()));
    // An empty attachinfo string counts as no cursor.
    if (const auto attach = data.find("attachinfo");
        attach != data.end() && attach->is_string() && !attach->get_ref<const std::string&>().empty())
      page.attach_info = attach->get<std::string>();
    const auto more = data.contains("hasmore") ? json_int64(data["hasmore"]) : std::nullopt;
    // More pages are reported only with a nonzero hasmore, a cursor and at least one item. For
    // example, hasmore 1 with an empty attachinfo gives false, so a caller never asks for a next
    // page without a cursor.
    page.has_more = more && *more != 0 && page.attach_info && !page.feeds.empty();
  }
  return page;
}

// A 429 or any 5xx can be retried, while any other failing status is final and later fails as
// http_status. A success whose JSON does not parse, or which carries a nonzero code whose message
// has none of kFinalErrorMarks, or which lacks data, can also be retried. Only a success with data
// and a zero or absent code is final.
std::optional<std::string> retryable_response_reason(int status, std::string_view body) {
  if (status == 429 || (status >= 500 && status <= 599)) return "HTTP " + http_status_text(status);
  if (!is_success_status(status)) return std::nullopt;
  const auto value = parse_json_document(body);
  if (!value) return "响应不是有效 JSON";
  if (const auto code = integer_code(*value); code && *code != 0) {
    const std::string message = qzone_error_message(*value);
    for (std::string_view mark : kFinalErrorMarks)
      if (message.find(mark) != std::string::npos) return std::nullopt;
    return "接口错误 " + std::to_string(*code) + "：" + message;
  }
  if (value->is_object() && value->contains("data")) return std::nullopt;
  return "响应中暂时缺少 data";
}

// Takes the digits right after "Chrome/": "Chrome/120.0.6099" gives "120". With no "Chrome/" the
// answer is a fixed Safari-style brand list; with "Chrome/" but no digits after it, the version is
// "131".
std::string sec_ch_ua_for(std::string_view user_agent) {
  constexpr std::string_view kChrome = "Chrome/";
  const std::size_t at = user_agent.find(kChrome);
  if (at == std::string_view::npos) return R"("Not;A=Brand";v="8", "Apple";v="0", "Safari";v="18")";
  std::size_t end = at + kChrome.size();
  while (end < user_agent.size() && user_agent[end] >= '0' && user_agent[end] <= '9') ++end;
  std::string version(user_agent.substr(at + kChrome.size(), end - at - kChrome.size()));
  if (version.empty()) version = "131";
  return R"("Not;A=Brand";v="8", "Chromium";v=")" + version + R"(", "Microsoft Edge";v=")" + version + R"(")";
}

// Reads the credentials from the login state, returns their failure unchanged, and otherwise
// fetches with them.
Result<FeedPage> fetch_feed_page(QLoginState& login, Clock& clock, std::string_view refresh_type,
                                 const std::optional<std::string>& cursor, std::uint32_t attempts) {
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  return fetch_feed_page(login, clock, *credentials, refresh_type, cursor, attempts);
}

Result<FeedPage> fetch_feed_page(QLoginState& login, Clock& clock, const QzoneCredentials& credentials,
                                 std::string_view refresh_type, const std::optional<std::string>& cursor,
                                 std::uint32_t attempts) {
  const std::string& h5_origin = login.endpoints.qzone_h5;
  const std::string endpoint = login.endpoints.qzone_mobile_feed + "/get_feeds";
  Parameters parameters = {
      {"g_tk", std::to_string(credentials.g_tk)},
      {"res_type", "1"},
      {"refresh_type", std::string(refresh_type)},
      {"format", "json"},
  };

  // Captures parameters by reference, so a report made after res_attach is added shows the cursor
  // and one made before it does not.
  auto report = [&](std::string stage, const std::string& url, std::optional<int> status,
                    std::optional<std::vector<HttpHeader>> headers, std::optional<std::string> body,
                    const std::vector<std::string>& log, std::string error) {
    log_request_error({std::move(stage), url, parameters, h5_origin, credentials.user_agent, status, std::move(headers),
                       std::move(body), log, std::move(error)});
  };

  if (cursor) {
    // A cursor of only white space is refused before any request is sent.
    if (trim_white_space(*cursor).empty()) {
      std::string error = "分页游标不能为空";
      report("validate_request", endpoint, std::nullopt, std::nullopt, std::nullopt, {}, error);
      return fail(std::move(error));
    }
    parameters.emplace_back("res_attach", *cursor);
  }

  const std::string url = url_with_query(endpoint, parameters);
  const HttpRequest request{"GET", url, feed_request_headers(h5_origin, credentials), ""};
  // An attempts value of 0 still sends one request.
  const std::uint32_t n = std::max<std::uint32_t>(attempts, 1);

  std::vector<std::string> log;
  std::string last_error;
  std::optional<ReadFailure> last_read_failure;
  // True when the last attempt's failure has already been reported. A transport failure clears it,
  // because transport lines are reported only once, after the loop.
  bool reported = false;
  std::optional<HttpResponse> final_response;
  std::string final_body;

  for (std::uint32_t k = 1; k <= n; ++k) {
    auto sent = http_send(login.client, request);
    if (!sent) {
      std::string line = failure_kind(sent.failure().kind) + attempt_mark(k, n) + "）：" + sent.error();
      log.push_back(line);
      last_error = std::move(line);
      reported = false;
    } else if (sent->body_failure) {
      HttpResponse& response = *sent;
      std::string line = "响应体读取失败" + attempt_mark(k, n) + "，已接收 " + std::to_string(response.body.size()) +
                         " 字节）：" + response.body_failure->text;
      log.push_back(line);
      last_error = line;
      std::string partial = utf8_lossy(response.body);
      report("read_response_attempt_" + std::to_string(k), url, response.status, response.headers, partial, log,
             std::move(line));
      last_read_failure = ReadFailure{response.status, std::move(response.headers), std::move(partial)};
      reported = true;
    } else {
      std::string body = utf8_lossy(sent->body);
      // An answer with a retry reason is logged and reported at once, whether or not another
      // attempt follows.
      const auto reason = retryable_response_reason(sent->status, body);
      if (reason) {
        std::string line = *reason + attempt_mark(k, n) + "）";
        log.push_back(line);
        report("retryable_response_attempt_" + std::to_string(k), url, sent->status, sent->headers, body, log,
               std::move(line));
      }
      // A final answer, or any answer on the last attempt, is kept and the loop ends without
      // pausing. A 503 on attempt n therefore ends as the http_status failure below.
      if (!reason || k == n) {
        final_response = std::move(*sent);
        final_body = std::move(body);
        break;
      }
    }
    // No pause follows the last attempt.
    if (k < n) clock.sleep_for(pause_after(k));
  }

  // Reached only when every attempt failed in transport or while reading the body.
  if (!final_response) {
    std::string error = "获取空间动态失败：" + last_error;
    // When the last attempt was a transport failure but an earlier one broke while reading the
    // body, that earlier read failure is the one reported, with its status and partial body.
    if (!reported) {
      if (last_read_failure)
        report("read_response", url, last_read_failure->status, last_read_failure->headers, last_read_failure->body,
               log, error);
      else report("transport", url, std::nullopt, std::nullopt, std::nullopt, log, error);
    }
    return fail(std::move(error));
  }

  const int status = final_response->status;
  auto report_final = [&](const char* stage, const std::string& error) {
    report(stage, url, status, final_response->headers, final_body, log, error);
  };
  // Either a status that retryable_response_reason treats as final, or a retryable one left on the
  // last attempt.
  if (!is_success_status(status)) {
    std::string error = "获取空间动态失败：HTTP " + http_status_text(status);
    report_final("http_status", error);
    return fail(std::move(error));
  }
  auto value = parse_json_document(final_body);
  if (!value) {
    std::string error = "解析空间动态失败：" + value.error();
    report_final("parse_json", error);
    return fail(std::move(error));
  }
  auto page = parse_feed_page(std::move(value).value());
  // The failed page is reported and then returned unchanged, so the caller gets parse_feed_page's
  // own text.
  if (!page) report_final("parse_api_response", page.error());
  return page;
}

}  // namespace tessaloom
