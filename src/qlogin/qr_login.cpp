#include "qlogin/qr_login.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdio>

#include "lib/base64.h"
#include "lib/http.h"
#include "lib/url.h"
#include "lib/utf8.h"
#include "qlogin/cookies.h"

namespace tessaloom {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

std::string h5_index_url(const Endpoints& endpoints) { return endpoints.qzone_h5 + "/mqzone/index"; }

std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

template <class Pick>
std::string random_text(std::size_t length, const Clock& clock, Pick pick) {
  const unsigned __int128 m = unix_millis_now(clock);
  const unsigned __int128 k = user_agent_pick_counter.load();
  unsigned __int128 state = (m ^ k) * static_cast<unsigned __int128>(0x9E3779B9u);
  const unsigned __int128 multiplier = 0x5851F42D4C957F2Dull;
  const unsigned __int128 increment = 0x14057B7EF767814Full;
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    state = state * multiplier + increment;
    text.push_back(pick(state));
  }
  return text;
}

std::string uuid_like_hex(const Clock& clock) {
  return random_hex_text(8, clock) + "-" + random_hex_text(4, clock) + "-" + random_hex_text(4, clock) + "-" +
         random_hex_text(4, clock) + "-" + random_hex_text(12, clock);
}

void add_fabricated_cookies(CookieMap& cookies, const Clock& clock) {
  cookies["_qimei_fingerprint"] = random_hex_text(32, clock);
  cookies["_qimei_uuid42"] = random_hex_text(42, clock);
  cookies["_qimei_i_3"] = random_hex_text(87, clock);
  cookies["_qimei_h38"] = random_hex_text(25, clock) + "0" + random_hex_text(12, clock);
  cookies["_qimei_i_1"] = random_hex_text(97, clock);
  char localtk[64];
  std::snprintf(localtk, sizeof localtk, "%.16f", static_cast<double>(unix_millis_now(clock)) / 1e18);
  cookies["_qpsvr_localtk"] = localtk;

  auto add_absent = [&](const char* name, auto make) {
    if (!cookies.contains(name)) cookies[name] = make();
  };
  add_absent("RK", [&] { return random_alnum_text(10, clock); });
  add_absent("ptcz", [&] { return random_hex_text(64, clock); });
  const unsigned __int128 t = unix_millis_now(clock);
  add_absent("pgv_pvid", [&] { return decimal(t % 9'000'000'000u + 1'000'000'000u); });
  add_absent("pgv_info", [&] { return "ssid=s" + decimal(t); });
  add_absent("QZ_FE_WEBP_SUPPORT", [] { return std::string("1"); });
  add_absent("cpu_performance_v8", [] { return std::string("0"); });
  add_absent("__Q_w_s_hat_seed", [] { return std::string("1"); });
  add_absent("domainid", [] { return std::string("5"); });
  add_absent("fqm_pvqi", [&] { return uuid_like_hex(clock); });
  add_absent("fqm_sessionid", [&] { return uuid_like_hex(clock); });
}

}  // namespace

unsigned __int128 unix_millis_now(const Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string random_hex_text(std::size_t length, const Clock& clock) {
  return random_text(length, clock, [](unsigned __int128 state) {
    const int d = static_cast<int>((state >> 32) & 0xF);
    return static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
  });
}

std::string random_alnum_text(std::size_t length, const Clock& clock) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  return random_text(length, clock, [](unsigned __int128 state) {
    const auto v = static_cast<std::uint64_t>(state >> 32);
    return kAlphabet[v % kAlphabet.size()];
  });
}

std::uint64_t qr_token_hash(std::string_view qrsig) {
  std::uint32_t h = 0;
  for (char32_t c : utf8_decode_lossy(qrsig)) h = h * 33u + static_cast<std::uint32_t>(c);
  return h & 0x7FFFFFFFu;
}

std::optional<std::string> callback_redirect_url(std::string_view answer) {
  static const RE2 quoted("'([^']*)'");
  re2::StringPiece input(answer.data(), answer.size());
  std::vector<std::string> arguments;
  std::string argument;
  while (RE2::FindAndConsume(&input, quoted, &argument)) arguments.push_back(argument);
  if (arguments.size() >= 3 && arguments[0] == "0") return arguments[2];
  return std::nullopt;
}

std::optional<std::string> param_from_text(std::string_view text, std::string_view name) {
  const RE2 pattern("(?:[?&]|')" + std::string(name) + "=([^&']+)");
  std::string value;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &value)) return std::nullopt;
  return value;
}

std::string check_sig_url(const std::optional<std::string>& redirect, std::string_view answer,
                          const Endpoints& endpoints) {
  if (redirect) {
    // Only an address on QQ's own domain, with the scheme of the configured service, ever gets
    // the session's cookies.
    const auto target = parse_url(*redirect);
    const auto service = parse_url(endpoints.qzone_sig_check);
    if (target && service && target->scheme == service->scheme &&
        host_in_domain(target->host, endpoints.qq_service_domain))
      return *redirect;
  }
  return endpoints.qzone_sig_check + "/check_sig?pttype=1&uin=" + param_from_text(answer, "uin").value_or("") +
         "&service=ptqrlogin&nodirect=0&ptsigx=" + param_from_text(answer, "ptsigx").value_or("") +
         "&s_url=" + h5_index_url(endpoints) + "&f_url=&ptlang=2052&ptredirect=100&aid=" + std::string(kQqAppId) +
         "&daid=" + std::string(kQzoneDaid);
}

void visit_h5_index(const QLoginState& state, CookieMap& cookies, const std::string& user_agent,
                    const std::string& uin) {
  HttpRequest request;
  request.url = h5_index_url(state.endpoints);
  request.headers = {{"User-Agent", user_agent}, {"Cookie", cookie_header_from(cookies)}};
  auto answer = http_send(state.client, request);
  if (answer && answer->status >= 200 && answer->status <= 399) merge_response_cookies(*answer, cookies);
  for (const auto& [name, value] : {std::pair{"ptui_loginuin", uin},
                                    {"QZ_FE_WEBP_SUPPORT", std::string("1")},
                                    {"cpu_performance_v8", std::string("0")},
                                    {"__Q_w_s_hat_seed", std::string("1")},
                                    {"domainid", std::string("5")}})
    if (!cookies.contains(name)) cookies[name] = value;
}

Result<QrLoginStart> start_qr_login(QLoginState& state, const Clock& clock) {
  const Endpoints& endpoints = state.endpoints;

  std::string user_agent;
  {
    std::lock_guard lock(state.last_qr_user_agent_mutex);
    user_agent = pick_random_user_agent(state.last_qr_user_agent, static_cast<std::uint64_t>(unix_millis_now(clock)));
    state.last_qr_user_agent = user_agent;
  }

  HttpRequest login_page;
  login_page.url = url_with_query(endpoints.qq_login_page + "/cgi-bin/xlogin", Query{{"hide_title_bar", "1"},
                                                                                     {"style", "22"},
                                                                                     {"daid", std::string(kQzoneDaid)},
                                                                                     {"low_login", "0"},
                                                                                     {"qlogin_auto_login", "1"},
                                                                                     {"no_verifyimg", "1"},
                                                                                     {"link_target", "blank"},
                                                                                     {"appid", std::string(kQqAppId)},
                                                                                     {"target", "self"},
                                                                                     {"s_url", h5_index_url(endpoints)},
                                                                                     {"proxy_url", ""},
                                                                                     {"pt_no_auth", "1"}});
  login_page.headers = {{"User-Agent", user_agent}};
  auto page = http_send(state.client, login_page);
  if (!page) return fail("xlogin 请求失败: " + page.error());
  if (!is_success_status(page->status)) return fail("xlogin 返回 HTTP " + http_status_text(page->status));

  CookieMap cookies;
  merge_response_cookies(*page, cookies);
  const auto sig = cookies.find("pt_login_sig");
  if (sig == cookies.end()) return fail("xlogin 响应中缺少 pt_login_sig cookie");
  const std::string login_sig = sig->second;
  cookies.erase(sig);

  HttpRequest qr_request;
  qr_request.headers = {{"User-Agent", user_agent}, {"Cookie", cookie_header_from(cookies)}};
  qr_request.url =
      url_with_query(endpoints.qq_login_service + "/ptqrshow", Query{{"appid", std::string(kQqAppId)},
                                                                     {"e", "2"},
                                                                     {"l", "M"},
                                                                     {"s", "3"},
                                                                     {"d", "72"},
                                                                     {"v", "4"},
                                                                     {"t", decimal(unix_millis_now(clock))},
                                                                     {"daid", std::string(kQzoneDaid)},
                                                                     {"pt_3rd_aid", "0"},
                                                                     {"u1", h5_index_url(endpoints)}});
  auto qr = http_send(state.client, qr_request);
  if (!qr) return fail("获取登录二维码失败：" + qr.error());
  if (!is_success_status(qr->status)) return fail("获取登录二维码失败：HTTP " + http_status_text(qr->status));

  std::optional<std::string> qrsig;
  for (const std::string& header : qr->header_values("Set-Cookie")) {
    auto cookie = parse_set_cookie(header);
    if (cookie && cookie->first == "qrsig") {
      qrsig = cookie->second;
      break;
    }
  }
  if (!qrsig) return fail("二维码响应中缺少 qrsig");
  merge_response_cookies(*qr, cookies);
  add_fabricated_cookies(cookies, clock);
  if (qr->body_failure) return fail("读取二维码失败：" + qr->body_failure->text);

  LoginSession session;
  session.user_agent = user_agent;
  session.login_sig = login_sig;
  session.cookies = std::move(cookies);
  session.ptqrtoken = qr_token_hash(*qrsig);
  {
    std::optional<LoginSession> dropped = std::move(session);
    std::lock_guard lock(state.session_mutex);
    state.session.swap(dropped);
  }
  return QrLoginStart{"data:image/png;base64," + base64_encode(qr->body)};
}

Result<LoginStatus> poll_qr_login(QLoginState& state, const Clock& clock) {
  const Endpoints& endpoints = state.endpoints;
  // Held for the whole poll: every other session user waits until it has ended.
  std::lock_guard lock(state.session_mutex);
  if (!state.session) return fail("请先获取登录二维码");
  LoginSession& session = *state.session;

  HttpRequest scan;
  scan.headers = {{"User-Agent", session.user_agent}, {"Cookie", cookie_header_from(session.cookies)}};
  scan.url = url_with_query(endpoints.qq_login_service + "/ptqrlogin",
                            Query{{"u1", h5_index_url(endpoints)},
                                  {"ptqrtoken", std::to_string(session.ptqrtoken)},
                                  {"ptredirect", "0"},
                                  {"h", "1"},
                                  {"t", "1"},
                                  {"g", "1"},
                                  {"from_ui", "1"},
                                  {"ptlang", "2052"},
                                  {"action", "0-0-" + decimal(unix_millis_now(clock))},
                                  {"js_ver", "20032614"},
                                  {"js_type", "1"},
                                  {"login_sig", session.login_sig},
                                  {"pt_uistyle", "40"},
                                  {"has_onekey", "1"},
                                  {"o1vId", ""},
                                  {"aid", std::string(kQqAppId)},
                                  {"daid", std::string(kQzoneDaid)}});
  auto answer = http_send(state.client, scan);
  if (!answer) return fail("检查扫码状态失败：" + answer.error());
  merge_response_cookies(*answer, session.cookies);
  if (answer->body_failure) return fail("读取扫码状态失败：" + answer->body_failure->text);
  const std::string text = response_text(*answer);

  auto has = [&](std::string_view a, std::string_view b) {
    return text.find(a) != std::string::npos || text.find(b) != std::string::npos;
  };
  if (has("'66'", "二维码未失效")) return LoginStatus{"waiting", "请使用手机 QQ 扫描二维码", std::nullopt};
  if (has("'67'", "二维码认证中")) return LoginStatus{"scanned", "已扫码，请在手机上确认登录", std::nullopt};
  if (has("'65'", "二维码已失效")) return LoginStatus{"expired", "二维码已失效，请刷新后重试", std::nullopt};
  if (!has("'0'", "登录成功")) return LoginStatus{"error", "QQ 登录返回了无法识别的状态", std::nullopt};

  const std::string check_url = check_sig_url(callback_redirect_url(text), text, endpoints);
  const auto raw_uin = param_from_text(text, "uin");
  if (!raw_uin) return fail("登录成功响应中缺少 uin");

  HttpRequest check;
  check.url = check_url;
  check.headers = {{"User-Agent", session.user_agent}, {"Cookie", cookie_header_from(session.cookies)}};
  auto checked = http_send(state.client, check);
  if (!checked) return fail("确认 QQ 登录失败：" + checked.error());
  merge_response_cookies(*checked, session.cookies);

  const std::string uin = normalize_uin(*raw_uin);
  const auto p_skey = session.cookies.find("p_skey");
  if (p_skey == session.cookies.end() || trim_white_space(p_skey->second).empty())
    return fail("登录 Cookie 中缺少有效的 p_skey（当前 Cookie：" + usable_cookie_names(session.cookies) + "）");

  session.g_tk = compute_g_tk(p_skey->second);
  session.uin = uin;
  session.user_agent = user_agent_for_uin(uin);
  visit_h5_index(state, session.cookies, session.user_agent, uin);
  return LoginStatus{"success", "登录成功", login_auth_from_session(session)};
}

}  // namespace tessaloom
