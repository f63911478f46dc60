#pragma once
// Qzone answers come as JSON, JSONP, an HTML page handing data to "frameElement.callback(", or
// an empty body. These turn such a text into one JSON value and check Qzone's result code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace tessaloom {

// Objects keep their members sorted by key, so every text written from them lists keys sorted.
Result<nlohmann::json> parse_qzone_response(std::string_view text);
// As parse_qzone_response, but a blank text is {"code":0}.
Result<nlohmann::json> parse_callback_body(std::string_view text);
// The value when its `code` is 0; otherwise "QQ 空间接口返回错误 {code}：{message}" or
// "QQ 空间响应缺少 code 字段".
Result<nlohmann::json> check_api_code(nlohmann::json value);

// Helpers shared with the feed fetch and the request-error block.

// The text as exactly one JSON document (JSON white space only around the value); on failure
// the JSON reader's description. A leading byte-order mark, a NUL byte anywhere and nesting
// deeper than kMaxJsonNesting make the text no JSON document.
Result<nlohmann::json> parse_json_document(std::string_view text);
// The value when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_int64(const nlohmann::json& value);
// The member `code` when it is a JSON integer within the signed 64-bit range (strings are not
// read).
std::optional<std::int64_t> integer_code(const nlohmann::json& value);
// The message of a Qzone error answer: `message` if the object has it, else `msg`; its text
// only when the member picked is a string, "未知错误" otherwise.
std::string qzone_error_message(const nlohmann::json& value);

}  // namespace tessaloom
