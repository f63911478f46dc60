#include "lib/utf8.h"

namespace tessaloom {

std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) length = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) length = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) length = 4, cp = b & 0x07, min = 0x10000;
    int taken = 1;
    bool valid = length > 0;
    for (; valid && taken < length; ++taken) {
      if (i + taken >= n || (p[i + taken] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (p[i + taken] & 0x3F);
    }
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.push_back(cp);
      i += length;
    } else {
      out.push_back(U'\uFFFD');
      i += (length > 0 && taken > 1) ? taken - 1 : 1;
    }
  }
  return out;
}

std::string utf8_encode(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return utf8_encode(utf8_decode_lossy(bytes)); }

bool is_valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  const std::u32string scalars = utf8_decode_lossy(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && is_white_space(scalars[begin])) ++begin;
  while (end > begin && is_white_space(scalars[end - 1])) --end;
  return utf8_encode(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace tessaloom
