#include "qlogin/login_state.h"

#include <curl/curl.h>

namespace tessaloom {

Result<std::unique_ptr<QLoginState>> new_login_state(const Endpoints& endpoints) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK)
    return fail(std::string("无法创建 QQ 登录 HTTP 客户端：") + curl_easy_strerror(init));
  auto state = std::make_unique<QLoginState>();
  state->client.endpoints = endpoints;
  return state;
}

}  // namespace tessaloom
