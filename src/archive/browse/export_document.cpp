/*
 * Renders archived dynamics as one self-contained HTML page: a head with the style sheet and a
 * summary line, one article card per dynamic, and a tail whose script turns each data-time
 * attribute into local time. Each card is appended to one output string by helpers for the avatar,
 * name, text, pictures, video, stats and comments. Every stored value is entity-escaped before it
 * is written. Texts also have their mentions turned into spans, and addresses are written only for
 * http and https.
 */
#include "archive/browse/export_document.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include <re2/re2.h>

#include "lib/utf8.h"

namespace tessaloom {
namespace {

constexpr std::string_view kStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;background:#f3f6fb;color:#243247;font:14px/1.7 system-ui,-apple-system,"
    "\"Microsoft YaHei\",sans-serif}"
    "main{width:min(820px,calc(100% - 24px));margin:30px auto}"
    "h1{margin:0}"
    ".intro{color:#758298;margin:0 0 20px}"
    ".card{background:#fff;border:1px solid #e5eaf2;border-radius:16px;padding:20px;margin:14px 0;"
    "box-shadow:0 8px 25px #2038580b}"
    "header{display:flex;gap:11px;align-items:center}"
    ".avatar{width:44px;height:44px;border-radius:50%}"
    "header strong,header small{display:block}"
    "small,.muted,.stats{color:#7e899a}"
    ".content{margin:14px 0;white-space:pre-wrap;overflow-wrap:anywhere}"
    ".mention,a{color:#2684ff}"
    ".pictures{display:grid;grid-template-columns:repeat(3,1fr);gap:6px}"
    ".pictures img{display:block;width:100%;height:210px;object-fit:cover;border-radius:8px}"
    ".video{display:inline-block;padding:7px 12px;background:#edf5ff;border-radius:9px;"
    "text-decoration:none}"
    ".stats{margin-top:12px}"
    ".comments{margin-top:12px;padding:12px;background:#f6f8fb;border-radius:10px}"
    ".comment{margin:8px 0}"
    ".comment-meta{margin-bottom:3px;color:#7e899a;font-size:11px}"
    ".comment-meta b{color:#2684ff}"
    ".replies{margin:6px 0 0 18px;padding:7px 10px;border-left:2px solid #c9dcf6;background:#fff;"
    "border-radius:0 7px 7px 0}"
    "@media(max-width:600px){main{margin:16px auto}.card{padding:15px}.pictures img{height:125px}}";

// Runs once when the page loads: each element with data-time has its Unix seconds multiplied by
// 1000 into a Date and shown in the viewer's locale; elements without that attribute keep what was
// written.
constexpr std::string_view kScript =
    "document.querySelectorAll('[data-time]').forEach(e=>e.textContent="
    "new Date(Number(e.dataset.time)*1000).toLocaleString());";

// Written as it stands, not escaped, in place of a text that is empty once its colons and white
// space are dropped.
constexpr std::string_view kMutedEmptyText = "<span class=\"muted\">该动态没有文字内容</span>";
// Fallback name for authors, commenters and repliers; likers use the next constant, which differs
// only by the space.
constexpr std::string_view kPersonDefault = "QQ 用户";
constexpr std::string_view kLikerDefault = "QQ用户";
// How many likers are named in the stats line; past it the line switches to the total like count.
constexpr std::size_t kNamedLikers = 10;
// Copies runs of unchanged bytes in one append each, with `plain` marking where the pending run
// starts. For "a<b" the loop appends "a" and then "&lt;", and the final append writes "b". Bytes
// are tested one by one, so multi-byte UTF-8 passes through untouched.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    out.append(text, plain, i - plain);
    out.append(entity);
    plain = i + 1;
  }
  out.append(text, plain, std::string_view::npos);
}

// The first present value (an empty text counts), escaped; else the default as it stands.
void append_name(std::string& out, const std::optional<std::string>& first, const std::optional<std::string>& second,
                 std::string_view fallback) {
  if (first) {
    append_escaped(out, *first);
  } else if (second) {
    append_escaped(out, *second);
  } else {
    // The fallback is not escaped, so callers pass either a constant or a text that is already
    // escaped.
    out.append(fallback);
  }
}

// The element is left empty for the page script to fill in, so without the script no time is
// shown.
void append_time(std::string& out, std::int64_t seconds) {
  out.append("<time data-time=\"");
  out.append(std::to_string(seconds));
  out.append("\"></time>");
}

// Strips any mix of ASCII and full-width colons repeatedly, so "：:hi" becomes "hi"; a text made
// only of colons ends up empty.
std::string_view drop_leading_colons(std::string_view text) {
  constexpr std::string_view kFullWidthColon = "：";
  for (;;) {
    if (text.starts_with(':')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthColon)) {
      text.remove_prefix(kFullWidthColon.size());
    } else {
      return text;
    }
  }
}

// Byte-wise (Latin-1) matching: "[^,}]" then takes any byte but those two, which on UTF-8 text
// is the same as any character but those two, and stored bytes that are not UTF-8 cannot stop it.
const RE2& mention_pattern() {
  // Compiled once, on first call. Group 1 is the uin, up to the first comma or brace, and group 2
  // is the nickname, up to the closing brace.
  static const RE2 pattern("@\\{uin:([^,}]+),nick:([^}]+)\\}", RE2::Latin1);
  return pattern;
}

void append_text_html(std::string& out, std::string_view text) {
  text = skip_leading_white_space(drop_leading_colons(text));
  if (text.empty()) {
    out.append(kMutedEmptyText);
    return;
  }
  if (text.find("@{uin:") == std::string_view::npos) {
    append_escaped(out, text);
    return;
  }
  const RE2& pattern = mention_pattern();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  std::size_t position = 0;
  // Each Match searches from `position` onward. The text before a match is escaped, the match
  // becomes a span, and `position` moves past it. For "hi @{uin:1,nick:Bo}!" this writes "hi " and
  // a span titled with uin 1 that reads "@Bo"; the final append then writes "!".
  while (position < text.size() && pattern.Match(input, position, text.size(), RE2::UNANCHORED, groups, 3)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    append_escaped(out, text.substr(position, start - position));
    out.append("<span class=\"mention\" title=\"QQ ");
    append_escaped(out, std::string_view(groups[1].data(), groups[1].size()));
    out.append("\">@");
    append_escaped(out, std::string_view(groups[2].data(), groups[2].size()));
    out.append("</span>");
    position = start + groups[0].size();
  }
  append_escaped(out, text.substr(position));
}

void append_avatar(std::string& out, const std::optional<std::string>& author_uin) {
  // Only a QQ number goes into the path; anything else stored there could point the address
  // elsewhere on the host.
  const bool number =
      author_uin && !author_uin->empty() && author_uin->find_first_not_of("0123456789") == std::string::npos;
  // A missing, empty or non-digit uin falls back to "0". So uin 12345 gives the path
  // /qzone/12345/12345/50, and "12a" gives /qzone/0/0/50.
  const std::string_view uin = number ? std::string_view(*author_uin) : std::string_view("0");
  out.append("<img class=\"avatar\" src=\"");
  out.append(kQzoneAvatarStore);
  out.append("/qzone/");
  out.append(uin);
  out.append("/");
  out.append(uin);
  out.append("/50\">");
}

void append_pictures(std::string& out, const std::vector<std::string>& urls) {
  // The grid wrapper opens at the first accepted address, so a dynamic whose addresses all fail
  // the scheme check gets no empty grid.
  bool opened = false;
  for (const auto& url : urls) {
    if (!is_web_address(url)) continue;
    if (!opened) out.append("<div class=\"pictures\">");
    opened = true;
    out.append("<a href=\"");
    append_escaped(out, url);
    out.append("\" target=\"_blank\"><img loading=\"lazy\" referrerpolicy=\"no-referrer\" src=\"");
    append_escaped(out, url);
    out.append("\"></a>");
  }
  if (opened) out.append("</div>");
}

void append_stats(std::string& out, const ArchivedDynamic& dynamic) {
  out.append("<div class=\"stats\">");
  // Likes are listed only when like records are stored; the comment count is written either way.
  if (!dynamic.likes.empty()) {
    out.append("♥ ");
    const auto names = liker_names(dynamic.likes);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.append("、");
      // Names from liker_names are already escaped, so they are appended as they are.
      out.append(names[i]);
    }
    // Up to ten likes are all named. With eleven or more, the first ten are named and like_count,
    // not the record count, is given as the total.
    if (dynamic.likes.size() <= kNamedLikers) {
      out.append(" 赞了");
    } else {
      out.append(" 等 ");
      out.append(std::to_string(dynamic.like_count));
      out.append(" 人赞了");
    }
  }
  out.append("　💬 ");
  out.append(std::to_string(dynamic.comment_count));
  out.append(" 条评论</div>");
}

void append_comments(std::string& out, const std::vector<ArchivedComment>& comments) {
  if (comments.empty()) return;
  out.append("<section class=\"comments\">");
  // The commenter's escaped name is the fallback when a reply names neither the person it answers
  // nor their uin. Because it is already escaped, append_name's unescaped fallback does not escape
  // it twice.
  std::string commenter;
  for (const auto& comment : comments) {
    commenter.clear();
    append_name(commenter, comment.nickname, comment.uin, kPersonDefault);
    out.append("<div class=\"comment\"><div class=\"comment-meta\"><b>");
    out.append(commenter);
    out.append("</b> 评论于 ");
    append_time(out, comment.created_at);
    out.append("</div>");
    append_text_html(out, comment.content);
    if (!comment.replies.empty()) {
      out.append("<div class=\"replies\">");
      for (const auto& reply : comment.replies) {
        out.append("<div><div class=\"comment-meta\"><b>");
        append_name(out, reply.nickname, reply.uin, kPersonDefault);
        out.append("</b> 回复 ");
        append_name(out, reply.reply_to_nickname, reply.reply_to_uin, commenter);
        out.append(" · ");
        append_time(out, reply.created_at);
        out.append("</div>");
        append_text_html(out, reply.content);
        out.append("</div>");
      }
      out.append("</div>");
    }
    out.append("</div>");
  }
  out.append("</section>");
}

void append_article(std::string& out, const ArchivedDynamic& dynamic) {
  out.append("<article class=\"card\"><header>");
  append_avatar(out, dynamic.author_uin);
  out.append("<div><strong>");
  append_name(out, dynamic.author_name, dynamic.author_uin, kPersonDefault);
  out.append("</strong><small>");
  // The uin line appears whenever a uin is stored, even an empty one; the avatar and the name
  // above have their own fallbacks.
  if (dynamic.author_uin) {
    out.append("QQ ");
    append_escaped(out, *dynamic.author_uin);
    out.append(" · ");
  }
  append_time(out, dynamic.published_at);
  out.append("</small></div></header><div class=\"content\">");
  append_text_html(out, dynamic.content ? std::string_view(*dynamic.content) : std::string_view());
  out.append("</div>");
  append_pictures(out, dynamic.picture_urls);
  // A video link is written only for an http or https address; any other address is dropped
  // without a placeholder.
  if (dynamic.video_url && is_web_address(*dynamic.video_url)) {
    out.append("<p><a class=\"video\" href=\"");
    append_escaped(out, *dynamic.video_url);
    out.append("\" target=\"_blank\">▶ 查看视频</a></p>");
  }
  append_stats(out, dynamic);
  append_comments(out, dynamic.comments);
  out.append("</article>");
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string export_text_html(const std::optional<std::string>& text) {
  std::string out;
  append_text_html(out, text ? std::string_view(*text) : std::string_view());
  return out;
}

std::vector<std::string> liker_names(const std::vector<ArchivedLike>& likes) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < likes.size() && i < kNamedLikers; ++i) {
    std::string name;
    append_name(name, likes[i].nickname, likes[i].uin, kLikerDefault);
    names.push_back(std::move(name));
  }
  return names;
}

std::string_view category_label(std::string_view category) {
  if (category == "self") return "本人动态";
  if (category == "other") return "其他动态";
  if (category == "guestbook") return "留言";
  return {};
}

bool is_web_address(std::string_view address) {
  const auto has_scheme = [address](std::string_view scheme) {
    if (address.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = address[i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != scheme[i]) return false;
    }
    return true;
  };
  return has_scheme("http://") || has_scheme("https://");
}

// The count and the time are written as passed; render_export_document passes the number of
// dynamics it renders.
std::string export_document_head(std::string_view label, std::string_view owner_uin, std::size_t count,
                                 std::int64_t exported_at) {
  std::string head;
  head.append(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Tessaloom - ");
  head.append(label);
  head.append("</title><style>");
  head.append(kStyle);
  head.append("</style></head><body><main><h1>Tessaloom · ");
  head.append(label);
  head.append("</h1><p class=\"intro\">账号 ");
  append_escaped(head, owner_uin);
  head.append(" · 共 ");
  head.append(std::to_string(count));
  head.append(" 条 · 导出时间 <span id=\"export-time\" data-time=\"");
  head.append(std::to_string(exported_at));
  head.append("\"></span></p>");
  return head;
}

void append_export_cards(std::string& out, std::span<const ArchivedDynamic> dynamics) {
  for (const auto& dynamic : dynamics) append_article(out, dynamic);
}

const std::string& export_document_tail() {
  static const std::string tail = std::string("</main><script>").append(kScript).append("</script></body></html>");
  return tail;
}

std::string render_export_document(std::string_view label, std::string_view owner_uin, std::int64_t exported_at,
                                   const std::vector<ArchivedDynamic>& dynamics) {
  std::string document = export_document_head(label, owner_uin, dynamics.size(), exported_at);
  append_export_cards(document, dynamics);
  document.append(export_document_tail());
  return document;
}

}  // namespace tessaloom
