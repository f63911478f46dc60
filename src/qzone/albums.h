#pragma once
// The signed-in user's photo albums: the album list and album creation. The request-reading
// helpers here are shared by the recycle-bin commands.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/clock.h"
#include "lib/endpoints.h"
#include "lib/http.h"
#include "lib/result.h"
#include "qlogin/login_state.h"

namespace tessaloom {

inline constexpr std::string_view kQzoneJsonAccept = "application/json, text/javascript, */*; q=0.01";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded;charset=UTF-8";

// "/proxy/domain/" + the photo service host + the CGI path, on the given origin.
std::string photo_service_url(const std::string& origin, const Endpoints& endpoints, std::string_view cgi_path);

struct AnswerText {
  int status = 0;
  std::string text;
};

// Sends the request and reads the whole body as text (by its charset) before anyone looks at
// the status. A failure before the head is `send_prefix` + the client's text; a failure while
// reading the body is `read_prefix` + the client's text.
Result<AnswerText> send_and_read_text(const HttpClient& client, const HttpRequest& request,
                                      std::string_view send_prefix, std::string_view read_prefix);

// The parsed answer once Qzone's `code` is accepted; the parser's or the code check's text.
Result<nlohmann::json> accepted_answer(Result<nlohmann::json> parsed);
// `prefix` + "HTTP " + "404 Not Found".
std::string http_error_text(std::string_view prefix, int status);

// The signed-in user's albums: Qzone's accepted answer. `clock` stamps the request.
Result<nlohmann::json> list_qzone_albums(QLoginState& login, const Clock& clock);
// Creates an album of that name (trimmed; judged before the session is read): Qzone's accepted
// answer.
Result<nlohmann::json> create_qzone_album(QLoginState& login, std::string_view name);

}  // namespace tessaloom
