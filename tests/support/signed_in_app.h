#pragma once
// Signing a test application in without going through a login.

#include "qlogin/login_state.h"
#include "support/test_app.h"

namespace tessaloom::testing {

// Puts `session` into the application's login state, under its lock.
void sign_in_with(TestApp& t, LoginSession session);

// The session of the album and recycle-bin tests: uin 12345, g_tk 777, user agent "UA/1.0" and
// the cookies p_skey=K and uin=o12345.
void sign_in_photo_owner(TestApp& t);

}  // namespace tessaloom::testing
