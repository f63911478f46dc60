/*
 * Tests claims between the four archive writer kinds. claim_archive_writer returns a Result whose
 * claim is given back when it is destroyed. The tests check which contenders are refused beside
 * each holder, and with which text. They also check that a refusal leaves the holder's claim in
 * place. Finally they show that a released claim frees every kind, and that a deletion waits until
 * the last of several single retries is gone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/writer_claim.h"

namespace tessaloom {
namespace {

using W = ArchiveWriter;

const char* name_of(W writer) {
  switch (writer) {
    case W::Run: return "run";
    case W::BatchRetry: return "batch retry";
    case W::SingleRetry: return "single retry";
    case W::Deletion: return "deletion";
  }
  // Reached only for a value outside the four named writers.
  return "?";
}

struct ClaimCase {
  W holder;
  W contender;
  std::optional<std::string_view> refusal;  // none: the contender goes ahead
};

// Read row by row: a deletion holder refuses everyone, a single retry goes ahead beside anything
// except a deletion, and a deletion is refused beside any holder.
TEST(WriterClaim, EachContenderBesideEachHolder) {
  const std::vector<ClaimCase> cases = {
      {W::Run, W::Run, kArchiveAlreadyRunningText},
      {W::Run, W::BatchRetry, kDeleteWhileArchivingText},
      {W::Run, W::SingleRetry, std::nullopt},
      {W::Run, W::Deletion, kDeleteWhileArchivingText},
      {W::BatchRetry, W::Run, kBatchRetryRunningText},
      {W::BatchRetry, W::BatchRetry, kBatchRetryBusy},
      {W::BatchRetry, W::SingleRetry, std::nullopt},
      {W::BatchRetry, W::Deletion, kDeleteWhileArchivingText},
      {W::SingleRetry, W::Run, std::nullopt},
      {W::SingleRetry, W::BatchRetry, std::nullopt},
      {W::SingleRetry, W::SingleRetry, std::nullopt},
      {W::SingleRetry, W::Deletion, kDeleteWhileArchivingText},
      {W::Deletion, W::Run, kDeletionInProgressText},
      {W::Deletion, W::BatchRetry, kDeletionInProgressText},
      {W::Deletion, W::SingleRetry, kDeletionInProgressText},
      {W::Deletion, W::Deletion, kDeletionInProgressText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.contender)) + " while a " + name_of(c.holder) + " holds the claim");
    // A fresh table for each case, so one case's claims cannot leak into the next.
    WriterClaims claims;
    const auto held = claim_archive_writer(claims, c.holder);
    ASSERT_TRUE(held);
    {
      const auto contender = claim_archive_writer(claims, c.contender);
      if (c.refusal) {
        ASSERT_FALSE(contender);
        EXPECT_EQ(contender.error(), *c.refusal);
      } else {
        EXPECT_TRUE(contender) << contender.error();
      }
      EXPECT_TRUE(archive_writer_holds(claims, c.holder));  // a refusal leaves the holder's claim alone
    }
    // The contender's claim, if it got one, is given back with it; the holder's stays.
    EXPECT_EQ(archive_writer_holds(claims, c.contender), c.contender == c.holder);
  }
}

TEST(WriterClaim, GoesBackWithItsHolderSoTheNextWriterMayClaim) {
  for (const W first : {W::Run, W::BatchRetry, W::SingleRetry, W::Deletion}) {
    SCOPED_TRACE(name_of(first));
    WriterClaims claims;
    { const auto held = claim_archive_writer(claims, first); }
    EXPECT_FALSE(archive_writer_holds(claims, first));
    for (const W next : {W::Run, W::BatchRetry, W::SingleRetry, W::Deletion}) {
      const auto claimed = claim_archive_writer(claims, next);
      EXPECT_TRUE(claimed) << name_of(next) << ": " << claimed.error();
    }
  }
}

TEST(WriterClaim, ADeletionWaitsForTheLastOfSeveralSingleRetries) {
  WriterClaims claims;
  std::optional<Result<WriterClaim>> first(claim_archive_writer(claims, W::SingleRetry));
  const auto second = claim_archive_writer(claims, W::SingleRetry);
  ASSERT_TRUE(*first);
  ASSERT_TRUE(second);
  // Releasing one of two single retries still leaves a claim, so the deletion is refused.
  first.reset();
  const auto refused = claim_archive_writer(claims, W::Deletion);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kDeleteWhileArchivingText);
}

}  // namespace
}  // namespace tessaloom
