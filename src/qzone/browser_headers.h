#pragma once
// What the Qzone pages' own requests send, copied where our requests must look like them.

#include <string_view>

namespace tessaloom {

inline constexpr std::string_view kBrowserAcceptLanguage =
    "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,zh-TW;q=0.5";

}  // namespace tessaloom
