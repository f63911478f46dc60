/*
 * Lists and creates the signed-in user's photo albums through the Qzone photo service proxy. Each
 * command takes credentials from qzone_credentials and sends its request through
 * send_and_read_text. A non-success HTTP status is turned into http_error_text, and an accepted
 * status passes the parsed body to accepted_answer for Qzone's code check. The list is a GET JSONP
 * request on the H5 origin. Creation is a form POST on the desktop origin whose callback body is
 * parsed instead.
 */
#include "qzone/albums.h"

#include <utility>
#include <vector>

#include "lib/utf8.h"
#include "qlogin/login_state.h"
#include "qlogin/qr_login.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

// Counted in decoded code points, not bytes: thirty Chinese characters (90 UTF-8 bytes) pass,
// while thirty-one do not.
constexpr std::size_t kAlbumNameMaxChars = 30;

}  // namespace

Result<nlohmann::json> accepted_answer(Result<nlohmann::json> parsed) {
  // A parse failure is returned unchanged; only a parsed answer reaches the code check.
  if (!parsed) return parsed.failure();
  return check_api_code(std::move(*parsed));
}

std::string photo_service_url(const std::string& origin, const Endpoints& endpoints, std::string_view cgi_path) {
  return origin + "/proxy/domain/" + endpoints.qzone_photo_service + std::string(cgi_path);
}

Result<AnswerText> send_and_read_text(const HttpClient& client, const HttpRequest& request,
                                      std::string_view send_prefix, std::string_view read_prefix) {
  auto sent = http_send(client, request);
  if (!sent) return fail(std::string(send_prefix) + sent.failure().text);
  const HttpResponse& response = *sent;
  // The body failure is checked before the status, so a broken read is reported even when the
  // status is an error.
  if (response.body_failure) return fail(std::string(read_prefix) + response.body_failure->text);
  return AnswerText{response.status, response_text(response)};
}

std::string http_error_text(std::string_view prefix, int status) {
  return std::string(prefix) + "HTTP " + http_status_text(status);
}

Result<nlohmann::json> list_qzone_albums(QLoginState& login, const Clock& clock) {
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  const QzoneCredentials& c = *credentials;
  const Endpoints& endpoints = login.endpoints;

  // Only the last nine digits of the epoch milliseconds are kept: 12345678901234 gives
  // t=678901234.
  const auto t = static_cast<unsigned long long>(unix_millis_now(clock) % 1'000'000'000u);
  const FormPairs query = {
      {"g_tk", std::to_string(c.g_tk)},
      {"t", std::to_string(t)},
      {"hostUin", c.uin},
      {"uin", c.uin},
      {"appid", "4"},
      {"inCharset", "utf-8"},
      {"outCharset", "utf-8"},
      {"source", "qzone"},
      {"plat", "qzone"},
      {"format", "jsonp"},
      {"notice", "0"},
      {"mode", "2"},
      {"sortOrder", "4"},
      {"pageStart", "0"},
      {"pageNum", "1000"},
      {"idcNum", "4"},
      {"callbackFun", "shine0"},
  };
  HttpRequest request;
  request.method = "GET";
  // A single request asks for up to 1000 albums starting from page 0; the query is encoded onto
  // the H5 origin's proxy path.
  request.url = url_with_query(photo_service_url(endpoints.qzone_h5, endpoints, "/fcgi-bin/fcg_list_album_v3"), query);
  request.headers = {
      {"Accept", std::string(kQzoneJsonAccept)},
      {"Referer", endpoints.qzone_desktop + "/"},
      {"User-Agent", c.user_agent},
      {"Cookie", c.cookie_header},
  };

  auto answer = send_and_read_text(login.client, request, "获取相册列表失败：", "读取相册列表响应失败：");
  if (!answer) return answer.failure();
  if (!is_success_status(answer->status)) return fail(http_error_text("获取相册列表失败：", answer->status));
  // The answer is JSONP (format=jsonp, callback shine0), so it goes through parse_qzone_response
  // rather than a plain JSON parse.
  return accepted_answer(parse_qzone_response(answer->text));
}

Result<nlohmann::json> create_qzone_album(QLoginState& login, std::string_view requested_name) {
  // The name is judged before the session: a bad name never reaches Qzone.
  const std::string name = trim_white_space(requested_name);
  if (name.empty()) return fail("相册名称不能为空");
  // Trimming happens first, so surrounding whitespace counts toward neither the emptiness test nor
  // the limit.
  if (utf8_decode_lossy(name).size() > kAlbumNameMaxChars) return fail("相册名称不能超过 30 个字符");

  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  const QzoneCredentials& c = *credentials;
  const Endpoints& endpoints = login.endpoints;

  const FormPairs form = {
      {"album_type", ""},
      {"birth_time", ""},
      {"degree_type", "0"},
      {"enroll_time", ""},
      {"albumname", name},
      {"albumdesc", ""},
      {"albumclass", "100"},
      {"priv", "1"},
      {"question", ""},
      {"answer", ""},
      {"whiteList", ""},
      {"bitmap", "10000000"},
      {"uin", c.uin},
      {"hostUin", c.uin},
      {"format", "fs"},
      {"inCharset", "utf-8"},
      {"outCharset", "utf-8"},
      {"notice", "0"},
      {"callbackFun", "_Callback"},
      {"plat", "qzone"},
      {"source", "qzone"},
      {"appid", "4"},
  };
  HttpRequest request;
  request.method = "POST";
  // Here g_tk travels in the query string, while the album fields go in the form body.
  request.url =
      url_with_query(photo_service_url(endpoints.qzone_desktop, endpoints, "/cgi-bin/common/cgi_add_album_v2"),
                     {{"g_tk", std::to_string(c.g_tk)}});
  // No Accept of our own: the HTTP layer then sends "Accept: */*", which is what Qzone's own
  // album page sends here.
  request.headers = {
      {"Referer", endpoints.qzone_desktop + "/" + c.uin + "/photo"},
      {"User-Agent", c.user_agent},
      {"Cookie", c.cookie_header},
      {"Origin", endpoints.qzone_desktop},
      {"content-type", std::string(kFormContentType)},
  };
  request.body = serialize_form_pairs(form);

  auto answer = send_and_read_text(login.client, request, "创建相册失败：", "读取创建相册响应失败：");
  if (!answer) return answer.failure();
  if (!is_success_status(answer->status)) return fail(http_error_text("创建相册失败：", answer->status));
  // With format "fs" the body is a callback wrapper, hence parse_callback_body instead of the
  // JSONP parser.
  return accepted_answer(parse_callback_body(answer->text));
}

}  // namespace tessaloom
