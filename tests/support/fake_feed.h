#pragma once
// A scripted Qzone feed on the fake server's mobile feed host ("/get_feeds").
//
// The feed is a list of `items` synthetic dynamics, newest first; item i (0-based) is the feed
// position i. A request without `res_attach` (refresh_type "1") reads from position 0; a request
// with a cursor reads from the cursor's offset. Cursors use the feed's three form-encoded levels:
//
//   outer:  att=<att>&tl=<basetime>
//   att:    back_server_info=<position>&lastrefreshtime=<basetime>&loadcount=<n>
//   position: offset=<o>&basetime=<basetime>&pagenum=<page>
//
// Each answer serves `page_size` items from the offset (fewer at the end of the feed) as
// {"code":0,"data":{"vFeeds":[...],"attachinfo":<next>,"hasmore":0|1}}, where <next> names the
// offset after the served items and the request's loadcount + 1, and hasmore is 1 while items
// are left after them. A cursor the feed cannot read is answered HTTP 400.
//
// Faults replace the answer: per request number (1-based over this feed's requests) or per
// offset, each for a number of times (kAlways for every such request). The request-number rules
// are looked at first, then the offset rules in the order they were added; the first rule that
// applies and has uses left answers, and one use of it is spent.
//
// Usage:
//   FakeQzoneServer server;
//   FakeFeed feed(server, {.items = 25, .page_size = 10});
//   TestApp t(server.endpoints());
//   sign_in_as(t);
//   feed.fail_at_offset(10, FeedFault::http(502), 6);  // e.g. the six attempts of one fetch
//   ... run the code under test ...
//   feed.offsets();  // e.g. {0, 10, 10, 10, 10, 10, 10, 11, ...}
//   feed.requests()[1].cursor == feed.cursor_at(10, 1)
//
// Thread-safety: every member may be called from the test and from the server's threads; the
// hook runs on the server's thread without any of the feed's locks held, before the answer is
// sent, so it may change faults, the session or archive flags.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_qzone_server.h"
#include "support/test_app.h"

namespace tessaloom::testing {

inline constexpr int kAlways = -1;

// The answer that replaces a page.
struct FeedFault {
  int status = 200;
  std::string body;

  // An HTTP status with a small HTML body: 502 gives "获取空间动态失败：HTTP 502 Bad Gateway".
  static FeedFault http(int status);
  // A feed error answer (HTTP 200): "QQ 空间动态接口返回错误 {code}：{message}".
  static FeedFault api_error(int code, const std::string& message);
  // HTTP 200 with a body that is not JSON: "解析空间动态失败：…".
  static FeedFault unreadable();
};

struct FakeFeedOptions {
  std::int64_t items = 30;
  std::int64_t page_size = 10;
  std::int64_t basetime = 1'749'990'000;
  std::string author_uin = "10001";  // the author of every dynamic
  // Media, served by the feed itself on http://pic.localhost:PORT (a picture CDN host): each item
  // carries this many pictures ("/feed-pic/<item>-<k>.png", a PNG) in original.cell_pic, and
  // every `video_every`-th item (0: none) a video ("/feed-video/<item>.mp4") with a cover
  // ("/feed-pic/<item>-cover.png") in original.cell_video.
  int pictures_per_item = 0;
  int video_every = 0;
  // Changes item `index` after it is built (pictures, a like or comment event, another time...);
  // runs on the server's threads, so it must only read what it shares.
  std::function<void(std::int64_t index, nlohmann::json& item)> decorate;
};

struct FakeFeedRequest {
  int number = 0;                     // 1-based, in arrival order
  std::string refresh_type;           // as sent
  std::optional<std::string> cursor;  // res_attach; none for a first page
  std::int64_t offset = 0;            // 0 without a cursor; -1 for a cursor the feed cannot read
  std::int64_t basetime = 0;
  std::int64_t loadcount = 0;
  int status = 200;        // the HTTP status answered
  bool faulted = false;    // answered by a fault
  std::size_t served = 0;  // items in the answer
};

class FakeFeed {
 public:
  FakeFeed(FakeQzoneServer& server, FakeFeedOptions options = {});
  ~FakeFeed();
  FakeFeed(const FakeFeed&) = delete;
  FakeFeed& operator=(const FakeFeed&) = delete;

  const FakeFeedOptions& options() const;

  void fail_at_offset(std::int64_t offset, FeedFault fault, int times = kAlways);
  // Every offset from `first` on.
  void fail_from_offset(std::int64_t first, FeedFault fault, int times = kAlways);
  void fail_request(int number, FeedFault fault);
  void clear_faults();

  // Runs for every request, before it is answered (see the thread-safety note above).
  void on_request(std::function<void(const FakeFeedRequest&)> hook);

  std::vector<FakeFeedRequest> requests() const;
  std::vector<std::int64_t> offsets() const;  // the offset of each request, in order

  // The feed's cursor for a position, as its answers write it.
  std::string cursor_at(std::int64_t offset, std::int64_t loadcount = 1) const;
  // Item i of the feed: comm (appid, feedskey, time, subid), userinfo, summary, original
  // (cell_id.cellid, cell_comm, cell_summary, cell_userinfo, and the media blocks above), then
  // decorated.
  nlohmann::json item(std::int64_t index) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Puts a usable session into the test application: g_tk, uin and the p_skey, skey and uin
// cookies.
void sign_in_as(TestApp& t, const std::string& uin = "10001");

}  // namespace tessaloom::testing
