/*
 * Checks the feed paging cursor and the bookkeeping for skipped stretches. A cursor is a query
 * string whose "att" value is itself an encoded list, and that list holds back_server_info, a
 * further encoded list with offset and basetime. parse_feed_cursor reads offset, basetime and
 * loadcount. cursor_with_skipped_offset adds to offset and to loadcount and re-encodes the rest.
 * skip_probe_offsets gives the series of skip sizes, and the skip-record functions upsert, count
 * and find rows in archive_skips per owner.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "archive/database.h"
#include "archive/feed_cursor.h"
#include "archive/skip_records.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

TEST(FeedCursor, WorkedExample) {
  // Decoded once, att holds back_server_info=offset%3D10%26basetime%3D77. Decoded again, that
  // gives offset=10&basetime=77.
  const std::string cursor = "att=back_server_info%3Doffset%253D10%2526basetime%253D77";
  auto position = parse_feed_cursor(cursor);
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->offset, 10);
  EXPECT_EQ(position->basetime, 77);
  // With no loadcount anywhere, it reads as 0.
  EXPECT_EQ(position->loadcount, 0);
  // Skipping 4 takes offset from 10 to 14 and keeps basetime. Since no loadcount existed,
  // loadcount=1 is appended inside att.
  auto next = cursor_with_skipped_offset(cursor, 4);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, "att=back_server_info%3Doffset%253D14%2526basetime%253D77%26loadcount%3D1");
}

TEST(FeedCursor, LoadcountPlacement) {
  // In the outer list: it grows there and the att list gets none.
  const std::string outer = "loadcount=3&att=back_server_info%3Doffset%253D5%2526basetime%253D1%26x%3Da%2520b&tail=1";
  auto position = parse_feed_cursor(outer);
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->loadcount, 3);
  // The outer loadcount grows from 3 to 4 and offset goes from 5 to 13. The other att entry is
  // re-encoded, so its encoded space (%2520) comes back as a plus sign (%2B). The outer tail=1
  // stays in place.
  EXPECT_EQ(*cursor_with_skipped_offset(outer, 8),
            "loadcount=4&att=back_server_info%3Doffset%253D13%2526basetime%253D1%26x%3Da%2Bb&tail=1");
  // In the att list only: it grows in place.
  const std::string inner = "att=loadcount%3D7%26back_server_info%3Doffset%253D0%2526basetime%253D2";
  EXPECT_EQ(parse_feed_cursor(inner)->loadcount, 7);
  // A loadcount inside att grows from 7 to 8 where it stands, ahead of back_server_info.
  EXPECT_EQ(*cursor_with_skipped_offset(inner, 1),
            "att=loadcount%3D8%26back_server_info%3Doffset%253D1%2526basetime%253D2");
}

// Each broken cursor gives the same error from parse_feed_cursor and from
// cursor_with_skipped_offset, so skipping checks the cursor first. An empty offset and a basetime
// of "+" both count as not numeric.
TEST(FeedCursor, BrokenCursors) {
  struct Case {
    std::string cursor;
    std::string expected;
  };
  const Case cases[] = {
      {"x=1", "分页游标缺少 att"},
      {"att=y%3D1", "分页游标缺少 back_server_info"},
      {"att=back_server_info%3Dbasetime%253D1", "分页游标缺少 offset"},
      {"att=back_server_info%3Doffset%253Dabc%2526basetime%253D1", "分页游标中的 offset 不是有效数字"},
      {"att=back_server_info%3Doffset%253D%2526basetime%253D1", "分页游标中的 offset 不是有效数字"},
      {"att=back_server_info%3Doffset%253D1", "分页游标缺少 basetime"},
      {"att=back_server_info%3Doffset%253D1%2526basetime%253D%252B", "分页游标中的 basetime 不是有效数字"},
      {"loadcount=x&att=back_server_info%3Doffset%253D1%2526basetime%253D1", "分页游标中的 loadcount 不是有效数字"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_feed_cursor(c.cursor);
    ASSERT_FALSE(parsed.ok()) << c.cursor;
    EXPECT_EQ(parsed.error(), c.expected) << c.cursor;
    EXPECT_EQ(cursor_with_skipped_offset(c.cursor, 1).error(), c.expected);
  }
  // A skip of 0 is refused even for a well-formed cursor.
  EXPECT_EQ(cursor_with_skipped_offset("att=back_server_info%3Doffset%253D1%2526basetime%253D1", 0).error(),
            "跳过偏移量必须大于 0");
}

// Offset INT64_MAX - 7 plus 100 clamps to INT64_MAX instead of wrapping. A loadcount already at
// the maximum stays there, and a negative basetime passes through unchanged.
TEST(FeedCursor, OffsetAndLoadcountSaturate) {
  const std::string cursor =
      "loadcount=9223372036854775807&att=back_server_info%3Doffset%253D9223372036854775800%2526basetime%253D-5";
  auto next = cursor_with_skipped_offset(cursor, 100);
  ASSERT_TRUE(next.ok());
  auto position = parse_feed_cursor(*next);
  EXPECT_EQ(position->offset, INT64_MAX);
  EXPECT_EQ(position->loadcount, INT64_MAX);
  EXPECT_EQ(position->basetime, -5);
}

// The series begins at the start value, raised to at least 1, and then continues with the powers
// of two above it up to 4096. 2048 is not repeated. A start beyond 4096 is dropped, which leaves
// only 4096.
TEST(FeedCursor, ProbeOffsets) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(skip_probe_offsets(0), (V{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}));
  EXPECT_EQ(skip_probe_offsets(-7), skip_probe_offsets(1));
  EXPECT_EQ(skip_probe_offsets(3), (V{3, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}));
  EXPECT_EQ(skip_probe_offsets(2048), (V{2048, 4096}));
  EXPECT_EQ(skip_probe_offsets(3000), (V{3000, 4096}));
  EXPECT_EQ(skip_probe_offsets(9999), (V{4096}));
}

TEST(SkipRecords, UpsertReopensAndCompactsTheError) {
  testing::TestApp t;
  // The 300-character error is longer than the stored limit.
  SkipRecord record{"cursor-a", "cursor-a", 3, 40, 77, 0, std::string(300, 'e')};
  ASSERT_TRUE(upsert_skip_record(t.app.store, t.app.clock, "100", record).ok());
  auto db = std::move(t.app.store.open()).value();
  {
    SQLite::Statement read(*db, "SELECT error FROM archive_skips");
    ASSERT_TRUE(read.executeStep());
    // The stored error is cut to 240 characters, followed by an ellipsis.
    EXPECT_EQ(read.getColumn(0).getString(), std::string(240, 'e') + "…");
  }
  EXPECT_EQ(*count_unresolved_skips(t.app.store, "100"), 1u);
  // The lookup by owner "100" and the values 40 and 77 finds the unresolved row.
  auto known = find_unresolved_skip(t.app.store, "100", 40, 77);
  ASSERT_TRUE(known.ok() && known->has_value());
  EXPECT_EQ((*known)->first, 0);

  // Marking the row resolved directly in SQL shows that resolved rows are neither counted nor
  // found.
  db->exec("UPDATE archive_skips SET resolved_at=5, retry_count=2, last_retry_at=4, recovered_records=9");
  EXPECT_EQ(*count_unresolved_skips(t.app.store, "100"), 0u);
  EXPECT_FALSE(find_unresolved_skip(t.app.store, "100", 40, 77)->has_value()) << "a resolved row is not known";

  record.offset_advance = 6;
  record.resume_cursor = "cursor-b";
  record.error = "again";
  // An upsert of the same record reopens that row rather than adding one: id stays 1. resolved_at
  // is cleared and recovered_records is reset to 0. retry_count and last_retry_at are kept, while
  // offset_advance and resume_cursor take the new values.
  ASSERT_TRUE(upsert_skip_record(t.app.store, t.app.clock, "100", record).ok());
  SQLite::Statement row(*db,
                        "SELECT id,retry_count,last_retry_at,resolved_at IS NULL,recovered_records,offset_advance,"
                        "resume_cursor FROM archive_skips");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getInt64(), 1);
  EXPECT_EQ(row.getColumn(1).getInt64(), 2) << "the retry count is kept";
  EXPECT_EQ(row.getColumn(2).getInt64(), 4);
  EXPECT_EQ(row.getColumn(3).getInt64(), 1);
  EXPECT_EQ(row.getColumn(4).getInt64(), 0);
  EXPECT_EQ(row.getColumn(5).getInt64(), 6);
  EXPECT_EQ(row.getColumn(6).getString(), "cursor-b");
  EXPECT_EQ(*count_unresolved_skips(t.app.store, "100"), 1u);
  // Counts are per owner, so owner "200" has none.
  EXPECT_EQ(*count_unresolved_skips(t.app.store, "200"), 0u);
}

}  // namespace
}  // namespace tessaloom
