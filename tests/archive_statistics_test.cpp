/*
 * Exercises the commands that summarise an owner's archive: the overview of counts and file size,
 * the list of people who interacted, and the ranking with its limit. Each test signs in as kOwner
 * on a new TestApp, inserts rows through the support helpers and compares the command's JSON
 * answer with its keys in order. Event type 217 counts as a like and types 2 and 311 count as
 * comments; other types and other owners' rows are left out, and so are the owner's own events
 * when people are counted. A last test reads the query plans of the two people statements to show
 * that they search the kept totals by owner key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/browse/interactors.h"
#include "archive/browse/overview.h"
#include "archive/database.h"

#include <SQLiteCpp/Statement.h>
#include "support/archive_rows.h"
#include "support/fake_feed.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using testing::DynamicRow;
using testing::EventRow;
using testing::insert_dynamic;
using testing::insert_event;
using testing::pictures_block;
using testing::sign_in_as;
using testing::TestApp;

const std::string kOwner = "10001";

// The answer as JSON with its keys in the order they were sent.
nlohmann::ordered_json answer_json(TestApp& t, const std::string& command,
                                   nlohmann::json args = nlohmann::json::object()) {
  // Fails the test when the command is not handled or not ok. It then returns a null JSON value,
  // so the caller's comparison also fails instead of parsing an error body.
  const auto answer = t.call(command, std::move(args));
  EXPECT_TRUE(answer && answer->ok) << (answer ? answer->body : "not handled");
  return answer && answer->ok ? nlohmann::ordered_json::parse(answer->body) : nlohmann::ordered_json();
}

// Builds an event of `type` by `actor` under `owner`. The defaults give kOwner, a fixed time and
// no actor name.
EventRow event_by(const std::string& actor, std::int64_t type, std::int64_t time = 1'700'000'000,
                  std::optional<std::string> name = std::nullopt, const std::string& owner = kOwner) {
  EventRow row;
  row.owner = owner;
  row.actor_uin = actor;
  row.actor_name = std::move(name);
  row.event_type = type;
  row.event_time = time;
  return row;
}

// ---- overview ------------------------------------------------------------------------------

TEST(ArchiveOverview, EmptyArchiveAnswersZeroCountsAndTheFileSize) {
  TestApp t;
  sign_in_as(t, kOwner);
  const auto overview = answer_json(t, "get_archive_overview");
  const auto path = t.root / "data" / kArchiveDatabaseFile;
  // Asking for the overview while signed in opens the archive, and so creates the file.
  ASSERT_TRUE(std::filesystem::exists(path));
  // Both sides are dumped from ordered_json, so the comparison also checks the order of the keys.
  EXPECT_EQ(overview.dump(), nlohmann::ordered_json({{"dynamics", 0},
                                                     {"pictures", 0},
                                                     {"comments", 0},
                                                     {"likes", 0},
                                                     {"databaseBytes", std::filesystem::file_size(path)}})
                                 .dump());
  EXPECT_GT(overview["databaseBytes"].get<std::uint64_t>(), 0u);
}

TEST(ArchiveOverview, SignedOutOpensNoDatabase) {
  TestApp t;
  const auto answer = t.call("get_archive_overview");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, "尚未登录 QQ 空间");
  // Signed out, the command fails with this message and no archive file is created.
  EXPECT_FALSE(std::filesystem::exists(t.root / "data" / kArchiveDatabaseFile));
}

TEST(ArchiveOverview, CountsOnlyTheOwnersRowsAndUsableAddresses) {
  TestApp t;
  sign_in_as(t, kOwner);
  insert_dynamic(t, {.cell_id = "a", .pictures_json = pictures_block({"https://p/1", "https://p/2"})});
  // One picture without any address adds nothing; text that is not JSON adds nothing.
  insert_dynamic(
      t, {.cell_id = "b",
          .pictures_json = R"({"picdata":{"pic":[{"photourl":[{"url":" "}]},{"photourl":[{"url":"https://p/3"}]}]}})"});
  insert_dynamic(t, {.cell_id = "c", .pictures_json = "not json"});
  insert_dynamic(t, {.cell_id = "d"});
  insert_dynamic(t, {.owner = "20002", .cell_id = "a", .pictures_json = pictures_block({"https://p/9"})});
  for (const auto type : {217, 217, 2, 311, 99}) insert_event(t, event_by("30003", type));
  insert_event(t, event_by(kOwner, 217));  // the owner's own like counts here
  insert_event(t, event_by("30003", 217, 0, std::nullopt, "20002"));

  // Worked counts: dynamics a, b, c and d of kOwner make 4, and the other owner's is left out.
  // Pictures are 2 from a plus 1 from b, because b's blank address and c's non-JSON text add none,
  // giving 3. Likes are the two 217s by 30003 plus the owner's own, giving 3. Comments are types 2
  // and 311, giving 2; type 99 and the other owner's like count nowhere.
  const auto overview = answer_json(t, "get_archive_overview");
  EXPECT_EQ(overview["dynamics"], 4);
  EXPECT_EQ(overview["pictures"], 3);
  EXPECT_EQ(overview["likes"], 3);
  EXPECT_EQ(overview["comments"], 2);
}

// ---- interactors and ranking ---------------------------------------------------------------

TEST(Interactors, OwnersOwnEventsAndOtherTypesNeverCount) {
  TestApp t;
  sign_in_as(t, kOwner);
  insert_event(t, event_by(kOwner, 217));
  insert_event(t, event_by(kOwner, 2));
  insert_event(t, event_by("30003", 99));
  // An empty uin and a null uin both count as no person.
  insert_event(t, event_by("", 217));
  EventRow anonymous = event_by("x", 217);
  anonymous.actor_uin.reset();
  insert_event(t, anonymous);
  EXPECT_EQ(answer_json(t, "list_interactors").dump(), "[]");
  EXPECT_EQ(answer_json(t, "get_interaction_ranking", {{"limit", 8}}).dump(), "[]");
}

// For 30003 the names are Zed, Amy and an empty one. Zed wins as the larger byte string although
// Amy came later. 40004 has only an empty and a missing name, so its uin is its nickname. lastAt
// is the latest time, 300 for 30003, and its total is 1 like plus 2 comments. The event under
// owner 20002 at time 900 affects neither person.
TEST(Interactors, NicknameIsTheLargestNonEmptyNameOrTheUin) {
  TestApp t;
  sign_in_as(t, kOwner);
  insert_event(t, event_by("30003", 217, 100, "Zed"));
  insert_event(t, event_by("30003", 2, 300, "Amy"));  // later, but smaller byte by byte
  insert_event(t, event_by("30003", 311, 200, ""));
  insert_event(t, event_by("40004", 217, 50, ""));
  insert_event(t, event_by("40004", 217, 60));
  insert_event(t, event_by("30003", 217, 900, "Other owner", "20002"));

  const auto list = answer_json(t, "list_interactors");
  // The larger total comes first in the list.
  EXPECT_EQ(list.dump(), R"([{"uin":"30003","nickname":"Zed","likes":1,"comments":2,"total":3,"lastAt":300},)"
                         R"({"uin":"40004","nickname":"40004","likes":2,"comments":0,"total":2,"lastAt":60}])");
}

TEST(Interactors, RankingBreaksTiesByLatestEvent) {
  TestApp t;
  sign_in_as(t, kOwner);
  // i%2 picks 217 for i = 1 and 3, so 30003 gets 2 likes and 3 comments, the last at 104. 40004
  // gets 5 likes, the last at 204. Both total 5, and 40004 ranks first because its latest event is
  // later. 50005 has the latest time of all but ranks last with a single interaction.
  for (int i = 0; i < 5; ++i) insert_event(t, event_by("30003", i % 2 ? 217 : 2, 100 + i));
  for (int i = 0; i < 5; ++i) insert_event(t, event_by("40004", 217, 200 + i));
  insert_event(t, event_by("50005", 217, 999));

  const auto ranking = answer_json(t, "get_interaction_ranking", {{"limit", 8}});
  EXPECT_EQ(ranking.dump(), R"([{"uin":"40004","nickname":"40004","interactions":5,"likes":5,"comments":0},)"
                            R"({"uin":"30003","nickname":"30003","interactions":5,"likes":2,"comments":3},)"
                            R"({"uin":"50005","nickname":"50005","interactions":1,"likes":1,"comments":0}])");
  const auto list = answer_json(t, "list_interactors");
  // The list holds the same three people and also puts the one with a single interaction last.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["uin"], "50005");
}

// One ranking limit to try, and the number of people the answer must then hold.
struct LimitCase {
  std::string name;
  std::uint32_t limit;
  std::size_t expected;
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RankingLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RankingLimit, IsClampedToOneToFifty) {
  TestApp t;
  sign_in_as(t, kOwner);
  // 55 different people, more than the top of the clamp, so every limit above 50 answers 50.
  for (int person = 0; person < 55; ++person) insert_event(t, event_by(std::to_string(50000 + person), 217));
  EXPECT_EQ(answer_json(t, "get_interaction_ranking", {{"limit", GetParam().limit}}).size(), GetParam().expected);
}

// 0 is raised to 1, and 51 and 1000 are cut to 50. The last lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(Interactors, RankingLimit,
                         ::testing::Values(LimitCase{"ZeroAnswersOne", 0, 1}, LimitCase{"EightAnswersEight", 8, 8},
                                           LimitCase{"FiftyOneAnswersFifty", 51, 50},
                                           LimitCase{"ThousandAnswersFifty", 1000, 50}),
                         [](const auto& info) { return info.param.name; });

// The limit is only a cap: with one person, a limit of 50 answers one row.
TEST(Interactors, FewerPeopleThanTheLimitAnswersAll) {
  TestApp t;
  sign_in_as(t, kOwner);
  insert_event(t, event_by("30003", 217));
  EXPECT_EQ(answer_json(t, "get_interaction_ranking", {{"limit", 50}}).size(), 1u);
}

}  // namespace
}  // namespace tessaloom

namespace tessaloom {
namespace {

// The figures are read from the kept totals, one row per person, never summed from the events.
TEST(Interactors, StatementsReadTheOwnersTotalsByKey) {
  testing::TestApp t;
  auto db = t.app.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  for (const char* sql : {kInteractorsStatement, kRankingStatement}) {
    SQLite::Statement plan(**db, std::string("EXPLAIN QUERY PLAN ") + sql);
    std::string steps;
    while (plan.executeStep()) steps += plan.getColumn(3).getString() + "\n";
    EXPECT_NE(steps.find("SEARCH archive_interactor_totals USING PRIMARY KEY (owner_uin=?)"), std::string::npos)
        << steps;
    // No step may read archive_feeds, so the figures cannot come from summing events.
    EXPECT_EQ(steps.find("archive_feeds"), std::string::npos) << steps;
  }
}

}  // namespace
}  // namespace tessaloom
