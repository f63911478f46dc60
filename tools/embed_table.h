#pragma once
// Turns a built front-end folder into C++ source: every file Brotli-compressed into a static
// array, plus the content-security hash of every script file. Used by embed_frontend at build
// time and by tests that need a small table of their own.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tessaloom::embed {

struct SourceFile {
  std::string key;    // path from the folder's root, with a leading "/" and "/" separators
  std::string bytes;  // the file's contents
};

// Every regular file under root, recursively, sorted by key.
Result<std::vector<SourceFile>> collect_files(const std::filesystem::path& root);

enum class CompressMode { generic, text };

inline constexpr int kBrotliQuality = 11;

Result<std::string> brotli_compress(std::string_view bytes, int quality = kBrotliQuality,
                                    CompressMode mode = CompressMode::generic);

// The mode that suits the file kind named by the key's extension.
CompressMode compress_mode_for(std::string_view key);

// Names ending ".js" or ".mjs".
bool is_script(std::string_view key);

// "'sha256-" + padded Base64 of the SHA-256 digest + "'".
std::string script_hash(std::string_view bytes);

// The source that defines tessaloom::shell::embedded_frontend() over the given files, which
// must be sorted by key. Script hashes are listed in key order.
Result<std::string> generate_table_source(const std::vector<SourceFile>& files, int quality = kBrotliQuality);

// Writes content to path unless the file already holds exactly that. Answers whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view content);

}  // namespace tessaloom::embed
