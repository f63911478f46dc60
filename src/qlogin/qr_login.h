#pragma once
// Signing in by QR code: the start (login page, QR image, the browser cookies a mobile page
// would carry) and the poll of the scan state with the sign-in check on confirmation.

#include <optional>
#include <string>
#include <string_view>

#include "lib/clock.h"
#include "lib/endpoints.h"
#include "qlogin/login_state.h"

namespace tessaloom {

inline constexpr std::string_view kQqAppId = "549000929";
inline constexpr std::string_view kQzoneDaid = "5";

// Starts a sign-in: replaces the session in `state` with the QR code's; reads the time from
// `clock` for the request stamps and the fabricated cookies.
Result<QrLoginStart> start_qr_login(QLoginState& state, const Clock& clock);
// Asks for the scan state of the started sign-in, holding the session for the whole poll.
Result<LoginStatus> poll_qr_login(QLoginState& state, const Clock& clock);

// Whole milliseconds since the Unix epoch; 0 before it.
unsigned __int128 unix_millis_now(const Clock& clock);
std::string random_hex_text(std::size_t length, const Clock& clock);
std::string random_alnum_text(std::size_t length, const Clock& clock);
// h = h * 33 + c over the code points, the low 31 bits.
std::uint64_t qr_token_hash(std::string_view qrsig);

// The third quoted argument of a confirmed answer whose first one is "0".
std::optional<std::string> callback_redirect_url(std::string_view answer);
std::optional<std::string> param_from_text(std::string_view text, std::string_view name);
// The sign-in check address: the redirect address when QQ named one on its own domain and the
// configured scheme, else the address built from the answer's uin and ptsigx.
std::string check_sig_url(const std::optional<std::string>& redirect, std::string_view answer,
                          const Endpoints& endpoints);

// Visits the Qzone H5 index with the cookies, merges what it sets and adds the H5 defaults.
// Never fails.
void visit_h5_index(const QLoginState& state, CookieMap& cookies, const std::string& user_agent,
                    const std::string& uin);

}  // namespace tessaloom
