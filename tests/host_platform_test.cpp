// The test host's page facilities over HTTP: the fetch proxy with its allow-list and redirects,
// the asset path with byte ranges, the scripted save dialog and opener, the Origin check and the
// operating-system report in the page.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base64.h"
#include "support/host_process.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::HostProcess;

// A loopback server standing in for the picture and avatar hosts.
struct PictureServer {
  httplib::Server http;
  std::thread thread;
  int port = 0;

  PictureServer() {
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PictureServer() {
    http.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The same server under a host name of its own (libcurl resolves *.localhost to loopback).
  std::string named_origin(const std::string& name) const {
    return "http://" + name + ".localhost:" + std::to_string(port);
  }
};

class HostPlatform : public ::testing::Test {
 protected:
  HostPlatform() {
    pictures.http.Get("/picture", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Cookie", req.get_header_value("Cookie"));
      res.set_header("X-Seen-Referer", req.get_header_value("Referer"));
      res.set_content(std::string("\x89PNG\0\x01", 6), "image/png");
    });
    pictures.http.Get("/to-avatar", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(avatars.named_origin("avatar") + "/avatar");
    });
    pictures.http.Get("/to-outside", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(outside.origin() + "/secret");
    });
    avatars.http.Get("/avatar", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("cookie=" + req.get_header_value("Cookie"), "text/plain");
    });
    outside.http.Get("/secret", [this](const httplib::Request&, httplib::Response& res) {
      ++outside_hits;
      res.set_content("secret", "text/plain");
    });
    endpoints_file =
        std::filesystem::temp_directory_path() / ("tessaloom-endpoints-" + std::to_string(pictures.port) + ".json");
    std::ofstream(endpoints_file) << json{
        {"qzoneH5", pictures.origin()},
        {"qqAvatar", avatars.named_origin("avatar")},
        {"qzoneAvatarStore", "http://store.localhost:9"},
        {"qzonePhotoVideo", "http://video.localhost:9"},
        {"qzonePhotoStoreDomain", "photo.localhost"},
        {"qqPictureCdnDomain",
         "qpic.localhost"}}.dump();
    host = std::make_unique<HostProcess>(std::vector<std::string>{"--endpoints", endpoints_file.string()});
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
  }
  ~HostPlatform() override { std::filesystem::remove(endpoints_file); }

  httplib::Result facility(const std::string& name, const json& args, const httplib::Headers& headers = {}) {
    return client->Post(("/__platform/" + name).c_str(), headers, args.dump(), "application/json");
  }

  PictureServer pictures, avatars, outside;
  int outside_hits = 0;
  std::filesystem::path endpoints_file;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(HostPlatform, FetchesAdmittedAddressesWithThePagesHeaders) {
  auto answer = facility("fetch", {{"url", pictures.origin() + "/picture"},
                                   {"headers", {{"Cookie", "p_skey=K"}, {"Referer", "https://user.qzone.qq.com/"}}}});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const json body = json::parse(answer->body);
  EXPECT_EQ(body["status"], 200);
  EXPECT_EQ(body["url"], pictures.origin() + "/picture");
  EXPECT_EQ(body["body"], base64_encode(std::string("\x89PNG\0\x01", 6)));
  json seen = json::object();
  for (const auto& pair : body["headers"]) seen[pair[0].get<std::string>()] = pair[1];
  EXPECT_EQ(seen["X-Seen-Cookie"], "p_skey=K");
  EXPECT_EQ(seen["X-Seen-Referer"], "https://user.qzone.qq.com/");
}

TEST_F(HostPlatform, ChecksEveryRedirectAndDropsTheCookieOnAnotherHost) {
  auto refused = facility("fetch", {{"url", pictures.origin() + "/to-outside"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body), "不允许请求该地址：" + outside.origin() + "/secret");
  EXPECT_EQ(outside_hits, 0);

  auto direct = facility("fetch", {{"url", outside.origin() + "/secret"}});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 400);
  EXPECT_EQ(outside_hits, 0);

  // The avatar host is on the list: the redirect is followed, without the page's cookie.
  auto followed = facility("fetch", {{"url", pictures.origin() + "/to-avatar"}, {"headers", {{"Cookie", "p_skey=K"}}}});
  ASSERT_TRUE(followed);
  ASSERT_EQ(followed->status, 200) << followed->body;
  const json body = json::parse(followed->body);
  EXPECT_EQ(body["url"], avatars.named_origin("avatar") + "/avatar");
  EXPECT_EQ(base64_encode("cookie="), body["body"]);
}

TEST_F(HostPlatform, RefusesFacilityCallsFromOtherOrigins) {
  auto foreign = facility("version", json::object(), {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  auto own = facility("version", json::object(), {{"Origin", "http://127.0.0.1:" + std::to_string(host->port())}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  EXPECT_EQ(own->body, "\"1.0.3\"");
}

// Commands and facilities answer only the application's page in the main window: once the
// simulated main window is closed, both are refused.
TEST_F(HostPlatform, CommandsAndFacilitiesAnswerOnlyWhileTheMainWindowIsOpen) {
  auto command = [&] { return client->Post("/invoke/get_archive_progress", "{}", "application/json"); };
  auto opened = command();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 200);

  auto closed = client->Post("/__headless/windows/main", R"({"close":true})", "application/json");
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->status, 200);

  auto refused = command();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body), "拒绝执行：命令只能由应用自身页面调用");
  auto facility_refused = facility("version", json::object());
  ASSERT_TRUE(facility_refused);
  EXPECT_EQ(facility_refused->status, 400);
  EXPECT_EQ(json::parse(facility_refused->body), "拒绝执行：只有应用主窗口中的应用页面可以使用 version");
}

TEST_F(HostPlatform, AnswersFacilityArgumentsOfTheWrongTypeWithTheirError) {
  auto answer = facility("saveDialog", {{"filters", {{{"name", 5}}}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(json::parse(answer->body), "参数 filters 中的 name 必须是字符串");
}

TEST_F(HostPlatform, SaveDialogAnswersWhatTheTestChoseAndOnlyThatPathIsWritable) {
  const std::string chosen = (host->root() / "saved.html").string();
  ASSERT_TRUE(client->Post("/__headless/save-dialog", json{{"path", chosen}}.dump(), "application/json"));
  auto picked = facility("saveDialog", {{"defaultPath", "a.html"}});
  ASSERT_TRUE(picked);
  EXPECT_EQ(json::parse(picked->body), chosen);
  auto refused =
      facility("writeFile", {{"path", (host->root() / "other.html").string()}, {"data", base64_encode("x")}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto written = facility("writeFile", {{"path", chosen}, {"data", base64_encode("<p>存档</p>")}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, 200);
  std::ifstream in(chosen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<p>存档</p>");
  auto requests = client->Get("/__headless/save-dialog");
  ASSERT_TRUE(requests);
  EXPECT_EQ(json::parse(requests->body).at(0)["defaultPath"], "a.html");

  ASSERT_TRUE(facility("openUrl", {{"url", "https://user.qzone.qq.com/1"}}));
  auto opened = client->Get("/__headless/opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ(json::parse(opened->body), json::array({"https://user.qzone.qq.com/1"}));
}

// The percent-encoded asset address of a file, as the page's convertFileSrc forms it: every byte
// but letters, digits and -_.!~*'() percent-encoded.
std::string asset_path(const std::filesystem::path& p) {
  std::string out = "/asset/";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST_F(HostPlatform, ServesAssetsInScopeWithByteRanges) {
  const auto images = host->root() / "data" / "images";
  std::filesystem::create_directories(images);
  std::ofstream(images / "照片.jpg", std::ios::binary) << "0123456789";
  std::ofstream(host->root() / "data" / "tessaloom.db") << "database";

  auto whole = client->Get(asset_path(images / "照片.jpg").c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "image/jpeg");

  auto part = client->Get(asset_path(images / "照片.jpg").c_str(), {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");

  for (const auto& refused : {host->root() / "data" / "tessaloom.db", images / ".." / "tessaloom.db"}) {
    auto answer = client->Get(asset_path(refused).c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403) << refused;
  }
}

TEST_F(HostPlatform, EveryRouteServesOnlyItsOwnHostAndOrigin) {
  const std::string port = std::to_string(host->port());
  const auto picture = host->root() / "data" / "images" / "p.jpg";
  std::filesystem::create_directories(picture.parent_path());
  std::ofstream(picture, std::ios::binary) << "0123456789";

  struct Route {
    const char* method;
    std::string path;
    std::string body;
  };
  const Route routes[] = {
      {"GET", "/", ""},
      {"GET", "/index.html", ""},
      {"GET", asset_path(picture), ""},
      {"POST", "/invoke/get_archive_progress", "{}"},
      {"POST", "/__platform/version", "{}"},
      {"GET", "/__headless/cookies", ""},
      {"POST", "/__headless/cookies", R"([{"name":"p_skey","value":"SENDER","domain":"qq.com"}])"},
      {"GET", "/__headless/save-dialog", ""},
      {"POST", "/__headless/save-dialog", R"({"path":"/tmp/SENDER.html"})"},
      {"GET", "/__headless/opened", ""},
      {"GET", "/__headless/windows", ""},
      {"POST", "/__headless/windows/main", R"({"title":"SENDER"})"},
  };
  struct Sender {
    const char* name;
    std::optional<std::string> host;  // none: the client's own Host header (127.0.0.1:PORT)
    std::optional<std::string> origin;
    int refused;  // 0: served
  };
  const Sender senders[] = {
      {"own host, no page", std::nullopt, std::nullopt, 0},
      {"own page", std::nullopt, "http://127.0.0.1:" + port, 0},
      {"localhost", "localhost:" + port, "http://localhost:" + port, 0},
      {"rebound name", "evil.example:" + port, std::nullopt, 421},
      {"rebound name from its page", "evil.example:" + port, "http://evil.example:" + port, 421},
      {"look-alike name", "localhost.evil.example:" + port, std::nullopt, 421},
      {"no port", "127.0.0.1", std::nullopt, 421},
      {"other port", "127.0.0.1:1", std::nullopt, 421},
      {"empty host", "", std::nullopt, 421},
      {"cross-site page", std::nullopt, "http://evil.example", 403},
      {"opaque page", std::nullopt, "null", 403},
      {"own host on another port", std::nullopt, "http://127.0.0.1:1", 403},
      {"own host over https", std::nullopt, "https://127.0.0.1:" + port, 403},
  };
  // What the routes that change something show; a refused request leaves it as it was.
  auto state = [&] {
    auto cookies = client->Get("/__headless/cookies");
    auto windows = client->Get("/__headless/windows");
    return cookies && windows ? cookies->body + windows->body : std::string("unreadable");
  };
  for (const Sender& sender : senders) {
    const std::string before = state();
    for (const Route& route : routes) {
      httplib::Headers headers;
      if (sender.host) headers.emplace("Host", *sender.host);
      if (sender.origin) headers.emplace("Origin", *sender.origin);
      std::string body = route.body;
      if (const auto at = body.find("SENDER"); at != std::string::npos) body.replace(at, 6, sender.name);
      auto answer = std::string(route.method) == "GET"
                        ? client->Get(route.path.c_str(), headers)
                        : client->Post(route.path.c_str(), headers, body, "application/json");
      ASSERT_TRUE(answer) << sender.name << " " << route.path;
      if (sender.refused != 0) {
        EXPECT_EQ(answer->status, sender.refused) << sender.name << " " << route.method << " " << route.path;
      } else {
        EXPECT_EQ(answer->status, 200) << sender.name << " " << route.method << " " << route.path << ": "
                                       << answer->body;
      }
    }
    if (sender.refused != 0) {
      EXPECT_EQ(state(), before) << sender.name;
    }
  }
  // The save dialog answers what the last served sender chose.
  auto picked = client->Post("/__platform/saveDialog", "{}", "application/json");
  ASSERT_TRUE(picked);
  EXPECT_EQ(json::parse(picked->body), "/tmp/localhost.html");
}

// A body of `bytes` spaces sent without building it in memory: with its length declared, or in
// chunks.
httplib::Result post_spaces(httplib::Client& client, const std::string& path, std::size_t bytes, bool chunked) {
  static const std::string spaces(64 * 1024, ' ');
  auto piece = [](std::size_t left) { return std::min(left, spaces.size()); };
  if (chunked)
    return client.Post(
        path.c_str(),
        [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == bytes) {
        sink.done();
        return true;
      }
      return sink.write(spaces.data(), piece(bytes - offset));
        },
        "application/json");
  return client.Post(
      path.c_str(), bytes,
      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    return sink.write(spaces.data(), piece(bytes - offset));
      },
      "application/json");
}

// The host's promise for a body longer than the route takes: it reads the body to its end and
// drops it, answers 413, and the connection stays in step for the next request.
//
// Each case opens a connection of its own. The host closes a kept-alive connection that has been
// idle for five seconds, and a request begun on it at that moment fails in the client; that is
// no fault of the body's handling, and a client that keeps no connection idle never meets it.
TEST_F(HostPlatform, RefusesLongBodiesAndKeepsTheConnectionInStep) {
  struct Case {
    std::string path;
    std::size_t bytes;
    int status;
  };
  const std::size_t mib = 1024 * 1024;
  const Case cases[] = {
      {"/invoke/get_archive_progress", 4 * mib + 1, 413},
      {"/__headless/cookies", 4 * mib + 1, 413},
      {"/__headless/save-dialog", 5 * mib, 413},
      {"/__platform/version", 72 * mib + 1, 413},
      {"/no-such-route", 4 * mib + 1, 413},
      // Within the limit a body is read and judged as usual.
      {"/invoke/get_archive_progress", 4 * mib, 400},
      {"/__platform/version", 5 * mib, 200},
  };
  client->set_keep_alive(true);
  // A busy machine (or a sanitizer build) moves the longest body slowly.
  client->set_read_timeout(60);
  client->set_write_timeout(60);
  for (const Case& c : cases) {
    for (const bool chunked : {false, true}) {
      // The longest body once, with its length declared: what matters is its size.
      if (chunked && c.bytes > 8 * mib) continue;
      client->stop();
      auto answer = post_spaces(*client, c.path, c.bytes, chunked);
      ASSERT_TRUE(answer) << c.path << " " << c.bytes << (chunked ? " chunked: " : ": ") << answer.error();
      EXPECT_EQ(answer->status, c.status) << c.path << " " << c.bytes << (chunked ? " chunked" : "");
      // The next request on the same connection is answered as itself.
      auto next = client->Post("/__platform/version", "{}", "application/json");
      ASSERT_TRUE(next) << c.path << ": " << next.error();
      EXPECT_EQ(next->body, "\"1.0.3\"") << c.path;
    }
  }
}

// The peak resident memory of a process, in bytes (VmHWM).
std::size_t peak_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A body far longer than any route takes is read through without being kept: the host's peak
// memory grows by much less than the body, whether its length is declared or it comes in chunks.
TEST_F(HostPlatform, ReadsThroughAnOverlongBodyWithoutKeepingIt) {
  const std::size_t mib = 1024 * 1024;
  const std::size_t body = 160 * mib;
  client->set_read_timeout(60);
  client->set_write_timeout(60);
  const std::size_t before = peak_memory(host->pid());
  ASSERT_GT(before, 0u);
  for (const bool chunked : {false, true}) {
    const std::string path = chunked ? "/invoke/get_archive_progress" : "/__platform/version";
    auto answer = post_spaces(*client, path, body, chunked);
    ASSERT_TRUE(answer) << path << ": " << answer.error();
    EXPECT_EQ(answer->status, 413) << path;
  }
  EXPECT_LT(peak_memory(host->pid()) - before, 32 * mib);
}

// A busy machine may stall a sender for seconds in the middle of its body: the host waits for the
// rest instead of answering early and reading what is left of the body as the next request.
TEST_F(HostPlatform, WaitsForABodyThatPausesMidway) {
  const std::string body = "{}" + std::string(2000, ' ');
  client->set_keep_alive(true);
  client->set_read_timeout(60);
  bool paused = false;
  auto answer = client->Post(
      "/__platform/version", body.size(),
      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (offset >= body.size() / 2 && !paused) {
      paused = true;
      std::this_thread::sleep_for(std::chrono::seconds(6));
    }
    // The first half, then (after the pause) the second.
    const std::size_t end = offset < body.size() / 2 ? body.size() / 2 : body.size();
    return sink.write(body.data() + offset, std::min(length, end - offset));
      },
      "application/json");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(paused);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "\"1.0.3\"");
  auto next = client->Post("/__platform/version", "{}", "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "\"1.0.3\"");
}

TEST_F(HostPlatform, AnswersAssetRangesAsTheDesktopDoes) {
  const auto picture = host->root() / "data" / "images" / "p.jpg";
  std::filesystem::create_directories(picture.parent_path());
  std::ofstream(picture, std::ios::binary) << "0123456789";
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string body;
    std::string content_range;  // empty: none
  };
  const Case cases[] = {
      {std::nullopt, 200, "0123456789", ""},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=0-0, 4-5", 206, "0", "bytes 0-0/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=99999999-", 416, "", "bytes */10"},
      {"bytes=99999999-100000000", 416, "", "bytes */10"},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", *c.range);
    auto answer = client->Get(asset_path(picture).c_str(), headers);
    ASSERT_TRUE(answer) << c.range.value_or("none");
    EXPECT_EQ(answer->status, c.status) << c.range.value_or("none");
    EXPECT_EQ(answer->body, c.body) << c.range.value_or("none");
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(c.body.size())) << c.range.value_or("none");
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range) << c.range.value_or("none");
  }
}

TEST_F(HostPlatform, PlacesTheOperatingSystemReportInThePage) {
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("__TESSALOOM_OS__"), std::string::npos);
  EXPECT_LT(page->body.find("__TESSALOOM_OS__"), page->body.find("<script type=\"module\""));
  // The page's own addresses follow the endpoints file.
  EXPECT_NE(page->body.find("\"qzoneH5\":\"" + pictures.origin() + "\""), std::string::npos);
}

}  // namespace
}  // namespace tessaloom
