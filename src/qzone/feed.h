#pragma once
// One page of the signed-in account's Qzone feed from the mobile feed host: browser-like
// headers, bounded retries with doubling pauses, a request-error block for every failure that
// involves a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/clock.h"
#include "lib/result.h"
#include "qlogin/login_state.h"

namespace tessaloom {

struct FeedPage {
  std::vector<nlohmann::json> feeds;       // the raw items, in the order of data.vFeeds
  std::optional<std::string> attach_info;  // the next page's cursor; none when missing or empty
  bool has_more = false;
};

// {"feeds": [...], "attachInfo": string or null, "hasMore": bool}, in this order; the items keep
// their keys sorted.
nlohmann::ordered_json feed_page_json(const FeedPage& page);
std::string serialize_feed_page(const FeedPage& page);

// The page in a feed answer, or "QQ 空间动态接口返回错误 {code}：{message}" /
// "动态响应中缺少 data".
Result<FeedPage> parse_feed_page(nlohmann::json value);

// Why a complete answer may be asked for again; none when it is final.
std::optional<std::string> retryable_response_reason(int status, std::string_view body);

// The Sec-Ch-Ua value that goes with a user agent.
std::string sec_ch_ua_for(std::string_view user_agent);

inline constexpr std::uint32_t kFeedPageAttempts = 6;

// Fetches one page. `refresh_type` is "1" for the first page and "2" for a later one (sent
// unchanged); `cursor` is the previous page's attach_info (none for the first page); `attempts`
// 0 counts as 1. Pauses between attempts (1.5 s, 3 s, 6 s, ...) wait on `clock`. Errors:
// the texts of qzone_credentials; "分页游标不能为空"; "获取空间动态失败：" + the last
// transport or body-read line; "获取空间动态失败：HTTP {code} {phrase}"; "解析空间动态失败：" +
// the JSON reader's text; the texts of parse_feed_page.
Result<FeedPage> fetch_feed_page(QLoginState& login, Clock& clock, std::string_view refresh_type,
                                 const std::optional<std::string>& cursor, std::uint32_t attempts);
// As above, with credentials the caller has read (and checked, say, against an archive's owner):
// every attempt goes out with exactly these, whatever happens to the session meanwhile.
Result<FeedPage> fetch_feed_page(QLoginState& login, Clock& clock, const QzoneCredentials& credentials,
                                 std::string_view refresh_type, const std::optional<std::string>& cursor,
                                 std::uint32_t attempts);

}  // namespace tessaloom
