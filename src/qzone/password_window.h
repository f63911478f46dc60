#pragma once
// The independent-password window: Qzone's album recycle bin, opened in a window of its own
// and signed in with the session's cookies, where the user passes Qzone's password check. The
// signature `pwd2sig` that Qzone's page then sends is captured by a request hook on the window
// and by two page scripts, and handed to the recycle-bin page through check_recycle_password.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/clock.h"
#include "lib/form_pairs.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "qzone/recycle_auth_state.h"
#include "shell/shell.h"

namespace tessaloom {

inline constexpr const char* kRecyclePasswordWindow = "qzone-recycle-auth";
// The scripts publish a token as this prefix + the token in the document title, and as
// "#pwd2sig=" + the URI-component-encoded token in the address.
inline constexpr std::string_view kPwd2sigTitlePrefix = "__TSL_PWD2SIG__";

// Injected into every top-level document of the window before its own scripts: watches the
// page's requests, searches its data, storage and frames every 800 ms, opens the page's
// recycle-bin entry once, and publishes what it finds.
extern const std::string kPwd2sigCaptureScript;
// Evaluated on demand by check_recycle_password: looks once more and publishes.
extern const std::string kPwd2sigPublishScript;

// The value of the first pair named "pwd2sig" in any ASCII letter case, possibly empty.
std::optional<std::string> pwd2sig_from_pairs(const FormPairs& pairs);
// The same over the decoded query of an absolute address; the fragment is not looked at.
std::optional<std::string> pwd2sig_from_url(std::string_view url);

// Forgets a captured signature (when a new window opens, and at sign-out).
void forget_pwd2sig(RecycleAuthState& state);

// The request hook's handler: a request of the recycle-bin photo list whose query carries a
// non-empty pwd2sig replaces the stored value. Runs on the shell's main thread.
void capture_pwd2sig_from_request(RecycleAuthState::Shared& state, const shell::ObservedRequest& request);
// Observes every request of the window; the observer keeps its own reference to the state.
void install_recycle_request_hook(shell::Shell& shell, std::shared_ptr<RecycleAuthState::Shared> state);

// Opens the window signed in with the session's cookies, the request hook in place and a
// captured signature forgotten; brings an open one to the front instead.
Status open_recycle_password_window(shell::Shell& shell, QLoginState& login, RecycleAuthState& recycle);
// The captured signature, else one that the window publishes within a short wait on `clock`
// (its title, its cookies, its address); none when there is none yet. Invalid UTF-8 from the
// page is replaced, so the signature is always a valid text.
std::optional<std::string> check_recycle_password(shell::Shell& shell, RecycleAuthState& recycle, Clock& clock);
Status close_recycle_password_window(shell::Shell& shell);

}  // namespace tessaloom
