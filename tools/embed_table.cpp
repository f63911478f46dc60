#include "tools/embed_table.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace tessaloom::embed {

namespace fs = std::filesystem;

namespace {

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

bool is_octal_digit(unsigned char c) { return c >= '0' && c <= '7'; }

bool emits_raw(unsigned char c) {
  // '?' is escaped so that no sequence can be read as a trigraph by an older compiler mode.
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?';
}

// Bytes as the body of a C++ string literal, split into adjacent literals of bounded width.
// Printable bytes stay as they are; the rest become the shortest octal escape that the next
// character cannot extend.
void append_literal(std::string& out, std::string_view bytes, std::size_t indent) {
  constexpr std::size_t kWidth = 160;
  out += '"';
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (column >= kWidth) {
      out += "\"\n";
      out.append(indent, ' ');
      out += '"';
      column = 0;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (emits_raw(c)) {
      out += static_cast<char>(c);
      ++column;
      continue;
    }
    const bool next_extends = i + 1 < bytes.size() && emits_raw(static_cast<unsigned char>(bytes[i + 1])) &&
                              is_octal_digit(static_cast<unsigned char>(bytes[i + 1]));
    char buf[5];
    const int n =
        next_extends ? std::snprintf(buf, sizeof buf, "\\%03o", c) : std::snprintf(buf, sizeof buf, "\\%o", c);
    out.append(buf, static_cast<std::size_t>(n));
    column += static_cast<std::size_t>(n);
  }
  out += '"';
}

}  // namespace

Result<std::vector<SourceFile>> collect_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(root.string() + " is not a folder");
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(root, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || ec) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return bytes.failure();
    const auto relative = it->path().lexically_relative(root).generic_string();
    files.push_back(SourceFile{"/" + relative, std::move(*bytes)});
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

Result<std::string> brotli_compress(std::string_view bytes, int quality, CompressMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) return fail("input too large to compress");
  std::size_t size = out.size();
  const auto brotli_mode = mode == CompressMode::text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, brotli_mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return fail("Brotli compression failed");
  out.resize(size);
  return out;
}

CompressMode compress_mode_for(std::string_view key) {
  for (std::string_view ext :
       {".html", ".htm", ".js", ".mjs", ".css", ".json", ".map", ".svg", ".txt", ".xml", ".webmanifest"})
    if (ends_with_ci(key, ext)) return CompressMode::text;
  return CompressMode::generic;
}

bool is_script(std::string_view key) { return ends_with_ci(key, ".js") || ends_with_ci(key, ".mjs"); }

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), encoded_size) + "'";
}

Result<std::string> generate_table_source(const std::vector<SourceFile>& files, int quality) {
  // Quality 11 is slow on large bundles, so the files are compressed side by side.
  std::vector<Result<std::string>> compressed(files.size(), fail("not compressed"));
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
      compressed[i] = brotli_compress(files[i].bytes, quality, compress_mode_for(files[i].key));
  };
  const std::size_t thread_count =
      std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> threads;
  for (std::size_t t = 1; t < thread_count; ++t) threads.emplace_back(worker);
  worker();
  threads.clear();

  std::string out;
  out +=
      "// Generated by embed_frontend from the built front end; do not edit.\n"
      "#include <span>\n"
      "#include <string_view>\n\n"
      "#include \"shell/embedded_assets.h\"\n\n"
      "namespace tessaloom::shell {\n"
      "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!compressed[i]) return fail(files[i].key + ": " + compressed[i].error());
    out += "// " + std::to_string(files[i].bytes.size()) + " bytes\n";
    out += "const unsigned char file_" + std::to_string(i) + "[] =\n    ";
    append_literal(out, *compressed[i], 4);
    out += ";\n\n";
  }
  if (!files.empty()) {
    out += "constexpr EmbeddedFile kFiles[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out += "    {";
      append_literal(out, files[i].key, 6);
      out += ", file_" + std::to_string(i) + ", " + std::to_string(compressed[i]->size()) + "},\n";
    }
    out += "};\n\n";
  }
  std::vector<std::string> hashes;
  for (const auto& file : files)
    if (is_script(file.key)) hashes.push_back(script_hash(file.bytes));
  if (!hashes.empty()) {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : hashes) out += "    \"" + hash + "\",\n";
    out += "};\n\n";
  }
  out += "constexpr EmbeddedFrontend kFrontend{\n";
  out += files.empty() ? "    std::span<const EmbeddedFile>{},\n" : "    kFiles,\n";
  out += hashes.empty() ? "    std::span<const std::string_view>{},\n" : "    kScriptHashes,\n";
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "const EmbeddedFrontend& embedded_frontend() { return kFrontend; }\n\n"
      "}  // namespace tessaloom::shell\n";
  return out;
}

Result<bool> write_if_changed(const fs::path& path, std::string_view content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto existing = read_file(path);
    if (existing && *existing == content) return false;
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // Written beside the target and renamed over it, so an interrupted run leaves no half file.
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + temp.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return fail("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) return fail("cannot replace " + path.string() + ": " + ec.message());
  return true;
}

}  // namespace tessaloom::embed
