/*
 * Tests the export_archived_html command end to end. Each test fills the SQLite archive through
 * the fixture's insert helpers, calls the command through the test app, and checks the answer
 * body; on success that body is the HTML document encoded as one JSON string. card_texts pulls
 * each card's content text out of the document, so order and filtering can be compared as plain
 * lists. The long-list tests insert 6500 dynamics in one transaction, enough for the export to be
 * read and written in several parts. They check that order, pictures, likes, JSON encoding and the
 * first read error come out as for a single pass. The last suite compares export_answer directly
 * with the JSON library's own dump.
 */
#include "archive/browse/export_command.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/browse/export_document.h"
#include "archive/database.h"
#include "support/signed_in_app.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::TestApp;

// Rows with this owner are the ones the signed-in account exports; tests use 99999 for rows of
// another account, which must never appear.
constexpr const char* kOwner = "12345";

// An archive with dynamics of the signed-in owner in two categories and one of another account.
class ExportCommand : public ::testing::Test {
 protected:
  // Every test starts signed in; ChecksInOrder builds its own signed-out app to see what happens
  // otherwise.
  void SetUp() override { testing::sign_in_photo_owner(t); }

  // Adds a dynamic whose text is `content`; answers its row id.
  std::int64_t add_dynamic(const std::string& cell, std::int64_t published_at, const std::string& content,
                           const std::string& category = "self", const std::string& owner = kOwner,
                           const std::optional<std::string>& pictures_json = std::nullopt) {
    // Each helper opens its own connection. EXPECT is used here, not ASSERT, because gtest's
    // ASSERT macros can only be used in functions returning void.
    auto db = t.app.store.open();
    EXPECT_TRUE(db) << db.error();
    SQLite::Statement insert(**db,
                             "INSERT INTO archive_dynamics(owner_uin,cell_id,published_at,content,author_uin,"
                             "author_name,category,pictures_json,raw_original_json,archived_at)"
                             " VALUES(?1,?2,?3,?4,'10001','作者',?5,?6,'{}',1)");
    insert.bind(1, owner);
    insert.bind(2, cell);
    insert.bind(3, published_at);
    insert.bind(4, content);
    insert.bind(5, category);
    // When pictures_json is absent, ?6 is left unbound, so SQLite stores NULL in that column.
    if (pictures_json) insert.bind(6, *pictures_json);
    insert.exec();
    return (*db)->getLastInsertRowid();
  }

  // The tests use event type 217 for likes and types 2 and 311 for comments; the actor becomes the
  // liker or the commenter.
  void add_event(const std::string& cell, int type, std::int64_t at, const std::string& actor_uin,
                 const std::string& actor_name, const std::optional<std::string>& summary = std::nullopt,
                 const std::optional<std::string>& comments_json = std::nullopt) {
    auto db = t.app.store.open();
    ASSERT_TRUE(db) << db.error();
    SQLite::Statement insert(**db,
                             "INSERT INTO archive_feeds(owner_uin,feed_key,cell_id,event_type,event_time,actor_uin,"
                             "actor_name,event_summary,comments_json,raw_json,archived_at)"
                             " VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'{}',1)");
    insert.bind(1, kOwner);
    // feed_key is made distinct for each event by a running counter, for example "c1-1" then
    // "c1-2", so several events can hang on one cell.
    insert.bind(2, cell + "-" + std::to_string(++events_));
    insert.bind(3, cell);
    insert.bind(4, type);
    insert.bind(5, at);
    insert.bind(6, actor_uin);
    insert.bind(7, actor_name);
    if (summary) insert.bind(8, *summary);
    if (comments_json) insert.bind(9, *comments_json);
    insert.exec();
  }

  void exec(const std::string& sql) {
    auto db = t.app.store.open();
    ASSERT_TRUE(db) << db.error();
    (*db)->exec(sql);
  }

  // value_or turns a missing answer into a default one, so later body checks fail instead of
  // dereferencing nothing.
  shell::CommandAnswer call(json args) {
    auto answer = t.call("export_archived_html", std::move(args));
    EXPECT_TRUE(answer);
    return answer.value_or(shell::CommandAnswer{});
  }

  // The document of a successful export.
  std::string document(json args) {
    auto answer = call(std::move(args));
    EXPECT_TRUE(answer.ok) << answer.body;
    // A successful body is a JSON string; parsing it and taking the string gives back the raw
    // HTML, or an empty string on failure.
    return answer.ok ? json::parse(answer.body).get<std::string>() : std::string();
  }

  TestApp t;
  int events_ = 0;
};

// The texts of the cards, in document order.
std::vector<std::string> card_texts(const std::string& document) {
  std::vector<std::string> texts;
  const std::string open = "<div class=\"content\">";
  // Each match is advanced past the opening tag and cut at the next closing div. For example,
  // `<div class="content">一</div>` yields "一"; mentions inside the text are spans, so they do not
  // end the cut early.
  for (auto at = document.find(open); at != std::string::npos; at = document.find(open, at)) {
    at += open.size();
    texts.push_back(document.substr(at, document.find("</div>", at) - at));
  }
  return texts;
}

// The checks run in a fixed order: the category is validated first, exactly and case-sensitively
// ("all", "self " and "Self" fail even with an empty id list). Next an explicit empty id list is
// refused, and last an empty result. When signed out, a bad category still wins over the login
// check, and the database file is never created.
TEST_F(ExportCommand, ChecksInOrder) {
  add_dynamic("c1", 100, "一");
  EXPECT_EQ(call({{"category", "all"}, {"ids", json::array()}}).body, "无效的归档分类");
  EXPECT_EQ(call({{"category", "self "}}).body, "无效的归档分类");
  EXPECT_EQ(call({{"category", "self"}, {"ids", json::array()}}).body, "请先选择需要导出的归档");
  EXPECT_EQ(call({{"category", "guestbook"}}).body, "当前分类没有可以导出的归档");

  TestApp signed_out;
  auto answer = signed_out.call("export_archived_html", {{"category", "Self"}});
  EXPECT_EQ(answer->body, "无效的归档分类");
  answer = signed_out.call("export_archived_html", {{"category", "self"}, {"ids", json::array()}});
  EXPECT_EQ(answer->body, "尚未登录 QQ 空间");
  EXPECT_FALSE(std::filesystem::exists(signed_out.root / "data" / kArchiveDatabaseFile))
      << "signed out, the database is not opened";
}

// Only the signed-in owner's rows of the requested category are exported, oldest published first.
// A missing "ids" and a null "ids" both mean the whole category; the head carries the category
// label and the count.
TEST_F(ExportCommand, ExportsTheWholeCategoryOldestFirst) {
  add_dynamic("c3", 300, "三");
  add_dynamic("c1", 100, "一");
  add_dynamic("c2", 200, "二");
  add_dynamic("g1", 150, "留言", "guestbook");
  add_dynamic("x1", 50, "别人的", "self", "99999");

  for (const bool null_ids : {false, true}) {
    json args = {{"category", "self"}};
    if (null_ids) args["ids"] = nullptr;
    const std::string doc = document(args);
    EXPECT_EQ(card_texts(doc), (std::vector<std::string>{"一", "二", "三"}));
    EXPECT_NE(doc.find("<title>Tessaloom - 本人动态</title>"), std::string::npos);
    EXPECT_NE(doc.find("账号 12345 · 共 3 条 · "), std::string::npos);
  }
  EXPECT_EQ(card_texts(document({{"category", "guestbook"}})), std::vector<std::string>{"留言"});
}

// The export time is the app clock in whole seconds at the moment of each call: advancing 30 hours
// moves data-time by 108000.
TEST_F(ExportCommand, HeadCarriesTheTimeOfTheExport) {
  add_dynamic("c1", 100, "一");
  const auto seconds = [this] {
    return std::chrono::duration_cast<std::chrono::seconds>(t.clock.now().time_since_epoch()).count();
  };
  const auto first = seconds();
  const auto span = [](std::int64_t at) {
    return "共 1 条 · 导出时间 <span id=\"export-time\" data-time=\"" + std::to_string(at) + "\"></span></p>";
  };
  EXPECT_NE(document({{"category", "self"}}).find(span(first)), std::string::npos);
  t.clock.advance(std::chrono::hours(30));
  EXPECT_NE(document({{"category", "self"}}).find(span(first + 30 * 3600)), std::string::npos);
}

// Chosen ids select cards but never order them: the output follows the category order,
// published_at and then insertion order. Duplicates collapse, and ids of other owners, other
// categories or no row are dropped. If none remain, the answer is the same error as an empty
// category.
TEST_F(ExportCommand, ChosenIdsKeepTheCategoryOrder) {
  const auto c3 = add_dynamic("c3", 300, "三");
  const auto c1 = add_dynamic("c1", 100, "一");
  const auto c2 = add_dynamic("c2", 200, "二");
  // Published in the same second: archive order breaks the tie, in the whole export and in a choice.
  const auto t1 = add_dynamic("t1", 200, "二甲");
  const auto guest = add_dynamic("g1", 150, "留言", "guestbook");
  const auto foreign = add_dynamic("x1", 50, "别人的", "self", "99999");

  EXPECT_EQ(card_texts(document({{"category", "self"}})), (std::vector<std::string>{"一", "二", "二甲", "三"}));
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"newest first", {c3, t1, c2, c1}, {"一", "二", "二甲", "三"}},
      {"repeated", {c3, c3, c1, c3}, {"一", "三"}},
      {"tie reversed", {t1, c2}, {"二", "二甲"}},
      {"with foreign and unknown ids", {foreign, 424242, c2, guest}, {"二"}},
  };
  for (const auto& c : cases) {
    const std::string doc = document({{"category", "self"}, {"ids", c.ids}});
    EXPECT_EQ(card_texts(doc), c.texts) << c.name;
    EXPECT_NE(doc.find(" · 共 " + std::to_string(c.texts.size()) + " 条 · "), std::string::npos) << c.name;
  }
  EXPECT_EQ(call({{"category", "self"}, {"ids", {foreign, guest, 424242}}}).body, "当前分类没有可以导出的归档");
  EXPECT_EQ(card_texts(document({{"category", "guestbook"}, {"ids", {guest, c1}}})), std::vector<std::string>{"留言"});
}

// Picture JSON may hold photourl as an object keyed "0" or as an array; the javascript: address is
// dropped. The stats line lists likers by actor name and counts the two comment events. Type 2
// without comments_json shows its summary, while type 311 renders its main comment and replies
// from comments_json.
TEST_F(ExportCommand, CardsCarryLikesCommentsAndOnlyWebPictureAddresses) {
  add_dynamic("c1", 100, "有图", "self", kOwner,
              R"j({"picdata":{"pic":[{"photourl":{"0":{"url":"javascript:alert(1)"}}},)j"
              R"j({"photourl":[{"url":"https://p.localhost/a.jpg"}]}]}})j");
  add_event("c1", 217, 10, "501", "赞一");
  add_event("c1", 217, 11, "502", "赞二");
  add_event("c1", 2, 20, "601", "评论者", "第一条评论");
  add_event("c1", 311, 21, "602", "另一位", std::nullopt,
            R"({"main_comment":{"commentid":"9","user":{"uin":602,"nickname":"另一位"},"content":"好","date":21,)"
            R"("replys":[{"content":"谢谢","user":{"uin":10001,"nickname":"作者"},"date":22}]}})");

  const std::string doc = document({{"category", "self"}});
  EXPECT_EQ(doc.find("javascript:"), std::string::npos);
  EXPECT_NE(doc.find("<div class=\"pictures\"><a href=\"https://p.localhost/a.jpg\" target=\"_blank\">"),
            std::string::npos);
  EXPECT_NE(doc.find("<div class=\"stats\">♥ 赞一、赞二 赞了　💬 2 条评论</div>"), std::string::npos);
  EXPECT_NE(doc.find("<b>评论者</b> 评论于 <time data-time=\"20\"></time></div>第一条评论</div>"), std::string::npos);
  EXPECT_NE(doc.find("<b>作者</b> 回复 另一位 · <time data-time=\"22\"></time></div>谢谢"), std::string::npos);
}

// The address of the picture that belongs to dynamic `number` in export order.
std::string picture(int number) { return "https://p.example/" + std::to_string(number) + ".jpg"; }

// A long list, read and written in parts at once: dynamic k (1-based, in export order) has the text
// "k", one like by "赞k" and, for every third, a picture named for it. Its row id is 6501 - k.
constexpr int kLongList = 6500;

// Row i (0-based) gets published_at and text 6500 - i, so export position k = 6500 - i and row id
// i + 1 = 6501 - k. Like rows reuse the cell id as feed_key. One transaction commits all 13000
// inserts at once.
void add_long_list(TestApp& t) {
  auto db = t.app.store.open();
  ASSERT_TRUE(db) << db.error();
  SQLite::Transaction batch(**db);
  SQLite::Statement dynamic(**db,
                            "INSERT INTO archive_dynamics(owner_uin,cell_id,published_at,content,category,"
                            "pictures_json,raw_original_json,archived_at) VALUES('12345',?1,?2,?3,'self',?4,'{}',1)");
  SQLite::Statement like(**db,
                         "INSERT INTO archive_feeds(owner_uin,feed_key,cell_id,event_type,event_time,actor_uin,"
                         "actor_name,raw_json,archived_at) VALUES('12345',?1,?1,217,1,'1',?2,'{}',1)");
  for (int i = 0; i < kLongList; ++i) {
    // Published newest first, so that the export order is not the order of insertion.
    dynamic.bind(1, "c" + std::to_string(i));
    dynamic.bind(2, kLongList - i);
    dynamic.bind(3, std::to_string(kLongList - i));
    // bind(4) with no value binds NULL. This matters because reset keeps the previous bindings in
    // SQLite, so without it a picture would carry over to the next two rows.
    if (i % 3 == 0)
      dynamic.bind(4, R"({"picdata":{"pic":[{"photourl":{"0":{"url":")" + picture(kLongList - i) + R"("}}}]}})");
    else dynamic.bind(4);
    dynamic.exec();
    dynamic.reset();
    like.bind(1, "c" + std::to_string(i));
    like.bind(2, "赞" + std::to_string(kLongList - i));
    like.exec();
    like.reset();
  }
  batch.commit();
}

// Every card is checked in sequence: `at` moves to the card's likes, so each search starts after
// the previous card. A picture only counts if it appears before the card's closing article tag.
TEST_F(ExportCommand, LongListsKeepTheirOrder) {
  add_long_list(t);
  const std::string doc = document({{"category", "self"}});
  const auto texts = card_texts(doc);
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kLongList));
  for (int i = 0; i < kLongList; ++i) ASSERT_EQ(texts[i], std::to_string(i + 1)) << i;
  EXPECT_NE(doc.find(" · 共 " + std::to_string(kLongList) + " 条 · "), std::string::npos);
  std::size_t at = 0;
  for (int i = 1; i <= kLongList; ++i) {
    const std::size_t card = doc.find("<div class=\"content\">" + std::to_string(i) + "</div>", at);
    ASSERT_NE(card, std::string::npos) << "the card of dynamic " << i;
    // For example, i = 6500 gives 0, so it is pictured, while i = 6499 gives 1, so it is not; this
    // matches i % 3 == 0 at insert time.
    const bool pictured = (kLongList - i) % 3 == 0;
    const std::size_t shown = doc.find("<div class=\"pictures\"><a href=\"" + picture(i) + "\"", card);
    EXPECT_EQ(shown != std::string::npos && shown < doc.find("</article>", card), pictured) << "the picture of " << i;
    at = doc.find("<div class=\"stats\">♥ 赞" + std::to_string(i) + " 赞了", card);
    ASSERT_NE(at, std::string::npos) << "the likes of dynamic " << i;
  }
}

// The parts of a long answer are escaped one by one; together they are the JSON string of the
// whole document, whatever the texts hold.
TEST_F(ExportCommand, LongAnswerIsTheJsonStringOfTheDocument) {
  add_long_list(t);
  // These bytes put text that is not valid UTF-8 into dynamic 4000; the next update gives dynamics
  // 1990 to 2010 a name with a backslash, an apostrophe and a double quote.
  exec("UPDATE archive_dynamics SET content=CAST(x'e5bc95e58fb7225c0a01ff2fe4b8' AS TEXT) WHERE published_at=4000");
  exec("UPDATE archive_dynamics SET author_name='名\\字''\"' WHERE published_at BETWEEN 1990 AND 2010");
  // Row ids 1, 2501, 4500 and 6500 are dynamics 6500, 4000, 2001 and 1, so the choice includes
  // both altered ranges. The expected dump uses no indentation, no ASCII escaping, and replacement
  // of invalid UTF-8.
  for (const json& args : {json{{"category", "self"}}, json{{"category", "self"}, {"ids", {1, 2501, 4500, 6500}}}}) {
    const std::optional<std::vector<std::int64_t>> ids =
        args.contains("ids") ? std::optional(args["ids"].get<std::vector<std::int64_t>>()) : std::nullopt;
    const auto document = export_archived_html(t.app.store, t.app.login, t.app.clock, t.app.tasks, "self", ids);
    ASSERT_TRUE(document) << document.error();
    const auto answer = call(args);
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, json(*document).dump(-1, ' ', false, json::error_handler_t::replace)) << args.dump();
  }
}

// A dynamic that cannot be read fails the export with the first such dynamic in document order,
// whichever part reads it.
struct UnreadableCase {
  std::string name;
  std::vector<std::string> updates;
  std::string error;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableInLongList : public ExportCommand, public ::testing::WithParamInterface<UnreadableCase> {};

// Row ids 6491, 5000, 3000, 1 and 100 are dynamics 10, 1501, 3501, 6500 and 6401, so the chosen
// list contains every row the cases alter.
TEST_P(UnreadableInLongList, FailsWithTheFirstInDocumentOrder) {
  add_long_list(t);
  for (const auto& update : GetParam().updates) exec(update);
  for (const json& args : {json{{"category", "self"}}, json{{"category", "self"}, {"ids", {6491, 5000, 3000, 1, 100}}}})
    EXPECT_EQ(call(args).body, GetParam().error) << args.dump();
}

// SQLite sorts text after every integer, so this row moves from position 10 to the end of the
// export.
constexpr const char* kTextTime = "UPDATE archive_dynamics SET published_at='不是时间' WHERE published_at=10";
// Both updates store blob literals, which the reader refuses as text for the named column.
constexpr const char* kNumberAuthor = "UPDATE archive_dynamics SET author_uin=x'37' WHERE published_at=1501";
constexpr const char* kBlobContent = "UPDATE archive_dynamics SET content=x'00ff' WHERE published_at=3501";

// With all three updates, the text-time row is exported last, so dynamic 1501's author comes
// before dynamic 3501's content and its error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadableInLongList,
    ::testing::Values(
        // A text sorts after every number: the dynamic moves to the end, into the last part.
        UnreadableCase{"TimeInTheLastPart", {kTextTime}, "读取导出内容失败：第 3 列（published_at）不是整数"},
        UnreadableCase{"ContentInALaterPart", {kBlobContent}, "读取导出内容失败：第 4 列（content）不是文本"},
        UnreadableCase{"FirstOfThree",
                       {kTextTime, kBlobContent, kNumberAuthor},
                       "读取导出内容失败：第 5 列（author_uin）不是文本"}),
    [](const auto& info) { return info.param.name; });

// With only two rows the export runs in one part, and the unreadable row still fails the whole
// answer.
TEST_F(ExportCommand, UnreadableDynamicFailsTheExport) {
  add_dynamic("c1", 100, "一");
  add_dynamic("c2", 200, "二");
  exec("UPDATE archive_dynamics SET published_at='不是时间' WHERE cell_id='c2'");
  const auto answer = call({{"category", "self"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.body.starts_with("读取导出内容失败：")) << answer.body;
}

// Comments JSON that does not parse falls back to the event summary as the comment text.
TEST_F(ExportCommand, UnparsableCommentBlocksFallBack) {
  add_dynamic("c1", 100, "一");
  add_event("c1", 2, 20, "601", "评论者", "摘要", "{不是 JSON");
  const std::string doc = document({{"category", "self"}});
  EXPECT_NE(doc.find("<b>评论者</b> 评论于 <time data-time=\"20\"></time></div>摘要</div>"), std::string::npos);
}

// The answer is the document as a JSON string, the same text the JSON library writes, bytes that
// are not UTF-8 replaced.
struct AnswerCase {
  std::string name;
  std::string document;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ExportAnswer : public ::testing::TestWithParam<AnswerCase> {};

// export_answer must equal the library's dump for markup, backslashes, control characters
// including NUL, non-ASCII text and invalid UTF-8.
TEST_P(ExportAnswer, IsTheLibrarysJsonString) {
  const std::string& document = GetParam().document;
  EXPECT_EQ(export_answer(document), json(document).dump(-1, ' ', false, json::error_handler_t::replace));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ExportAnswer,
    ::testing::Values(AnswerCase{"Empty", ""}, AnswerCase{"Markup", "<a href=\"x\">&amp;</a>"},
                      AnswerCase{"Backslashes", "C:\\path\\"},
                      AnswerCase{"ControlCharacters", std::string("a\b\f\n\r\t\x01\x1f\x7f") + std::string(1, '\0')},
                      AnswerCase{"Chinese", "账号 · 共 3 条 ♥ 💬"}, AnswerCase{"NotUtf8", "前\xff后\xe4\xb8"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaloom
