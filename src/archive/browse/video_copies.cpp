/*
 * Downloads an archived dynamic's video into the app cache and recognizes the file names it writes
 * there. load_archived_video checks the credentials and the folder and reuses an existing copy
 * over the size threshold. Otherwise it registers the load in CopiesInProgress before reading the
 * row's video_json and passes the addresses to download_video. download_video tries each address
 * with each DownloadVariant through attempt_video. attempt_video streams the body through
 * VideoReceiver into a stamped .part file and gives it the copy's name only while the dynamic is
 * not deleted. A write failure or a deletion stops all attempts, and any other failure moves on to
 * the next attempt.
 */
#include "archive/browse/video_copies.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "archive/browse/media_download.h"
#include "archive/browse/media_urls.h"
#include "archive/query.h"
#include "archive/row_columns.h"
#include "lib/decimal.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;

// The signature test looks at 4 bytes at offsets up to 8, so 12 bytes cover its last window.
constexpr std::size_t kSignatureBytes = 12;

// The temporary file beside the copy that a download writes to before the copy takes its name.
std::string video_part_name(const std::string& copy_name, std::uint64_t stamp) {
  // Example: "10001-42.mp4" with stamp 7 gives "10001-42.mp4.7.part"; the stamp gives each attempt
  // its own part file.
  return copy_name + "." + std::to_string(stamp) + ".part";
}

// One attempt's end: the copy written, the text of a failed attempt, or a write failure or the
// dynamic's deletion that ends the command.
struct VideoAttempt {
  bool written = false;
  bool deleted = false;
  bool refused = false;  // HTTP 403
  std::string error;
  std::optional<std::string> write_failure;
};

// Takes the body piece by piece: the first bytes decide whether it is a video; a video goes to
// the temporary file, anything else is read to its end and dropped.
struct VideoReceiver {
  explicit VideoReceiver(const fs::path& path) : part_path(path) {}

  // A reference, valid because attempt_video's part_path outlives the receiver.
  const fs::path& part_path;
  bool accepted_by_type = false;
  std::string first_bytes;
  // Unset until decided; true writes the body to the part file, false drains it.
  std::optional<bool> accepted;
  std::unique_ptr<PartFile> part;
  std::optional<std::string> write_failure;

  bool write(std::string_view bytes) {
    // The part file is created on the first write, so a body that is not a video leaves no file.
    if (!part) {
      auto created = PartFile::create(part_path);
      if (!created) {
        write_failure = created.error();
        return false;
      }
      part = std::move(created).value();
    }
    if (auto written = part->write(bytes); !written) {
      write_failure = written.error();
      return false;
    }
    return true;
  }

  bool take(std::string_view piece) {
    if (!accepted) {
      // Gathers up to 12 bytes across pieces. Example: with pieces of 5 and 10 bytes, the first is
      // kept undecided. From the second, 7 bytes complete the signature, the 12 are written if
      // accepted, and then the remaining 3 are written.
      const std::size_t wanted = std::min(kSignatureBytes - first_bytes.size(), piece.size());
      first_bytes.append(piece.substr(0, wanted));
      piece.remove_prefix(wanted);
      // A video content type accepts at once, writing whatever was gathered even if it is fewer
      // than 12 bytes.
      if (accepted_by_type) accepted = true;
      else if (first_bytes.size() == kSignatureBytes) accepted = has_video_signature(first_bytes);
      else return true;
      if (*accepted && !write(first_bytes)) return false;
    }
    return !*accepted || piece.empty() || write(piece);
  }

  // At the end of the body: whether it was a video.
  bool finish_decision() {
    // For a body shorter than 12 bytes has_video_signature is false, so only the content type can
    // accept it.
    if (!accepted) accepted = accepted_by_type || has_video_signature(first_bytes);
    return *accepted;
  }
};

VideoAttempt attempt_video(const VideoSource& source, const std::string& address, DownloadVariant variant,
                           const fs::path& target, const CopyRegistration& registration) {
  VideoAttempt attempt;
  const fs::path part_path = target.parent_path() / video_part_name(target.filename().string(), wall_clock_nanos());
  VideoReceiver receiver(part_path);
  std::string content_type;
  HttpBodySink sink;
  sink.on_head = [&](const HttpResponse& head) {
    // A status outside 200 to 299 refuses the body; the answer's status is reported below.
    if (head.status < 200 || head.status > 299) return false;
    content_type = video_content_type(head);
    receiver.accepted_by_type = is_video_content_type(content_type);
    return true;
  };
  sink.on_body = [&](std::string_view piece) { return receiver.take(piece); };
  const MediaRequest request{address, kVideoAccept, source.credentials.user_agent, source.credentials.cookie_header,
                             variant};
  auto answer = fetch_media(source.client, source.endpoints, request, sink);
  // Checked first, because a write failure cut the body short, and fetch_media's outcome then says
  // nothing about the video.
  if (receiver.write_failure) {
    attempt.write_failure = *receiver.write_failure;
    return attempt;
  }
  if (!answer) {
    attempt.error = "请求视频失败：" + answer.failure().text;
    return attempt;
  }
  if (answer->status < 200 || answer->status > 299) {
    // A 403 is flagged so that download_video can report a refusal after all attempts.
    attempt.refused = answer->status == 403;
    attempt.error = "HTTP " + http_status_text(answer->status);
    return attempt;
  }
  if (answer->body_failure && answer->body_failure->kind == HttpFailureKind::BodyTooLarge) {
    attempt.error = "视频超过 1 GB 安全限制";
    return attempt;
  }
  if (answer->body_failure) {
    attempt.error = "读取视频数据失败：" + answer->body_failure->text;
    return attempt;
  }
  if (!receiver.finish_decision()) {
    attempt.error = "QQ 返回了非视频内容（" + (content_type.empty() ? std::string("未知类型") : content_type) + "）";
    return attempt;
  }
  // A body shorter than the signature was not written yet.
  if (!receiver.part && !receiver.write(receiver.first_bytes)) {
    attempt.write_failure = *receiver.write_failure;
    return attempt;
  }
  // The part file is closed before it is renamed to the copy's name.
  if (auto closed = receiver.part->close(); !closed) {
    attempt.write_failure = closed.error();
    return attempt;
  }
  // An empty outer result means the dynamic was deleted and nothing was renamed; otherwise the
  // inner result is the rename's own outcome.
  const auto renamed = name_copy_unless_deleted(registration, [&] { return receiver.part->rename_to(target); });
  if (!renamed) {
    attempt.deleted = true;
    return attempt;
  }
  if (!*renamed) {
    attempt.write_failure = renamed->error();
    return attempt;
  }
  attempt.written = true;
  return attempt;
}

}  // namespace

std::string video_content_type(const HttpResponse& head) {
  auto value = head.header("Content-Type");
  if (!value) return "";
  // Only tab and printable ASCII are allowed; anything else counts as an unknown type, which
  // is_video_content_type rejects. Lowercasing is ASCII-only and independent of locale.
  const bool plain =
      std::all_of(value->begin(), value->end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!plain) return "";
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower;
}

bool is_video_content_type(std::string_view content_type) {
  // Example: "application/octet-stream; charset=x" is accepted through the substring test.
  return content_type.starts_with("video/") || content_type.find("octet-stream") != std::string_view::npos;
}

bool has_video_signature(std::string_view first_bytes) {
  if (first_bytes.size() < kSignatureBytes) return false;
  // The 4-byte window tested for "ftyp" starts at offsets 4 through 8.
  for (std::size_t offset = 4; offset <= 8; ++offset)
    if (first_bytes.substr(offset, 4) == "ftyp") return true;
  return false;
}

Result<fs::path> download_video(const VideoSource& source, const fs::path& target,
                                const std::vector<std::string>& addresses, const CopyRegistration& registration) {
  std::string last_error;
  bool refused = false;
  for (const auto& address : addresses) {
    // Every address is tried with every variant in order; last_error keeps only the text of the
    // final failed attempt.
    for (const DownloadVariant variant : DOWNLOAD_VARIANTS) {
      VideoAttempt attempt = attempt_video(source, address, variant, target, registration);
      if (attempt.written) return target;
      if (attempt.deleted) return fail(std::string(kNoSuchVideoText));
      if (attempt.write_failure) return fail("写入视频缓存失败：" + *attempt.write_failure);
      refused |= attempt.refused;
      last_error = std::move(attempt.error);
    }
  }
  // A 403 on any attempt is reported in place of the last error.
  if (refused) return fail(std::string(kVideoRefusedText));
  return fail("所有视频地址均加载失败：" + last_error);
}

fs::path video_folder_path(const fs::path& cache_dir) { return cache_dir / "videos"; }

std::string video_copy_name(const std::string& uin, std::int64_t id) { return uin + "-" + std::to_string(id) + ".mp4"; }

std::optional<std::int64_t> video_copy_dynamic(std::string_view file_name, const std::string& uin) {
  std::string_view rest = file_name;
  // Example with uin "10001": "10001-42.mp4" and "10001-42.mp4.7.part" give 42. "10001-042.mp4"
  // gives none because the rebuilt name differs, and "100012-42.mp4" fails the '-' check.
  if (!rest.starts_with(uin) || !rest.substr(uin.size()).starts_with('-')) return std::nullopt;
  rest.remove_prefix(uin.size() + 1);
  const auto id = take_decimal<std::int64_t>(rest);
  if (!id) return std::nullopt;
  // Only the names written here: the number as it is written, nothing around it.
  const std::string copy_name = video_copy_name(uin, *id);
  if (file_name == copy_name) return id;
  if (!rest.starts_with(".mp4.")) return std::nullopt;
  // 5 is the length of ".mp4.".
  rest.remove_prefix(5);
  const auto stamp = take_decimal<std::uint64_t>(rest);
  if (stamp && file_name == video_part_name(copy_name, *stamp)) return id;
  return std::nullopt;
}

Result<fs::path> load_archived_video(QLoginState& login, const ArchiveStore& store, const shell::Shell& shell,
                                     CopiesInProgress& copies, std::int64_t id) {
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  auto cache = shell.app_cache_dir();
  if (!cache) return fail("无法获取视频缓存目录：" + cache.error());
  // The uin names the copy: anything but digits could lead out of the video folder.
  if (!is_plain_uin(credentials->uin)) return fail("无法创建视频缓存目录：账号 uin 不是纯数字");
  const fs::path folder = video_folder_path(*cache);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("无法创建视频缓存目录：" + error.message());
  const fs::path target = folder / video_copy_name(credentials->uin, id);
  // An existing copy over kMaxUnusableVideoBytes is returned without any request. A missing file
  // sets the error and a smaller copy fails the size test, so either one is downloaded again.
  if (const auto size = fs::file_size(target, error); !error && size > kMaxUnusableVideoBytes) return target;

  // Registered before the row is read: a deletion that commits after the read finds the load.
  const CopyRegistration registration(copies, credentials->uin, id);
  std::optional<std::string> video_json;
  {
    auto db = store.open();
    if (!db) return db.failure();
    auto row = owned_dynamic_text(**db, "SELECT video_json FROM archive_dynamics WHERE id=?1 AND owner_uin=?2", id,
                                  credentials->uin);
    if (!row) return fail("读取视频归档失败：" + row.error());
    if (!*row) return fail(std::string(kNoSuchVideoText));
    video_json = std::move(**row);
  }  // no connection is held during the download
  const auto addresses = video_urls(video_json);
  if (addresses.empty()) return fail("该归档没有可用的视频地址");
  // No redirects, a 20 s connect limit, a 180 s total limit, and a body cap of MAX_VIDEO_BYTES,
  // which surfaces as the BodyTooLarge case in attempt_video.
  auto client = build_http_client({.max_redirects = 0,
                                   .connect_timeout = std::chrono::seconds(20),
                                   .total_timeout = std::chrono::seconds(180),
                                   .max_body_bytes = MAX_VIDEO_BYTES});
  if (!client) return fail("创建视频请求客户端失败：" + client.error());
  auto saved = download_video({*client, login.endpoints, *credentials}, target, addresses, registration);
  // A deletion meanwhile may also have taken the folder from under the download, or the copy
  // just after it was kept: either way the dynamic is gone.
  if (copy_deleted(registration)) return fail(std::string(kNoSuchVideoText));
  return saved;
}

}  // namespace tessaloom
