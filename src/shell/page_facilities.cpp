/*
 * Enforces the rules for the page's facility calls and carries out the admitted ones, leaving only
 * the save dialog and the URI launch to FacilityPlatform. call() checks the caller first, then the
 * plugin a facility needs, and then dispatches: fetch and saveDialog answer through the resolver
 * later, and the rest answer before call() returns. The save dialog and write_file work together
 * through Shared. Each path the dialog returns is normalized and recorded, and a write is admitted
 * only for a recorded path. Shared sits behind a shared_ptr, so a dialog answer that arrives after
 * the object is gone finds nothing to record and answers an error.
 */
#include "shell/page_facilities.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>

#include "lib/base64.h"
#include "lib/utf8.h"

namespace tessaloom::shell {
namespace {

using nlohmann::json;

// The first request is hop 0, so up to 10 redirects are followed (11 requests in all), and a
// redirect answered at hop 10 fails the fetch.
constexpr int kMaxRedirects = 10;
// The headers the page may set on a fetch.
constexpr std::array<std::string_view, 4> kPageHeaders{"Cookie", "Referer", "User-Agent", "Accept"};

// A string member of the arguments: none when absent or null, a failure when of another type.
Result<std::optional<std::string>> optional_string(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  // Any other type, such as the number 5 or an array, fails rather than being converted.
  if (!it->is_string()) return fail(std::string("参数 ") + key + " 必须是字符串");
  return std::optional<std::string>(it->get<std::string>());
}

// Absent, null and the empty string all count as missing; a non-string member passes on
// optional_string's failure.
Result<std::string> required_string(const json& args, const char* key) {
  Result<std::optional<std::string>> value = optional_string(args, key);
  if (!value) return value.failure();
  if (!*value || (*value)->empty()) return fail(std::string("缺少参数 ") + key);
  return **value;
}

// A non-number, or a number outside 1 to 100000, gives the fallback. An accepted fraction is
// truncated, so 800.7 gives 800 and 0.5 gives the fallback. For minWidth and minHeight the
// fallback 0 is WindowSpec's "no minimum".
int optional_int(const json& args, const char* key, int fallback) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fallback;
  const double value = it->get<double>();
  return value >= 1 && value <= 100000 ? static_cast<int>(value) : fallback;
}

// The dialog's default path and its filters: [{name, extensions: [...]}], each part optional;
// empty extensions are passed over.
Result<SaveDialogRequest> save_dialog_request(const json& args) {
  SaveDialogRequest request;
  Result<std::optional<std::string>> default_path = optional_string(args, "defaultPath");
  if (!default_path) return default_path.failure();
  // A missing or null defaultPath leaves the default path empty.
  request.default_path = default_path->value_or("");
  auto filters = args.find("filters");
  if (filters == args.end() || filters->is_null()) return request;
  if (!filters->is_array()) return fail("参数 filters 必须是数组");
  for (const json& item : *filters) {
    if (!item.is_object()) return fail("参数 filters 的每一项必须是对象");
    SaveFilter filter;
    Result<std::optional<std::string>> name = optional_string(item, "name");
    // The item's own failure text is replaced by one that names the filters argument.
    if (!name) return fail("参数 filters 中的 name 必须是字符串");
    filter.name = name->value_or("");
    if (auto ext = item.find("extensions"); ext != item.end() && !ext->is_null()) {
      if (!ext->is_array()) return fail("参数 filters 中的 extensions 必须是字符串数组");
      for (const json& e : *ext) {
        if (!e.is_string()) return fail("参数 filters 中的 extensions 必须是字符串数组");
        if (!e.get_ref<const std::string&>().empty()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    // A filter is kept even when its extensions were absent or all empty, and then carries an
    // empty list.
    request.filters.push_back(std::move(filter));
  }
  return request;
}

// A successful status is answered as JSON null, the same value write_file gives on success.
CommandAnswer answer_status(const Status& status) {
  return status ? answer_json("null") : answer_error(status.error());
}

// Paths as the save dialog answered them and as the page hands them back are compared in one
// form: absolute and without "." or ".." segments.
std::optional<std::string> comparable_path(const std::string& path) {
  const std::filesystem::path p(path);
  // The empty string, relative paths and paths holding a NUL byte have no comparable form, so they
  // can never be chosen or written. lexically_normal works on the text alone: /home/u/./a/../b.txt
  // becomes /home/u/b.txt, and symbolic links are not resolved.
  if (path.empty() || !p.is_absolute() || path.find('\0') != std::string::npos) return std::nullopt;
  return p.lexically_normal().string();
}

// The start-up registration a facility depends on; none for the shell's own facilities.
std::optional<Plugin> plugin_of(const std::string& facility) {
  // Names not listed here, such as version or the window calls, need no registration; unknown
  // names also pass here and are refused later in call().
  if (facility == "fetch") return Plugin::PageHttp;
  if (facility == "saveDialog") return Plugin::Dialog;
  if (facility == "writeFile") return Plugin::FileSystem;
  if (facility == "openUrl") return Plugin::Opener;
  return std::nullopt;
}

// Only these statuses are followed; any other 3xx response is answered to the page as it is.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// State that asynchronous work may outlive PageFacilities. The dialog callback writes chosen_paths
// from any thread, hence the mutex. allowed holds either the allow list or the reason it could not
// be built, which is reported on each fetch.
struct PageFacilities::Shared {
  mutable std::mutex mutex;
  std::set<std::string> chosen_paths;
  std::optional<HttpClient> client;
  Result<std::vector<AllowedHost>> allowed = std::vector<AllowedHost>{};
};

bool is_app_page_caller(const std::string& label, const std::string& page_url, const std::string& app_origin) {
  // An empty app origin admits no caller. The page test is a prefix match on the whole URL text,
  // and the label must equal the main window's exactly.
  return label == kMainWindow && !app_origin.empty() && page_url.starts_with(app_origin);
}

Result<std::string> check_openable_url(const std::string& url) {
  const std::string refused = "不允许打开该地址：" + url;
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return fail(refused);
  // The scheme is lowercased, so HTTPS: and Mailto: are matched like their lowercase forms.
  const std::string scheme = ascii_lower(std::string_view(url).substr(0, colon));
  // A control byte anywhere in the address refuses it, whatever the scheme.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) return fail(refused);
  if (scheme == "mailto") {
    // Only the recipients: a query could add headers and attachments (attach=/etc/passwd).
    const std::string recipients = url.substr(0, url.find('?'));
    // mailto:?subject=x leaves only mailto:, with nothing after the colon, so it is refused;
    // mailto:a@b?cc=c hands on mailto:a@b.
    return colon + 1 < recipients.size() ? Result<std::string>(recipients) : fail(refused);
  }
  // A tel: address is handed on whole and needs at least one character after the colon.
  if (scheme == "tel") return colon + 1 < url.size() ? Result<std::string>(url) : fail(refused);
  if (scheme != "http" && scheme != "https") return fail(refused);
  // http and https addresses must also parse as an origin; the text as given, not a normalized
  // form, is handed on.
  Result<UrlOrigin> origin = parse_url_origin(url);
  return origin ? Result<std::string>(url) : fail(refused);
}

std::string facility_failed_text(const std::string& name) { return "平台功能执行失败：" + name; }

std::string os_report_script() {
  // The report's values are fixed for this build; the page reads `platform`.
  const json report = {
    {"platform", "linux"},
    {"family", "unix"},
    {"eol", "\n"},
#if defined(__x86_64__)
    {"arch", "x86_64"},
#elif defined(__aarch64__)
    {"arch", "aarch64"},
#else
    {"arch", "unknown"},
#endif
    {"exeExtension", ""}
  };
  // The property is non-configurable and non-writable and the object is frozen, so the page's
  // scripts cannot replace or change the report.
  return "Object.defineProperty(window, '__TESSALOOM_OS__', {value: Object.freeze(" + report.dump() +
         "), configurable: false, writable: false});";
}

std::string page_endpoints_script(const Endpoints& endpoints) {
  const json page = {{"qzoneH5", endpoints.qzone_h5},
                     {"qzoneDesktop", endpoints.qzone_desktop},
                     {"qqAvatar", endpoints.qq_avatar},
                     {"qzoneAvatarStore", endpoints.qzone_avatar_store},
                     {"qzonePhotoVideo", endpoints.qzone_photo_video}};
  // ensure_ascii escapes every non-ASCII character, so the script text stays ASCII whatever the
  // endpoints hold.
  return "Object.defineProperty(window, '__TESSALOOM_PAGE_ENDPOINTS__', {value: Object.freeze(" +
         page.dump(-1, ' ', true) + "), configurable: false, writable: false});";
}

PageFacilities::PageFacilities(Shell& shell, FacilityPlatform& platform, const Endpoints& endpoints,
                               std::string version, std::string app_origin, std::vector<Plugin> plugins,
                               Executor background)
    : shell_(shell),
      platform_(platform),
      shared_(std::make_shared<Shared>()),
      version_(std::move(version)),
      app_origin_(std::move(app_origin)),
      qzone_desktop_(endpoints.qzone_desktop),
      plugins_(std::move(plugins)),
      background_(std::move(background)) {
  // A failed allow list is stored, not thrown, so the facilities still start and only fetches
  // answer with that failure.
  shared_->allowed = page_fetch_allow_list(endpoints);
  // If the client cannot be built, client stays empty and every fetch answers that the HTTP client
  // is unavailable.
  if (Result<HttpClient> client = build_http_client({.max_body_bytes = kMaxPageFetchBytes}); client)
    shared_->client = *client;
}

Status PageFacilities::check_writable(const std::string& path) const {
  const std::optional<std::string> wanted = comparable_path(path);
  // The path is normalized before locking, and a path with no normal form is refused. The lock is
  // needed because the dialog callback inserts from any thread.
  std::lock_guard lock(shared_->mutex);
  if (!wanted || !shared_->chosen_paths.contains(*wanted))
    return fail("不允许写入该路径：" + path + "（只能写入在保存对话框中选择的文件）");
  return ok_status();
}

void PageFacilities::call(FacilityCall call, const Resolver& resolver) {
  // The caller check comes first, so a foreign page learns nothing else, not even whether a
  // facility name exists.
  if (!is_app_page_caller(call.window_label, call.page_url, app_origin_)) {
    resolver.resolve(answer_error("拒绝执行：只有应用主窗口中的应用页面可以使用 " + call.name));
    return;
  }
  // Non-object arguments, such as null or an array, become an empty object, so each lookup below
  // finds nothing instead of failing on the type.
  if (!call.args.is_object()) call.args = json::object();
  const json& args = call.args;
  const std::string& name = call.name;
  // A facility whose plugin was not registered is refused before any of its arguments are read.
  if (const std::optional<Plugin> needed = plugin_of(name);
      needed && std::find(plugins_.begin(), plugins_.end(), *needed) == plugins_.end()) {
    resolver.resolve(answer_error("平台功能未启用：" + name));
    return;
  }

  // These two resolve on their own, possibly later and on another thread; every other branch sets
  // answer and resolves once at the end.
  if (name == "fetch") return fetch(args, resolver);
  if (name == "saveDialog") return save_dialog(args, resolver);

  // This error stands when the name matches none of the branches below.
  CommandAnswer answer = answer_error("不支持的平台功能：" + name);
  if (name == "version") {
    answer = answer_json(json(version_).dump());
  } else if (name == "windowExists") {
    Result<std::string> label = required_string(args, "label");
    answer = label ? answer_json(shell_.has_window(*label) ? "true" : "false") : answer_error(label.error());
  } else if (name == "focusWindow") {
    Result<std::string> label = required_string(args, "label");
    answer = label ? answer_status(shell_.focus_window(*label)) : answer_error(label.error());
  } else if (name == "closeCurrentWindow") {
    // Closes the calling window, taken from the call and not from the arguments.
    answer = answer_status(shell_.close_window(call.window_label));
  } else if (name == "createWebWindow") {
    answer = create_web_window(args);
  } else if (name == "writeFile") {
    answer = write_file(args);
  } else if (name == "openUrl") {
    Result<std::string> url = required_string(args, "url");
    if (!url) {
      answer = answer_error(url.error());
    } else if (Result<std::string> openable = check_openable_url(*url); !openable) {
      answer = answer_error(openable.error());
    } else {
      // The checked form is launched, so any query of a mailto: address has been cut off.
      answer = answer_status(platform_.launch_uri(*openable));
    }
  }
  resolver.resolve(std::move(answer));
}

CommandAnswer PageFacilities::create_web_window(const json& args) {
  Result<std::string> label = required_string(args, "label");
  if (!label) return answer_error(label.error());
  // Only the one browser window may be created, and only at the desktop endpoint's origin. Scheme,
  // host and port must all equal those of qzone_desktop_, and an address with user info is refused
  // even when they match.
  if (*label != kQzoneBrowserWindow) return answer_error("不允许创建窗口：" + *label);
  Result<std::string> url = required_string(args, "url");
  if (!url) return answer_error(url.error());
  Result<UrlOrigin> wanted = parse_url_origin(*url);
  Result<UrlOrigin> site = parse_url_origin(qzone_desktop_);
  if (!wanted || !site || wanted->has_user_info || wanted->scheme != site->scheme || wanted->host != site->host ||
      wanted->port != site->port)
    return answer_error("不允许在窗口中打开该地址：" + *url);
  Result<std::optional<std::string>> title = optional_string(args, "title");
  if (!title) return answer_error(title.error());

  WindowSpec spec;
  spec.label = *label;
  spec.url = *url;
  spec.title = title->value_or("");
  // Unset or out-of-range sizes fall back to 1000 by 720, not to WindowSpec's own defaults.
  spec.width = optional_int(args, "width", 1000);
  spec.height = optional_int(args, "height", 720);
  spec.min_width = optional_int(args, "minWidth", 0);
  spec.min_height = optional_int(args, "minHeight", 0);
  // center defaults to true. Only an explicit boolean false turns it off, and a non-boolean such
  // as 0 is ignored.
  spec.center = !args.contains("center") || !args["center"].is_boolean() || args["center"].get<bool>();
  return answer_status(shell_.create_window(spec));
}

CommandAnswer PageFacilities::write_file(const json& args) {
  Result<std::string> path = required_string(args, "path");
  if (!path) return answer_error(path.error());
  // The path is checked before the data is decoded, so a write to an unchosen path fails whatever
  // the data.
  if (Status writable = check_writable(*path); !writable) return answer_error(writable.error());
  Result<std::optional<std::string>> data = optional_string(args, "data");
  if (!data) return answer_error(data.error());
  // Absent or null data is handed to the decoder as an empty string; any text the decoder rejects
  // ends the call with an error.
  const std::optional<std::string> bytes = base64_decode(data->value_or(""));
  if (!bytes) return answer_error("写入的数据不是有效的 Base64");
  // The file written is the one chosen, named the way the dialog answered it.
  std::ofstream out(*comparable_path(*path), std::ios::binary | std::ios::trunc);
  if (out.is_open()) out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (out.is_open()) out.close();
  // A failed open also leaves the stream failed, so this one check covers the open, the write and
  // the close; trunc means earlier contents are replaced.
  if (!out) return answer_error("写入文件失败：" + *path);
  return answer_json("null");
}

void PageFacilities::save_dialog(const json& args, const Resolver& resolver) {
  Result<SaveDialogRequest> parsed = save_dialog_request(args);
  if (!parsed) {
    resolver.resolve(answer_error(parsed.error()));
    return;
  }
  const SaveDialogRequest& request = *parsed;
  // The callback may run on any thread after this object is gone, so it holds only a weak
  // reference to Shared and its own copy of the resolver.
  std::weak_ptr<Shared> weak = shared_;
  platform_.choose_save_path(request, [weak, resolver](Result<std::optional<std::string>> chosen) {
    if (!chosen) {
      resolver.resolve(answer_error("保存对话框失败：" + chosen.error()));
      return;
    }
    // A cancelled dialog answers null and records nothing.
    if (!*chosen) {
      resolver.resolve(answer_json("null"));
      return;
    }
    // The normalized form is both recorded and answered, so the page hands back exactly the text
    // that check_writable compares.
    const std::optional<std::string> path = comparable_path(**chosen);
    std::shared_ptr<Shared> shared = weak.lock();
    // A non-absolute path from the platform, or a PageFacilities already destroyed, answers an
    // error and records nothing.
    if (!path || !shared) {
      resolver.resolve(answer_error("保存对话框返回的路径无效"));
      return;
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->chosen_paths.insert(*path);
    }
    resolver.resolve(answer_json(json(*path).dump()));
  });
}

void PageFacilities::fetch(const json& args, const Resolver& resolver) {
  if (!shared_->allowed) {
    resolver.resolve(answer_error(shared_->allowed.error()));
    return;
  }
  if (!shared_->client) {
    resolver.resolve(answer_error("HTTP 客户端不可用"));
    return;
  }
  // The request runs on the program's task pool: the caller may be the shell's main thread.
  auto job = [client = *shared_->client, allowed = *shared_->allowed, args, resolver] {
    Result<json> answer = page_fetch(client, allowed, args);
    // The replace handler substitutes invalid UTF-8 in a header or the URL instead of letting dump
    // throw.
    resolver.resolve(answer ? answer_json(answer->dump(-1, ' ', false, json::error_handler_t::replace))
                            : answer_error(answer.error()));
  };
  // Without an executor, the blocking request runs on the calling thread.
  if (background_) background_(std::move(job));
  else job();
}

Result<json> page_fetch(const HttpClient& client, const std::vector<AllowedHost>& allowed, const json& args) {
  Result<std::string> url = required_string(args, "url");
  if (!url) return url.failure();
  Result<std::optional<std::string>> method_arg = optional_string(args, "method");
  if (!method_arg) return method_arg.failure();
  // The method defaults to GET and is uppercased byte by byte, so head becomes HEAD.
  std::string method = method_arg->value_or("GET");
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  if (method != "GET" && method != "HEAD") return fail("不支持的请求方法：" + method);

  std::vector<HttpHeader> headers;
  if (auto given = args.find("headers"); given != args.end() && !given->is_null()) {
    if (!given->is_object()) return fail("参数 headers 必须是对象");
    for (const auto& item : given->items()) {
      // Plain names, not a structured binding: clang 14 cannot capture those in a lambda.
      const std::string& name = item.key();
      const auto& value = item.value();
      // Names are matched case-insensitively and sent in this table's spelling, so user-agent goes
      // out as User-Agent; any other header fails the whole call.
      auto known = std::find_if(kPageHeaders.begin(), kPageHeaders.end(),
                                [&](std::string_view h) { return ascii_lower(h) == ascii_lower(name); });
      if (known == kPageHeaders.end()) return fail("不允许设置请求头：" + name);
      if (!value.is_string()) return fail("请求头 " + name + " 的值必须是字符串");
      headers.push_back({std::string(*known), value.get<std::string>()});
    }
  }

  std::string current = *url;
  for (int hop = 0;; ++hop) {
    // The allow list is checked on every hop, so a redirect to a host outside it fails the fetch
    // instead of being followed.
    if (Status admitted = check_page_fetch_url(allowed, current); !admitted) return admitted.failure();
    HttpRequest request{method, current, headers, ""};
    auto sent = http_send(client, request);
    if (!sent) return fail("请求失败：" + sent.failure().text);
    const HttpResponse& response = *sent;
    const std::optional<std::string> location = response.header("Location");
    // A redirect status without a Location header is answered to the page as a plain response.
    if (is_redirect(response.status) && location) {
      if (hop >= kMaxRedirects) return fail("重定向次数过多：" + *url);
      // A relative Location is resolved against the current address, not the first one.
      Result<std::string> next = resolve_url(current, *location);
      if (!next) return next.failure();
      Result<UrlOrigin> from = parse_url_origin(current);
      Result<UrlOrigin> to = parse_url_origin(*next);
      // Cookie is dropped once the host changes or either origin fails to parse, and it is not
      // restored if a later redirect returns to the first host.
      if (!from || !to || from->host != to->host)
        std::erase_if(headers, [](const HttpHeader& h) { return h.name == "Cookie"; });
      // A 303 turns the request into GET while HEAD stays HEAD; other redirects keep the method.
      if (response.status == 303 && method != "HEAD") method = "GET";
      current = *next;
      continue;
    }
    // A body failure, such as a body over the client's limit, only counts on the final response;
    // on a redirect it is passed over.
    if (response.body_failure) return fail("读取响应失败：" + response.body_failure->text);
    json header_list = json::array();
    for (const HttpHeader& h : response.headers) header_list.push_back({h.name, h.value});
    const std::string status_text = http_status_text(response.status);
    // statusText is whatever follows the first space of the status text, or empty when there is no
    // space.
    const std::size_t space = status_text.find(' ');
    return json{{"status", response.status},
                {"statusText", space == std::string::npos ? "" : status_text.substr(space + 1)},
                {"url", current},
                {"headers", std::move(header_list)},
                {"body", base64_encode(response.body)}};
  }
}

}  // namespace tessaloom::shell
