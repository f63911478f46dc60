#pragma once
// The desktop's own address schemes: tessaloom://localhost/ serves the embedded front end,
// asset://localhost/<percent-encoded absolute path> serves local files within the asset scope,
// with byte ranges answered 206 so that video can seek.

#include <string>

#include <webkit2/webkit2.h>

#include "shell/asset_scope.h"
#include "shell/embedded_assets.h"

namespace tessaloom::shell {

// Registers both schemes on the context, each secure and CORS-enabled; the callbacks get `data`.
void register_uri_schemes(WebKitWebContext* context, WebKitURISchemeRequestCallback on_page,
                          WebKitURISchemeRequestCallback on_asset, gpointer data);

// Answers a request for one of the application's pages.
void serve_app_page(WebKitURISchemeRequest* request, const EmbeddedFrontend& frontend);

// Answers a request for a local file (the caller has checked which view asked).
void serve_asset(WebKitURISchemeRequest* request, const AssetScope& scope);

// Fails the request with the text (permission denied).
void refuse_scheme_request(WebKitURISchemeRequest* request, const std::string& text);

}  // namespace tessaloom::shell
