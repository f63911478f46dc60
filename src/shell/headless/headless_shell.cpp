#include "shell/headless/headless_shell.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/task_runner.h"
#include "lib/url.h"
#include "lib/utf8.h"
#include "shell/embedded_assets.h"

namespace tessaloom::shell {
namespace {

using nlohmann::json;

json cookie_to_json(const Cookie& c) {
  return {{"name", c.name},
          {"value", c.value},
          {"domain", c.domain},
          {"path", c.path},
          {"secure", c.secure},
          {"httpOnly", c.http_only},
          {"expires", c.expires ? json(*c.expires) : json(nullptr)}};
}

Cookie cookie_from_json(const json& j) {
  Cookie c;
  c.name = j.at("name").get<std::string>();
  c.value = j.value("value", "");
  c.domain = j.value("domain", "");
  c.path = j.value("path", "/");
  c.secure = j.value("secure", false);
  c.http_only = j.value("httpOnly", false);
  if (j.contains("expires") && j["expires"].is_number_integer()) c.expires = j["expires"].get<std::int64_t>();
  return c;
}

// Request bodies: commands and test scripting carry small JSON objects; the page's facilities
// also carry a file the user saves (a picture of at most 50 MB, in Base64).
constexpr std::size_t kCommandBodyBytes = 4 * 1024 * 1024;
constexpr std::size_t kFacilityBodyBytes = 72 * 1024 * 1024;
// How long a request may pause between its bytes before the connection is given up.
constexpr time_t kBodyPauseSeconds = 60;

// Connections waiting to be accepted: at least the server's workers, so that a burst of clients
// reconnecting at once is queued rather than dropped (a dropped connection is retried after a
// second).
constexpr int kListenBacklog = 128;

// Why a request is not served at all, checked before anything else on every route: a Host other
// than this server under its own name (another name reaching it is DNS rebinding), or a page of
// another origin.
std::optional<int> refused_status(const httplib::Request& req, int port) {
  const std::string own = ":" + std::to_string(port);
  const std::string host = ascii_lower(req.get_header_value("Host"));
  if (host != "127.0.0.1" + own && host != "localhost" + own) return 421;
  if (req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1" + own && origin != "http://localhost" + own) return 403;
  }
  return std::nullopt;
}

void answer_refusal(httplib::Response& res, int status) {
  res.status = status;
  res.set_content(status == 421   ? "不是本机地址"
                  : status == 413 ? "请求内容过大"
                                  : "拒绝跨站请求",
                  "text/plain; charset=utf-8");
}

// Reads the whole body, keeping at most `limit` bytes: a longer one is read to its end and
// dropped, so that the connection stays in step, and the answer is none.
std::optional<std::string> read_body(const httplib::ContentReader& reader, std::size_t limit) {
  std::string body;
  bool too_long = false;
  const bool read = reader([&](const char* data, std::size_t length) {
    if (!too_long && body.size() + length <= limit) {
      body.append(data, length);
    } else if (!too_long) {
      too_long = true;
      std::string().swap(body);
    }
    return true;
  });
  if (!read || too_long) return std::nullopt;
  return body;
}

bool same_cookie(const Cookie& a, const Cookie& b) {
  auto bare = [](const std::string& d) { return d.starts_with('.') ? d.substr(1) : d; };
  return a.name == b.name && bare(a.domain) == bare(b.domain) && a.path == b.path;
}

// Each connection is served by a worker of its own while it lasts: a page waiting for a slow
// command holds one. The pool grows with the connections up to a ceiling well above what the
// pages open, so a quick call is not held up behind slow ones, and shrinks back when they end.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { workers_->spawn(std::move(fn)); }
  // Waits for the connections being served.
  void shutdown() override { workers_.reset(); }

 private:
  std::unique_ptr<TaskRunner> workers_ = std::make_unique<TaskRunner>(TaskRunnerLimits{.max_workers = 256});
};

}  // namespace

bool cookie_matches_url(const Cookie& cookie, const std::string& url) {
  const auto parts = parse_url(url);
  if (!parts || !host_in_domain(parts->host, cookie.domain)) return false;
  if (cookie.secure && parts->scheme != "https") return false;
  const std::string path = cookie.path.empty() ? std::string("/") : cookie.path;
  if (!parts->path.starts_with(path)) return false;
  return path.ends_with('/') || parts->path.size() == path.size() || parts->path[path.size()] == '/';
}

struct HeadlessShell::Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  int listen_socket = -1;
};

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(std::move(options)), core_(options_.endpoints) {}

HeadlessShell::~HeadlessShell() {
  if (server_) {
    server_->http.stop();
    if (server_->thread.joinable()) server_->thread.join();
  }
}

Result<std::filesystem::path> HeadlessShell::app_data_dir() const { return options_.data_dir; }
Result<std::filesystem::path> HeadlessShell::app_cache_dir() const { return options_.cache_dir; }

void HeadlessShell::register_plugin(Plugin plugin) { core_.register_plugin(plugin); }

void HeadlessShell::set_task_executor(Executor executor) { core_.set_task_executor(std::move(executor)); }

std::vector<Plugin> HeadlessShell::plugins() { return core_.plugins(); }

void HeadlessShell::set_command_handler(CommandHandler handler) { core_.set_command_handler(std::move(handler)); }

void HeadlessShell::set_exit_hook(std::function<void()> hook) { core_.set_exit_hook(std::move(hook)); }

bool HeadlessShell::invoke(Invocation call) { return core_.invoke(std::move(call)); }

PageCaller HeadlessShell::page_caller() {
  return {has_window(kMainWindow) ? kMainWindow : "", "http://127.0.0.1:" + std::to_string(server_->port) + "/"};
}

Result<int> HeadlessShell::run(const config::AppContext& context) {
  if (context.windows.empty()) return fail("配置中没有窗口");
  Result<AssetScope> scope = asset_scope(context.asset_scope, options_.data_dir, options_.cache_dir);
  if (!scope) return scope.failure();
  if (auto created = create_window(window_spec(context.windows.front())); !created) return created.failure();

  if (options_.port) {
    server_ = std::make_unique<Server>();
    auto& http = server_->http;
    http.new_task_queue = [] { return new ConnectionPool(); };
    // An answer is written as its head and then its body; without this, a page on a kept-alive
    // connection waits for the delayed acknowledgement of the head (about 40 ms) on every call.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1000);
    // The listening socket is sized after binding (see kListenBacklog).
    http.set_socket_options([this](int sock) {
      httplib::default_socket_options(sock);
      server_->listen_socket = sock;
    });
    // A declared body longer than any route takes is read to its end and dropped, answered 413.
    http.set_payload_max_length(kFacilityBodyBytes);
    // A body may pause on a busy machine: waiting only the library's 5 s for its next bytes would
    // give up mid-body, and what is left of it would be read as the next request.
    http.set_read_timeout(kBodyPauseSeconds);
    const shell::EmbeddedFrontend frontend = context.frontend;

    // Every route serves only this host under its own name and its own pages (refused_status).
    // A POST is judged in its route after its body has been read, so that a refused body never
    // stays on the connection to be taken for the next request; everything else here, first.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
      const std::optional<int> refused = refused_status(req, server_->port);
      if (!refused) return httplib::Server::HandlerResponse::Unhandled;
      answer_refusal(res, *refused);
      return httplib::Server::HandlerResponse::Handled;
    });
    using PostHandler = std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)>;
    auto post = [this, &http](const std::string& pattern, std::size_t limit, const PostHandler& handle) {
      http.Post(pattern, [this, limit, handle](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
        const std::optional<int> refused = refused_status(req, server_->port);
        const std::optional<std::string> body = read_body(reader, refused ? 0 : limit);
        if (refused) return answer_refusal(res, *refused);
        if (!body) return answer_refusal(res, 413);
        handle(req, *body, res);
      });
    };

    post(R"(/invoke/(.+))", kCommandBodyBytes,
         [this](const httplib::Request& req, const std::string& body, httplib::Response& res) {
      json args = json::object();
      if (!body.empty()) {
        args = json::parse(body, nullptr, false);
        if (args.is_discarded()) {
          res.status = 400;
          res.set_content(json("命令参数不是有效的 JSON").dump(), "application/json");
          return;
        }
      }
      auto answer = std::make_shared<std::promise<CommandAnswer>>();
      auto future = answer->get_future();
      const std::string name = req.matches[1].str();
      Resolver resolver([answer](CommandAnswer a) { answer->set_value(std::move(a)); });
      if (!core_.call_command(page_caller(), json{{"command", name}, {"args", std::move(args)}}, resolver)) {
        res.status = 404;
        res.set_content(command_not_found_text(name), "text/plain; charset=utf-8");
        return;
      }
      CommandAnswer result = future.get();
      if (result.ok) {
        res.status = 200;
        res.set_content(result.body, "application/json");
      } else {
        res.status = 400;
        res.set_content(json(result.body).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
      }
    });

    // The page's facilities, under the same rules as in the desktop window.
    post(R"(/__platform/([A-Za-z]+))", kFacilityBodyBytes,
         [this](const httplib::Request& req, const std::string& body, httplib::Response& res) {
      json args = body.empty() ? json::object() : json::parse(body, nullptr, false);
      auto answer = std::make_shared<std::promise<CommandAnswer>>();
      auto future = answer->get_future();
      Resolver resolver([answer](CommandAnswer a) { answer->set_value(std::move(a)); });
      core_.call_facility(page_caller(), json{{"facility", req.matches[1].str()}, {"args", std::move(args)}}, resolver);
      CommandAnswer result = future.get();
      res.status = result.ok ? 200 : 400;
      res.set_content(result.ok ? result.body : json(result.body).dump(-1, ' ', false, json::error_handler_t::replace),
                      "application/json");
    });

    // The asset protocol: /asset/ followed by the percent-encoded absolute path; byte ranges as
    // the desktop's asset scheme answers them.
    http.Get(R"(/asset/(.*))", [scope = std::move(*scope)](const httplib::Request& req, httplib::Response& res) {
      // The answer below is the range already; the server must not cut it again (the request is
      // the server's own object, handed over as const).
      const_cast<httplib::Request&>(req).ranges.clear();
      const std::string raw_path = req.target.substr(0, req.target.find_first_of("?#"));
      const auto requested = asset_path_from_url_path(std::string_view(raw_path).substr(6));
      Result<std::filesystem::path> file =
          requested ? resolve_asset_file(scope, *requested) : Result<std::filesystem::path>(fail("资源地址无效"));
      if (!file) {
        res.status = 403;
        res.set_content(file.error(), "text/plain; charset=utf-8");
        return;
      }
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(*file, error);
      auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
      if (error || !in->is_open()) {
        res.status = 404;
        res.set_content("无法读取文件", "text/plain; charset=utf-8");
        return;
      }
      const std::string range = req.get_header_value("Range");
      const AssetAnswerPlan plan = plan_asset_answer(
          req.has_header("Range") ? std::optional<std::string_view>(range) : std::nullopt, size, kAssetChunkBytes);
      res.status = plan.status;
      res.set_header("Accept-Ranges", "bytes");
      if (plan.status != 200) res.set_header("Content-Range", plan.content_range());
      if (plan.status == 416 || plan.length == 0) return;
      res.set_content_provider(
          static_cast<std::size_t>(plan.length), mime_type_for_path(file->string()),
          [in, start = plan.start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string buffer(std::min<std::size_t>(length, 256 * 1024), '\0');
        in->clear();
        in->seekg(static_cast<std::streamoff>(start + offset));
        in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in->gcount());
        if (got == 0) return false;
        sink.write(buffer.data(), got);
        return true;
          });
    });

    http.Get("/__headless/save-dialog", [this](const httplib::Request&, httplib::Response& res) {
      json list = json::array();
      for (const SaveDialogRequest& r : save_dialog_requests()) {
        json filters = json::array();
        for (const SaveFilter& f : r.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
        list.push_back({{"defaultPath", r.default_path}, {"filters", filters}});
      }
      res.set_content(list.dump(), "application/json");
    });
    post("/__headless/save-dialog", kCommandBodyBytes,
         [this](const httplib::Request&, const std::string& text, httplib::Response& res) {
      const json body = json::parse(text, nullptr, false);
      if (!body.is_object() || !body.contains("path") || !(body["path"].is_null() || body["path"].is_string())) {
        res.status = 400;
        return;
      }
      set_save_dialog_answer(body["path"].is_null() ? std::nullopt : std::optional(body["path"].get<std::string>()));
      res.set_content("null", "application/json");
    });
    http.Get("/__headless/opened", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(json(opened_urls()).dump(), "application/json");
    });

    http.Get("/__headless/windows", [this](const httplib::Request&, httplib::Response& res) {
      json list = json::array();
      for (const auto& label : window_labels()) {
        auto w = window(label);
        if (!w) continue;
        list.push_back({{"label", label},
                        {"title", w->title},
                        {"url", w->url},
                        {"initScript", w->spec.init_script},
                        {"focused", w->focused},
                        {"evaluatedScripts", w->evaluated_scripts}});
      }
      res.set_content(list.dump(), "application/json");
    });
    post(R"(/__headless/windows/([^/]+))", kCommandBodyBytes,
         [this](const httplib::Request& req, const std::string& text, httplib::Response& res) {
      const std::string label = req.matches[1].str();
      const json body = json::parse(text, nullptr, false);
      if (!body.is_object()) {
        res.status = 400;
        return;
      }
      Status done = ok_status();
      if (body.contains("title") || body.contains("url")) {
        done = script_window(label,
                             body.contains("title") ? std::optional(body["title"].get<std::string>()) : std::nullopt,
                             body.contains("url") ? std::optional(body["url"].get<std::string>()) : std::nullopt);
      }
      if (done && body.contains("request")) {
        const json& r = body["request"];
        ObservedRequest request{r.value("url", ""), r.value("method", "GET"), {}};
        if (r.contains("headers"))
          for (const auto& [name, value] : r["headers"].items())
            request.headers.emplace_back(name, value.get<std::string>());
        done = simulate_request(label, request);
      }
      if (done && body.value("close", false)) done = close_window(label);
      res.status = done ? 200 : 404;
      res.set_content(done ? "null" : json(done.error()).dump(), "application/json");
    });
    http.Get("/__headless/cookies", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      json list = json::array();
      for (const auto& c : cookies_) list.push_back(cookie_to_json(c));
      res.set_content(list.dump(), "application/json");
    });
    post("/__headless/cookies", kCommandBodyBytes,
         [this](const httplib::Request&, const std::string& text, httplib::Response& res) {
      const json body = json::parse(text, nullptr, false);
      if (!body.is_array()) {
        res.status = 400;
        return;
      }
      try {
        for (const auto& item : body) (void)set_cookie("main", cookie_from_json(item));
      } catch (const std::exception&) {
        res.status = 400;
        return;
      }
      res.set_content("null", "application/json");
    });

    const std::string page_script = core_.page_start_script();
    http.Get(".*", [frontend, page_script](const httplib::Request& req, httplib::Response& res) {
      auto asset = serve_embedded(frontend, req.path);
      if (!asset) {
        res.status = 500;
        res.set_content(asset.error(), "text/plain; charset=utf-8");
        return;
      }
      // The page's addresses and the operating-system report go into the page before any of
      // its own scripts.
      if (asset->path == "/index.html") {
        const std::string script = "<script>" + page_script + "</script>";
        const std::size_t head = asset->body.find("<head>");
        asset->body.insert(head == std::string::npos ? 0 : head + 6, script);
      }
      res.set_content(asset->body, asset->mime_type);
    });

    // Any other POST: judged and its body read like the others, then not found.
    post(".*", kCommandBodyBytes,
         [](const httplib::Request&, const std::string&, httplib::Response& res) { res.status = 404; });

    if (*options_.port == 0) {
      server_->port = http.bind_to_any_port("127.0.0.1");
    } else {
      server_->port = http.bind_to_port("127.0.0.1", *options_.port) ? *options_.port : -1;
    }
    if (server_->port <= 0) return fail("无法在 127.0.0.1 上监听端口");
    // The server listens with a queue of five; listening again on the bound socket resizes it.
    if (::listen(server_->listen_socket, kListenBacklog) != 0) return fail("无法在 127.0.0.1 上监听端口");
    core_.start_facilities(*this, *this, context.version, "http://127.0.0.1:" + std::to_string(server_->port) + "/");
    server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
    // stop() only ends a server that is already running.
    while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (options_.on_listening) options_.on_listening(server_->port);
  }

  std::unique_lock lock(mutex_);
  exit_signal_.wait(lock, [&] { return exit_code_.has_value(); });
  const int code = *exit_code_;
  lock.unlock();
  // Stopping the server waits for the calls it is answering, and a call may wait for what the
  // hook ends (an archive run paused between its pages).
  core_.run_exit_hook();
  if (server_) {
    server_->http.stop();
    if (server_->thread.joinable()) server_->thread.join();
  }
  return code;
}

bool HeadlessShell::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  exit_signal_.notify_all();
  return true;
}

std::optional<int> HeadlessShell::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Status HeadlessShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(spec.label)) return fail(window_exists_text(spec.label));
  HeadlessWindow window;
  window.spec = spec;
  window.title = spec.title;
  window.url = spec.url;
  window.focused = true;
  windows_[spec.label] = std::move(window);
  return ok_status();
}

Status HeadlessShell::focus_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window_text(label));
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.focused = true;
  return ok_status();
}

Status HeadlessShell::navigate_window(const std::string& label, const std::string& url) {
  return script_window(label, std::nullopt, url);
}

Status HeadlessShell::close_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (windows_.erase(label) == 0) return fail(no_window_text(label));
  return ok_status();
}

Status HeadlessShell::eval_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window_text(label));
  it->second.evaluated_scripts.push_back(script);
  return ok_status();
}

Result<std::string> HeadlessShell::window_title(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window_text(label));
  return it->second.title;
}

Result<std::string> HeadlessShell::window_url(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window_text(label));
  return it->second.url;
}

Result<std::vector<Cookie>> HeadlessShell::all_cookies(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail(no_window_text(label));
  return cookies_;
}

Result<std::vector<Cookie>> HeadlessShell::cookies_for_url(const std::string& label, const std::string& url) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail(no_window_text(label));
  std::vector<Cookie> matching;
  for (const auto& c : cookies_)
    if (cookie_matches_url(c, url)) matching.push_back(c);
  return matching;
}

Status HeadlessShell::set_cookie(const std::string& label, const Cookie& cookie) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail(no_window_text(label));
  std::erase_if(cookies_, [&](const Cookie& c) { return same_cookie(c, cookie); });
  cookies_.push_back(cookie);
  return ok_status();
}

Status HeadlessShell::delete_cookie(const std::string& label, const Cookie& cookie) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail(no_window_text(label));
  std::erase_if(cookies_, [&](const Cookie& c) { return same_cookie(c, cookie); });
  return ok_status();
}

Status HeadlessShell::clear_web_view_data() {
  {
    std::lock_guard lock(mutex_);
    cookies_.clear();
  }
  for (const auto& folder : {web_view_data_dir(options_.data_dir), web_view_cache_dir(options_.data_dir)})
    if (Status emptied = empty_folder(folder); !emptied) return emptied;
  return ok_status();
}

Status HeadlessShell::observe_requests(const std::string& label, std::vector<std::string> url_prefixes,
                                       RequestObserver observer) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window_text(label));
  it->second.observers.emplace_back(std::move(url_prefixes), std::move(observer));
  return ok_status();
}

Status HeadlessShell::script_window(const std::string& label, std::optional<std::string> title,
                                    std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window_text(label));
  if (title) it->second.title = *title;
  if (url) it->second.url = *url;
  return ok_status();
}

Status HeadlessShell::simulate_request(const std::string& label, const ObservedRequest& request) {
  std::vector<RequestObserver> matching;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window_text(label));
    for (const auto& [prefixes, observer] : it->second.observers) {
      const bool wanted = prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
                            return request.url.starts_with(p);
                          });
      if (wanted) matching.push_back(observer);
    }
  }
  for (const auto& observer : matching) observer(request);
  return ok_status();
}

void HeadlessShell::set_save_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(path);
}

std::vector<SaveDialogRequest> HeadlessShell::save_dialog_requests() {
  std::lock_guard lock(mutex_);
  return save_requests_;
}

std::vector<std::string> HeadlessShell::opened_urls() {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

void HeadlessShell::choose_save_path(const SaveDialogRequest& request, SaveDialogDone done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    save_requests_.push_back(request);
    answer = save_answer_;
  }
  done(std::move(answer));
}

Status HeadlessShell::launch_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(uri);
  return ok_status();
}

std::optional<HeadlessWindow> HeadlessShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

}  // namespace tessaloom::shell
