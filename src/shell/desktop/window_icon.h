#pragma once
// The window icon: the icon set's 32 x 32 picture as RGBA bytes, made at build time.

namespace tessaloom::shell {

inline constexpr int kWindowIconSize = 32;
inline constexpr int kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;  // 4,096

extern const unsigned char kWindowIconRgba[kWindowIconBytes];

}  // namespace tessaloom::shell
