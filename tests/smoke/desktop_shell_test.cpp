// The desktop shell on a real display (run under Xvfb by with_xvfb.sh): the application's
// command hook and the desktop shell in this process, the page driven through script
// evaluation, results read back through the document title.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/dispatcher.h"
#include "config/app_config.h"
#include "lib/base64.h"
#include "shell/desktop/desktop_shell.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kTitle[] = "Tessaloom · Brindlemark 出品";

// Output of a shell command line (the X tools).
std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A loopback server standing in for the Qzone sites.
struct SiteServer {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  SiteServer() {
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~SiteServer() {
    http.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

class DesktopShellTest : public ::testing::Test {
 protected:
  DesktopShellTest() : root(testing::make_temp_dir("tessaloom-desktop")) {
    site.http.Get("/picture", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("picture for " + req.get_header_value("Referer"), "text/plain");
    });
    site.http.Get("/12345", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>空间</title></head><body>空间</body></html>", "text/html; charset=utf-8");
    });
    // A page whose frame sends a fetch and an XMLHttpRequest.
    site.http.Get("/recycle", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><iframe src=\"/frame\"></iframe></body></html>", "text/html; charset=utf-8");
    });
    site.http.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><script>"
          "fetch('/api/list?pwd2sig=FETCHED');"
          "const x = new XMLHttpRequest(); x.open('GET', '/api/list?pwd2sig=XHR'); x.send();"
          "</script></body></html>",
          "text/html; charset=utf-8");
    });
    site.http.Get("/api/list",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });

    for (const char* dir : {"home", "data", "cache", "config"}) fs::create_directories(root / dir);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    endpoints = production_endpoints();
    endpoints.qzone_desktop = site.origin();
    endpoints.qzone_h5 = site.origin();
    login = std::move(new_login_state(endpoints)).value();
    build_shell();
  }

  // A desktop shell as the program builds it, on the folders of this test.
  void build_shell() {
    app.reset();
    shell = std::make_unique<shell::DesktopShell>(endpoints);
    using shell::Plugin;
    for (Plugin plugin : {Plugin::PageHttp, Plugin::OsInfo, Plugin::Dialog, Plugin::FileSystem, Plugin::Opener})
      shell->register_plugin(plugin);
    shell->set_task_executor(tasks.executor());
    app = std::make_unique<App>(App{*shell, tasks, clock, archive, *login, recycle, store});
    shell->set_command_handler([this](shell::Invocation call) { return command_dispatcher(*app, std::move(call)); });
  }
  ~DesktopShellTest() override { fs::remove_all(root); }

  // Runs the shell's event loop on this thread and `body` on another; the loop ends after it.
  void run_with(const std::function<void()>& body) {
    std::thread worker([&] {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!shell->has_window("main") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
      // Wait for the page's own script to have run.
      std::string ready;
      while (std::chrono::steady_clock::now() < deadline) {
        ready = evaluate("main", "Promise.resolve(!!document.querySelector('#app')?.children.length)");
        if (ready == "ok:true") break;
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(ready, "ok:true");
      body();
      shell->request_exit(0);
    });
    auto ran = shell->run(context);
    worker.join();
    ASSERT_TRUE(ran) << ran.error();
  }

  // Evaluates a promise-valued expression in a window's page; "ok:" + its JSON, or "err:" + the
  // rejection's message. The answer travels through the document title.
  std::string evaluate(const std::string& label, const std::string& expression) {
    const std::string token = "#" + std::to_string(++evaluations) + " ";
    const std::string script = "(async () => { let t; try { t = 'ok:' + JSON.stringify((await (" + expression +
                               ")) ?? null); } catch (e) { t = 'err:' + ((e && e.message) || String(e)); } "
                               "document.title = " +
                               json(token).dump() + " + t; })()";
    if (auto done = shell->eval_script(label, script); !done) return "eval failed: " + done.error();
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto title = shell->window_title(label);
      if (title && title->starts_with(token)) return title->substr(token.size());
      std::this_thread::sleep_for(20ms);
    }
    return "timed out";
  }

  // Waits until the window's document has the given title, that is, the page has arrived.
  // Polls the title rather than evaluating scripts, whose answers a navigation would lose.
  bool wait_for_title(const std::string& label, const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto current = shell->window_title(label); current && *current == title) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string facility(const std::string& name, const json& args) {
    return evaluate("main", "window.webkit.messageHandlers.tessaloomShell.postMessage(" +
                                json{{"facility", name}, {"args", args}}.dump() + ")");
  }

  // Runs `probe` on the shell's main thread, where GTK may be used, and answers its result.
  template <class R>
  R on_gtk_thread(std::function<R()> probe) {
    std::packaged_task<R()> task(std::move(probe));
    std::future<R> result = task.get_future();
    g_idle_add(
        [](gpointer data) -> gboolean {
          (*static_cast<std::packaged_task<R()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return result.get();
  }

  fs::path root;
  // The configuration the next run_with starts the shell with.
  config::AppContext context = config::build_generated_context(shell::embedded_frontend());
  SiteServer site;
  Endpoints endpoints;
  std::unique_ptr<shell::DesktopShell> shell;
  ManualClock clock{std::chrono::system_clock::now()};
  ArchiveState archive;
  std::unique_ptr<QLoginState> login;
  RecycleAuthState recycle;
  ArchiveStore store{[this] { return shell->app_data_dir(); }, clock};
  TaskRunner tasks;
  std::unique_ptr<App> app;
  int evaluations = 0;
};

TEST_F(DesktopShellTest, MainWindowBridgeAndCookies) {
  run_with([&] {
    // The window: its title and its size, as the X server sees them.
    const std::string window =
        run_tool(std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' | head -n 1");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(run_tool("xdotool getwindowgeometry " + window + " | sed -n 's/^ *Geometry: *//p'"), "1180x760");

    // A command through the real bridge, answered and refused.
    EXPECT_EQ(
        evaluate("main",
                 "window.webkit.messageHandlers.tessaloom.postMessage({command: 'sync_cookies_to_webview', args: {}})"),
        "err:尚未登录，无法同步 Cookie");
    {
      std::lock_guard lock(login->session_mutex);
      LoginSession session;
      session.uin = "12345";
      session.cookies = {{"p_skey", "K"}, {"uin", "o12345"}};
      login->session = std::move(session);
    }
    EXPECT_EQ(
        evaluate("main",
                 "window.webkit.messageHandlers.tessaloom.postMessage({command: 'sync_cookies_to_webview', args: {}})"),
        "ok:null");
    EXPECT_EQ(
        evaluate("main", "window.webkit.messageHandlers.tessaloom.postMessage({command: 'no_such_command', args: {}})"),
        "err:未找到命令 no_such_command");

    // The cookie is in the web view's store, for the QQ sites.
    auto cookies = shell->cookies_for_url("main", "https://user.qzone.qq.com/12345");
    ASSERT_TRUE(cookies) << cookies.error();
    bool found = false;
    for (const auto& c : *cookies) found = found || (c.name == "p_skey" && c.value == "K");
    EXPECT_TRUE(found);

    // The page's facilities and the operating-system report.
    EXPECT_EQ(facility("version", json::object()), "ok:\"1.0.3\"");
    EXPECT_EQ(evaluate("main", "Promise.resolve(window.__TESSALOOM_OS__.platform)"), "ok:\"linux\"");
    EXPECT_EQ(evaluate("main", "Promise.resolve(window.__TESSALOOM_PAGE_ENDPOINTS__.qzoneH5)"),
              "ok:" + json(site.origin()).dump());
    EXPECT_EQ(facility("setTitle", json::object()), "err:不支持的平台功能：setTitle");

    // A screenshot of the main window, kept for a person to look at.
    // The first paint under Xvfb can take a few seconds: shots are taken until one is not a
    // flat colour.
    if (const char* shot = std::getenv("TESSALOOM_SCREENSHOT")) {
      const std::string path = shot;
      bool painted = false;
      for (int attempt = 0; attempt < 40 && !painted; ++attempt) {
        std::this_thread::sleep_for(250ms);
        run_tool("import -window " + window + " '" + path + "'");
        const std::string deviation = run_tool("convert '" + path + "' -format '%[fx:standard_deviation]' info:");
        painted = !deviation.empty() && std::atof(deviation.c_str()) > 0.02;
      }
      EXPECT_TRUE(painted) << "the main window stayed blank";
    }
  });
}

// The bridge's messages are decoded as the test host's: arguments that are not an object reach
// the command table, which answers them; a message without a command is refused.
TEST_F(DesktopShellTest, CommandMessagesAreDecodedAsTheHostDecodesThem) {
  run_with([&] {
    const auto post = [&](const std::string& message) {
      return evaluate("main", "window.webkit.messageHandlers.tessaloom.postMessage(" + message + ")");
    };
    EXPECT_EQ(post("{command: 'fetch_more_feeds', args: [1]}"), "err:命令 fetch_more_feeds 的参数必须是 JSON 对象");
    EXPECT_EQ(post("{command: 'no_such_command', args: null}"), "err:未找到命令 no_such_command");
    EXPECT_EQ(post("{args: {}}"), "err:无效的命令调用");
    EXPECT_EQ(post("{command: '', args: {}}"), "err:无效的命令调用");
    EXPECT_EQ(post("'get_archive_progress'"), "err:无效的命令调用");
  });
}

// Every page in the light and the dark theme, as the desktop window draws it (native controls
// follow the GTK theme here, not Chromium's), kept under TESSALOOM_SCREENSHOT_DIR.
TEST_F(DesktopShellTest, EveryPageLightAndDark) {
  const char* dir = std::getenv("TESSALOOM_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "TESSALOOM_SCREENSHOT_DIR is not set";
  fs::create_directories(dir);
  run_with([&] {
    const std::string window =
        run_tool(std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' | head -n 1");
    ASSERT_FALSE(window.empty());
    // Past the disclaimer: its accepted version, then the page again.
    EXPECT_EQ(evaluate("main", "Promise.resolve(localStorage.setItem('tessaloom-disclaimer', '2026-07-18-v1'))"),
              "ok:null");
    EXPECT_EQ(evaluate("main", "Promise.resolve(void setTimeout(() => location.reload(), 50))"), "ok:null");
    std::this_thread::sleep_for(500ms);
    std::string shell;
    for (int attempt = 0; attempt < 100 && shell != "ok:true"; ++attempt) {
      std::this_thread::sleep_for(100ms);
      shell = evaluate("main", "Promise.resolve(!!document.querySelector('.app-shell'))");
    }
    ASSERT_EQ(shell, "ok:true");
    const std::pair<const char*, const char*> pages[] = {
        {"overview", "/"},   {"archives", "/archives"},       {"contacts", "/contacts"}, {"media", "/media"},
        {"tasks", "/tasks"}, {"recycle-bin", "/recycle-bin"}, {"settings", "/settings"},
    };
    for (const bool dark : {false, true}) {
      if (dark) {
        EXPECT_EQ(
            evaluate("main", "Promise.resolve(document.querySelector('button[aria-label=\"切换主题\"]').click())"),
            "ok:null");
      }
      EXPECT_EQ(
          evaluate("main", "Promise.resolve(document.querySelector('.app-shell').classList.contains('app-dark'))"),
          dark ? "ok:true" : "ok:false");
      for (const auto& [name, path] : pages) {
        EXPECT_EQ(evaluate("main", std::string("Promise.resolve(void (location.hash = '#") + path + "'))"), "ok:null");
        std::this_thread::sleep_for(1200ms);
        const std::string shot = (fs::path(dir) / (std::string(name) + (dark ? "-dark" : "-light") + ".png")).string();
        run_tool("import -window " + window + " '" + shot + "'");
        const std::string deviation = run_tool("convert '" + shot + "' -format '%[fx:standard_deviation]' info:");
        EXPECT_GT(std::atof(deviation.c_str()), 0.02) << name << (dark ? " dark" : " light") << " is blank";
      }
    }
  });
}

TEST_F(DesktopShellTest, LocalStorageAndCookiesSurviveARestart) {
  run_with([&] {
    EXPECT_EQ(evaluate("main", "Promise.resolve(localStorage.setItem('tessaloom-disclaimer', 'accepted'))"), "ok:null");
    shell::Cookie cookie{"uin", "o12345", ".qq.com", "/", true, false, std::int64_t{4'000'000'000}};
    EXPECT_TRUE(shell->set_cookie("main", cookie));
  });
  build_shell();
  run_with([&] {
    EXPECT_EQ(evaluate("main", "Promise.resolve(localStorage.getItem('tessaloom-disclaimer'))"), "ok:\"accepted\"");
    auto cookies = shell->cookies_for_url("main", "https://user.qzone.qq.com/");
    ASSERT_TRUE(cookies) << cookies.error();
    ASSERT_EQ(cookies->size(), 1u);
    EXPECT_EQ(cookies->front().value, "o12345");
  });
  // The web view's own files lie outside the asset scope: nothing under the cache folder.
  EXPECT_FALSE(fs::exists(root / "cache" / "com.brindlemark.tessaloom" / "webview"));
}

TEST_F(DesktopShellTest, DeletingAllAppDataClearsTheWebViewsCookiesAndStorage) {
  const fs::path web_data = root / "data" / "com.brindlemark.tessaloom" / "webview";
  const fs::path web_cache = root / "data" / "com.brindlemark.tessaloom" / "webview-cache";
  run_with([&] {
    EXPECT_EQ(evaluate("main", "Promise.resolve(localStorage.setItem('tessaloom-disclaimer', 'accepted'))"), "ok:null");
    shell::Cookie cookie{"p_skey", "secret", ".qzone.qq.com", "/", true, false, std::int64_t{4'000'000'000}};
    ASSERT_TRUE(shell->set_cookie("main", cookie));
    // The page's own bad call is answered, not thrown through the signal handler.
    EXPECT_EQ(facility("saveDialog", {{"filters", {{{"name", 5}}}}}), "err:参数 filters 中的 name 必须是字符串");

    EXPECT_EQ(
        evaluate("main",
                 "window.webkit.messageHandlers.tessaloom.postMessage({command: 'delete_all_app_data', args: {}})"),
        "ok:null");
    auto cookies = shell->all_cookies("main");
    ASSERT_TRUE(cookies) << cookies.error();
    EXPECT_TRUE(cookies->empty());
  });
  // WebKit keeps its own bookkeeping there (an emptied cookie database, salts); what the sites
  // stored is gone after a restart.
  EXPECT_TRUE(fs::is_directory(web_data));
  EXPECT_TRUE(fs::is_directory(web_cache));
  build_shell();
  run_with([&] {
    EXPECT_EQ(evaluate("main", "Promise.resolve(localStorage.getItem('tessaloom-disclaimer'))"), "ok:null");
    auto cookies = shell->all_cookies("main");
    ASSERT_TRUE(cookies) << cookies.error();
    EXPECT_TRUE(cookies->empty());
  });
}

TEST_F(DesktopShellTest, FetchAssetsAndWindows) {
  const fs::path data = root / "data" / "com.brindlemark.tessaloom";
  fs::create_directories(data / "images");
  std::ofstream(data / "images" / "照片.txt") << "0123456789";
  std::ofstream(data / "tessaloom.db") << "database";
  const auto asset = [](const fs::path& p) {
    return "fetch('asset://localhost/' + encodeURIComponent(" + json(p.string()).dump() + ")";
  };

  run_with([&] {
    // The page's fetch through the allow-list.
    const std::string fetched = facility(
        "fetch", {{"url", site.origin() + "/picture"}, {"headers", {{"Referer", "https://user.qzone.qq.com/"}}}});
    ASSERT_TRUE(fetched.starts_with("ok:")) << fetched;
    EXPECT_EQ(json::parse(fetched.substr(3))["body"], base64_encode("picture for https://user.qzone.qq.com/"));
    EXPECT_TRUE(facility("fetch", {{"url", "https://example.com/"}}).starts_with("err:不允许请求该地址"));

    // The asset scheme: files in scope, byte ranges, and the database refused.
    EXPECT_EQ(evaluate("main", asset(data / "images" / "照片.txt") + ").then(r => r.text())"), "ok:\"0123456789\"");
    EXPECT_EQ(
        evaluate("main",
                 asset(data / "images" / "照片.txt") +
                     ", {headers: {Range: 'bytes=2-4'}}).then(r => r.status + ' ' + r.headers.get('Content-Range'))"),
        "ok:\"206 bytes 2-4/10\"");
    EXPECT_EQ(evaluate("main",
                       asset(data / "images" / "照片.txt") + ", {headers: {Range: 'bytes=2-4'}}).then(r => r.text())"),
              "ok:\"234\"");
    EXPECT_TRUE(evaluate("main", asset(data / "tessaloom.db") + ").then(r => r.text())").starts_with("err:"));
    EXPECT_TRUE(
        evaluate("main", asset(data / "images" / ".." / "tessaloom.db") + ").then(r => r.text())").starts_with("err:"));

    // The Qzone window: created on the desktop site only, with no bridge of its own.
    EXPECT_TRUE(
        facility("createWebWindow", {{"label", "qzone-browser"}, {"url", "https://example.com/"}}).starts_with("err:"));
    EXPECT_EQ(facility("createWebWindow", {{"label", "qzone-browser"},
                                           {"url", site.origin() + "/12345"},
                                           {"title", "QQ 空间"},
                                           {"width", 1000},
                                           {"height", 720},
                                           {"minWidth", 480},
                                           {"minHeight", 500}}),
              "ok:null");
    EXPECT_EQ(facility("windowExists", {{"label", "qzone-browser"}}), "ok:true");
    ASSERT_TRUE(wait_for_title("qzone-browser", "空间"))
        << shell->window_title("qzone-browser").value() << " at " << shell->window_url("qzone-browser").value();
    EXPECT_EQ(evaluate("qzone-browser", "Promise.resolve(typeof window.webkit?.messageHandlers?.tessaloom)"),
              "ok:\"undefined\"");
    EXPECT_EQ(evaluate("qzone-browser", "Promise.resolve(typeof window.webkit?.messageHandlers?.tessaloomShell)"),
              "ok:\"undefined\"");
    EXPECT_EQ(facility("focusWindow", {{"label", "qzone-browser"}}), "ok:null");

    // Requests of a window, including a frame's fetch and XMLHttpRequest, reach its observers.
    std::mutex seen_mutex;
    std::vector<std::string> seen;
    shell::WindowSpec spec;
    spec.label = "observed";
    spec.url = "about:blank";
    spec.title = "observed";
    ASSERT_TRUE(shell->create_window(spec));
    ASSERT_TRUE(shell->observe_requests("observed", {site.origin() + "/api/"}, [&](const shell::ObservedRequest& r) {
      std::lock_guard lock(seen_mutex);
      seen.push_back(r.url);
    }));
    ASSERT_TRUE(shell->navigate_window("observed", site.origin() + "/recycle"));
    // Generous: on a loaded machine the first load of a new web process takes its time.
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(seen_mutex);
        if (seen.size() >= 2) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen.size(), 2u) << "the observed window is at " << shell->window_url("observed").value();
    std::sort(seen.begin(), seen.end());
    if (seen.size() == 2) {
      EXPECT_EQ(seen[0], site.origin() + "/api/list?pwd2sig=FETCHED");
      EXPECT_EQ(seen[1], site.origin() + "/api/list?pwd2sig=XHR");
    }
  });
}

// What the X server is told about the main window and what its web view does, read on the GTK
// thread: the window-manager functions it offers (none when it sets no restriction), its
// accessible description and the web view's zoom after Ctrl with "+", "+" and "-".
struct WindowFacts {
  std::optional<long> functions;
  std::string description;
  std::vector<double> zoom_after_keys;
};

GtkWindow* main_gtk_window() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    if (title && std::string(title) == kTitle) found = window;
  }
  g_list_free(toplevels);
  return found;
}

WindowFacts read_window_facts() {
  WindowFacts facts;
  GtkWindow* window = main_gtk_window();
  if (!window) return facts;
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)), gdk_atom_intern_static_string("_MOTIF_WM_HINTS"),
                       GDK_NONE, 0, 5, FALSE, &type, &format, &length, &data)) {
    const long* hints = reinterpret_cast<const long*>(data);  // flags, functions, decorations, ...
    if (format == 32 && length >= 2 * static_cast<gint>(sizeof(long)) && (hints[0] & 1) != 0)
      facts.functions = hints[1];
    g_free(data);
  }
  if (const char* text = atk_object_get_description(gtk_widget_get_accessible(GTK_WIDGET(window))))
    facts.description = text;
  WebKitWebView* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  for (guint key : {GDK_KEY_plus, GDK_KEY_plus, GDK_KEY_minus}) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.state = GDK_CONTROL_MASK;
    event->key.keyval = key;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view), event);
    gdk_event_free(event);
    facts.zoom_after_keys.push_back(webkit_web_view_get_zoom_level(view));
  }
  return facts;
}

struct WindowCase {
  const char* name;
  std::function<void(config::WindowConfig&)> adjust;
  std::optional<long> functions;  // GDK's move 4, resize 2, minimise 8, maximise 16, close 32
  std::vector<double> zoom_after_keys;
};

TEST_F(DesktopShellTest, MainWindowFollowsItsConfiguredSwitches) {
  const WindowCase cases[] = {
      {"as configured", [](config::WindowConfig&) {}, std::nullopt, {1.0, 1.0, 1.0}},
      {"not maximisable", [](config::WindowConfig& w) { w.maximizable = false; }, 4 | 2 | 8 | 32, {1.0, 1.0, 1.0}},
      {"not minimisable", [](config::WindowConfig& w) { w.minimizable = false; }, 4 | 2 | 16 | 32, {1.0, 1.0, 1.0}},
      {"zoom keys on", [](config::WindowConfig& w) { w.zoom_hotkeys_enabled = true; }, std::nullopt, {1.1, 1.2, 1.1}},
  };
  const config::AppContext configured = context;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    context = configured;
    c.adjust(context.windows.front());
    build_shell();
    run_with([&] {
      const WindowFacts facts = on_gtk_thread<WindowFacts>(read_window_facts);
      EXPECT_EQ(facts.functions, c.functions);
      EXPECT_EQ(facts.description, configured.description);
      ASSERT_EQ(facts.zoom_after_keys.size(), c.zoom_after_keys.size());
      for (std::size_t i = 0; i < c.zoom_after_keys.size(); ++i)
        EXPECT_NEAR(facts.zoom_after_keys[i], c.zoom_after_keys[i], 1e-9) << "after key " << i;
    });
  }
}

// The end of the loop runs the exit hook once, on the loop's thread, before run() returns: the
// program stops an archive run there, as it does behind the headless shell.
TEST_F(DesktopShellTest, TheLoopsEndRunsTheExitHook) {
  std::vector<std::thread::id> hooks;
  shell->set_exit_hook([&hooks] { hooks.push_back(std::this_thread::get_id()); });
  run_with([&] { EXPECT_TRUE(on_gtk_thread<bool>([&] { return hooks.empty(); })); });
  EXPECT_EQ(hooks, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// The asset scheme serves the scope the configuration names, not a fixed one.
TEST_F(DesktopShellTest, AssetSchemeServesTheConfiguredScope) {
  const fs::path data = root / "data" / "com.brindlemark.tessaloom";
  fs::create_directories(data / "images");
  fs::create_directories(data / "other");
  std::ofstream(data / "images" / "p.txt") << "picture";
  std::ofstream(data / "other" / "o.txt") << "other";
  const auto fetch_text = [](const fs::path& p) {
    return "fetch('asset://localhost/' + encodeURIComponent(" + json(p.string()).dump() + ")).then(r => r.text())";
  };
  context.asset_scope = {"$APPDATA/other/**/*"};
  run_with([&] {
    EXPECT_EQ(evaluate("main", fetch_text(data / "other" / "o.txt")), "ok:\"other\"");
    EXPECT_TRUE(evaluate("main", fetch_text(data / "images" / "p.txt")).starts_with("err:"));
  });
}

}  // namespace
}  // namespace tessaloom
