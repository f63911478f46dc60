#pragma once
// The independent-password window: Qzone's album recycle bin, opened in a window of its own
// and signed in with the session's cookies, where the user passes Qzone's password check. The
// signature `pwd2sig` that Qzone's page then sends is captured by a request hook on the window
// and by two page scripts, and handed to the recycle-bin page through check_recycle_password.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"
#include "lib/form_pairs.h"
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
void capture_pwd2sig_from_request(RecycleAuthState::Shared& state,
                                  const shell::ObservedRequest& request);
// Observes every request of the window; the observer keeps its own reference to the state.
void install_recycle_request_hook(shell::Shell& shell,
                                  std::shared_ptr<RecycleAuthState::Shared> state);

// The three commands; each answers JSON text (null, or the signature as a string) or an
// error text.
CommandResult open_recycle_password_window_command(App& app, const nlohmann::json& args);
CommandResult check_recycle_password_command(App& app, const nlohmann::json& args);
CommandResult close_recycle_password_window_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
