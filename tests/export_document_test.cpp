/*
 * Unit tests for the pure rendering helpers behind the export: HTML escaping, text cleanup with
 * mention markup, liker and category labels, the web-address check, and the full document
 * renderer. The renderer is checked byte for byte against a golden page built from kHead,
 * hand-written card markup and kTail. golden_dynamics supplies three cards that together reach
 * every branch, including each name fallback and each dropped address. Small builders set the
 * optional fields of likes and replies so the fallbacks can be hit.
 */
#include "archive/browse/export_document.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaloom {
namespace {

struct TextCase {
  std::string name;
  std::optional<std::string> input;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class EscapeHtml : public ::testing::TestWithParam<TextCase> {};

// Only ampersand, less-than, greater-than and both quote marks change; existing entities are
// escaped again, and breaks and tabs pass through.
TEST_P(EscapeHtml, MapsTheFiveCharactersOnly) { EXPECT_EQ(escape_html(*GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, EscapeHtml,
                         ::testing::Values(TextCase{"Plain", "你好 world", "你好 world"},
                                           TextCase{"AllFive", "&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
                                           TextCase{"EntityEscapedOnce", "&amp; &lt;", "&amp;amp; &amp;lt;"},
                                           TextCase{"BreaksAndTabsPass", "a\nb\tc\r", "a\nb\tc\r"},
                                           TextCase{"Empty", "", ""}),
                         case_name);

// What any text renders as when nothing is left after trimming the start.
const std::string kMuted = "<span class=\"muted\">该动态没有文字内容</span>";

class ExportTextHtml : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExportTextHtml, Renders) { EXPECT_EQ(export_text_html(GetParam().input), GetParam().expected); }

// Leading ASCII and full-width colons are removed first, then leading white space, including
// no-break, ideographic and line-separator spaces. A colon after white space stays, trailing
// spaces stay, and the trim stops at a byte that is not UTF-8. `@{uin:X,nick:Y}` becomes an
// escaped mention span only when both parts are non-empty and X has no comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportTextHtml,
    ::testing::Values(
        TextCase{"Absent", std::nullopt, kMuted}, TextCase{"Empty", "", kMuted}, TextCase{"OnlyColons", ":：:", kMuted},
        TextCase{"ColonsAndWhiteSpace", "：: \u3000\n", kMuted},
        TextCase{"ColonsThenSpacesDropped", "：：  你好", "你好"},
        TextCase{"ColonBehindWhiteSpaceStays", " ：你好", "：你好"}, TextCase{"TrailingSpacesStay", "你好  ", "你好  "},
        TextCase{"NoBreakAndIdeographicSpaceDropped", "\u00a0\u3000\u2028你好", "你好"},
        TextCase{"InnerBreakKept", "第一行\n第二行", "第一行\n第二行"},
        TextCase{"ByteThatIsNoUtf8EndsTheTrim", " \xff 你好", "\xff 你好"},
        TextCase{"Mention", "：@{uin:10001,nick:小明} 你好",
                 "<span class=\"mention\" title=\"QQ 10001\">@小明</span> 你好"},
        TextCase{"MentionNickEscaped", "a<@{uin:1,nick:<b>x</b>}>",
                 "a&lt;<span class=\"mention\" title=\"QQ 1\">@&lt;b&gt;x&lt;/b&gt;</span>&gt;"},
        TextCase{"MentionUinEscaped", "@{uin:1\"2,nick:n}", "<span class=\"mention\" title=\"QQ 1&quot;2\">@n</span>"},
        TextCase{"TwoMentions", "@{uin:1,nick:a}@{uin:2,nick:b}!",
                 "<span class=\"mention\" title=\"QQ 1\">@a</span><span class=\"mention\" title=\"QQ 2\">@b</span>!"},
        TextCase{"EmptyNickIsNoMention", "@{uin:1,nick:}", "@{uin:1,nick:}"},
        TextCase{"EmptyUinIsNoMention", "@{uin:,nick:n}", "@{uin:,nick:n}"},
        TextCase{"CommaInUinIsNoMention", "@{uin:1,2,nick:n}", "@{uin:1,2,nick:n}"},
        TextCase{"EmoticonCodeStaysText", "[em]e100[/em]", "[em]e100[/em]"},
        TextCase{"MentionOnly", "@{uin:7,nick:七}", "<span class=\"mention\" title=\"QQ 7\">@七</span>"}),
    case_name);

// At most ten names are returned. Each name is the escaped nickname, or the uin when the nickname
// is absent, or the default when both are absent; an empty nickname stays empty.
TEST(LikerNames, FirstTenWithTheirOwnDefault) {
  std::vector<ArchivedLike> likes;
  for (int i = 0; i < 12; ++i) {
    ArchivedLike like;
    if (i == 0) like.nickname = "A'b";
    if (i == 1) like.uin = "2";
    if (i == 3) like.nickname = "";
    likes.push_back(like);
  }
  const auto names = liker_names(likes);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[0], "A&#39;b");
  EXPECT_EQ(names[1], "2");
  EXPECT_EQ(names[2], "QQ用户");
  EXPECT_EQ(names[3], "");
  EXPECT_TRUE(liker_names({}).empty());
}

// Matching is exact and case-sensitive; an unknown category gives an empty label.
TEST(CategoryLabel, ThreeWords) {
  EXPECT_EQ(category_label("self"), "本人动态");
  EXPECT_EQ(category_label("other"), "其他动态");
  EXPECT_EQ(category_label("guestbook"), "留言");
  EXPECT_EQ(category_label("Self"), "");
}

// The scheme is matched without regard to case and must be followed by "//" and a host. A leading
// space, a missing or single slash, and schemes other than http and https are refused.
TEST(WebAddress, OnlyHttpAndHttps) {
  for (const char* good : {"http://a.localhost/x.jpg", "https://a/b", "HTTPS://A/B", "Http://a"})
    EXPECT_TRUE(is_web_address(good)) << good;
  for (const char* bad : {"javascript:alert(1)", "JavaScript:alert(1)", " https://a", "data:image/png;base64,AA",
                          "file:///etc/passwd", "//host/x", "x.jpg", "", "https:", "http:/a"})
    EXPECT_FALSE(is_web_address(bad)) << bad;
}

// The fixed parts of the document, written out here on their own.
const std::string kHead =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>Tessaloom - 本人动态</title><style>"
    "*{box-sizing:border-box}"
    "body{margin:0;background:#f3f6fb;color:#243247;font:14px/1.7 system-ui,-apple-system,\"Microsoft YaHei\",sans-serif}"
    "main{width:min(820px,calc(100% - 24px));margin:30px auto}"
    "h1{margin:0}"
    ".intro{color:#758298;margin:0 0 20px}"
    ".card{background:#fff;border:1px solid #e5eaf2;border-radius:16px;padding:20px;margin:14px 0;box-shadow:0 8px 25px #2038580b}"
    "header{display:flex;gap:11px;align-items:center}"
    ".avatar{width:44px;height:44px;border-radius:50%}"
    "header strong,header small{display:block}"
    "small,.muted,.stats{color:#7e899a}"
    ".content{margin:14px 0;white-space:pre-wrap;overflow-wrap:anywhere}"
    ".mention,a{color:#2684ff}"
    ".pictures{display:grid;grid-template-columns:repeat(3,1fr);gap:6px}"
    ".pictures img{display:block;width:100%;height:210px;object-fit:cover;border-radius:8px}"
    ".video{display:inline-block;padding:7px 12px;background:#edf5ff;border-radius:9px;text-decoration:none}"
    ".stats{margin-top:12px}"
    ".comments{margin-top:12px;padding:12px;background:#f6f8fb;border-radius:10px}"
    ".comment{margin:8px 0}"
    ".comment-meta{margin-bottom:3px;color:#7e899a;font-size:11px}"
    ".comment-meta b{color:#2684ff}"
    ".replies{margin:6px 0 0 18px;padding:7px 10px;border-left:2px solid #c9dcf6;background:#fff;border-radius:0 7px 7px 0}"
    "@media(max-width:600px){main{margin:16px auto}.card{padding:15px}.pictures img{height:125px}}"
    "</style></head><body><main><h1>Tessaloom · 本人动态</h1>";
const std::string kTail =
    "</main><script>"
    "document.querySelectorAll('[data-time]').forEach(e=>e.textContent=new Date(Number(e.dataset.time)*1000)"
    ".toLocaleString());</script></body></html>";

ArchivedLike like(std::optional<std::string> uin, std::optional<std::string> nickname) {
  ArchivedLike l;
  l.uin = std::move(uin);
  l.nickname = std::move(nickname);
  return l;
}

ArchivedCommentReply reply(std::optional<std::string> uin, std::optional<std::string> nickname,
                           std::optional<std::string> to_uin, std::optional<std::string> to_nickname,
                           std::string content, std::int64_t at) {
  ArchivedCommentReply r;
  r.uin = std::move(uin);
  r.nickname = std::move(nickname);
  r.reply_to_uin = std::move(to_uin);
  r.reply_to_nickname = std::move(to_nickname);
  r.content = std::move(content);
  r.created_at = at;
  return r;
}

// Every branch of a card: mention, emoticon code, line break, pictures with a javascript: one,
// video, eleven likes, comments with replies and every name fallback.
std::vector<ArchivedDynamic> golden_dynamics() {
  ArchivedDynamic full;
  full.id = 1;
  full.published_at = 1700000000;
  full.author_uin = "10001";
  full.author_name = "O'Neil \"Q\"";
  full.content = "：： @{uin:10002,nick:<b>小明</b>} 你好[em]e100[/em]\n第二行 ";
  full.picture_urls = {"https://p.localhost/a.jpg?x=1&y=2", "javascript:alert(1)", "http://p.localhost/b.jpg"};
  full.video_url = "https://v.localhost/v.mp4";
  // like_count, not the size of likes, decides the "等 12 人" form: eleven likes are given, but only
  // the first ten names are shown.
  full.like_count = 12;
  full.comment_count = 5;
  full.likes = {like("1", "甲"),   like("2", std::nullopt), like(std::nullopt, std::nullopt),
                like("4", "It's"), like("5", "戊"),         like("6", "己"),
                like("7", "庚"),   like("8", "辛"),         like("9", "壬"),
                like("10", "癸"),  like("11", "第十一")};
  ArchivedComment first;
  first.uin = "30001";
  first.nickname = "Tom & Jerry";
  first.content = "好看 @{uin:10001,nick:O'Neil}";
  first.created_at = 1700000100;
  first.replies = {reply("10001", "O'Neil", "30001", "Tom & Jerry", "谢谢", 1700000200),
                   reply("40001", std::nullopt, std::nullopt, std::nullopt, "：", 1700000300),
                   reply(std::nullopt, std::nullopt, "10001", std::nullopt, "<i>", 0)};
  ArchivedComment second;
  second.content = "";
  // A negative time is written into data-time unchanged, as "-5".
  second.created_at = -5;
  full.comments = {first, second};

  ArchivedDynamic bare;
  bare.id = 2;
  bare.published_at = 1700000500;
  // With like_count 0 the stats line has no heart part and starts with the full-width space before
  // the comment count.
  bare.like_count = 0;
  bare.comment_count = 2;

  ArchivedDynamic ten;
  ten.id = 3;
  ten.published_at = 1700000600;
  // A uin that is not a number is shown escaped as the name and the uin, but the avatar address
  // uses 0/0.
  ten.author_uin = "1\"/../2";
  ten.content = "::：";
  // Both the video and the only picture are refused by the web-address check, so this card has no
  // video link and no pictures block.
  ten.video_url = "javascript:alert(2)";
  ten.picture_urls = {"data:image/png;base64,AAAA"};
  ten.like_count = 10;
  for (int i = 1; i <= 10; ++i) ten.likes.push_back(like(std::to_string(i), std::nullopt));
  return {full, bare, ten};
}

TEST(ExportDocument, GoldenDocument) {
  const std::string expected =
      kHead +
      "<p class=\"intro\">账号 12345 · 共 3 条 · 导出时间 <span id=\"export-time\" data-time=\"1700000900\"></span></p>"
      // The full card.
      "<article class=\"card\"><header><img class=\"avatar\" src=\"https://qlogo4.store.qq.com/qzone/10001/10001/50\">"
      "<div><strong>O&#39;Neil &quot;Q&quot;</strong><small>QQ 10001 · <time data-time=\"1700000000\"></time></small></div>"
      "</header>"
      "<div class=\"content\"><span class=\"mention\" title=\"QQ 10002\">@&lt;b&gt;小明&lt;/b&gt;</span> 你好[em]e100[/em]\n第二行 </div>"
      "<div class=\"pictures\">"
      "<a href=\"https://p.localhost/a.jpg?x=1&amp;y=2\" target=\"_blank\"><img loading=\"lazy\" referrerpolicy=\"no-referrer\" src=\"https://p.localhost/a.jpg?x=1&amp;y=2\"></a>"
      "<a href=\"http://p.localhost/b.jpg\" target=\"_blank\"><img loading=\"lazy\" referrerpolicy=\"no-referrer\" src=\"http://p.localhost/b.jpg\"></a>"
      "</div>"
      "<p><a class=\"video\" href=\"https://v.localhost/v.mp4\" target=\"_blank\">▶ 查看视频</a></p>"
      "<div class=\"stats\">♥ 甲、2、QQ用户、It&#39;s、戊、己、庚、辛、壬、癸 等 12 人赞了　💬 5 条评论</div>"
      "<section class=\"comments\">"
      "<div class=\"comment\"><div class=\"comment-meta\"><b>Tom &amp; Jerry</b> 评论于 <time data-time=\"1700000100\"></time></div>"
      "好看 <span class=\"mention\" title=\"QQ 10001\">@O&#39;Neil</span>"
      "<div class=\"replies\">"
      "<div><div class=\"comment-meta\"><b>O&#39;Neil</b> 回复 Tom &amp; Jerry · <time data-time=\"1700000200\"></time></div>谢谢</div>"
      "<div><div class=\"comment-meta\"><b>40001</b> 回复 Tom &amp; Jerry · <time data-time=\"1700000300\"></time></div>" +
      kMuted +
      "</div>"
      "<div><div class=\"comment-meta\"><b>QQ 用户</b> 回复 10001 · <time data-time=\"0\"></time></div>&lt;i&gt;</div>"
      "</div></div>"
      "<div class=\"comment\"><div class=\"comment-meta\"><b>QQ 用户</b> 评论于 <time data-time=\"-5\"></time></div>" +
      kMuted +
      "</div>"
      "</section></article>"
      // No author, text, pictures, video, likes or comments.
      "<article class=\"card\"><header><img class=\"avatar\" src=\"https://qlogo4.store.qq.com/qzone/0/0/50\">"
      "<div><strong>QQ 用户</strong><small><time data-time=\"1700000500\"></time></small></div></header>"
      "<div class=\"content\">" +
      kMuted +
      "</div>"
      "<div class=\"stats\">　💬 2 条评论</div></article>"
      // Ten likes; a uin that is no number; only unsafe addresses.
      "<article class=\"card\"><header><img class=\"avatar\" src=\"https://qlogo4.store.qq.com/qzone/0/0/50\">"
      "<div><strong>1&quot;/../2</strong><small>QQ 1&quot;/../2 · <time data-time=\"1700000600\"></time></small></div></header>"
      "<div class=\"content\">" +
      kMuted +
      "</div>"
      "<div class=\"stats\">♥ 1、2、3、4、5、6、7、8、9、10 赞了　💬 0 条评论</div></article>" +
      kTail;
  // In the expected page, a reply without a target name falls back to the target uin, and then to
  // the parent comment's author name. Reply and comment authors default to a different string than
  // likers. Picture addresses are escaped, and each picture link opens in a new tab without a
  // referrer.
  EXPECT_EQ(render_export_document("本人动态", "12345", 1700000900, golden_dynamics()), expected);
}

// An empty list still renders the head, an intro with the escaped account and count 0, and the
// tail.
TEST(ExportDocument, EmptyListIsTheSkeletonWithCountZero) {
  EXPECT_EQ(
      render_export_document("本人动态", "1<2", -1, {}),
      kHead +
          "<p class=\"intro\">账号 1&lt;2 · 共 0 条 · 导出时间 <span id=\"export-time\" data-time=\"-1\"></span></p>" +
          kTail);
}

}  // namespace
}  // namespace tessaloom
