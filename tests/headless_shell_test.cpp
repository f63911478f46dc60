/*
 * Exercises the headless shell: cookie matching rules, per-window state and request observers, a
 * cookie jar, and the HTTP server that run() starts. The server tests start run() on another
 * thread and learn the port through the listening callback passed in HeadlessOptions. They stop
 * run() with request_exit and join or await it before removing their temporary directories. They
 * check the listen backlog, the asset scope gate, and that the exit hook runs before calls still
 * under way are awaited.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "shell/embedded_assets.h"
#include "support/test_app.h"

namespace tessaloom::shell {
namespace {

TEST(CookieMatching, DomainPathAndSecureRules) {
  struct Case {
    Cookie cookie;
    const char* url;
    bool expected;
  };
  // A leading dot on the domain makes no difference, and a domain covers its subdomains but not a
  // parent or a name that only ends with it (evilqq). A path matches only up to a '/' boundary, a
  // secure cookie needs https, and the host compare ignores case and port.
  const Case cases[] = {
      {{"a", "1", ".qq.example", "/"}, "https://user.qq.example/x", true},
      {{"a", "1", "qq.example", "/"}, "https://qq.example/", true},
      {{"a", "1", "qq.example", "/"}, "https://evilqq.example/", false},
      {{"a", "1", "user.qq.example", "/"}, "https://qq.example/", false},
      {{"a", "1", "qq.example", "/cgi"}, "https://qq.example/cgi-bin", false},
      {{"a", "1", "qq.example", "/cgi"}, "https://qq.example/cgi/x?y=1", true},
      {{"a", "1", "qq.example", "/", true}, "http://qq.example/", false},
      {{"a", "1", "QQ.Example", "/"}, "https://user.qq.example:8443/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cookie_matches_url(c.cookie, c.url), c.expected) << c.cookie.domain << " " << c.url;
}

TEST(HeadlessShell, WindowsCookiesAndObservedRequests) {
  testing::TestApp t;
  auto& shell = t.shell;
  ASSERT_TRUE(
      shell.create_window({"qq-web-login", "https://login.example/", "QQ 账号登录", 800, 600, true, "init()"}).ok());
  // A second window with an id already in use is refused.
  EXPECT_FALSE(shell.create_window({"qq-web-login", "x", "y", 1, 1, true, ""}).ok());
  EXPECT_EQ(*shell.window_title("qq-web-login"), "QQ 账号登录");
  // The window moves to the new URL, which window_url then reports.
  ASSERT_TRUE(shell.script_window("qq-web-login", "已登录", "https://done.example/").ok());
  EXPECT_EQ(*shell.window_url("qq-web-login"), "https://done.example/");

  std::vector<std::string> seen;
  ASSERT_TRUE(shell
                  .observe_requests("qq-web-login", {"https://photo.example/"},
                                    [&](const ObservedRequest& r) { seen.push_back(r.url); })
                  .ok());
  // This URL is outside the observed prefix, so the callback never sees it.
  ASSERT_TRUE(shell.simulate_request("qq-web-login", {"https://other.example/a", "GET", {}}).ok());
  ASSERT_TRUE(shell.simulate_request("qq-web-login", {"https://photo.example/a?pwd2sig=x", "GET", {}}).ok());
  EXPECT_EQ(seen, std::vector<std::string>{"https://photo.example/a?pwd2sig=x"});

  ASSERT_TRUE(shell.set_cookie("main", {"p_skey", "v1", ".qq.example", "/", true}).ok());
  // The same name and path, with a domain that differs only by a leading dot, replace the first
  // cookie; that is why two cookies remain and the URL sees v2.
  ASSERT_TRUE(shell.set_cookie("main", {"p_skey", "v2", "qq.example", "/", true}).ok());
  ASSERT_TRUE(shell.set_cookie("main", {"other", "z", "else.example", "/"}).ok());
  auto all = shell.all_cookies("main");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u) << "a cookie set twice is replaced";
  auto for_url = shell.cookies_for_url("main", "https://user.qq.example/");
  ASSERT_TRUE(for_url.ok());
  ASSERT_EQ(for_url->size(), 1u);
  EXPECT_EQ(for_url->front().value, "v2");
  // Deletion is matched without the value, so an empty value still removes the cookie.
  ASSERT_TRUE(shell.delete_cookie("main", {"p_skey", "", "qq.example", "/"}).ok());
  EXPECT_TRUE(shell.cookies_for_url("main", "https://user.qq.example/")->empty());

  // After closing, lookups fail with an error that names the window id.
  ASSERT_TRUE(shell.close_window("qq-web-login").ok());
  EXPECT_FALSE(shell.has_window("qq-web-login"));
  auto gone = shell.window_title("qq-web-login");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "找不到窗口：qq-web-login");
}

// The longest queue of connections waiting to be accepted on this process's listening TCP socket
// at `port` (Linux reports it for a listening socket in tcpi_sacked); none when not found.
std::optional<unsigned> listen_queue_of(int port) {
  // Walks this process's open descriptors; entries whose names are not numbers are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    // Descriptors that are not listening sockets, including non-sockets where getsockopt fails,
    // are passed over.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    size = sizeof address;
    // Only IPv4 sockets are checked, and the port is compared after converting it from network
    // order.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != port)
      continue;
    tcp_info info{};
    size = sizeof info;
    // The first matching socket decides the answer; if TCP_INFO fails, no other descriptor is
    // tried.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    return info.tcpi_sacked;
  }
  return std::nullopt;
}

TEST(HeadlessServer, QueuesABurstOfConnectingClients) {
  const auto root = testing::make_temp_dir("tessaloom-listen");
  std::promise<int> listening;
  HeadlessShell shell(HeadlessOptions{root / "data", root / "cache", 0, [&](int port) { listening.set_value(port); },
                                      production_endpoints()});
  std::thread loop([&] { (void)shell.run(config::build_generated_context(embedded_frontend())); });
  // Blocks until run() reports its port through the callback, so the socket exists before it is
  // measured.
  const int port = listening.get_future().get();
  // Measured before request_exit, while the listening socket is still open.
  const std::optional<unsigned> queue = listen_queue_of(port);
  shell.request_exit(0);
  loop.join();
  std::filesystem::remove_all(root);
  // The assertion comes after the join and cleanup, so a failure leaves neither the thread nor the
  // directory behind.
  ASSERT_TRUE(queue) << "no listening socket on port " << port;
  // The load test's eight clients reconnecting at once, and the server's workers, with room.
  EXPECT_GE(*queue, 64u);
}

// The asset path serves the scope the configuration names; a pattern it cannot read stops the
// start.
TEST(HeadlessServer, ServesTheConfiguredAssetScope) {
  const auto root = testing::make_temp_dir("tessaloom-scope");
  std::filesystem::create_directories(root / "data" / "images");
  std::filesystem::create_directories(root / "data" / "other");
  std::ofstream(root / "data" / "images" / "p.txt") << "picture";
  std::ofstream(root / "data" / "other" / "o.txt") << "other";
  // Makes the whole path one URL segment by escaping each '/', e.g. "/tmp/x/p.txt" becomes
  // "/asset/%2Ftmp%2Fx%2Fp.txt".
  const auto asset_path = [](const std::filesystem::path& p) {
    std::string out = "/asset/";
    for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  };
  config::AppContext context = config::build_generated_context(embedded_frontend());
  // $APPDATA resolves to root/data here, as the 200 for other/o.txt shows.
  context.asset_scope = {"$APPDATA/other/**/*"};

  std::promise<int> listening;
  HeadlessShell shell(HeadlessOptions{root / "data", root / "cache", 0, [&](int port) { listening.set_value(port); },
                                      production_endpoints()});
  std::thread loop([&] { (void)shell.run(context); });
  httplib::Client client("127.0.0.1", listening.get_future().get());
  const auto other = client.Get(asset_path(root / "data" / "other" / "o.txt"));
  const auto picture = client.Get(asset_path(root / "data" / "images" / "p.txt"));
  shell.request_exit(0);
  loop.join();
  ASSERT_TRUE(other && picture);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, "other");
  // The file exists but lies outside the scope, so it is refused with 403.
  EXPECT_EQ(picture->status, 403);

  // With only this pattern, run() returns an error that names the exact pattern instead of
  // serving.
  context.asset_scope = {"$APPDATA/images/*"};
  HeadlessShell refusing(HeadlessOptions{root / "data", root / "cache", 0, {}, production_endpoints()});
  refusing.request_exit(0);  // a start that got through ends at once
  const Result<int> ran = refusing.run(context);
  std::filesystem::remove_all(root);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "无法识别的资源范围：$APPDATA/images/*");
}

// Asked to end, the server first runs the exit hook and only then waits for the calls it is
// answering: a call that ends only when the hook stops it (as an archive run does) cannot hold
// the end up.
TEST(HeadlessServer, RunsTheExitHookBeforeWaitingForTheCallsUnderWay) {
  const auto root = testing::make_temp_dir("tessaloom-exit-hook");
  std::promise<int> listening;
  HeadlessShell shell(HeadlessOptions{root / "data", root / "cache", 0, [&](int port) { listening.set_value(port); },
                                      production_endpoints()});
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, stopped = false;
  const auto stop = [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  };
  // The handler holds the call until stopped is set and only then answers it.
  shell.set_command_handler([&](Invocation call) {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
    call.resolver.resolve(answer_json(R"("stopped")"));
    return true;
  });
  // Only the exit hook sets stopped, so run() can end within the timeout only if it calls the hook
  // before waiting for the held call.
  shell.set_exit_hook(stop);
  auto ran =
      std::async(std::launch::async, [&] { return shell.run(config::build_generated_context(embedded_frontend())); });
  httplib::Client client("127.0.0.1", listening.get_future().get());
  auto answer = std::async(std::launch::async, [&] { return client.Post("/invoke/hold", "{}", "application/json"); });
  {
    std::unique_lock lock(mutex);
    // Waits, for at most 30 seconds, until the handler is holding, so the exit request arrives
    // while a call is under way.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }

  shell.request_exit(0);
  const bool ended = ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "run() waited for the held call before running the exit hook";
  if (!ended) stop();  // lets the test end
  const Result<int> code = ran.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // The held call still gets its answer once the hook has released it.
  const auto reply = answer.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"("stopped")");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tessaloom::shell
