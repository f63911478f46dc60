#pragma once
// The exported HTML document: one line of HTML with its own style sheet and script, one card per
// archived dynamic with its pictures, video, likes and comments. Rendering is a pure function of
// the records; pictures, avatars and videos stay at their remote addresses, and times are written
// as Unix seconds that the document's script shows in the viewer's local time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/browse/records.h"

namespace tessaloom {

// The host that serves an account's avatar at "/qzone/<uin>/<uin>/50".
inline constexpr std::string_view kQzoneAvatarStore = "https://qlogo4.store.qq.com";

// Every archived value goes through this before it is written, in content and attributes alike:
// & < > " ' become entities; nothing else changes.
std::string escape_html(std::string_view text);

// One dynamic's, comment's or reply's text: leading colons (":" and "：") and then leading white
// space dropped, mentions "@{uin:U,nick:N}" as mention spans, the rest escaped; an empty result
// is the muted placeholder. An absent text counts as empty.
std::string export_text_html(const std::optional<std::string>& text);

// The escaped display names of the first ten likes, in list order ("QQ用户" for a like with
// neither nickname nor uin).
std::vector<std::string> liker_names(const std::vector<ArchivedLike>& likes);

// The heading word of a category: "本人动态", "其他动态", "留言"; empty for any other word.
std::string_view category_label(std::string_view category);

// Whether a stored address may be written into href or src: only http and https addresses are;
// any other scheme (javascript:, data:, file:, a relative address) is left out of the document.
bool is_web_address(std::string_view address);

// The document is its head, one card per dynamic in export order, and its tail. The head says how
// many dynamics the document holds and when they were exported (Unix seconds, shown by the script
// like every other time).
std::string export_document_head(std::string_view label, std::string_view owner_uin, std::size_t count,
                                 std::int64_t exported_at);
void append_export_cards(std::string& out, std::span<const ArchivedDynamic> dynamics);
const std::string& export_document_tail();

// The whole document for the dynamics in export order, exported at `exported_at` (Unix seconds).
std::string render_export_document(std::string_view label, std::string_view owner_uin, std::int64_t exported_at,
                                   const std::vector<ArchivedDynamic>& dynamics);

}  // namespace tessaloom
