#pragma once
// The login managed state: the shared HTTP client of the login flow and every Qzone request,
// and the current session.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/endpoints.h"
#include "lib/result.h"

namespace tessaloom {

struct HttpClient {
  Endpoints endpoints;
};

struct LoginSession {
  std::optional<std::uint32_t> g_tk;
  std::string user_agent;
  std::string login_sig;
  std::optional<std::string> uin;
  std::map<std::string, std::string> cookies;
  std::string ptqrtoken;
};

struct QLoginState {
  HttpClient client;
  std::mutex session_mutex;
  std::optional<LoginSession> session;
  std::string last_qr_user_agent;
};

Result<std::unique_ptr<QLoginState>> new_login_state(const Endpoints& endpoints);

}  // namespace tessaloom
