/*
 * Checks how the archive browser rebuilds comments and dynamics from stored data. It covers
 * turning one event row and its stored comment block into an ArchivedComment, and the extra reply
 * such a row may record. It also covers merging comments and replies, the SQLite readers that fill
 * dynamics with comments and likes, reading one dynamic row, and writing dynamics as JSON text.
 * Small builders make replies, comments and blocks, and an in-memory table of the archive's shape
 * feeds the readers. The last test compares comment_from_event_row with a reference reader,
 * comment_through_document, over 3000 seeded random blocks.
 */
#include <gtest/gtest.h>

#include <random>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "archive/browse/records.h"
#include "archive/browse/stored_comments.h"
#include "archive/json_text.h"
#include "support/varied_json.h"

namespace tessaloom {
namespace {

using nlohmann::json;

// kNone is the absent OptionalText, used wherever a field or column is missing; text wraps a
// literal in the optional.
const OptionalText kNone;
OptionalText text(const char* s) { return std::string(s); }

// The parameter order differs from the brace list, which fills the struct as uin, nickname,
// reply-to uin, reply-to nickname, content, time. So reply(text("1"), "r", 9, text("2")) is a
// reply by 1 to 2.
ArchivedCommentReply reply(OptionalText uin, std::string content, std::int64_t at, OptionalText to_uin = {},
                           OptionalText nickname = {}, OptionalText to_nickname = {}) {
  return {std::move(uin), std::move(nickname), std::move(to_uin), std::move(to_nickname), std::move(content), at};
}

// A stored block whose main comment is `main`, with `comments` as the block's list.
std::string block(const json& main, const json& comments = json::array()) {
  // The block is serialised with dump() because comment_from_event_row takes the column's text,
  // not a parsed document.
  return json{{"main_comment", main}, {"comments", comments}}.dump();
}

// ---- one event row ----------------------------------------------------------------------------

TEST(CommentFromEventRow, RowAloneWithoutBlock) {
  // With no block, the uin comes from the actor column, the content from the summary and the time
  // from the event time, and no id or replies are set.
  const auto comment = comment_from_event_row(kNone, text("U"), kNone, text("S"), 500);
  EXPECT_EQ(comment.uin, text("U"));
  EXPECT_EQ(comment.nickname, kNone);
  EXPECT_EQ(comment.content, "S");
  EXPECT_EQ(comment.created_at, 500);
  EXPECT_TRUE(comment.replies.empty());
  EXPECT_EQ(comment.comment_id, kNone);

  // With neither block nor summary, the content becomes the fixed commented text (kCommentedText
  // in the reference reader below).
  EXPECT_EQ(comment_from_event_row(kNone, text("U"), kNone, kNone, 500).content, "评论了这条动态");
  // Block text that does not parse is treated like no block, so the row's name is kept.
  EXPECT_EQ(comment_from_event_row(text("{not json"), text("U"), text("N"), kNone, 5).nickname, text("N"));
  // A block without main_comment contributes nothing, and with no actor column the uin stays
  // empty.
  EXPECT_EQ(comment_from_event_row(text(R"({"comments":[]})"), kNone, kNone, text("S"), 5).uin, kNone);
}

TEST(CommentFromEventRow, MainCommentFieldsWinOverTheRow) {
  // A numeric commentid and uin in the block come back as text: 42 becomes "42" and 777 becomes
  // "777".
  const auto comment = comment_from_event_row(
      block({{"commentid", 42}, {"user", {{"uin", 777}, {"nickname", "甲"}}}, {"content", "C"}, {"date", 100}}),
      text("U"), text("N"), text("S"), 500);
  EXPECT_EQ(comment.comment_id, text("42"));
  EXPECT_EQ(comment.uin, text("777"));
  EXPECT_EQ(comment.nickname, text("甲"));
  EXPECT_EQ(comment.content, "C");
  EXPECT_EQ(comment.created_at, 100);
}

TEST(CommentFromEventRow, EmptyTextsFallBackToTheRow) {
  // Empty strings in the block count as absent, so uin, nickname and content fall back to the row.
  // With no summary either, the content becomes the default text.
  const auto comment =
      comment_from_event_row(block({{"user", {{"uin", ""}, {"nickname", ""}}}, {"content", ""}, {"date", 0}}),
                             text("U"), text("N"), kNone, 500);
  EXPECT_EQ(comment.uin, text("U"));
  EXPECT_EQ(comment.nickname, text("N"));
  EXPECT_EQ(comment.content, "评论了这条动态");
  EXPECT_EQ(comment.created_at, 0);  // an integer date of 0 is a date
}

// Each case gives the JSON text of one date member and the created_at expected when the row's
// event time is 500.
struct DateCase {
  std::string name;
  std::string date;  // JSON text of the member
  std::int64_t created_at;
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
class CommentDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(CommentDate, OnlyAnIntegerDateReplacesTheEventTime) {
  // The date text is spliced in raw, so forms such as "100", 100.5 and null reach the reader
  // unchanged.
  const auto main = json::parse(R"({"content":"C","date":)" + GetParam().date + "}");
  EXPECT_EQ(comment_from_event_row(block(main), text("U"), kNone, kNone, 500).created_at, GetParam().created_at);
}
// Integers in the signed 64-bit range replace the event time, including -5 and INT64_MAX. 2^63, a
// digit string, a fraction and null all keep 500.
INSTANTIATE_TEST_SUITE_P(StoredComments, CommentDate,
                         ::testing::Values(DateCase{"Integer", "100", 100}, DateCase{"Negative", "-5", -5},
                                           DateCase{"DigitString", R"("100")", 500}, DateCase{"Fraction", "100.5", 500},
                                           DateCase{"AboveSigned64", "9223372036854775808", 500},
                                           DateCase{"LargestSigned64", "9223372036854775807", INT64_MAX},
                                           DateCase{"Null", "null", 500}),
                         [](const auto& info) { return info.param.name; });

// A reply needs non-empty content and an object: no content, empty content or a bare string all
// yield nullopt.
TEST(ReplyFromJson, PointerChains) {
  EXPECT_EQ(reply_from_json(json::parse(R"({"user":{"uin":1}})")), std::nullopt);
  EXPECT_EQ(reply_from_json(json::parse(R"({"content":""})")), std::nullopt);
  EXPECT_EQ(reply_from_json(json::parse(R"("text")")), std::nullopt);

  // The author comes from user, and the reply-to comes from replyuser, which wins over targetuser.
  const auto own = reply_from_json(json::parse(
      R"({"content":"r","date":9,"user":{"uin":"1","nickname":"a"},"replyuser":{"uin":"2","nickname":"b"},"targetuser":{"uin":"3"}})"));
  EXPECT_EQ(own, reply(text("1"), "r", 9, text("2"), text("a"), text("b")));

  // Without user, replyuser gives both the author and the reply-to. The string date "9" is not an
  // integer, so the time is 0. target is not read because replyuser supplied a nickname.
  const auto fallback = reply_from_json(
      json::parse(R"({"content":"r","date":"9","replyuser":{"uin":"2","nickname":"b"},"target":{"nickname":"t"}})"));
  EXPECT_EQ(fallback, reply(text("2"), "r", 0, text("2"), text("b"), text("b")));

  // Without user or replyuser the author stays empty. The reply-to uin comes from targetuser (3
  // becomes "3"), and because targetuser has no nickname the nickname comes from target, whose uin
  // "4" is not used.
  const auto target =
      reply_from_json(json::parse(R"({"content":"r","targetuser":{"uin":3},"target":{"uin":"4","nickname":"t"}})"));
  EXPECT_EQ(target, reply(kNone, "r", 0, text("3"), kNone, text("t")));
}

// The main comment's replies keep their stored order (30 before 20), and the one without content
// is dropped. The list entry with the same commentid adds w at 25, but its x, equal in time, uin
// and content to a main reply, is skipped; the "other" entry is ignored.
TEST(CommentFromEventRow, RepliesFromTheMainCommentAndItsEntryInTheList) {
  const json main = {{"commentid", "c1"},
                     {"content", "C"},
                     {"date", 10},
                     {"replys", json::array({{{"content", "x"}, {"date", 30}, {"user", {{"uin", "1"}}}},
                                             {{"date", 31}},
                                             {{"content", "y"}, {"date", 20}, {"user", {{"uin", "2"}}}}})}};
  const json list = json::array({
      {{"commentid", "other"}, {"replys", json::array({{{"content", "z"}, {"date", 40}}})}},
      {{"commentid", "c1"},
       {"replys", json::array({{{"content", "x"}, {"date", 30}, {"user", {{"uin", "1"}}}},  // known
                               {{"content", "w"}, {"date", 25}, {"user", {{"uin", "3"}}}}})}},
  });
  const auto comment = comment_from_event_row(block(main, list), text("U"), kNone, kNone, 5);
  EXPECT_EQ(comment.replies,
            (std::vector{reply(text("1"), "x", 30), reply(text("2"), "y", 20), reply(text("3"), "w", 25)}));

  // Without a comment id the list is not consulted.
  json anonymous = main;
  anonymous.erase("commentid");
  // Only the two valid replies of the main comment remain.
  EXPECT_EQ(comment_from_event_row(block(anonymous, list), text("U"), kNone, kNone, 5).replies.size(), 2u);
}

// ---- the reply an event row records -----------------------------------------------------------

// A comment by 9 ("主人") at time 100 with `replynum` 2 and replies by 5 at 150 and by 7 (the
// actor) at 180; the row: actor 7 ("乙") wrote "再回复" at 200.
json replied_comment() {
  // replynum 2 and the author uin make this comment eligible for the reply an event row records;
  // each test below changes one member to probe that.
  return {{"commentid", "c"},
          {"user", {{"uin", "9"}, {"nickname", "主人"}}},
          {"content", "C"},
          {"date", 100},
          {"replynum", 2},
          {"replys", json::array({{{"content", "一"}, {"date", 150}, {"user", {{"uin", "5"}, {"nickname", "甲"}}}},
                                  {{"content", "二"}, {"date", 180}, {"user", {{"uin", "7"}}}}})}};
}

TEST(EventRowReply, AnswersTheLatestEarlierReplyBySomeoneElse) {
  // The reply by 7 at 180 is the actor's own, so 5's reply at 150 is the latest earlier one by
  // someone else. The new reply takes the row's name, summary and time, answers 5 and 甲, and is
  // appended after the two stored replies.
  const auto comment = comment_from_event_row(block(replied_comment()), text("7"), text("乙"), text("再回复"), 200);
  ASSERT_EQ(comment.replies.size(), 3u);
  EXPECT_EQ(comment.replies[2], reply(text("7"), "再回复", 200, text("5"), text("乙"), text("甲")));
  EXPECT_EQ(comment.content, "C");
}

TEST(EventRowReply, AnswersTheCommentWhenNoReplyQualifies) {
  json main = replied_comment();
  // The only stored reply, at 300, is later than the event at 200, so no target qualifies and the
  // comment's author 9 is answered.
  main["replys"] = json::array({{{"content", "later"}, {"date", 300}, {"user", {{"uin", "5"}}}}});
  const auto comment = comment_from_event_row(block(main), text("7"), text("乙"), text("再回复"), 200);
  ASSERT_EQ(comment.replies.size(), 2u);
  EXPECT_EQ(comment.replies[1], reply(text("7"), "再回复", 200, text("9"), text("乙"), text("主人")));

  // With the author's nickname removed, the reply-to nickname stays empty; the actor's name does
  // not take its place.
  main["user"].erase("nickname");
  EXPECT_EQ(comment_from_event_row(block(main), text("7"), kNone, text("再回复"), 200).replies[1].reply_to_nickname,
            kNone);
}

TEST(EventRowReply, TargetWithoutNamesFallsBackToTheComment) {
  json main = replied_comment();
  // The target reply has no user, so each missing field falls back separately to the comment's uin
  // and nickname.
  main["replys"] = json::array({{{"content", "一"}, {"date", 150}}});
  const auto comment = comment_from_event_row(block(main), text("7"), kNone, text("再回复"), 200);
  EXPECT_EQ(comment.replies[1].reply_to_uin, text("9"));
  EXPECT_EQ(comment.replies[1].reply_to_nickname, text("主人"));
}

// change edits one input of the baseline in AddsNothing, a baseline that would otherwise add a
// third reply.
struct NoReplyCase {
  std::string name;
  std::function<void(json& main, OptionalText& actor, OptionalText& summary, std::int64_t& time)> change;
};
void PrintTo(const NoReplyCase& c, std::ostream* os) { *os << c.name; }
class EventRowWithoutReply : public ::testing::TestWithParam<NoReplyCase> {};

// Baseline: actor 7 writes 再回复 at 200 on replied_comment, which would record a reply; each case
// alters one input so only the two stored replies remain.
TEST_P(EventRowWithoutReply, AddsNothing) {
  json main = replied_comment();
  OptionalText actor = text("7"), summary = text("再回复");
  std::int64_t time = 200;
  GetParam().change(main, actor, summary, time);
  EXPECT_EQ(comment_from_event_row(block(main), actor, text("乙"), summary, time).replies.size(), 2u);
}

// replynum must be an integer of at least 1, and the comment author, actor and summary must all be
// present. The summary must differ from the comment's content, and the event must be strictly
// later than the comment's date of 100. An existing reply by the actor with the same content
// blocks the new one whatever its time (二 at 180 against 200).
INSTANTIATE_TEST_SUITE_P(
    StoredComments, EventRowWithoutReply,
    ::testing::Values(NoReplyCase{"ReplyNumZero", [](json& m, auto&, auto&, auto&) { m["replynum"] = 0; }},
                      NoReplyCase{"ReplyNumNegative", [](json& m, auto&, auto&, auto&) { m["replynum"] = -1; }},
                      NoReplyCase{"ReplyNumFraction", [](json& m, auto&, auto&, auto&) { m["replynum"] = 1.5; }},
                      NoReplyCase{"ReplyNumText", [](json& m, auto&, auto&, auto&) { m["replynum"] = "2"; }},
                      NoReplyCase{"ReplyNumMissing", [](json& m, auto&, auto&, auto&) { m.erase("replynum"); }},
                      NoReplyCase{"CommentAuthorMissing", [](json& m, auto&, auto&, auto&) { m.erase("user"); }},
                      NoReplyCase{"ActorMissing", [](json&, OptionalText& a, auto&, auto&) { a.reset(); }},
                      NoReplyCase{"SummaryMissing", [](json&, auto&, OptionalText& s, auto&) { s.reset(); }},
                      NoReplyCase{"SummaryIsTheComment", [](json&, auto&, OptionalText& s, auto&) { s = "C"; }},
                      NoReplyCase{"EventAtTheCommentTime", [](json&, auto&, auto&, std::int64_t& t) { t = 100; }},
                      NoReplyCase{"EventBeforeTheComment", [](json&, auto&, auto&, std::int64_t& t) { t = 99; }},
                      NoReplyCase{"ActorAlreadyRepliedSoAtAnotherTime",
                                  [](json&, auto&, OptionalText& s, auto&) { s = "二"; }}),
    [](const auto& info) { return info.param.name; });

// reply_target looks only at replies not later than the time and not by the given uin, and picks
// the latest of them. Among equal times the later one in the list wins, and a reply with no uin
// counts as another author.
TEST(ReplyTarget, LatestNotLaterByAnotherAuthorLastOfEqualTimes) {
  const std::vector replies{reply(text("1"), "a", 10), reply(kNone, "b", 20), reply(text("2"), "c", 20),
                            reply(text("7"), "own", 25), reply(text("3"), "late", 40)};
  // At 30: own at 25 and late at 40 drop out, b and c tie at 20, and c wins as the later in the
  // list. At 20 the result is the same, since an equal time is allowed.
  EXPECT_EQ(reply_target(replies, "7", 30), replies[2]);
  EXPECT_EQ(reply_target(replies, "7", 20), replies[2]);
  EXPECT_EQ(reply_target(replies, "7", 15), replies[0]);
  EXPECT_EQ(reply_target(replies, "7", 9), std::nullopt);
  // With 2 as the actor, c is excluded and b, which has no uin, qualifies.
  EXPECT_EQ(reply_target(replies, "2", 20), replies[1]);
  EXPECT_EQ(reply_target({}, "7", 9), std::nullopt);
}

// ---- merging ----------------------------------------------------------------------------------

ArchivedComment comment(OptionalText id, OptionalText uin, std::string content, std::int64_t at,
                        std::vector<ArchivedCommentReply> replies = {}) {
  // Only the members the merging tests compare are filled; the nickname stays empty.
  ArchivedComment c;
  c.comment_id = std::move(id);
  c.uin = std::move(uin);
  c.content = std::move(content);
  c.created_at = at;
  c.replies = std::move(replies);
  return c;
}

// A comment with an id already in the list keeps the first one's author, content and time. Its
// replies join, and one equal in time, uin and content (a by 5 at 20) is dropped. The result is
// sorted by time stably: undated 0 first, then c before c2 at 25.
TEST(AddComment, SameIdMergesRepliesSortedAndOnce) {
  std::vector<ArchivedComment> list;
  add_comment(list,
              comment(text("1"), text("9"), "first", 100, {reply(text("5"), "b", 30), reply(text("5"), "a", 20)}));
  add_comment(list, comment(text("1"), text("8"), "second", 200,
                            {reply(text("5"), "a", 20), reply(kNone, "undated", 0), reply(text("6"), "c", 25),
                             reply(text("6"), "c2", 25)}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].content, "first");
  EXPECT_EQ(list[0].uin, text("9"));
  EXPECT_EQ(list[0].created_at, 100);
  EXPECT_EQ(list[0].replies,
            (std::vector{reply(kNone, "undated", 0), reply(text("5"), "a", 20), reply(text("6"), "c", 25),
                         reply(text("6"), "c2", 25), reply(text("5"), "b", 30)}));
}

// Comments match on equal ids or on equal uin, content and time. The second comment merges its
// reply into the first and the one at 101 is new. y joins x despite its different id, because both
// lack a uin and share the content and time 100.
TEST(AddComment, WithoutIdsTheAuthorContentAndTimeDecide) {
  std::vector<ArchivedComment> list;
  add_comment(list, comment(kNone, text("9"), "same", 100));
  add_comment(list, comment(kNone, text("9"), "same", 100, {reply(text("1"), "r", 5)}));
  add_comment(list, comment(kNone, text("9"), "same", 101));
  add_comment(list, comment(text("x"), kNone, "same", 100));
  add_comment(list, comment(text("y"), kNone, "same", 100));  // repeats the one before by its texts
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].replies.size(), 1u);
  EXPECT_EQ(list[1].created_at, 101);
  EXPECT_EQ(list[2].comment_id, text("x"));
}

// Replies of a newly added comment are sorted by time too, with b and a at 5 keeping their order.
TEST(AddComment, NewCommentHasItsRepliesSortedStably) {
  std::vector<ArchivedComment> list;
  add_comment(list, comment(kNone, kNone, "c", 1, {reply(kNone, "b", 5), reply(kNone, "a", 5), reply(kNone, "z", 0)}));
  EXPECT_EQ(list[0].replies, (std::vector{reply(kNone, "z", 0), reply(kNone, "b", 5), reply(kNone, "a", 5)}));
}

// ---- reading the statements -------------------------------------------------------------------

// An event table of the archive's shape in memory, for rows no feed could produce.
struct EventTable {
  SQLite::Database db{":memory:", SQLite::OPEN_READWRITE};
  EventTable() {
    db.exec(
        "CREATE TABLE archive_feeds (owner_uin TEXT NOT NULL, cell_id TEXT, event_type INTEGER NOT NULL DEFAULT 0,"
        "event_time INTEGER NOT NULL DEFAULT 0, actor_uin TEXT, actor_name TEXT, event_summary TEXT, comments_json TEXT);"
        "CREATE INDEX idx_archive_feeds_dynamic_events ON archive_feeds(owner_uin, cell_id, event_type, event_time, actor_uin, actor_name)");
  }
  // values is spliced into the SQL as written, so a row can hold a blob or a text where the
  // readers expect another type.
  void add(const std::string& values) {
    db.exec(
        "INSERT INTO archive_feeds (owner_uin,cell_id,event_type,event_time,actor_uin,actor_name,event_summary,"
        "comments_json) VALUES (" +
        values + ")");
  }
  // Only owner_uin and cell_id are set, the keys the readers match rows by.
  ArchivedDynamic dynamic(std::string cell = "c") {
    ArchivedDynamic d;
    d.owner_uin = "o";
    d.cell_id = std::move(cell);
    return d;
  }
};

// Rows of types 2 and 311 are read as comments here. The like row (217), the other cell and the
// other owner are not.
TEST(CollectDynamicComments, MergesRowsOldestFirstAndSkipsUnreadableRows) {
  EventTable t;
  const std::string first = block(
      {{"commentid", 1}, {"content", "C"}, {"date", 10}, {"replys", json::array({{{"content", "r2"}, {"date", 30}}})}});
  const std::string again =
      block({{"commentid", 1},
             {"content", "C"},
             {"date", 10},
             {"replys", json::array({{{"content", "r1"}, {"date", 20}}, {{"content", "r2"}, {"date", 30}}})}});
  // Though inserted first, this row at 50 only adds r1. The row at 40 is merged first and keeps
  // its fields, so rows are taken in event time order.
  t.add("'o','c',311,50,'1','a',NULL,'" + again + "'");
  t.add("'o','c',2,40,'1','a',NULL,'" + first + "'");
  // A row without a block gives a comment from its summary at the event time of 45.
  t.add("'o','c',2,45,'2',NULL,'plain',NULL");
  t.add("'o','c',2,46,X'35',NULL,'uin stored as a blob',NULL");     // unreadable
  t.add("'o','c',2,'late','5',NULL,'time stored as a text',NULL");  // unreadable
  t.add("'o','c',217,41,'3','liker',NULL,NULL");
  t.add("'o','other',2,41,'4',NULL,'elsewhere',NULL");
  t.add("'x','c',2,41,'4',NULL,'another owner',NULL");

  auto dynamics = std::vector{t.dynamic()};
  ASSERT_TRUE(fill_dynamic_comments(t.db, dynamics));
  const auto& comments = dynamics[0].comments;
  // Two comments: the merged comment-1 rows and the plain row. The blob-uin and text-time rows are
  // dropped without failing the call.
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].content, "C");
  EXPECT_EQ(comments[0].replies, (std::vector{reply(kNone, "r1", 20), reply(kNone, "r2", 30)}));
  EXPECT_EQ(comments[1].content, "plain");
  EXPECT_EQ(comments[1].created_at, 45);
}

// Each readable row of type 217 becomes one like, in event time order, with no merging of actor
// 1's two rows. A row with no actor gives an empty like, and the comment row is not a like.
TEST(CollectDynamicLikes, EveryReadableRowInTimeOrder) {
  EventTable t;
  t.add("'o','c',217,30,'1','甲',NULL,NULL");
  t.add("'o','c',217,10,'1','甲',NULL,NULL");
  t.add("'o','c',217,20,NULL,NULL,NULL,NULL");
  t.add("'o','c',217,25,'2',X'00',NULL,NULL");  // a name stored as a blob cannot be read
  t.add("'o','c',2,15,'3','评论者','x',NULL");

  // A dynamic with no matching rows keeps an empty list.
  auto dynamics = std::vector{t.dynamic(), t.dynamic("empty")};
  ASSERT_TRUE(fill_dynamic_likes(t.db, dynamics));
  EXPECT_EQ(dynamics[0].likes,
            (std::vector<ArchivedLike>{{text("1"), text("甲")}, {kNone, kNone}, {text("1"), text("甲")}}));
  EXPECT_TRUE(dynamics[1].likes.empty());
}

// An error is a prefix followed by SQLite's message. The comment reader uses a fixed prefix, while
// the like reader takes its prepare and query prefixes as an argument.
TEST(FillDynamicEvents, PrepareFailuresCarryTheCommandsText) {
  SQLite::Database empty(":memory:", SQLite::OPEN_READWRITE);
  std::vector<ArchivedDynamic> none;
  const auto comments = fill_dynamic_comments(empty, none);
  ASSERT_FALSE(comments);
  EXPECT_EQ(comments.error(), "准备评论查询失败：no such table: archive_feeds");
  const auto likes = fill_dynamic_likes(empty, none, {"准备导出点赞查询失败：", "查询导出点赞用户失败："});
  ASSERT_FALSE(likes);
  EXPECT_EQ(likes.error(), "准备导出点赞查询失败：no such table: archive_feeds");
}

// ---- the record ------------------------------------------------------------------------------

TEST(ArchivedDynamicFromRow, ReadsTheElevenColumns) {
  // The eleven columns come in the order the reader reads them: id, owner, cell, time, content,
  // author uin, author name, pictures JSON, video JSON, like count and comment count.
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  SQLite::Statement row(db,
                        "SELECT 7,'o','cell',100,'正文',NULL,'作者',"
                        "'{\"picdata\":{\"pic\":[{\"photourl\":[{\"url\":\"//p/1\"}]}]}}',"
                        "'{\"videourl\":\"v\",\"coverurl\":[{\"url\":\"c\"}]}',2,3");
  ASSERT_TRUE(row.executeStep());
  const auto dynamic = archived_dynamic_from_row(row);
  ASSERT_TRUE(dynamic) << dynamic.error();
  EXPECT_EQ(dynamic->id, 7);
  EXPECT_EQ(dynamic->owner_uin, "o");
  EXPECT_EQ(dynamic->cell_id, "cell");
  EXPECT_EQ(dynamic->published_at, 100);
  EXPECT_EQ(dynamic->content, text("正文"));
  EXPECT_EQ(dynamic->author_uin, kNone);
  EXPECT_EQ(dynamic->author_name, text("作者"));
  // The protocol-relative "//p/1" gets an https: prefix.
  EXPECT_EQ(dynamic->picture_urls, std::vector<std::string>{"https://p/1"});
  EXPECT_EQ(dynamic->video_url, text("v"));
  // The single videourl fills both video_url and video_urls, and the cover is the url of the first
  // coverurl entry.
  EXPECT_EQ(dynamic->video_urls, std::vector<std::string>{"v"});
  EXPECT_EQ(dynamic->video_cover_url, text("c"));
  EXPECT_EQ(dynamic->like_count, 2);
  EXPECT_EQ(dynamic->comment_count, 3);
}

// The SELECT aliases the bad column so the message can name it; error is the exact text expected.
struct BadRowCase {
  std::string name;
  std::string select;
  std::string error;
};
void PrintTo(const BadRowCase& c, std::ostream* os) { *os << c.name; }
class ArchivedDynamicBadRow : public ::testing::TestWithParam<BadRowCase> {};

TEST_P(ArchivedDynamicBadRow, IsAnErrorNamingTheColumn) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  SQLite::Statement row(db, GetParam().select);
  ASSERT_TRUE(row.executeStep());
  const auto dynamic = archived_dynamic_from_row(row);
  ASSERT_FALSE(dynamic);
  EXPECT_EQ(dynamic.error(), GetParam().error);
}

// Types are checked strictly: a digit text is not an integer, a real is not an integer, a number
// is not text and a blob is not text. NULL fails for the required cell_id but is accepted for
// content and the author columns.
INSTANTIATE_TEST_SUITE_P(
    StoredComments, ArchivedDynamicBadRow,
    ::testing::Values(BadRowCase{"IdAsText", "SELECT '7' AS id,'o','c',1,NULL,NULL,NULL,NULL,NULL,0,0",
                                 "第 0 列（id）不是整数"},
                      BadRowCase{"CellIdNull", "SELECT 7,'o',NULL AS cell_id,1,NULL,NULL,NULL,NULL,NULL,0,0",
                                 "第 2 列（cell_id）不是文本"},
                      BadRowCase{"PublishedAtReal", "SELECT 7,'o','c',1.5 AS published_at,NULL,NULL,NULL,NULL,NULL,0,0",
                                 "第 3 列（published_at）不是整数"},
                      BadRowCase{"ContentNumber", "SELECT 7,'o','c',1,5 AS content,NULL,NULL,NULL,NULL,0,0",
                                 "第 4 列（content）不是文本"},
                      BadRowCase{"PicturesBlob", "SELECT 7,'o','c',1,NULL,NULL,NULL,X'7B7D' AS pictures_json,NULL,0,0",
                                 "第 7 列（pictures_json）不是文本"}),
    [](const auto& info) { return info.param.name; });

// Members come in a fixed order and owner_uin is not written. Absent optionals become null and
// empty vectors become [].
TEST(ArchivedDynamicJson, MembersInOrderNullsAndEmptyLists) {
  ArchivedDynamic d;
  d.id = 7;
  d.owner_uin = "o";
  d.cell_id = "c";
  d.published_at = 100;
  d.like_count = 1;
  d.comment_count = 2;
  EXPECT_EQ(archived_dynamic_text(d),
            R"({"id":7,"cellId":"c","publishedAt":100,"content":null,"authorUin":null,"authorName":null,)"
            R"("pictureUrls":[],"videoUrl":null,"videoUrls":[],"videoCoverUrl":null,"likeCount":1,"commentCount":2,)"
            R"("likes":[],"comments":[]})");

  d.content =
      "a\xff"
      "b";  // not UTF-8
  d.picture_urls = {"p"};
  d.video_url = "v";
  d.video_urls = {"v"};
  d.likes = {{text("1"), kNone}};
  d.comments = {comment(text("id"), text("2"), "c", 5, {reply(text("3"), "r", 6, text("2"), kNone, text("乙"))})};
  // The invalid byte becomes EF BF BD, the UTF-8 form of U+FFFD. Comment objects carry no id,
  // replies write replyToUin and replyToNickname, and archived_dynamics_text wraps the objects in
  // an array.
  EXPECT_EQ(
      archived_dynamics_text({d}),
      R"([{"id":7,"cellId":"c","publishedAt":100,"content":"a)"
      "\xef\xbf\xbd"
      R"(b","authorUin":null,"authorName":null,)"
      R"("pictureUrls":["p"],"videoUrl":"v","videoUrls":["v"],"videoCoverUrl":null,"likeCount":1,"commentCount":2,)"
      R"("likes":[{"uin":"1","nickname":null}],"comments":[{"uin":"2","nickname":null,"content":"c","createdAt":5,)"
      R"("replies":[{"uin":"3","nickname":null,"replyToUin":"2","replyToNickname":"乙","content":"r","createdAt":6}]}]}])");
}

// ---- the block read in one pass, against the reading through the document ---------------------

// The comment of an event row read through the parsed document, member by member, as the rules
// for the stored block are written: the reference for the one-pass reader.
ArchivedComment comment_through_document(const OptionalText& comments_json, const OptionalText& actor_uin,
                                         const OptionalText& actor_name, const OptionalText& event_summary,
                                         std::int64_t event_time) {
  // A member counts as an integer only when the value is an object holding the key; json_integer
  // decides what an integer is.
  const auto integer = [](const json& object, const char* key) -> std::optional<std::int64_t> {
    if (!object.is_object() || !object.contains(key)) return std::nullopt;
    return json_integer(&object.at(key));
  };
  // Reply identity for deduplication is equal time, uin and content; nicknames are ignored.
  const auto holds = [](const std::vector<ArchivedCommentReply>& replies, const ArchivedCommentReply& r) {
    return std::any_of(replies.begin(), replies.end(), [&](const auto& x) {
      return x.created_at == r.created_at && x.uin == r.uin && x.content == r.content;
    });
  };
  ArchivedComment comment;
  comment.created_at = event_time;
  OptionalText uin, nickname, content;
  // Parsing with exceptions off yields a discarded value on bad text. That value is not an object,
  // so main stays null.
  const json root = comments_json ? json::parse(*comments_json, nullptr, false) : json(json::value_t::discarded);
  const json* main = root.is_object() ? json_pointer_find(root, "/main_comment") : nullptr;
  if (main) {
    comment.comment_id = json_pointer_text(*main, "/commentid");
    uin = json_pointer_text(*main, "/user/uin");
    nickname = json_pointer_text(*main, "/user/nickname");
    content = json_pointer_text(*main, "/content");
    if (auto date = integer(*main, "date")) comment.created_at = *date;
    // All replies of the main comment are kept, with no deduplication among them.
    if (const json* replys = json_pointer_find(*main, "/replys"); replys && replys->is_array())
      for (const json& element : *replys)
        if (auto reply = reply_from_json(element)) comment.replies.push_back(std::move(*reply));
    // List entries are matched by their commentid text, and each new reply is checked against
    // every reply gathered so far, including those from earlier entries.
    if (comment.comment_id)
      if (const json* others = json_pointer_find(root, "/comments"); others && others->is_array())
        for (const json& other : *others) {
          if (json_pointer_text(other, "/commentid") != comment.comment_id) continue;
          const json* replys = json_pointer_find(other, "/replys");
          if (!replys || !replys->is_array()) continue;
          for (const json& element : *replys) {
            auto reply = reply_from_json(element);
            if (reply && !holds(comment.replies, *reply)) comment.replies.push_back(std::move(*reply));
          }
        }
    // The row records a reply only when all these conditions hold. The summary is compared with
    // the block's content, which may be absent.
    const auto replynum = integer(*main, "replynum");
    if (replynum && *replynum >= 1 && uin && actor_uin && event_summary && event_summary != content &&
        comment.created_at < event_time) {
      // The known check ignores time, so an earlier reply by the actor with the same text blocks
      // the new one.
      const bool known = std::any_of(comment.replies.begin(), comment.replies.end(),
                                     [&](const auto& r) { return r.uin == actor_uin && r.content == *event_summary; });
      if (!known) {
        const auto target = reply_target(comment.replies, *actor_uin, event_time);
        ArchivedCommentReply r;
        r.uin = actor_uin;
        r.nickname = actor_name;
        r.content = *event_summary;
        r.created_at = event_time;
        // Each reply-to field falls back separately to the comment's author.
        r.reply_to_uin = target && target->uin ? target->uin : uin;
        r.reply_to_nickname = target && target->nickname ? target->nickname : nickname;
        comment.replies.push_back(std::move(r));
      }
    }
  }
  // These fallbacks also apply when there is no main comment, which gives the row-only comment.
  comment.uin = uin ? uin : actor_uin;
  comment.nickname = nickname ? nickname : actor_name;
  if (content) comment.content = std::move(*content);
  else if (event_summary) comment.content = *event_summary;
  else comment.content = std::string(kCommentedText);
  return comment;
}

// Comment blocks with the members the rules read, some missing or of another kind.
json random_comment_block(std::mt19937& random) {
  // One value in eight becomes testing::stray_value, so members of the wrong kind are exercised.
  const auto maybe = [&](json value) { return random() % 8 == 0 ? testing::stray_value(random) : value; };
  const auto user = [&]() -> json {
    json u = json::object();
    // Uins from 100 to 102, as numbers or strings, overlap the test's actor uins, so author and
    // actor comparisons both pass and fail.
    if (random() % 5 != 0)
      u["uin"] = maybe(random() % 3 == 0 ? json(100 + random() % 3) : json(std::to_string(100 + random() % 3)));
    if (random() % 5 != 0) u["nickname"] = maybe(json("昵称" + std::to_string(random() % 3)));
    return maybe(u);
  };
  // Reply dates of 90 to 119 and comment dates of 80 to 119, against event times of 70 to 139,
  // make earlier, equal and later cases all occur.
  const auto reply = [&]() -> json {
    json r = {{"content", maybe(json("回复" + std::to_string(random() % 4)))},
              {"date", maybe(json(90 + random() % 30))}};
    for (const char* who : {"user", "replyuser", "targetuser", "target"})
      if (random() % 2 == 0) r[who] = user();
    return maybe(r);
  };
  const auto comment = [&]() -> json {
    json replys = json::array();
    for (auto n = random() % 4; n > 0; --n) replys.push_back(reply());
    // Ids 0 to 2, as numbers or "c" texts, let list entries sometimes match the main comment.
    json c = {{"commentid", maybe(random() % 4 == 0 ? json(random() % 3) : json("c" + std::to_string(random() % 3)))},
              {"user", user()},
              {"content", maybe(json("评论" + std::to_string(random() % 3)))},
              {"date", maybe(json(80 + random() % 40))},
              {"replynum", maybe(json(random() % 3))},
              {"replys", maybe(replys)}};
    // Each member is dropped about one time in seven.
    for (const char* key : {"commentid", "user", "content", "date", "replynum", "replys"})
      if (random() % 7 == 0) c.erase(key);
    return maybe(c);
  };
  json list = json::array();
  for (auto n = random() % 4; n > 0; --n) list.push_back(comment());
  // num is a member no rule reads.
  json block = {{"main_comment", comment()}, {"comments", maybe(list)}, {"num", list.size()}};
  if (random() % 10 == 0) block.erase("main_comment");
  return block;
}

// The fixed seed 3 makes the 3000 cases repeat on every run. Every fifth text goes through
// damaged_json_text and every fiftieth is null. The summaries 评论1 and 回复2 can equal generated
// contents, which reaches the summary-is-content and known-reply paths.
TEST(CommentFromEventRow, BlockReadInOnePassAsThroughTheDocument) {
  std::mt19937 random(3);
  const OptionalText uins[] = {kNone, text("100"), text("101"), text("102")};
  const OptionalText summaries[] = {kNone, text("评论1"), text("回复2"), text("新回复")};
  for (int i = 0; i < 3000; ++i) {
    OptionalText block_text = testing::varied_json_text(random_comment_block(random), random);
    if (i % 5 == 4) block_text = testing::damaged_json_text(*block_text, random);
    if (i % 50 == 49) block_text.reset();
    const OptionalText actor = uins[random() % 4];
    const OptionalText name = random() % 2 ? text("行动者") : kNone;
    const OptionalText summary = summaries[random() % 4];
    const std::int64_t time = 70 + static_cast<std::int64_t>(random() % 70);
    // On a mismatch the block text is printed, or "(null)" for a null column.
    ASSERT_EQ(comment_from_event_row(block_text, actor, name, summary, time),
              comment_through_document(block_text, actor, name, summary, time))
        << block_text.value_or("(null)");
  }
}

}  // namespace
}  // namespace tessaloom
