#include "qzone/request_error.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/stderr.h"
#include "lib/utf8.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

// A Set-Cookie value carries a credential as much as the request's Cookie header does. The block
// keeps what helps a diagnosis and hides the value: "name=" + the mask + the attributes as
// received ("p_skey=[已隐藏：…]; Path=/; Domain=qq.com"). A value without a name before its first
// ";" is the mask followed by the attributes.
std::string masked_set_cookie(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  const std::string_view pair = value.substr(0, semicolon);
  const std::string_view attributes = semicolon == std::string_view::npos ? "" : value.substr(semicolon);
  const std::size_t equals = pair.find('=');
  const std::string_view name = equals == std::string_view::npos ? "" : trim_ascii(pair.substr(0, equals), " \t");
  std::string masked;
  if (!name.empty()) {
    masked += name;
    masked += '=';
  }
  masked += kHiddenCredential;
  masked += attributes;
  return masked;
}

// The response's headers as the block lists them: names lower case, every value of one name
// together at the place of that name's first occurrence.
nlohmann::json headers_json(const std::vector<HttpHeader>& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) {
    std::string name = ascii_lower(header.name);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& name : names) {
    for (const auto& header : headers) {
      if (ascii_lower(header.name) != name) continue;
      std::string value = utf8_lossy(header.value);
      if (name == "set-cookie") value = masked_set_cookie(value);
      list.push_back({{"name", name}, {"value", std::move(value)}});
    }
  }
  return list;
}

nlohmann::json body_json(const std::string& body) {
  if (auto parsed = parse_json_document(body)) return std::move(*parsed);
  return {{"bytesReceived", body.size()},
          {"content", "非完整 JSON 或非 JSON 响应，原始正文见本诊断块下方"},
          {"format", "raw"}};
}

nlohmann::json status_text_json(int status) {
  const std::string text = http_status_text(status);  // "404 Not Found"
  const std::string phrase = text.substr(std::to_string(status).size() + 1);
  if (phrase == "<unknown status code>") return nullptr;
  return phrase;
}

}  // namespace

std::string request_error_block(const RequestErrorReport& report) {
  nlohmann::json parameters = nlohmann::json::object();
  for (const auto& [name, value] : report.parameters) parameters[name] = value;

  // The request as the fetch describes it, not as it went out: the same fixed list every time,
  // with the Cookie header masked.
  const nlohmann::json request_headers = {
      {"Accept", "application/json"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,zh-TW;q=0.5"},
      {"Cache-Control", "no-cache"},
      {"Cookie", kHiddenCredential},
      {"Origin", report.h5_origin},
      {"Pragma", "no-cache"},
      {"Referer", report.h5_origin + "/"},
      {"Sec-Ch-Ua-Mobile", "?1"},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-site"},
      {"User-Agent", report.user_agent},
  };

  nlohmann::json response = {
      {"body", report.body ? body_json(*report.body) : nlohmann::json(nullptr)},
      {"headers", report.headers ? headers_json(*report.headers) : nlohmann::json(nullptr)},
      {"status", report.status ? nlohmann::json(*report.status) : nlohmann::json(nullptr)},
      {"statusText", report.status ? status_text_json(*report.status) : nlohmann::json(nullptr)},
  };

  const nlohmann::json object = {
      {"error", report.error},
      {"event", "tessaloom_request_error"},
      {"request", {{"headers", request_headers}, {"method", "GET"}, {"parameters", parameters}, {"url", report.url}}},
      {"response", std::move(response)},
      {"stage", report.stage},
      {"transportAttempts", report.attempts},
  };

  std::string block = "\n================ TESSALOOM REQUEST ERROR ================\n";
  block += object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  block += '\n';
  if (report.body) {
    block += "---------------- RAW RESPONSE BODY ----------------\n";
    block += *report.body;
    block += "\n---------------- END RAW RESPONSE BODY ----------------\n";
  }
  block += "================ END TESSALOOM REQUEST ERROR ================\n\n";
  return block;
}

void log_request_error(const RequestErrorReport& report) {
  try {
    write_stderr_at_once(request_error_block(report));
  } catch (...) {
    // A diagnostic that cannot be built (out of memory) is dropped; the caller's error stands.
  }
}

}  // namespace tessaloom
