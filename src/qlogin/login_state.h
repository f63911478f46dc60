#pragma once
// The login managed state, the stored session and what the rest of the program derives from it:
// request credentials, the page's login answer and the mobile browser identity.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/endpoints.h"
#include "lib/http.h"
#include "lib/result.h"

namespace tessaloom {

// Cookie name to value, one value per name. Nothing may depend on its order.
using CookieMap = std::map<std::string, std::string>;

struct LoginSession {
  std::optional<std::uint64_t> g_tk;  // none while a QR login is pending
  std::string user_agent;
  std::string login_sig;
  std::optional<std::string> uin;  // none while a QR login is pending
  CookieMap cookies;
  std::uint64_t ptqrtoken = 0;
};

// The longest answer the QQ and Qzone client reads (feed pages, API answers, QR images, the
// recycle-bin previews): far above any real one, and small enough to be held whole.
inline constexpr std::uint64_t kMaxQzoneAnswerBytes = 16 * 1'048'576;

struct QLoginState {
  HttpClient client;  // the one client of all QQ and Qzone traffic
  Endpoints endpoints;
  std::mutex session_mutex;
  std::optional<LoginSession> session;
  std::mutex last_qr_user_agent_mutex;
  std::optional<std::string> last_qr_user_agent;
};

struct QzoneCredentials {
  std::string uin;
  std::string cookie_header;
  std::string user_agent;
  std::uint64_t g_tk = 0;
};

struct LoginAuth {
  std::string uin;
  std::int64_t g_tk = 0;
  CookieMap cookies;
  std::string user_agent;
};

struct LoginStatus {
  std::string status;
  std::string message;
  std::optional<LoginAuth> auth;
};

struct QrLoginStart {
  std::string qr_image;
};

inline constexpr std::array<std::string_view, 6> MOBILE_USER_AGENTS = {
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 15; Pixel 8 Build/AP3A.241105.007) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 14; SM-S9280 Build/UP1A.231005.007) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 14; 23127PN0CC Build/UKQ1.231003.002) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 14; V2309A Build/UP1A.231005.007) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 Mobile Safari/537.36",
};

inline constexpr std::array<std::string_view, 6> AUTH_COOKIE_NAMES = {"uin",       "skey",   "p_uin",
                                                                      "pt4_token", "p_skey", "pt2gguin"};

// Advanced once by every pick_random_user_agent; read by the random text generators.
extern std::atomic<std::uint64_t> user_agent_pick_counter;

// Builds the state with its shared client: redirects never followed, 15 s to connect, 35 s per
// request, no cookie store.
Result<std::unique_ptr<QLoginState>> new_login_state(const Endpoints& endpoints);

Result<QzoneCredentials> qzone_credentials(QLoginState& state);
void clear_login_session(QLoginState& state);

std::string cookie_header_from(const CookieMap& cookies);
std::uint64_t compute_g_tk(std::string_view text);
std::string normalize_uin(std::string_view text);
std::string user_agent_for_uin(std::string_view uin);
// `now_ms`: milliseconds since the epoch (0 before it).
std::string pick_random_user_agent(const std::optional<std::string>& avoid, std::uint64_t now_ms);
std::optional<LoginAuth> login_auth_from_session(const LoginSession& session);

std::string serialize_login_status(const LoginStatus& status);
std::string serialize_qr_login_start(const QrLoginStart& start);

}  // namespace tessaloom
