/*
 * Holds the compiled-in production endpoint set and converts it to and from JSON. Overrides start
 * from the production values, so a JSON object names only the keys it changes. The kFields table
 * maps each JSON key to its Endpoints member and drives both reading and writing, which keeps the
 * two forms in step. Reading a file parses it and sends the object through the same override path.
 */
#include "lib/endpoints.h"

#include <array>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

namespace tessaloom {
namespace {

using Field = std::string Endpoints::*;
// A new Endpoints member needs a row here, or it can be neither overridden nor written out; the
// array size must equal the row count.
constexpr std::array<std::pair<const char*, Field>, 14> kFields{{
    {"qzoneDesktop", &Endpoints::qzone_desktop},
    {"qzoneH5", &Endpoints::qzone_h5},
    {"qzoneMobileFeed", &Endpoints::qzone_mobile_feed},
    {"qzoneWebLogin", &Endpoints::qzone_web_login},
    {"qqLoginService", &Endpoints::qq_login_service},
    {"qqLoginPage", &Endpoints::qq_login_page},
    {"qzoneSigCheck", &Endpoints::qzone_sig_check},
    {"qzonePhotoService", &Endpoints::qzone_photo_service},
    {"qqServiceDomain", &Endpoints::qq_service_domain},
    {"qqPictureCdnDomain", &Endpoints::qq_picture_cdn_domain},
    {"qqAvatar", &Endpoints::qq_avatar},
    {"qzoneAvatarStore", &Endpoints::qzone_avatar_store},
    {"qzonePhotoVideo", &Endpoints::qzone_photo_video},
    {"qzonePhotoStoreDomain", &Endpoints::qzone_photo_store_domain},
}};

}  // namespace

const Endpoints& production_endpoints() {
  // Built once on the first call and shared; overrides copy it rather than change it.
  static const Endpoints endpoints{
      .qzone_desktop = "https://user.qzone.qq.com",
      .qzone_h5 = "https://h5.qzone.qq.com",
      .qzone_mobile_feed = "https://mobile.qzone.qq.com",
      .qzone_web_login = "https://i.qq.com",
      .qq_login_service = "https://ssl.ptlogin2.qq.com",
      .qq_login_page = "https://xui.ptlogin2.qq.com",
      .qzone_sig_check = "https://ptlogin2.qzone.qq.com",
      .qzone_photo_service = "photo.qzone.qq.com",
      .qq_service_domain = "qq.com",
      .qq_picture_cdn_domain = "qpic.cn",
      .qq_avatar = "https://q.qlogo.cn",
      .qzone_avatar_store = "https://qlogo4.store.qq.com",
      .qzone_photo_video = "https://photovideo.photo.qq.com",
      .qzone_photo_store_domain = "photo.store.qq.com",
  };
  return endpoints;
}

Result<Endpoints> endpoints_from_json(const nlohmann::json& overrides) {
  if (!overrides.is_object()) return fail("端点配置必须是 JSON 对象");
  Endpoints endpoints = production_endpoints();
  for (const auto& [key, value] : overrides.items()) {
    bool known = false;
    // An empty string is refused as well as a non-string, so {"qzoneH5": ""} fails rather than
    // clearing the endpoint.
    for (const auto& [name, field] : kFields) {
      if (key != name) continue;
      if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return fail("端点配置 " + key + " 必须是非空字符串");
      endpoints.*field = value.get<std::string>();
      known = true;
    }
    // Overrides already applied before an unknown key are dropped along with the whole result.
    if (!known) return fail("未知的端点配置：" + key);
  }
  return endpoints;
}

nlohmann::json endpoints_to_json(const Endpoints& endpoints) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, field] : kFields) out[name] = endpoints.*field;
  return out;
}

Result<Endpoints> endpoints_from_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in.is_open()) return fail("无法读取端点配置文件：" + file.string());
  // The non-throwing parse marks bad JSON as discarded instead of throwing.
  const nlohmann::json overrides = nlohmann::json::parse(in, nullptr, false);
  if (overrides.is_discarded()) return fail("端点配置文件不是有效的 JSON：" + file.string());
  return endpoints_from_json(overrides);
}

}  // namespace tessaloom
