/*
 * Signs a TestApp in by writing a LoginSession straight into its login state; one fixed session
 * serves the photo tests.
 */
#include "support/signed_in_app.h"

#include <mutex>
#include <utility>

namespace tessaloom::testing {

void sign_in_with(TestApp& t, LoginSession session) {
  std::lock_guard lock(t.login->session_mutex);
  t.login->session = std::move(session);
}

void sign_in_photo_owner(TestApp& t) {
  LoginSession session;
  session.uin = "12345";
  session.g_tk = 777;
  session.user_agent = "UA/1.0";
  session.cookies = {{"p_skey", "K"}, {"uin", "o12345"}};
  sign_in_with(t, std::move(session));
}

}  // namespace tessaloom::testing
