// The fake QQ and Qzone service as a process, for end-to-end tests that drive the whole
// application in a browser. It is the FakeQzoneServer of the unit tests, with the same QR login
// and feed fakes, scripted over HTTP by the test under /__fake/ on its own port:
//
//   POST /__fake/route     {"method","host","path","status","contentType","headers":[[k,v]...],
//                           "body" | "bodyBase64","delayMs"}  answers METHOD host/path so from now on
//   POST /__fake/qr        {"state":"waiting"|"scanned"|"expired"|"success","uin":"12345"}
//   POST /__fake/feed      {"items","pageSize","basetime","authorUin","picturesPerItem","videoEvery"}
//                          a new scripted feed with its pictures and videos (see FakeFeedOptions)
//   POST /__fake/feed      {"items","pageSize","basetime","authorUin","changes"}  a new scripted feed;
//                          "changes": [{"index","patch","eventOf"}...] merges "patch" into item
//                          "index" (JSON merge patch) after, with "eventOf", taking the "original"
//                          of that item, so the item becomes a like or comment event of that post
//   POST /__fake/recycle   {"ownerUin","password","signature","deletedAlbums","photos","albums",
//                           "listsCreatedAlbums","answersCreatedAlbumId","refuseRestoreFrom",
//                           "missingPreviews"}  Qzone's album recycle bin, its password page and
//                          the owner's albums (see FakeRecycleBinOptions)
//   GET  /__fake/recycle   what the recycle bin holds now: {"deletedAlbums","photos","albums"}
//   GET  /__fake/requests  every request received (control requests left out), oldest first
//   POST /__fake/clear     forgets the received requests
//
// "host" is the host kind: "h5" answers http://h5.localhost:PORT ("" for any host).
//
//   tessaloom-fake-qzone       prints "listening on http://127.0.0.1:PORT", runs until SIGTERM

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_feed.h"
#include "support/fake_qq_login.h"
#include "support/fake_qzone_server.h"
#include "support/fake_recycle_bin.h"

namespace {

using nlohmann::json;
using tessaloom::testing::FakeFeed;
using tessaloom::testing::FakeFeedOptions;
using tessaloom::testing::FakeQzoneServer;
using tessaloom::testing::FakeRecycleBin;
using tessaloom::testing::FakeRecycleBinOptions;
namespace fake = tessaloom::testing;

constexpr const char* kControl = "/__fake/";

std::string decode_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) continue;  // padding and line breaks
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

void answer_json(httplib::Response& res, const json& value, int status = 200) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

void add_scripted_route(FakeQzoneServer& server, const json& spec) {
  const int status = spec.value("status", 200);
  const std::string content_type = spec.value("contentType", "text/plain; charset=utf-8");
  const std::string body =
      spec.contains("bodyBase64") ? decode_base64(spec.value("bodyBase64", "")) : spec.value("body", "");
  const int delay_ms = spec.value("delayMs", 0);
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& pair : spec.value("headers", json::array()))
    headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  server.route(spec.value("method", "GET"), spec.value("host", ""), spec.at("path").get<std::string>(),
               [=](const httplib::Request&, httplib::Response& res) {
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    res.status = status;
    for (const auto& [name, value] : headers) res.set_header(name, value);
    res.set_content(body, content_type);
  });
}

json request_log(const FakeQzoneServer& server) {
  json log = json::array();
  for (const auto& request : server.requests()) {
    if (request.path.starts_with(kControl)) continue;
    json headers = json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    log.push_back({{"method", request.method},
                   {"host", request.host},
                   {"path", request.path},
                   {"query", request.query},
                   {"headers", headers},
                   {"body", request.body}});
  }
  return log;
}

FakeRecycleBinOptions recycle_options(const json& spec) {
  FakeRecycleBinOptions options;
  options.owner_uin = spec.value("ownerUin", options.owner_uin);
  options.password = spec.value("password", options.password);
  options.signature = spec.value("signature", options.signature);
  options.deleted_albums = spec.value("deletedAlbums", options.deleted_albums);
  options.photos = spec.value("photos", options.photos);
  options.albums = spec.value("albums", options.albums);
  options.lists_created_albums = spec.value("listsCreatedAlbums", options.lists_created_albums);
  options.answers_created_album_id = spec.value("answersCreatedAlbumId", options.answers_created_album_id);
  options.refuse_restore_from = spec.value("refuseRestoreFrom", options.refuse_restore_from);
  options.missing_previews = spec.value("missingPreviews", options.missing_previews);
  return options;
}

}  // namespace

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before any thread starts, so only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FakeQzoneServer server;
  std::mutex feed_mutex;
  std::unique_ptr<FakeFeed> feed;
  std::mutex recycle_mutex;
  std::unique_ptr<FakeRecycleBin> recycle;

  auto control = [&server](const std::string& method, const std::string& name, FakeQzoneServer::Handler handler) {
    server.route(method, "", std::string(kControl) + name, std::move(handler));
  };
  control("POST", "route", [&server](const httplib::Request& req, httplib::Response& res) {
    try {
      add_scripted_route(server, json::parse(req.body));
      answer_json(res, nullptr);
    } catch (const std::exception& error) {
      answer_json(res, error.what(), 400);
    }
  });
  control("POST", "qr", [&server](const httplib::Request& req, httplib::Response& res) {
    try {
      const json spec = json::parse(req.body);
      fake::serve_qr_login(server, spec.value("state", "waiting"), spec.value("uin", "12345"));
      answer_json(res, nullptr);
    } catch (const std::exception& error) {
      answer_json(res, error.what(), 400);
    }
  });
  control("POST", "feed", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      const json spec = json::parse(req.body);
      FakeFeedOptions options;
      options.items = spec.value("items", options.items);
      options.page_size = spec.value("pageSize", options.page_size);
      options.basetime = spec.value("basetime", options.basetime);
      options.author_uin = spec.value("authorUin", options.author_uin);
      options.pictures_per_item = spec.value("picturesPerItem", options.pictures_per_item);
      options.video_every = spec.value("videoEvery", options.video_every);
      // The feed builds items on the server's threads; `built` lets a change read another item.
      auto built = std::make_shared<const FakeFeed*>(nullptr);
      auto changes = std::make_shared<std::map<std::int64_t, json>>();
      for (const json& change : spec.value("changes", json::array())) (*changes)[change.at("index")] = change;
      if (!changes->empty()) {
        options.decorate = [built, changes](std::int64_t index, json& item) {
          const auto found = changes->find(index);
          if (found == changes->end()) return;
          if (found->second.contains("eventOf") && *built)
            item["original"] = (*built)->item(found->second.at("eventOf").get<std::int64_t>())["original"];
          item.merge_patch(found->second.value("patch", json::object()));
        };
      }
      std::lock_guard lock(feed_mutex);
      feed.reset();
      feed = std::make_unique<FakeFeed>(server, options);
      *built = feed.get();
      answer_json(res, nullptr);
    } catch (const std::exception& error) {
      answer_json(res, error.what(), 400);
    }
  });
  control("POST", "recycle", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      const FakeRecycleBinOptions options = recycle_options(json::parse(req.body));
      std::lock_guard lock(recycle_mutex);
      recycle = std::make_unique<FakeRecycleBin>(server, options);
      answer_json(res, nullptr);
    } catch (const std::exception& error) {
      answer_json(res, error.what(), 400);
    }
  });
  control("GET", "recycle", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(recycle_mutex);
    answer_json(res, recycle ? recycle->state() : json(nullptr));
  });
  control("GET", "requests",
          [&server](const httplib::Request&, httplib::Response& res) { answer_json(res, request_log(server)); });
  control("POST", "clear", [&server](const httplib::Request&, httplib::Response& res) {
    server.clear_requests();
    answer_json(res, nullptr);
  });

  std::cout << "listening on http://127.0.0.1:" << server.port() << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
