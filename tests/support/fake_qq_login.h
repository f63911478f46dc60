#pragma once
// The QQ QR-code login service on a FakeQzoneServer: the login page that sets the login
// signature, the QR image, the scan state and the signature check that completes the session.

#include <string>

#include "support/fake_qzone_server.h"

namespace tessaloom::testing {

// A real 116 x 116 PNG that looks like a QR code, served as the QR image.
extern const std::string kFakeQrPng;

// "http://KIND.localhost:PORT" of the server.
std::string fake_origin(const FakeQzoneServer& server, const char* kind);

// xlogin sets pt_login_sig and pt_local_token; ptqrshow sets qrsig and RK and answers kFakeQrPng.
void serve_qr_start(FakeQzoneServer& server);

// ptqrlogin answers `answer` (a ptuiCB(...) call) with the given status.
void serve_scan_state(FakeQzoneServer& server, std::string answer, int status = 200);

// The ptuiCB answers of each scan state. `success` points at the server's check_sig for `uin`.
std::string scan_waiting_answer();
std::string scan_scanned_answer();
std::string scan_expired_answer();
std::string scan_success_answer(const FakeQzoneServer& server, const std::string& uin);

// check_sig redirects to the H5 site and sets p_skey (blank without it), skey and uin=o00<uin>.
void serve_check_sig(FakeQzoneServer& server, bool with_p_skey = true, const std::string& uin = "12345");

// The whole QR sign-in: the code, the check and the H5 index, with every poll answering `state`
// ("waiting", "scanned", "expired" or "success", which signs `uin` in).
void serve_qr_login(FakeQzoneServer& server, const std::string& state, const std::string& uin = "12345");

}  // namespace tessaloom::testing
