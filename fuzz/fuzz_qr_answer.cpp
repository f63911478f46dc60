// The QR poll's answer text and the Set-Cookie headers of QQ's answers: the first line is one
// Set-Cookie value, the rest the answer text.
#include "fuzz/fuzz_support.h"
#include "lib/endpoints.h"
#include "qlogin/cookies.h"
#include "qlogin/qr_login.h"

using namespace tessaloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [set_cookie, answer] = fuzz::first_line_and_rest(fuzz::text_of(data, size));

  HttpResponse response;
  response.headers = {{"Set-Cookie", std::string(set_cookie)}, {"set-cookie", std::string(answer)}};
  CookieMap cookies = {{"uin", "o10001"}};
  merge_response_cookies(response, cookies);
  (void)usable_cookie_names(cookies);

  const auto redirect = callback_redirect_url(answer);
  (void)param_from_text(answer, "uin");
  (void)param_from_text(answer, "ptsigx");
  (void)check_sig_url(redirect, answer, production_endpoints());
  (void)qr_token_hash(answer);
  return 0;
}
