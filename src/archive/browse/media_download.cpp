/*
 * Carries out the network and file steps of a media download. fetch_media sends one attempt and
 * follows redirects itself, one hop at a time, rebuilding the request and its cookie decision for
 * each address. PartFile holds one save's bytes in a new temporary file. Its calls go create,
 * write, close, then rename_to. Its destructor closes any open descriptor and deletes the file
 * unless the rename succeeded.
 */
#include "archive/browse/media_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "lib/url.h"
#include "qlogin/session_address.h"

namespace tessaloom {
namespace {

// Other statuses, such as 304, are not followed; their heads go to the caller's sink as final
// answers.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpFailure hop_failure(std::string text) { return HttpFailure{HttpFailureKind::Transport, std::move(text)}; }

}  // namespace

std::string media_referer(const Endpoints& endpoints) {
  std::string root = endpoints.qzone_desktop;
  // Exactly one trailing slash is ensured, so an empty root yields "/".
  if (root.empty() || root.back() != '/') root.push_back('/');
  return root;
}

Result<HttpResponse, HttpFailure> fetch_media(const HttpClient& client, const Endpoints& endpoints,
                                              const MediaRequest& media, const HttpBodySink& sink) {
  std::string base;
  std::string target = media.url;
  // Hop 0 resolves the caller's address with an empty base; each later hop passes the previous
  // hop's session url as base and the Location as target.
  for (long hop = 0;; ++hop) {
    const auto address = resolve_address(base, target);
    if (!address || (address->scheme != "http" && address->scheme != "https"))
      return hop_failure(hop == 0 ? "无效的请求地址：" + target : "网络传输失败: 重定向地址无效或不是 http(s) 地址");

    const SessionTarget session = session_target(*address, media.variant.cookie, endpoints);
    HttpRequest request;
    request.url = session.url;
    request.headers = {
        {"User-Agent", media.user_agent}, {"Accept", media.accept}, {"Accept-Language", kMediaAcceptLanguage}};
    if (session.cookies) request.headers.push_back({"Cookie", media.cookie_header});
    if (media.variant.referer) request.headers.push_back({"Referer", media_referer(endpoints)});

    // A redirect's own body is never read; every other answer goes to the caller's sink.
    std::optional<std::string> location;
    HttpBodySink hop_sink;
    // A followed status without a Location header falls through and is handed to the caller as the
    // final answer.
    hop_sink.on_head = [&](const HttpResponse& head) {
      if (is_followed_redirect(head.status)) {
        location = head.header("Location");
        if (location) return false;
      }
      return !sink.on_head || sink.on_head(head);
    };
    hop_sink.on_body = sink.on_body;
    auto answer = http_send_streaming(client, request, hop_sink);
    // With kMediaMaxRedirects 5, hops 0 to 4 may redirect; a redirect at hop 5, the sixth, fails
    // instead.
    if (!answer || !location) return answer;
    if (hop >= kMediaMaxRedirects)
      return hop_failure("网络传输失败: Maximum (" + std::to_string(kMediaMaxRedirects) + ") redirects followed");
    base = session.url;
    target = *location;
  }
}

bool is_plain_uin(const std::string& uin) {
  return !uin.empty() && std::all_of(uin.begin(), uin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t wall_clock_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives 0.
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

Result<std::unique_ptr<PartFile>> PartFile::create(std::filesystem::path path) {
  // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link; only the owner may read or
  // write it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::system_category().message(errno));
  return std::unique_ptr<PartFile>(new PartFile(std::move(path), fd));
}

PartFile::~PartFile() {
  // A close failure here goes unseen, so callers call close() first to learn of it.
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

Status PartFile::write(std::string_view bytes) {
  // ::write may take only part of the bytes, so the rest is retried; an interrupted call is
  // repeated.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::system_category().message(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

Status PartFile::close() {
  // fd_ is cleared before closing, so neither a second close() nor the destructor closes it again,
  // even after a failure.
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return fail(std::system_category().message(errno));
  return ok_status();
}

Status PartFile::rename_to(const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::rename(path_, target, error);
  if (error) return fail(error.message());
  // Only a successful rename keeps the destructor from deleting the file.
  renamed_ = true;
  return ok_status();
}

}  // namespace tessaloom
