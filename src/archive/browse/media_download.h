#pragma once
// What the picture and video downloads share: the four header variants tried for every address,
// and one request that follows its redirects itself, so that every hop is checked: only http and
// https, and the session's cookies only to hosts of the QQ service or its picture CDN, never in
// the clear while the endpoints are https.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/endpoints.h"
#include "lib/http.h"
#include "lib/result.h"

namespace tessaloom {

struct DownloadVariant {
  bool cookie = false;
  bool referer = false;
};

// Tried in this order for every address: with Cookie and Referer, Cookie only, Referer only,
// neither.
inline constexpr std::array<DownloadVariant, 4> DOWNLOAD_VARIANTS = {{
    {true, true},
    {true, false},
    {false, true},
    {false, false},
}};

inline constexpr long kMediaMaxRedirects = 5;

inline constexpr const char* kMediaAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,zh-TW;q=0.5";

struct MediaRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::string cookie_header;
  DownloadVariant variant;
};

// The Qzone desktop site's root address, sent as Referer.
std::string media_referer(const Endpoints& endpoints);

// Sends the GET request of one attempt over a client that follows no redirects, and follows up
// to five itself. Each hop carries User-Agent, Accept, Accept-Language, then Cookie (variants
// with cookie, only to the QQ hosts and, while the endpoints are https, an http address on them
// then requested over https: session_target) and Referer (variants with referer). An address or a
// redirect target that is not an http or https address fails like a transport failure. The
// sink sees the head and body of the final answer only.
Result<HttpResponse, HttpFailure> fetch_media(const HttpClient& client, const Endpoints& endpoints,
                                              const MediaRequest& request, const HttpBodySink& sink);

// Whether the uin can stand in a file or folder name: decimal digits only.
bool is_plain_uin(const std::string& uin);

// Nanoseconds since the Unix epoch on the wall clock, 0 before it: what tells apart the
// temporary files of two saves.
std::uint64_t wall_clock_nanos();

// A temporary file beside a copy's final name, created for one save alone (never an existing
// file, never through a link) and removed again unless it was renamed to the final name.
class PartFile {
 public:
  // Creates the file; the failure text is the file system's.
  static Result<std::unique_ptr<PartFile>> create(std::filesystem::path path);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  Status write(std::string_view bytes);
  // Closes the file, reporting a failure of the last writes.
  Status close();
  // Renames the closed file to `target`, replacing a file of that name; the failure text is the
  // file system's, and the temporary file is then still to be removed.
  Status rename_to(const std::filesystem::path& target);

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

}  // namespace tessaloom
