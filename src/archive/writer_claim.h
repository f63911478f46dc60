#pragma once
// The claim every writer of the archive holds for its whole operation. The archive run and the
// batch retry keep each other out, and a second of their own kind; single retries go beside them
// and beside each other; a deletion goes alone, so that nothing writes a page back into data it
// is removing, and it removes nothing while a writer is at work.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/result.h"

namespace tessaloom {

enum class ArchiveWriter { Run, BatchRetry, SingleRetry, Deletion };

inline constexpr std::string_view kArchiveAlreadyRunningText = "已有归档任务正在运行";
inline constexpr std::string_view kBatchRetryRunningText = "正在批量重试异常位置，请等待完成或停止后再开始归档";
inline constexpr std::string_view kBatchRetryBusy = "已有批量重试在进行中";
// A deletion, or a batch retry, while another writer is at work.
inline constexpr std::string_view kDeleteWhileArchivingText = "归档任务运行时不能删除数据，请先取消任务";
// Any writer while a deletion is at work.
inline constexpr std::string_view kDeletionInProgressText = "正在删除归档数据，请等待删除完成后再试";

// Who holds the claim: at most one of the run, the batch retry and a deletion, and any number of
// single retries (never beside a deletion). Use claim_archive_writer().
struct WriterClaims {
  std::mutex mutex;
  std::optional<ArchiveWriter> sole;
  std::uint32_t single_retries = 0;
};

// A claim held; given back when it goes.
class WriterClaim {
 public:
  WriterClaim(WriterClaims& claims, ArchiveWriter writer) : claims_(&claims), writer_(writer) {}
  WriterClaim(WriterClaim&& other) noexcept : claims_(other.claims_), writer_(other.writer_) {
    other.claims_ = nullptr;
  }
  WriterClaim(const WriterClaim&) = delete;
  WriterClaim& operator=(const WriterClaim&) = delete;
  WriterClaim& operator=(WriterClaim&&) = delete;
  ~WriterClaim();

 private:
  WriterClaims* claims_;
  ArchiveWriter writer_;
};

// Takes the claim for `writer`, or answers the text of its refusal by the writer in its way.
Result<WriterClaim> claim_archive_writer(WriterClaims& claims, ArchiveWriter writer);

// Whether `writer` holds the claim now (a single retry: at least one).
bool archive_writer_holds(WriterClaims& claims, ArchiveWriter writer);

}  // namespace tessaloom
