/*
 * Simulates Qzone's album recycle bin on the fake server: the constructor fills in preview links
 * and registers every route, each lambda holding a shared pointer to one Impl. Impl keeps the
 * options as live state (deleted albums, deleted photos and the owner's albums), and its recover
 * and create methods change that state under one mutex that every stateful route takes. A client
 * first posts the password to get the signature, then sends it as pwd2sig to the list and recover
 * routes. Album creation and the album list do not check it.
 */
#include "support/fake_recycle_bin.h"

#include <httplib.h>

#include <algorithm>
#include <mutex>

#include "support/fake_qq_login.h"
#include "support/form_decode.h"

namespace tessaloom::testing {
namespace {

using nlohmann::json;

// "photo.localhost" matches the photo service host that FakeQzoneServer::endpoints gives the
// program.
const std::string kCgi = "/proxy/domain/photo.localhost/cgi-bin/common/";

// Gives the first value of `name`, or "" when absent, so a missing parameter compares like an
// empty one.
std::string value_of(const Pairs& pairs, const std::string& name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return value;
  return "";
}

// Keeps empty parts: "a@" gives {"a", ""}, "" gives {""}, and text without the separator gives one
// part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

void answer_json(httplib::Response& res, const json& value) {
  res.set_content(value.dump(), "application/json; charset=utf-8");
}

// The "fs" answers of Qzone's form posts: a page that hands the result to its frame.
void answer_frame(httplib::Response& res, const json& value) {
  res.set_content("<script>frameElement.callback(" + value.dump() + ");</script>", "text/html; charset=utf-8");
}

json refusal(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// The password page. Its script stands in for Qzone's: the right password yields the
// signature, and the page's photo list goes out with it.
std::string password_page(const std::string& owner) {
  // The owner uin is spliced into the verify path and the list URL; kCgi already starts with "/".
  return R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>QQ空间-相册回收站</title></head>
<body>
<form id="check">
  <label>独立密码 <input id="password" type="password" autocomplete="off"></label>
  <button type="submit">验证</button>
</form>
<p id="status"></p>
<script>
document.getElementById('check').addEventListener('submit', function (event) {
  event.preventDefault();
  var status = document.getElementById('status');
  var form = new URLSearchParams();
  form.set('password', document.getElementById('password').value);
  fetch('/)HTML" +
         owner + R"HTML(/photo/recycle/verify', { method: 'POST', body: form })
    .then(function (answer) { return answer.json(); })
    .then(function (answer) {
      if (answer.code !== 0) {
        status.textContent = answer.message;
        return;
      }
      var list = new XMLHttpRequest();
      list.open('GET', ')HTML" +
         kCgi + R"HTML(cgi_plist_recycle_v2?hostUin=)HTML" + owner +
         R"HTML(&format=json&pwd2sig=' + encodeURIComponent(answer.pwd2sig));
      list.onload = function () { status.textContent = '验证成功'; };
      list.send();
    });
});
</script>
</body></html>
)HTML";
}

}  // namespace

struct FakeRecycleBin::Impl {
  FakeRecycleBinOptions options;
  std::string preview_origin;
  mutable std::mutex mutex;
  int created = 0;
  // Created albums that the album list leaves out (lists_created_albums false).
  std::vector<json> unlisted;

  // A request passes only when its first pwd2sig equals the configured signature.
  bool signed_request(const Pairs& pairs) const { return value_of(pairs, "pwd2sig") == options.signature; }

  // Works on copies: "num" is written into each copied album, e.g. two photos with albumid "a"
  // give album "a" num 2, while options.deleted_albums stays unchanged.
  json deleted_albums() const {
    json list = json::array();
    for (json album : options.deleted_albums) {
      album["num"] = std::count_if(options.photos.begin(), options.photos.end(),
                                   [&](const json& photo) { return photo["albumid"] == album["albumid"]; });
      list.push_back(std::move(album));
    }
    return list;
  }

  // An empty album id lists every deleted photo.
  json photos_of(const std::string& album) const {
    json list = json::array();
    for (const json& photo : options.photos)
      if (album.empty() || photo["albumid"] == album) list.push_back(photo);
    return list;
  }

  // Looks in the listed albums, then the unlisted ones, so photos can be restored into an album
  // created while lists_created_albums is false.
  json* own_album(const std::string& id) {
    for (auto* list : {&options.albums, &unlisted})
      for (json& album : *list)
        if (album["id"] == id) return &album;
    return nullptr;
  }

  json recover_photos(const Pairs& form) {
    if (!signed_request(form)) return refusal(-3000, "独立密码验证已失效");
    const std::string target = value_of(form, "albumId");
    // "src@p1_p2" splits into source "src" and ids p1 and p2; anything without exactly one '@' is
    // refused with -1.
    const std::vector<std::string> list = split(value_of(form, "picList"), '@');
    if (list.size() != 2) return refusal(-1, "参数错误");
    const std::string& source = list[0];
    // This refusal comes before the target check, so it wins even when the target album does not
    // exist.
    if (source == options.refuse_restore_from) return refusal(-4404, "照片所在相册已损坏，无法恢复");
    json* album = own_album(target);
    if (!album) return refusal(-4001, "目标相册不存在");
    int restored = 0;
    // Only photos matching both lloc and the source album leave the bin; an unknown id restores
    // nothing, yet fail_num stays 0.
    for (const std::string& id : split(list[1], '_')) {
      const auto erased = std::erase_if(
          options.photos, [&](const json& photo) { return photo["lloc"] == id && photo["albumid"] == source; });
      restored += static_cast<int>(erased);
    }
    (*album)["total"] = (*album).value("total", 0) + restored;
    return {{"code", 0}, {"data", {{"succ_num", restored}, {"fail_num", 0}}}};
  }

  json recover_album(const Pairs& form) {
    if (!signed_request(form)) return refusal(-3000, "独立密码验证已失效");
    const std::string id = value_of(form, "albumId");
    if (id == options.refuse_restore_from) return refusal(-4404, "相册已损坏，无法恢复");
    const auto found = std::find_if(options.deleted_albums.begin(), options.deleted_albums.end(),
                                    [&](const json& album) { return album["albumid"] == id; });
    // An unknown album is not answered with an error code: it gets code 0 with fail_num 1.
    if (found == options.deleted_albums.end()) return {{"code", 0}, {"data", {{"succ_num", 0}, {"fail_num", 1}}}};
    // All of the album's remaining deleted photos leave the bin, and their count becomes the
    // restored album's total; it joins the listed albums whatever lists_created_albums says.
    const auto count = std::erase_if(options.photos, [&](const json& photo) { return photo["albumid"] == id; });
    options.albums.push_back({{"id", id}, {"name", (*found)["name"]}, {"total", count}});
    // Erased last, because the name is read through `found` first and erasing invalidates it.
    options.deleted_albums.erase(found);
    return {{"code", 0}, {"data", {{"succ_num", 1}, {"fail_num", 0}}}};
  }

  json create_album(const Pairs& form) {
    // The counter gives album-new-1, album-new-2, ... across both lists.
    const std::string id = "album-new-" + std::to_string(++created);
    (options.lists_created_albums ? options.albums : unlisted)
        .push_back({{"id", id}, {"name", value_of(form, "albumname")}, {"total", 0}});
    if (!options.answers_created_album_id) return {{"code", 0}, {"message", "创建成功"}};
    return {{"code", 0}, {"data", {{"album", {{"id", id}}}}}};
  }
};

FakeRecycleBin::FakeRecycleBin(FakeQzoneServer& server, FakeRecycleBinOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->preview_origin = fake_origin(server, "pic");
  for (json& photo : impl_->options.photos)
    if (!photo.contains("pre"))
      photo["pre"] = impl_->preview_origin + "/recycle-pic/" + photo.value("lloc", "") + ".png";

  // Each route captures this pointer, keeping Impl alive as long as the server holds the route,
  // even after this object is gone.
  std::shared_ptr<Impl> impl = impl_;
  const std::string owner = impl->options.owner_uin;
  using Request = httplib::Request;
  using Response = httplib::Response;

  server.route("GET", "user", "/" + owner + "/photo/recycle", [owner](const Request&, Response& res) {
    res.set_content(password_page(owner), "text/html; charset=utf-8");
  });
  server.route("POST", "user", "/" + owner + "/photo/recycle/verify", [impl](const Request& req, Response& res) {
    std::lock_guard lock(impl->mutex);
    // A wrong password is refused with -4003 and hands out no signature.
    if (value_of(form_pairs(req.body), "password") != impl->options.password)
      return answer_json(res, refusal(-4003, "独立密码错误"));
    answer_json(res, {{"code", 0}, {"pwd2sig", impl->options.signature}});
  });

  server.route("GET", "user", kCgi + "cgi_alist_recycle_v2", [impl](const Request& req, Response& res) {
    std::lock_guard lock(impl->mutex);
    // The query text after '?' is decoded as form pairs to find pwd2sig.
    if (!impl->signed_request(form_pairs(req.target.substr(req.target.find('?') + 1))))
      return answer_json(res, refusal(-3000, "独立密码验证已失效"));
    answer_json(res, {{"code", 0}, {"message", ""}, {"data", {{"album", impl->deleted_albums()}}}});
  });
  server.route("GET", "user", kCgi + "cgi_plist_recycle_v2", [impl](const Request& req, Response& res) {
    std::lock_guard lock(impl->mutex);
    const Pairs query = form_pairs(req.target.substr(req.target.find('?') + 1));
    if (!impl->signed_request(query)) return answer_json(res, refusal(-3000, "独立密码验证已失效"));
    answer_json(res,
                {{"code", 0}, {"message", ""}, {"data", {{"photo", impl->photos_of(value_of(query, "albumId"))}}}});
  });
  server.route("POST", "user", kCgi + "cgi_recover_pic_v2", [impl](const Request& req, Response& res) {
    std::lock_guard lock(impl->mutex);
    answer_frame(res, impl->recover_photos(form_pairs(req.body)));
  });
  server.route("POST", "user", kCgi + "cgi_recover_album_v2", [impl](const Request& req, Response& res) {
    std::lock_guard lock(impl->mutex);
    answer_frame(res, impl->recover_album(form_pairs(req.body)));
  });

  server.route("GET", "h5", "/proxy/domain/photo.localhost/fcgi-bin/fcg_list_album_v3",
               [impl](const Request&, Response& res) {
    std::lock_guard lock(impl->mutex);
    const json answer = {{"code", 0}, {"message", ""}, {"data", {{"albumList", impl->options.albums}}}};
    // Answered as a shine0(...) script call rather than bare JSON.
    res.set_content("shine0(" + answer.dump() + ");", "application/x-javascript; charset=utf-8");
  });
  server.route("POST", "user", kCgi + "cgi_add_album_v2", [impl](const Request& req, Response& res) {
    std::lock_guard lock(impl->mutex);
    answer_frame(res, impl->create_album(form_pairs(req.body)));
  });

  // Preview routes exist only for the photos given at construction, and missing_previews decides
  // here, once, which of them answer 404.
  for (const json& photo : impl->options.photos) {
    const std::string id = photo.value("lloc", "");
    const bool missing = std::ranges::find(impl->options.missing_previews, id) != impl->options.missing_previews.end();
    server.route("GET", "pic", "/recycle-pic/" + id + ".png", [missing](const Request&, Response& res) {
      if (missing) {
        res.status = 404;
        return;
      }
      // Every present preview serves the same PNG bytes as the QR image.
      res.set_content(kFakeQrPng, "image/png");
    });
  }
}

FakeRecycleBin::~FakeRecycleBin() = default;

// A snapshot taken under the lock, with "num" counted as in the album-list answer.
nlohmann::json FakeRecycleBin::state() const {
  std::lock_guard lock(impl_->mutex);
  return {
      {"deletedAlbums", impl_->deleted_albums()}, {"photos", impl_->options.photos}, {"albums", impl_->options.albums}};
}

}  // namespace tessaloom::testing
