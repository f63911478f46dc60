#include "qlogin/login_state.h"

#include <nlohmann/json.hpp>

#include "lib/utf8.h"

namespace tessaloom {

std::atomic<std::uint64_t> user_agent_pick_counter{0};

Result<std::unique_ptr<QLoginState>> new_login_state(const Endpoints& endpoints) {
  auto client = build_http_client({.max_redirects = 0,
                                   .connect_timeout = std::chrono::seconds(15),
                                   .total_timeout = std::chrono::seconds(35),
                                   .max_body_bytes = kMaxQzoneAnswerBytes});
  if (!client) return fail("failed to build QQ login HTTP client: " + client.error());
  auto state = std::make_unique<QLoginState>();
  state->client = std::move(client).value();
  state->endpoints = endpoints;
  return state;
}

Result<QzoneCredentials> qzone_credentials(QLoginState& state) {
  std::lock_guard lock(state.session_mutex);
  if (!state.session) return fail("尚未登录 QQ 空间");
  const LoginSession& session = *state.session;
  if (!session.g_tk) return fail("登录会话缺少 g_tk");
  const auto p_skey = session.cookies.find("p_skey");
  if (p_skey == session.cookies.end() || trim_white_space(p_skey->second).empty())
    return fail("登录会话缺少有效的 p_skey");
  if (!session.uin) return fail("登录会话缺少 uin");
  return QzoneCredentials{*session.uin, cookie_header_from(session.cookies), session.user_agent, *session.g_tk};
}

void clear_login_session(QLoginState& state) {
  std::optional<LoginSession> dropped;
  std::lock_guard lock(state.session_mutex);
  dropped.swap(state.session);
}

std::string cookie_header_from(const CookieMap& cookies) {
  std::string header;
  for (const auto& [name, value] : cookies) {
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

std::uint64_t compute_g_tk(std::string_view text) {
  std::uint32_t h = 5381;
  for (char32_t c : utf8_decode_lossy(text)) h = h * 33u + static_cast<std::uint32_t>(c);
  return h & 0x7FFFFFFFu;
}

std::string normalize_uin(std::string_view text) {
  while (text.starts_with('o')) text.remove_prefix(1);
  while (text.starts_with('0')) text.remove_prefix(1);
  return std::string(text);
}

std::string user_agent_for_uin(std::string_view uin) {
  std::uint32_t h = 0;
  for (unsigned char b : uin) h = h * 31u + b;
  return std::string(MOBILE_USER_AGENTS[h % MOBILE_USER_AGENTS.size()]);
}

std::string pick_random_user_agent(const std::optional<std::string>& avoid, std::uint64_t now_ms) {
  const std::uint64_t n = user_agent_pick_counter.fetch_add(1);
  std::size_t index = static_cast<std::size_t>((now_ms ^ (n * 0x9E3779B1ull)) % MOBILE_USER_AGENTS.size());
  if (avoid && *avoid == MOBILE_USER_AGENTS[index]) index = (index + 1) % MOBILE_USER_AGENTS.size();
  return std::string(MOBILE_USER_AGENTS[index]);
}

std::optional<LoginAuth> login_auth_from_session(const LoginSession& session) {
  if (!session.uin || !session.g_tk) return std::nullopt;
  LoginAuth auth;
  auth.uin = *session.uin;
  auth.g_tk = static_cast<std::int64_t>(*session.g_tk);
  auth.user_agent = session.user_agent;
  for (std::string_view name : AUTH_COOKIE_NAMES) {
    const auto found = session.cookies.find(std::string(name));
    if (found != session.cookies.end() && !found->second.empty()) auth.cookies.insert(*found);
  }
  return auth;
}

std::string serialize_login_status(const LoginStatus& status) {
  nlohmann::ordered_json object;
  object["status"] = status.status;
  object["message"] = status.message;
  if (status.auth) {
    nlohmann::ordered_json auth;
    auth["uin"] = status.auth->uin;
    auth["gTk"] = status.auth->g_tk;
    auth["cookies"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : status.auth->cookies) auth["cookies"][name] = value;
    auth["userAgent"] = status.auth->user_agent;
    object["auth"] = std::move(auth);
  } else {
    object["auth"] = nullptr;
  }
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_qr_login_start(const QrLoginStart& start) {
  nlohmann::ordered_json object;
  object["qrImage"] = start.qr_image;
  return object.dump();
}

}  // namespace tessaloom
