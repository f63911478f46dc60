/*
 * Finds and makes local copies of archived pictures. prepare_picture_load answers with a stored
 * copy when find_stored_picture finds one; otherwise it registers the load, reads the dynamic's
 * pictures_json and packs the chosen picture's addresses into a PictureDownload.
 * download_archived_picture later checks for a deletion and a stored copy again, builds a client
 * and calls download_picture. That tries each address with each DownloadVariant through
 * attempt_picture until a body passes the format and placeholder checks. save_picture writes it to
 * a stamped .part file, which name_copy_unless_deleted then renames.
 */
#include "archive/browse/picture_copies.h"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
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

// This order is the lookup order of find_stored_picture and the set of extensions
// picture_copy_dynamic accepts.
constexpr std::array<std::string_view, 6> kStoredExtensions = {"jpg", "png", "gif", "webp", "avif", "bmp"};

// Gives false when the body is too short for the expected bytes at that offset, so callers need no
// length check of their own.
bool bytes_at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

// The caller keeps offset+1 in range; is_missing_picture_placeholder checks for at least ten bytes
// before it reads offsets 6 to 9.
unsigned little_endian_16(std::string_view bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

struct Placeholder {
  std::size_t length;
  std::string_view signature;
  unsigned width;
  unsigned height;
};
// Each entry is matched by exact body length, GIF signature, and the width and height fields of
// the GIF header, read little-endian at offsets 6 and 8.
constexpr std::array<Placeholder, 4> kPlaceholders = {{
    {1547, "GIF87a", 98, 98},
    {1643, "GIF87a", 99, 99},
    {2038, "GIF89a", 340, 320},
    {2687, "GIF89a", 340, 320},
}};

// The name of the temporary file a copy is written to before it takes its own name.
std::string picture_part_name(const std::string& base_name, std::uint64_t stamp) {
  // Example: base name 12-3 and stamp 99 give 12-3-99.part, a form picture_copy_dynamic also
  // recognises; a different stamp per write keeps two writers off one file.
  return base_name + "-" + std::to_string(stamp) + ".part";
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened, or fails mid-read, yields none; find_stored_picture then keeps
  // that GIF as a copy.
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// What one attempt ended with: a body to save, or the text that becomes the last error.
struct Attempt {
  std::optional<std::string> body;
  std::string_view extension;
  std::string error;
};

Attempt attempt_picture(const PictureSource& source, const std::string& address, DownloadVariant variant) {
  Attempt attempt;
  std::string body;
  HttpBodySink sink;
  sink.on_head = [&](const HttpResponse& head) {
    // Returning false on a non-2xx head stops the body from being read; the status is reported
    // from the answer below.
    if (head.status < 200 || head.status > 299) return false;
    const auto length = declared_body_length(head);
    // Memory is reserved only for a declared length within the client's limit, so a reply that
    // will be refused as too large allocates nothing up front.
    if (length && *length <= source.client.settings.max_body_bytes) body.reserve(static_cast<std::size_t>(*length));
    return true;
  };
  sink.on_body = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  const MediaRequest request{address, kPictureAccept, source.credentials.user_agent, source.credentials.cookie_header,
                             variant};
  // The checks run in a fixed order: transport failure, status, oversized body, other body
  // failure, unknown format, then placeholder. Only a body that passes every check becomes
  // attempt.body, together with its extension.
  auto answer = fetch_media(source.client, source.endpoints, request, sink);
  if (!answer) {
    attempt.error = "请求图片失败：" + answer.failure().text;
  } else if (answer->status < 200 || answer->status > 299) {
    attempt.error = "HTTP " + http_status_text(answer->status);
  } else if (answer->body_failure && answer->body_failure->kind == HttpFailureKind::BodyTooLarge) {
    attempt.error = "图片超过 50 MB 安全限制";
  } else if (answer->body_failure) {
    attempt.error = "读取图片数据失败：" + answer->body_failure->text;
  } else if (const auto extension = picture_extension_for(body); !extension) {
    attempt.error = "QQ 返回了非图片内容";
  } else if (is_missing_picture_placeholder(body)) {
    attempt.error = "QQ 返回了图片不存在占位图";
  } else {
    attempt.extension = *extension;
    attempt.body = std::move(body);
  }
  return attempt;
}

}  // namespace

std::optional<std::string_view> picture_extension_for(std::string_view b) {
  // A two-byte "BM" body is accepted ahead of the three-byte minimum: "BM" gives bmp, while a
  // two-byte "GI" gives none.
  if (b.size() == 2 && b == "BM") return "bmp";
  if (b.size() < 3) return std::nullopt;
  if (bytes_at(b, 0, "\xFF\xD8\xFF")) return "jpg";
  if (bytes_at(b, 0, "\x89PNG\r\n\x1A\n")) return "png";
  if (bytes_at(b, 0, "GIF87a") || bytes_at(b, 0, "GIF89a")) return "gif";
  if (bytes_at(b, 0, "BM")) return "bmp";
  // WEBP and AVIF need twelve bytes: RIFF at 0 with WEBP at 8, or ftyp at 4 with the brand avif or
  // avis at 8.
  if (b.size() < 12) return std::nullopt;
  if (bytes_at(b, 0, "RIFF") && bytes_at(b, 8, "WEBP")) return "webp";
  if (bytes_at(b, 4, "ftyp") && (bytes_at(b, 8, "avif") || bytes_at(b, 8, "avis"))) return "avif";
  return std::nullopt;
}

bool is_missing_picture_placeholder(std::string_view bytes) {
  // Bodies under ten bytes cannot hold the width and height fields that are compared below.
  if (bytes.size() < 10) return false;
  for (const auto& p : kPlaceholders)
    if (bytes.size() == p.length && bytes_at(bytes, 0, p.signature) && little_endian_16(bytes, 6) == p.width &&
        little_endian_16(bytes, 8) == p.height)
      return true;
  return false;
}

std::string picture_base_name(std::int64_t id, std::uint64_t picture_index) {
  return std::to_string(id) + "-" + std::to_string(picture_index);
}

// Example: 12-3.jpg and 12-3-99.part both give 12, while 12-3.txt and a bare 12-3 give none.
std::optional<std::int64_t> picture_copy_dynamic(std::string_view file_name) {
  std::string_view rest = file_name;
  const auto id = take_decimal<std::int64_t>(rest);
  if (!id || !rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  const auto index = take_decimal<std::uint64_t>(rest);
  if (!index) return std::nullopt;
  // Only the names written here: the numbers as they are written, nothing around them.
  const std::string base_name = picture_base_name(*id, *index);
  for (const std::string_view extension : kStoredExtensions)
    if (file_name == base_name + "." + std::string(extension)) return id;
  // After the index, rest still holds the remainder, so a '-' there starts the stamp of a
  // temporary file.
  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
    const auto stamp = take_decimal<std::uint64_t>(rest);
    if (stamp && file_name == picture_part_name(base_name, *stamp)) return id;
  }
  return std::nullopt;
}

std::optional<fs::path> find_stored_picture(const fs::path& folder, const std::string& base_name) {
  for (const std::string_view extension : kStoredExtensions) {
    const fs::path candidate = folder / (base_name + "." + std::string(extension));
    std::error_code error;
    const auto size = fs::file_size(candidate, error);
    // Missing files and files under kMinStoredPictureBytes are passed over, which leaves a broken
    // copy to be downloaded again.
    if (error || size < kMinStoredPictureBytes) continue;
    if (extension == "gif") {
      // A placeholder saved by an older version is no copy: drop it and look on.
      const auto bytes = read_whole_file(candidate);
      if (bytes && is_missing_picture_placeholder(*bytes)) {
        // A failed removal is ignored; the search moves on to the next extension either way.
        fs::remove(candidate, error);
        continue;
      }
    }
    // The first usable extension wins; later extensions of the same base name are not looked at.
    return candidate;
  }
  return std::nullopt;
}

Result<fs::path> save_picture(const fs::path& folder, const std::string& base_name, std::string_view extension,
                              std::string_view body, const CopyRegistration& registration) {
  const fs::path final_path = folder / (base_name + "." + std::string(extension));
  auto part = PartFile::create(folder / picture_part_name(base_name, wall_clock_nanos()));
  if (!part) return fail("写入图片归档失败：" + part.error());
  if (auto written = (*part)->write(body); !written) return fail("写入图片归档失败：" + written.error());
  if (auto closed = (*part)->close(); !closed) return fail("写入图片归档失败：" + closed.error());
  // renamed is empty when a deletion has marked the load, which is answered as a missing picture;
  // otherwise it holds the rename's own result.
  const auto renamed = name_copy_unless_deleted(registration, [&] { return (*part)->rename_to(final_path); });
  if (!renamed) return fail(std::string(kNoSuchPictureText));
  if (!*renamed) {
    // Another call may have saved the same picture in the meantime; its copy serves as well.
    std::error_code error;
    // Only the existence of the final name is checked, not its content.
    if (fs::exists(final_path, error)) return final_path;
    return fail("保存图片归档失败：" + renamed->error());
  }
  return final_path;
}

Result<fs::path> download_picture(const PictureSource& source, const fs::path& folder, const std::string& base_name,
                                  const std::vector<std::string>& addresses, const CopyRegistration& registration) {
  std::string last_error;
  for (const auto& address : addresses) {
    // All variants are tried for one address before the next address. The first usable body ends
    // the search, and its save result is returned, even a failed one.
    for (const DownloadVariant variant : DOWNLOAD_VARIANTS) {
      Attempt attempt = attempt_picture(source, address, variant);
      if (attempt.body) return save_picture(folder, base_name, attempt.extension, *attempt.body, registration);
      last_error = std::move(attempt.error);
    }
  }
  // Only the error of the last attempt is reported.
  return fail("所有 QQ 图片地址均加载失败：" + last_error);
}

Result<std::variant<fs::path, PictureDownload>> prepare_picture_load(QLoginState& login, const ArchiveStore& store,
                                                                     const shell::Shell& shell,
                                                                     CopiesInProgress& copies, std::int64_t id,
                                                                     std::uint64_t picture_index) {
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  auto folder = picture_folder(shell, credentials->uin);
  if (!folder) return folder.failure();
  std::string base_name = picture_base_name(id, picture_index);
  // A stored copy is answered without registering the load or opening the database.
  if (auto stored = find_stored_picture(*folder, base_name)) return *stored;

  // Registered before the row is read: a deletion that commits after the read finds the load.
  auto registration = std::make_shared<const CopyRegistration>(copies, credentials->uin, id);
  std::optional<std::string> pictures_json;
  {
    auto db = store.open();
    if (!db) return db.failure();
    // The owner_uin condition makes another account's row id answer as no such picture.
    auto row = owned_dynamic_text(**db, "SELECT pictures_json FROM archive_dynamics WHERE id=?1 AND owner_uin=?2", id,
                                  credentials->uin);
    if (!row) return fail("读取图片归档失败：" + row.error());
    if (!*row) return fail(std::string(kNoSuchPictureText));
    pictures_json = std::move(**row);
  }  // no connection is held during the download
  auto candidates = picture_candidates(pictures_json);
  // picture_index picks one entry of the candidates built from pictures_json: with three
  // candidates, indexes 0 to 2 pass and index 3 fails.
  if (picture_index >= candidates.size()) return fail("该图片没有保存可用的 QQ 地址");
  return PictureDownload{std::move(credentials).value(), std::move(folder).value(), std::move(base_name),
                         std::move(candidates[static_cast<std::size_t>(picture_index)]), std::move(registration)};
}

Result<fs::path> download_archived_picture(const Endpoints& endpoints, const PictureDownload& download) {
  const CopyRegistration& registration = *download.registration;
  // Deleted while it waited for its slot: nothing to copy any more.
  if (copy_deleted(registration)) return fail(std::string(kNoSuchPictureText));
  // Another queued load of the same picture may have saved it while this one waited for its slot.
  if (auto stored = find_stored_picture(download.folder, download.base_name)) return *stored;
  // Redirects are off, the body limit is MAX_PICTURE_BYTES, and the timeouts are 20 s to connect
  // and 90 s in total.
  auto client = build_http_client({.max_redirects = 0,
                                   .connect_timeout = std::chrono::seconds(20),
                                   .total_timeout = std::chrono::seconds(90),
                                   .max_body_bytes = MAX_PICTURE_BYTES});
  if (!client) return fail("创建图片请求客户端失败：" + client.error());
  auto saved = download_picture({*client, endpoints, download.credentials}, download.folder, download.base_name,
                                download.addresses, registration);
  // A deletion meanwhile may also have taken the folder from under the download, or the copy
  // just after it was kept: either way the dynamic is gone.
  if (copy_deleted(registration)) return fail(std::string(kNoSuchPictureText));
  return saved;
}

Result<fs::path> picture_folder(const shell::Shell& shell, const std::string& uin) {
  auto data = shell.app_data_dir();
  if (!data) return fail("无法获取图片归档目录：" + data.error());
  // The uin names a folder: anything but digits could lead out of the picture folder.
  if (!is_plain_uin(uin)) return fail("无法创建图片归档目录：账号 uin 不是纯数字");
  const fs::path folder = picture_folder_path(*data, uin);
  std::error_code error;
  // create_directories reports no error when the folder already exists.
  fs::create_directories(folder, error);
  if (error) return fail("无法创建图片归档目录：" + error.message());
  return folder;
}

// The uin is not checked here; picture_folder checks it before it calls this.
fs::path picture_folder_path(const fs::path& data_dir, const std::string& uin) { return data_dir / "images" / uin; }

}  // namespace tessaloom
