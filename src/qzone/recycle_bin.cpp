/*
 * Builds and sends the requests of Qzone's album recycle bin and checks their answers. The two
 * lists go through recycle_request as GETs with a fixed query plus per-list pairs. The two
 * restores are POSTs with a form body and headers from restore_headers. Each call checks its
 * inputs and the session credentials first, then fails on a transport error or a non-2xx status,
 * then parses the text and passes it to accepted_answer. The restores also check the success and
 * failure counts in the answer's `data`.
 */
#include "qzone/recycle_bin.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/utf8.h"
#include "qzone/browser_headers.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

// The cap on the response text added to a photo-restore HTTP error. It counts decoded characters,
// not bytes.
constexpr std::size_t kHttpErrorExcerptChars = 300;

// Text of only white space counts as blank, so a `pwd2sig` of "  " is refused before any request
// is sent.
bool is_blank(const std::string& text) { return trim_white_space(text).empty(); }

// For example, cgi "cgi_recover_album_v2" is joined to the path
// "/cgi-bin/common/cgi_recover_album_v2" on the desktop endpoint.
std::string recycle_cgi_url(const Endpoints& endpoints, std::string_view cgi) {
  return photo_service_url(endpoints.qzone_desktop, endpoints, "/cgi-bin/common/" + std::string(cgi));
}

// A count of the answer's `data`: only a JSON integer from 0 to 2^64-1 counts.
std::optional<std::uint64_t> data_count(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  const auto member = data->find(key);
  if (member == data->end()) return std::nullopt;
  // The unsigned check comes first. A negative integer such as -1 gives none, and so do floats and
  // strings, so the callers' value_or(0) reads them as 0.
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  return std::nullopt;
}

std::string first_chars(const std::string& text, std::size_t count) {
  // The text is cut after decoding, so the cut never falls inside a multi-byte character.
  std::u32string scalars = utf8_decode_lossy(text);
  if (scalars.size() > count) scalars.resize(count);
  return utf8_encode(scalars);
}

// The headers of a restore request. The two restore CGIs are sent with Origin in different
// places, as Qzone's own page does.
std::vector<HttpHeader> restore_headers(const QzoneCredentials& c, const std::string& origin,
                                        const std::string& space_url, bool origin_after_cookie) {
  std::vector<HttpHeader> headers = {
      {"Accept", "*/*"},
      {"Accept-Language", std::string(kBrowserAcceptLanguage)},
      {"Cache-Control", "no-cache"},
      {"Pragma", "no-cache"},
  };
  // Album restore sends Origin before Referer, and photo restore sends it after Cookie. Every
  // other header keeps the same order in both.
  if (!origin_after_cookie) headers.push_back({"Origin", origin});
  headers.push_back({"Referer", space_url});
  headers.push_back({"User-Agent", c.user_agent});
  headers.push_back({"Cookie", c.cookie_header});
  if (origin_after_cookie) headers.push_back({"Origin", origin});
  headers.push_back({"priority", "u=1, i"});
  headers.push_back({"sec-fetch-dest", "empty"});
  headers.push_back({"sec-fetch-mode", "cors"});
  headers.push_back({"sec-fetch-site", "same-origin"});
  headers.push_back({"content-type", std::string(kFormContentType)});
  return headers;
}

}  // namespace

Result<nlohmann::json> recycle_request(QLoginState& state, const std::string& url, const std::string& pwd2sig,
                                       const FormPairs& extra) {
  // Only the signature is checked before the credential lookup, so a blank one costs no lookup and
  // no request.
  if (is_blank(pwd2sig)) return fail("独立密码验证已失效，请重新验证");
  auto credentials = qzone_credentials(state);
  if (!credentials) return credentials.failure();
  const QzoneCredentials& c = *credentials;

  FormPairs query = {
      {"inCharset", "utf-8"}, {"outCharset", "utf-8"}, {"hostUin", c.uin},   {"notice", "0"},
      {"format", "json"},     {"plat", "qzone"},       {"source", "qzone"},  {"appid", "4"},
      {"uin", c.uin},         {"output_type", "json"}, {"pwd2sig", pwd2sig}, {"g_tk", std::to_string(c.g_tk)},
  };
  // The extra pairs are appended, not merged, so they follow the fixed pairs in the query string.
  query.insert(query.end(), extra.begin(), extra.end());

  HttpRequest request;
  request.method = "GET";
  request.url = url_with_query(url, query);
  request.headers = {
      {"Accept", std::string(kQzoneJsonAccept)},
      {"Referer", state.endpoints.qzone_desktop + "/" + c.uin + "/4"},
      {"User-Agent", c.user_agent},
      {"Cookie", c.cookie_header},
  };

  auto answer = send_and_read_text(state.client, request, "请求相册回收站失败：", "读取相册回收站响应失败：");
  if (!answer) return answer.failure();
  // send_and_read_text has already reported transport and read failures. A readable answer with a
  // non-2xx status fails here, before any parsing.
  if (!is_success_status(answer->status)) return fail(http_error_text("请求相册回收站失败：", answer->status));
  return accepted_answer(parse_qzone_response(answer->text));
}

Result<nlohmann::json> list_recycle_albums(QLoginState& login, const std::string& pwd2sig) {
  // Asks once for the first 100 albums (begin 0, size 100), and no later page is requested.
  return recycle_request(login, recycle_cgi_url(login.endpoints, "cgi_alist_recycle_v2"), pwd2sig,
                         {{"begin", "0"}, {"size", "100"}, {"refresh", "true"}, {"day", "0"}, {"dayNum", "365"}});
}

Result<nlohmann::json> list_recycle_photos(QLoginState& login, const std::string& pwd2sig,
                                           const std::string& album_id) {
  FormPairs extra = {{"begin", "0"},      {"size", "18"}, {"type", "0"},
                     {"refresh", "true"}, {"day", "0"},   {"dayNum", "90"}};
  // An empty id leaves `albumId` out of the query altogether.
  if (!album_id.empty()) extra.emplace_back("albumId", album_id);
  return recycle_request(login, recycle_cgi_url(login.endpoints, "cgi_plist_recycle_v2"), pwd2sig, extra);
}

Result<nlohmann::json> recover_recycle_album(QLoginState& login, const std::string& pwd2sig,
                                             const std::string& album_id) {
  // Inputs are checked in a set order: the signature, then the album id, then the credentials.
  if (is_blank(pwd2sig)) return fail("独立密码验证已失效，请重新验证");
  if (is_blank(album_id)) return fail("缺少回收站相册 ID");
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  const QzoneCredentials& c = *credentials;
  const Endpoints& endpoints = login.endpoints;
  const std::string space_url = endpoints.qzone_desktop + "/" + c.uin;

  HttpRequest request;
  request.method = "POST";
  request.url = url_with_query(recycle_cgi_url(endpoints, "cgi_recover_album_v2"), {{"g_tk", std::to_string(c.g_tk)}});
  request.headers = restore_headers(c, endpoints.qzone_desktop, space_url, /*origin_after_cookie=*/false);
  request.body = serialize_form_pairs({
      {"inCharset", "utf-8"},
      {"outCharset", "utf-8"},
      {"hostUin", c.uin},
      {"notice", "0"},
      {"callbackFun", "_Callback"},
      {"format", "fs"},
      {"plat", "qzone"},
      {"source", "qzone"},
      {"appid", "4"},
      {"uin", c.uin},
      {"albumId", album_id},
      {"pwd2sig", pwd2sig},
      {"qzreferrer", space_url},
  });

  auto answer = send_and_read_text(login.client, request, "恢复相册失败：", "读取恢复相册响应失败：");
  if (!answer) return answer.failure();
  if (!is_success_status(answer->status)) return fail(http_error_text("恢复相册失败：", answer->status));
  // An empty or white-space body parses as {"code":0}. The count check below then refuses it,
  // because `succ` defaults to 0.
  auto accepted = accepted_answer(parse_callback_body(answer->text));
  if (!accepted) return accepted.failure();

  // Qzone answers code 0 also when nothing was restored; only one album restored and none
  // failed counts as done.
  const std::uint64_t succ = data_count(*accepted, "succ_num").value_or(0);
  const std::uint64_t failed = data_count(*accepted, "fail_num").value_or(0);
  if (succ != 1 || failed != 0)
    return fail("相册恢复未完成：成功 " + std::to_string(succ) + " 个，失败 " + std::to_string(failed) + " 个");
  return accepted;
}

Result<nlohmann::json> recover_recycle_photos(QLoginState& login, const std::string& pwd2sig, const std::string& source,
                                              const std::string& target, const std::vector<std::string>& photo_ids) {
  // An empty selection fails before the credentials are read. The source and target are checked
  // only after the credentials.
  if (photo_ids.empty()) return fail("请先选择需要恢复的照片");
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  const QzoneCredentials& c = *credentials;
  if (is_blank(source)) return fail("照片缺少回收站来源相册 ID");
  if (is_blank(target)) return fail("照片缺少恢复目标相册 ID");
  // The signature is not judged here: Qzone's answer decides.

  std::string pic_list = source + "@";
  // Builds the source id, then "@", then the ids joined by "_". Source "A" with ids {"p1","p2"}
  // gives "A@p1_p2".
  for (std::size_t i = 0; i < photo_ids.size(); ++i) {
    if (i > 0) pic_list.push_back('_');
    pic_list += photo_ids[i];
  }

  const Endpoints& endpoints = login.endpoints;
  const std::string space_url = endpoints.qzone_desktop + "/" + c.uin;
  HttpRequest request;
  request.method = "POST";
  request.url = url_with_query(recycle_cgi_url(endpoints, "cgi_recover_pic_v2"), {{"g_tk", std::to_string(c.g_tk)}});
  request.headers = restore_headers(c, endpoints.qzone_desktop, space_url, /*origin_after_cookie=*/true);
  request.body = serialize_form_pairs({
      {"uin", c.uin},
      {"hostUin", c.uin},
      {"albumId", target},
      {"picList", pic_list},
      {"pwd2sig", pwd2sig},
      {"format", "fs"},
      {"inCharset", "utf-8"},
      {"outCharset", "utf-8"},
      {"notice", "0"},
      {"callbackFun", "_Callback"},
      {"plat", "qzone"},
      {"source", "qzone"},
      {"appid", "4"},
      {"qzreferrer", space_url},
  });

  auto answer = send_and_read_text(login.client, request, "恢复照片失败：", "");
  if (!answer) return answer.failure();
  // Up to 300 characters of the body follow the HTTP error after a space.
  if (!is_success_status(answer->status))
    return fail(http_error_text("恢复照片失败：", answer->status) + " " +
                first_chars(answer->text, kHttpErrorExcerptChars));
  auto accepted = accepted_answer(parse_callback_body(answer->text));
  if (!accepted) return accepted.failure();

  // Without a success count Qzone's code 0 stands; with one, every requested photo must count.
  const std::uint64_t requested = photo_ids.size();
  const auto succ = data_count(*accepted, "succ_num");
  // A success count equal to the number requested passes. Without one, the answer stands as
  // accepted.
  if (succ && *succ != requested) {
    // Without a `fail_num`, the shortfall counts as failed. Three requested with succ_num 1 gives
    // 2 failed, and succ_num 5 against 3 requested gives 0, avoiding an unsigned wrap.
    const std::uint64_t failed = data_count(*accepted, "fail_num").value_or(*succ > requested ? 0 : requested - *succ);
    return fail("照片恢复未完成：请求 " + std::to_string(requested) + " 张，成功 " + std::to_string(*succ) +
                " 张，失败 " + std::to_string(failed) + " 张");
  }
  return accepted;
}

}  // namespace tessaloom
