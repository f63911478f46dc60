/*
 * Answers requests for the compiled-in front end by finding a table entry and returning its
 * Brotli-decompressed body with a MIME type. `serve_embedded` strips the query and fragment,
 * percent-decodes the rest and roots it at "/". It then tries candidate keys through the linear
 * `find_file`. A path with a ".." segment, and any path that matches nothing, falls back to
 * "/index.html", so the front end's own routing sees unknown paths. `brotli_decompress` grows its
 * output until the decoder stops asking for room.
 */
#include "shell/embedded_assets.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <brotli/decode.h>

#include "lib/url.h"

namespace tessaloom::shell {

namespace {

// Splits on both '/' and '\\', so a decoded backslash cannot hide a parent segment: "/a%5C..%5Cb"
// decodes to "/a\..\b" and is caught. Because start may equal the size, the last segment is
// checked too.
bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A linear scan comparing keys byte for byte, so matching is case-sensitive; the first equal key
// wins.
const EmbeddedFile* find_file(const EmbeddedFrontend& frontend, std::string_view key) {
  auto it =
      std::find_if(frontend.files.begin(), frontend.files.end(), [&](const EmbeddedFile& f) { return f.path == key; });
  return it == frontend.files.end() ? nullptr : &*it;
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("Brotli decoder could not be created");
  std::string out;
  std::size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    // Each pass at least doubles the buffer, starting from max(4 × input, 4096). Example: 1,000
    // compressed bytes give 4,096, then 8,192, then 16,384 while more output is needed.
    out.resize(std::max<std::size_t>(used * 2, std::max<std::size_t>(size * 4, 4096)));
    std::size_t available_out = out.size() - used;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + used;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Trims the unwritten tail, so `out.size()` always equals the bytes produced so far and the
    // next pass appends after them.
    out.resize(out.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT here means the stream is cut short; trailing bytes mean it is not one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return fail("corrupt Brotli data");
  return out;
}

}  // namespace

Result<ServedAsset> serve_embedded(const EmbeddedFrontend& frontend, std::string_view request_path) {
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the file name.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = percent_decode(request_path);
  // An empty request becomes "/", which the trailing-slash branch turns into "/index.html".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');

  const EmbeddedFile* file = nullptr;
  if (!has_parent_segment(path)) {
    // A trailing slash tries only the folder's index: "/docs/" looks up "/docs/index.html" and
    // never "/docs.html".
    if (path.back() == '/') {
      path.pop_back();
      file = find_file(frontend, path + "/index.html");
    } else {
      // Example: "/about" tries "/about", then "/about.html", then "/about/index.html", stopping
      // at the first hit.
      for (const std::string& key : {path, path + ".html", path + "/index.html"})
        if ((file = find_file(frontend, key))) break;
    }
  }
  if (!file) file = find_file(frontend, "/index.html");
  if (!file) return fail("the front end has no /index.html");

  auto body = brotli_decompress(file->brotli, file->brotli_size);
  if (!body) return fail(std::string(file->path) + ": " + body.error());
  // The type comes from the key that answered, not the request: "/about" served by "/about.html"
  // is text/html.
  return ServedAsset{std::string(file->path), mime_type_for_path(file->path), std::move(*body)};
}

std::string mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"bmp", "image/bmp"},
      {"avif", "image/avif"},
  }};
  // A dot counts only after the last slash: "/v1.2/readme" has its dot before the slash and gets
  // application/octet-stream.
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // Lower-cases ASCII only, so "PNG" matches "png".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& [name, type] : kTypes)
    if (name == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace tessaloom::shell
