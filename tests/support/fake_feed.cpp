/*
 * Serves a paged feed endpoint on a FakeQzoneServer from generated items, plus routes for the
 * media those items point to. A request's res_attach cursor is decoded through three nested
 * form-encoded levels into an offset, a basetime and a loadcount. The reply holds the page
 * starting at that offset and a new cursor that points past it. Faults queued by request number or
 * by offset range replace the reply. Each request is logged and handed to an optional hook. All of
 * this state sits in a shared Impl behind a mutex, which the route lambda keeps alive.
 */
#include "support/fake_feed.h"

#include <httplib.h>

#include <algorithm>
#include <mutex>

#include "lib/form_pairs.h"
#include "qlogin/login_state.h"
#include "support/fake_qq_login.h"
#include "support/signed_in_app.h"

namespace tessaloom::testing {
namespace {

// Returns the first match, so later duplicates of a key are ignored; the pointer is only valid
// while pairs lives.
const std::string* first_value(const FormPairs& pairs, const std::string& name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}

// Rejects absent or empty values, text with trailing characters ("12x" stops at used 2 of 3), and
// values out of range, since stoll throws for those.
std::optional<std::int64_t> number_in(const FormPairs& pairs, const std::string& name) {
  const std::string* text = first_value(pairs, name);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Position {
  std::int64_t offset = 0;
  std::int64_t basetime = 0;
  std::int64_t loadcount = 0;
};

// outer -> att -> back_server_info; loadcount in the outer level or else in att (0 when absent).
std::optional<Position> decode_cursor(const std::string& cursor) {
  const FormPairs outer = parse_form_pairs(cursor);
  const std::string* att_text = first_value(outer, "att");
  if (!att_text) return std::nullopt;
  const FormPairs att = parse_form_pairs(*att_text);
  const std::string* info = first_value(att, "back_server_info");
  if (!info) return std::nullopt;
  const FormPairs position = parse_form_pairs(*info);
  const auto offset = number_in(position, "offset");
  const auto basetime = number_in(position, "basetime");
  // Both offset and basetime are required; a cursor missing either is rejected as a whole, which
  // handle answers with 400.
  if (!offset || !basetime) return std::nullopt;
  // If the outer level has a loadcount key at all, att's loadcount is never consulted.
  std::optional<std::int64_t> loadcount =
      first_value(outer, "loadcount") ? number_in(outer, "loadcount") : number_in(att, "loadcount");
  // A loadcount key that is present but not a number rejects the cursor, while a missing one
  // becomes 0.
  if (!loadcount && (first_value(outer, "loadcount") || first_value(att, "loadcount"))) return std::nullopt;
  return Position{*offset, *basetime, loadcount.value_or(0)};
}

}  // namespace

// HTML error page with the status in its heading.
FeedFault FeedFault::http(int status) {
  return {status, "<html><body><h1>" + std::to_string(status) + "</h1></body></html>"};
}

// Status 200 with a JSON error body; handle still labels it text/html because a fault was served.
FeedFault FeedFault::api_error(int code, const std::string& message) {
  return {200, nlohmann::json{{"code", code}, {"message", message}, {"subcode", 0}}.dump()};
}

// Status 200 with a body that isn't JSON.
FeedFault FeedFault::unreadable() { return {200, "<html>请稍后再试</html>"}; }

struct FakeFeed::Impl {
  // A rule with request set matches only that request number; otherwise it matches offsets from
  // first_offset to last_offset. uses counts down to 0, which disables the rule, and a negative
  // count is never spent.
  struct Rule {
    std::optional<int> request;
    std::int64_t first_offset = 0;
    std::int64_t last_offset = 0;  // inclusive
    FeedFault fault;
    int uses = kAlways;
  };

  FakeFeedOptions options;
  std::string media_origin;  // http://pic.localhost:PORT
  // Guards rules, log and hook. options and media_origin are written only by the constructor.
  mutable std::mutex mutex;
  std::vector<Rule> rules;
  std::vector<FakeFeedRequest> log;
  std::function<void(const FakeFeedRequest&)> hook;

  // Nests offset, basetime and pagenum inside att, which sits inside the outer level with tl. With
  // page_size 10 and offset 25, pagenum is 3; a page_size of 0 gives 1. decode_cursor reads this
  // loadcount from att, since the outer level carries none.
  std::string cursor_at(std::int64_t offset, std::int64_t loadcount) const {
    const std::string basetime = std::to_string(options.basetime);
    const std::string page = std::to_string(options.page_size > 0 ? offset / options.page_size + 1 : 1);
    const std::string position =
        serialize_form_pairs({{"offset", std::to_string(offset)}, {"basetime", basetime}, {"pagenum", page}});
    const std::string att = serialize_form_pairs(
        {{"back_server_info", position}, {"lastrefreshtime", basetime}, {"loadcount", std::to_string(loadcount)}});
    return serialize_form_pairs({{"att", att}, {"tl", basetime}});
  }

  nlohmann::json item(std::int64_t index) const {
    const std::string n = std::to_string(index);
    // Items are spaced an hour apart going back from basetime: with basetime 1,700,000,000, index
    // 2 gets 1,699,992,800.
    const std::int64_t time = options.basetime - index * 3'600;
    const nlohmann::json user = {{"uin", options.author_uin}, {"nickname", "测试用户"}};
    const std::string key = "311_" + options.author_uin + "_" + n;
    nlohmann::json item = {
        {"comm", {{"appid", 311}, {"feedskey", key}, {"time", time}, {"subid", 0}, {"actiontype", 0}}},
        {"userinfo", {{"user", user}}},
        {"summary", {{"summary", "第 " + n + " 条说说"}}},
        {"original",
         {{"cell_id", {{"cellid", "cell" + n}}},
          {"cell_comm", {{"appid", 311}, {"feedskey", key}, {"time", time}}},
          {"cell_summary", {{"summary", "第 " + n + " 条说说"}}},
          {"cell_userinfo", {{"user", user}}}}},
    };
    // Feed pictures use key "1" inside photourl, unlike pictures_block's "0".
    if (options.pictures_per_item > 0) {
      nlohmann::json pictures = nlohmann::json::array();
      for (int k = 0; k < options.pictures_per_item; ++k)
        pictures.push_back(
            {{"photourl", {{"1", {{"url", media_origin + "/feed-pic/" + n + "-" + std::to_string(k) + ".png"}}}}}});
      item["original"]["cell_pic"] = {{"picdata", {{"pic", pictures}}}};
    }
    // Index 0 always qualifies, since 0 is a multiple of any video_every.
    if (options.video_every > 0 && index % options.video_every == 0) {
      item["original"]["cell_video"] = {
          {"videourl", media_origin + "/feed-video/" + n + ".mp4"},
          {"coverurl", {{"0", {{"url", media_origin + "/feed-pic/" + n + "-cover.png"}}}}}};
    }
    // Runs last, so it can replace anything built above.
    if (options.decorate) options.decorate(index, item);
    return item;
  }

  // Picks the fault for a request, spending one use of it.
  std::optional<FeedFault> take_fault(int number, std::optional<std::int64_t> offset) {
    auto spend = [](Rule& rule) {
      if (rule.uses > 0) --rule.uses;
      return rule.fault;
    };
    for (Rule& rule : rules)
      if (rule.request && *rule.request == number && rule.uses != 0) return spend(rule);
    if (offset)
      for (Rule& rule : rules)
        if (!rule.request && rule.uses != 0 && *offset >= rule.first_offset && *offset <= rule.last_offset)
          return spend(rule);
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    FormPairs query;
    // With no '?', the query is empty and the request starts at the first page.
    if (const auto q = req.target.find('?'); q != std::string::npos) query = parse_form_pairs(req.target.substr(q + 1));
    FakeFeedRequest entry;
    if (const std::string* refresh = first_value(query, "refresh_type")) entry.refresh_type = *refresh;
    // Without res_attach, the request starts at offset 0 with the configured basetime. A cursor
    // that fails to decode leaves this empty, so the log shows offset -1.
    std::optional<Position> position = Position{0, options.basetime, 0};
    if (const std::string* cursor = first_value(query, "res_attach")) {
      entry.cursor = *cursor;
      position = decode_cursor(*cursor);
    }
    entry.offset = position ? position->offset : -1;
    entry.basetime = position ? position->basetime : 0;
    entry.loadcount = position ? position->loadcount : 0;

    std::optional<FeedFault> fault;
    // The hook is copied under the lock and called after it is released, so a hook may call
    // requests() or add faults without deadlocking.
    std::function<void(const FakeFeedRequest&)> hook_copy;
    {
      std::lock_guard lock(mutex);
      // Numbered from 1 by how many entries are already logged.
      entry.number = static_cast<int>(log.size()) + 1;
      fault = take_fault(entry.number, position ? std::optional(position->offset) : std::nullopt);
      hook_copy = hook;
    }

    std::string body;
    // A fault takes precedence over an undecodable cursor.
    if (fault) {
      entry.faulted = true;
      entry.status = fault->status;
      body = fault->body;
    } else if (!position) {
      entry.status = 400;
      body = R"({"code":-10001,"message":"attach info invalid"})";
    } else {
      // Negative offsets clamp to 0. With items 25 and page_size 10, offset 20 serves items 20 to
      // 24 with hasmore 0 and a next cursor at 25 with loadcount+1. An offset past the end serves
      // nothing, and the cursor stays at that offset.
      const std::int64_t from = std::max<std::int64_t>(position->offset, 0);
      const std::int64_t to = std::min(from + options.page_size, options.items);
      nlohmann::json feeds = nlohmann::json::array();
      for (std::int64_t i = from; i < to; ++i) feeds.push_back(item(i));
      entry.served = feeds.size();
      const bool more = to < options.items;
      body = nlohmann::json{{"code", 0},
                            {"message", ""},
                            {"data",
                             {{"vFeeds", std::move(feeds)},
                              {"attachinfo", cursor_at(std::max(to, from), position->loadcount + 1)},
                              {"hasmore", more ? 1 : 0}}}}
                 .dump();
    }

    {
      std::lock_guard lock(mutex);
      // Logged only after the body is built, so requests() lists a request once its reply is
      // decided.
      log.push_back(entry);
    }
    if (hook_copy) hook_copy(entry);
    res.status = entry.status;
    // Only an unfaulted 200 is labelled JSON.
    res.set_content(body, entry.status == 200 && !fault ? "application/json" : "text/html");
  }
};

FakeFeed::FakeFeed(FakeQzoneServer& server, FakeFeedOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->media_origin = fake_origin(server, "pic");
  // The server may outlive this object: the route keeps the state alive.
  server.route("GET", "mobile", "/get_feeds",
               [impl = impl_](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
  const auto& o = impl_->options;
  for (std::int64_t i = 0; i < o.items; ++i) {
    const std::string n = std::to_string(i);
    auto picture = [](const httplib::Request&, httplib::Response& res) { res.set_content(kFakeQrPng, "image/png"); };
    for (int k = 0; k < o.pictures_per_item; ++k)
      server.route("GET", "pic", "/feed-pic/" + n + "-" + std::to_string(k) + ".png", picture);
    if (o.video_every > 0 && i % o.video_every == 0) {
      server.route("GET", "pic", "/feed-pic/" + n + "-cover.png", picture);
      // Serves 12 fixed bytes followed by 64 zero bytes as video/mp4.
      server.route("GET", "pic", "/feed-video/" + n + ".mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("\0\0\0\x18"
                                    "ftypmp42",
                                    12) +
                            std::string(64, '\0'),
                        "video/mp4");
      });
    }
  }
}

FakeFeed::~FakeFeed() = default;

// The reference lives as long as the shared state, which the server's route also holds.
const FakeFeedOptions& FakeFeed::options() const { return impl_->options; }

void FakeFeed::fail_at_offset(std::int64_t offset, FeedFault fault, int times) {
  std::lock_guard lock(impl_->mutex);
  // Matches one offset only, for the given number of uses.
  impl_->rules.push_back({std::nullopt, offset, offset, std::move(fault), times});
}

void FakeFeed::fail_from_offset(std::int64_t first, FeedFault fault, int times) {
  std::lock_guard lock(impl_->mutex);
  // Matches every offset from first upward.
  impl_->rules.push_back({std::nullopt, first, INT64_MAX, std::move(fault), times});
}

void FakeFeed::fail_request(int number, FeedFault fault) {
  std::lock_guard lock(impl_->mutex);
  // Matches only the given 1-based request number, and only once.
  impl_->rules.push_back({number, 0, 0, std::move(fault), 1});
}

// Drops unspent rules too; the request log is kept.
void FakeFeed::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
}

// Requests that copied the previous hook before this call still invoke it.
void FakeFeed::on_request(std::function<void(const FakeFeedRequest&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<FakeFeedRequest> FakeFeed::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<std::int64_t> FakeFeed::offsets() const {
  std::vector<std::int64_t> offsets;
  // An undecodable cursor shows as -1.
  for (const auto& request : requests()) offsets.push_back(request.offset);
  return offsets;
}

std::string FakeFeed::cursor_at(std::int64_t offset, std::int64_t loadcount) const {
  return impl_->cursor_at(offset, loadcount);
}

nlohmann::json FakeFeed::item(std::int64_t index) const { return impl_->item(index); }

void sign_in_as(TestApp& t, const std::string& uin) {
  LoginSession session;
  // g_tk is computed from the same p_skey value that goes into the cookies, and the uin cookies
  // carry an "o" prefix.
  session.g_tk = compute_g_tk("PSKEY-" + uin);
  session.uin = uin;
  session.user_agent = std::string(MOBILE_USER_AGENTS[2]);
  session.cookies = {{"p_skey", "PSKEY-" + uin}, {"skey", "@SKEY" + uin}, {"uin", "o" + uin}, {"p_uin", "o" + uin}};
  sign_in_with(t, std::move(session));
}

}  // namespace tessaloom::testing
