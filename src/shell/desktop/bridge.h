#pragma once
// The main window's message bridge to the page: the page's script messages in, their answers out
// (on the main thread, from whichever thread answers), and scripts evaluated in a web view.

#include <string>
#include <thread>

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "shell/command.h"

namespace tessaloom::shell {

// The names under which the page posts commands (window.webkit.messageHandlers.tessaloom) and
// facility calls (...tessaloomShell).
inline constexpr char kBridgeName[] = "tessaloom";
inline constexpr char kFacilityBridgeName[] = "tessaloomShell";

// A script message's value as JSON; discarded when it has none.
nlohmann::json message_json(JSCValue* value);

// The resolver that answers one script message: an answer given on any thread is carried to
// `main_thread`, where the reply belongs. A JSON answer resolves the page's promise with its
// value, an error rejects it with the text.
Resolver reply_resolver(WebKitScriptMessageReply* reply, JSCValue* value, std::thread::id main_thread);

// Runs the script in the view's page and waits for it on the main thread.
Status evaluate_script(WebKitWebView* view, const std::string& script);

}  // namespace tessaloom::shell
