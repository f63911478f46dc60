#pragma once
// The front end's files compiled into the program, and how the app's page scheme serves them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tessaloom::shell {

struct EmbeddedFile {
  std::string_view path;        // from the front-end folder's root, with a leading "/"
  const unsigned char* brotli;  // the file's bytes, Brotli-compressed
  std::size_t brotli_size;
};

struct EmbeddedFrontend {
  std::span<const EmbeddedFile> files;
  // One content-security script source per script file: "'sha256-" + Base64 digest + "'".
  std::span<const std::string_view> script_hashes;
};

// The table built from dist/ at build time (defined by the generated source).
const EmbeddedFrontend& embedded_frontend();

struct ServedAsset {
  std::string path;  // the table key that answered
  std::string mime_type;
  std::string body;  // decompressed bytes
};

// Serves a request path: the path, then path + ".html", then path + "/index.html", then
// "/index.html". Fails only when not even "/index.html" is in the table or it cannot be
// decompressed.
Result<ServedAsset> serve_embedded(const EmbeddedFrontend& frontend, std::string_view request_path);

std::string mime_type_for_path(std::string_view path);

}  // namespace tessaloom::shell
