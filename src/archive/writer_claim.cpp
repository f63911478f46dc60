/*
 * Grants and returns archive-writer claims under the WriterClaims mutex: claim_archive_writer asks
 * writer_in_the_way, then records the writer as the sole holder or as one more single retry, and
 * the WriterClaim it returns undoes that same change when destroyed.
 */
#include "archive/writer_claim.h"

#include <string>

namespace tessaloom {
namespace {

// The text answered to `contender` when `holder` is in its way.
std::string_view refusal_text(ArchiveWriter contender, ArchiveWriter holder) {
  // A deletion in the way always answers its own text, whatever the contender.
  if (holder == ArchiveWriter::Deletion) return kDeletionInProgressText;
  switch (contender) {
    case ArchiveWriter::Run:
      return holder == ArchiveWriter::BatchRetry ? kBatchRetryRunningText : kArchiveAlreadyRunningText;
    case ArchiveWriter::BatchRetry:
      // A batch retry blocked by the run gets the delete-while-archiving text, as the header's
      // note on that text says.
      return holder == ArchiveWriter::BatchRetry ? kBatchRetryBusy : kDeleteWhileArchivingText;
    case ArchiveWriter::SingleRetry:
    case ArchiveWriter::Deletion: return kDeleteWhileArchivingText;
  }
  return kDeleteWhileArchivingText;
}

// The writer in the way of `contender`; none when it may go ahead.
std::optional<ArchiveWriter> writer_in_the_way(const WriterClaims& claims, ArchiveWriter contender) {
  // Single retries wait only for a deletion; they go beside the run, a batch retry and each other.
  if (contender == ArchiveWriter::SingleRetry) {
    if (claims.sole == ArchiveWriter::Deletion) return claims.sole;
    return std::nullopt;
  }
  if (claims.sole) return claims.sole;
  // A deletion also waits until the single-retry count is back to 0.
  if (contender == ArchiveWriter::Deletion && claims.single_retries != 0) return ArchiveWriter::SingleRetry;
  return std::nullopt;
}

}  // namespace

WriterClaim::~WriterClaim() {
  if (!claims_) return;
  std::lock_guard lock(claims_->mutex);
  // A moved-from claim has no claims_ and gives back nothing.
  if (writer_ == ArchiveWriter::SingleRetry) --claims_->single_retries;
  else claims_->sole.reset();
}

Result<WriterClaim> claim_archive_writer(WriterClaims& claims, ArchiveWriter writer) {
  std::lock_guard lock(claims.mutex);
  if (const auto holder = writer_in_the_way(claims, writer)) return fail(std::string(refusal_text(writer, *holder)));
  if (writer == ArchiveWriter::SingleRetry) ++claims.single_retries;
  else claims.sole = writer;
  return WriterClaim(claims, writer);
}

bool archive_writer_holds(WriterClaims& claims, ArchiveWriter writer) {
  std::lock_guard lock(claims.mutex);
  if (writer == ArchiveWriter::SingleRetry) return claims.single_retries != 0;
  return claims.sole == writer;
}

}  // namespace tessaloom
