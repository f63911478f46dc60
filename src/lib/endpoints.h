#pragma once
// Every QQ and Qzone address is an endpoint kind plus a path. Production values are compiled in;
// tests point them at fake servers on loopback.

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/result.h"

namespace tessaloom {

struct Endpoints {
  std::string qzone_desktop;        // origin, such as "https://user.example"
  std::string qzone_h5;             // origin
  std::string qzone_mobile_feed;    // origin
  std::string qzone_web_login;      // origin
  std::string qq_login_service;     // origin
  std::string qq_login_page;        // origin
  std::string qzone_sig_check;      // origin
  std::string qzone_photo_service;  // host name, written after "/proxy/domain/"
  std::string qq_service_domain;    // registered domain shared by the QQ and Qzone hosts
  std::string qq_picture_cdn_domain;
  std::string qq_avatar;                 // origin
  std::string qzone_avatar_store;        // origin
  std::string qzone_photo_video;         // origin
  std::string qzone_photo_store_domain;  // registered domain of the photo store's hosts
};

const Endpoints& production_endpoints();

// Reads a JSON object whose keys (qzoneDesktop, qzoneH5, qzoneMobileFeed, qzoneWebLogin,
// qqLoginService, qqLoginPage, qzoneSigCheck, qzonePhotoService, qqServiceDomain,
// qqPictureCdnDomain, qqAvatar, qzoneAvatarStore, qzonePhotoVideo, qzonePhotoStoreDomain)
// override the production values; unknown keys are refused.
Result<Endpoints> endpoints_from_json(const nlohmann::json& overrides);

// Every endpoint under its key, the form that endpoints_from_json reads back.
nlohmann::json endpoints_to_json(const Endpoints& endpoints);

// The same, read from a JSON file (the programs' --endpoints option).
Result<Endpoints> endpoints_from_file(const std::filesystem::path& file);

}  // namespace tessaloom
