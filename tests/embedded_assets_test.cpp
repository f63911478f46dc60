/*
 * Tests the embedded frontend table and the embed tool that builds it. An EmbeddedFrontend holds
 * files sorted by rooted path key, each stored Brotli-compressed, plus the CSP-style hashes of its
 * scripts; serve_embedded maps a request path to one key, decompresses it and attaches a MIME type
 * from mime_type_for_path. FixtureTable builds such tables in memory with embed::brotli_compress,
 * so the resolution and corruption cases run without the real build. The embed tool's file
 * collection and write-if-changed output are checked against a temporary directory.
 */
#include "shell/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/embed_table.h"

namespace tessaloom::shell {
namespace {

namespace fs = std::filesystem;

// Computes SHA-256 with OpenSSL's EVP interface and base64-encodes it with EVP_EncodeBlock; 32
// digest bytes become 44 characters plus the NUL that EVP_EncodeBlock writes, which is why the
// buffer holds 45.
std::string sha256_base64(std::string_view bytes) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  unsigned char encoded[45];
  EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return reinterpret_cast<const char*>(encoded);
}

// Keys ending in .js or .mjs are the scripts whose hashes the table must list.
bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// A table built in memory the same way the build builds the real one.
class FixtureTable {
 public:
  // add compresses the body first, while add_raw stores the given bytes as they are so that
  // corrupt or hand-compressed data can be served.
  void add(std::string key, std::string body) {
    auto compressed = embed::brotli_compress(body);
    EXPECT_TRUE(compressed.ok());
    keys_.push_back(std::move(key));
    data_.push_back(std::move(*compressed));
    // The entry points into the strings just stored in keys_ and data_, so the fixture must
    // outlive every frontend taken from it.
    files_.push_back({keys_.back(), reinterpret_cast<const unsigned char*>(data_.back().data()), data_.back().size()});
  }
  void add_raw(std::string key, std::string brotli) {
    keys_.push_back(std::move(key));
    data_.push_back(std::move(brotli));
    files_.push_back({keys_.back(), reinterpret_cast<const unsigned char*>(data_.back().data()), data_.back().size()});
  }
  // The returned frontend has no script hashes, which the serving tests do not use.
  EmbeddedFrontend frontend() const { return {files_, {}}; }

 private:
  std::deque<std::string> keys_, data_;  // deque: stable addresses for the views
  std::vector<EmbeddedFile> files_;
};

// Every real key must be rooted, use forward slashes only, be strictly greater than the one
// before, which rules out duplicates, and serve back under its own key; the bare "/" must resolve
// to the index page.
TEST(EmbeddedFrontendTable, HoldsTheIndexPageAndEveryFileDecompresses) {
  const auto& table = embedded_frontend();
  ASSERT_FALSE(table.files.empty());
  bool has_index = false;
  std::string_view previous;
  for (const auto& file : table.files) {
    EXPECT_TRUE(file.path.starts_with("/")) << file.path;
    EXPECT_EQ(file.path.find('\\'), std::string_view::npos) << file.path;
    EXPECT_LT(previous, file.path) << "keys must be sorted and unique";
    previous = file.path;
    has_index = has_index || file.path == "/index.html";
    auto served = serve_embedded(table, file.path);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->path, file.path);
  }
  EXPECT_TRUE(has_index);
  auto index = serve_embedded(table, "/");
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_NE(index->body.find("<"), std::string::npos);
}

// One hash per script in key order, each formatted as 'sha256-' plus the base64 digest of the
// decompressed script, quotes included.
TEST(EmbeddedFrontendTable, ScriptHashesMatchTheScriptsInKeyOrder) {
  const auto& table = embedded_frontend();
  std::vector<std::string> expected;
  for (const auto& file : table.files) {
    if (!is_script_key(file.path)) continue;
    auto served = serve_embedded(table, file.path);
    ASSERT_TRUE(served.ok()) << served.error();
    expected.push_back("'sha256-" + sha256_base64(served->body) + "'");
  }
  ASSERT_EQ(table.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.script_hashes[i], expected[i]);
}

// Resolution tries the exact path, then path plus ".html", then path plus "/index.html", and
// otherwise falls back to the index page. A leading slash is added when missing, the query and
// fragment are dropped, and percent-escapes are decoded. A path climbing with "..", plain or
// encoded, always gets the index page, even though such a key exists.
TEST(ServeEmbedded, ResolvesRequestPathsInOrder) {
  FixtureTable fixture;
  fixture.add("/a b.txt", "spaced");
  fixture.add("/about.html", "about page");
  fixture.add("/assets/app.js", "console.log(1)");
  fixture.add("/docs/index.html", "docs index");
  fixture.add("/guide", "guide exact");
  fixture.add("/guide.html", "guide html");
  fixture.add("/help.html", "help html");
  fixture.add("/help/index.html", "help index");
  fixture.add("/index.html", "<!doctype html>root");
  // Only a request that climbs with ".." could name this key; such requests must never reach it.
  fixture.add("/docs/../secret.txt", "secret");
  const auto table = fixture.frontend();

  struct Case {
    std::string_view request, key, body;
  };
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js", "console.log(1)"},
      {"/guide", "/guide", "guide exact"},  // the exact path wins over path + ".html"
      {"/about", "/about.html", "about page"},
      {"/docs", "/docs/index.html", "docs index"},
      {"/docs/", "/docs/index.html", "docs index"},
      {"/help", "/help.html", "help html"},  // path + ".html" wins over path + "/index.html"
      {"/help/", "/help/index.html", "help index"},
      {"/recycle-bin", "/index.html", "<!doctype html>root"},
      {"", "/index.html", "<!doctype html>root"},
      {"/", "/index.html", "<!doctype html>root"},
      {"about", "/about.html", "about page"},
      {"/about?tab=2", "/about.html", "about page"},
      {"/about#top", "/about.html", "about page"},
      {"/assets/app.js?v=3#x", "/assets/app.js", "console.log(1)"},
      {"/a%20b.txt", "/a b.txt", "spaced"},
      {"/%61bout", "/about.html", "about page"},
      {"/docs/../secret.txt", "/index.html", "<!doctype html>root"},
      {"/docs/%2E%2E/secret.txt", "/index.html", "<!doctype html>root"},
      {"/docs/../secret", "/index.html", "<!doctype html>root"},
      {"/..", "/index.html", "<!doctype html>root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    auto served = serve_embedded(table, c.request);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->path, c.key);
    EXPECT_EQ(served->body, c.body);
    EXPECT_EQ(served->mime_type, mime_type_for_path(c.key));
  }
}

// Without an index page an unknown path fails instead of falling back; truncated data, a valid
// stream followed by extra bytes and empty data each fail rather than serving partial output.
TEST(ServeEmbedded, FailsWithoutAnIndexPageOrOnCorruptData) {
  FixtureTable no_index;
  no_index.add("/app.js", "x");
  EXPECT_TRUE(serve_embedded(no_index.frontend(), "/app.js").ok());
  EXPECT_FALSE(serve_embedded(no_index.frontend(), "/missing").ok());

  auto good = embed::brotli_compress(std::string(10000, 'z') + "end");
  ASSERT_TRUE(good.ok());
  FixtureTable corrupt;
  corrupt.add_raw("/cut.html", good->substr(0, good->size() / 2));
  corrupt.add_raw("/trailing.html", *good + "junk");
  corrupt.add_raw("/empty.html", "");
  corrupt.add("/index.html", "ok");
  for (std::string_view path : {"/cut.html", "/trailing.html", "/empty.html"})
    EXPECT_FALSE(serve_embedded(corrupt.frontend(), path).ok()) << path;
}

TEST(BrotliCompression, RoundTripsThroughTheServer) {
  std::string noise;
  // A linear congruential step whose top eight bits make each byte, giving deterministic data that
  // barely compresses.
  for (unsigned x = 1; noise.size() < 300000;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  std::string text;
  while (text.size() < 3000000) text += "<div class=\"feed\">说说 " + std::to_string(text.size()) + "</div>\n";
  // The edge inputs are empty, one byte and a lone NUL; the large ones are incompressible noise
  // and roughly 3 MB of repetitive text with multibyte UTF-8, each compressed in both modes.
  const std::string inputs[] = {"", "a", std::string(1, '\0'), noise, text};
  for (const auto& input : inputs) {
    for (auto mode : {embed::CompressMode::generic, embed::CompressMode::text}) {
      auto compressed = embed::brotli_compress(input, 5, mode);
      ASSERT_TRUE(compressed.ok());
      FixtureTable fixture;
      fixture.add_raw("/index.html", *compressed);
      auto served = serve_embedded(fixture.frontend(), "/index.html");
      ASSERT_TRUE(served.ok()) << served.error();
      // A plain boolean check keeps a failure from printing megabytes of both bodies.
      EXPECT_TRUE(served->body == input) << "size " << input.size();
    }
  }
}

// The hash is 53 characters: 8 for the "'sha256-" prefix, 44 of base64 and a closing quote;
// flipping the low bit of any single byte must change it.
TEST(ScriptHash, MatchesTheKnownVectorAndTracksEveryByte) {
  EXPECT_EQ(embed::script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  const std::string script = "import{a}from\"./a.js\";a();";
  const auto hash = embed::script_hash(script);
  EXPECT_EQ(hash.size(), 53u);
  for (std::size_t i = 0; i < script.size(); ++i) {
    std::string changed = script;
    changed[i] ^= 1;
    EXPECT_NE(embed::script_hash(changed), hash) << "byte " << i;
  }
}

// Only the last extension counts and it is matched without regard to case, as "/LOGO.PNG" shows; a
// dot in a directory name does not count, and unknown or missing extensions give
// application/octet-stream.
TEST(MimeType, FollowsTheLastExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app.4f2c.js", "text/javascript; charset=utf-8"},
      {"/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "text/css; charset=utf-8"},
      {"/data.json", "application/json; charset=utf-8"},
      {"/fonts/remixicon.woff2", "font/woff2"},
      {"/fonts/remixicon.eot", "application/vnd.ms-fontobject"},
      {"/LOGO.PNG", "image/png"},
      {"/photo.jpeg", "image/jpeg"},
      {"/favicon.ico", "image/x-icon"},
      {"/lib.wasm", "application/wasm"},
      {"/v1.2/README", "application/octet-stream"},
      {"/archive.zip", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

// Each file is written with its own relative name as content, so its bytes must equal its key
// without the leading slash. Keys sort bytewise, putting "/Zeta.txt" before the lowercase ones,
// empty directories add nothing, and a missing root is an error.
TEST(EmbedTool, CollectsRegularFilesSortedByRootedKey) {
  const fs::path root = fs::path(testing::TempDir()) / "embed_collect";
  fs::remove_all(root);
  fs::create_directories(root / "assets" / "fonts");
  fs::create_directories(root / "empty");
  for (const char* name : {"index.html", "assets/z.js", "assets/fonts/a.woff2", "Zeta.txt"})
    std::ofstream(root / name, std::ios::binary) << name;

  auto files = embed::collect_files(root);
  ASSERT_TRUE(files.ok()) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) {
    keys.push_back(f.key);
    EXPECT_EQ(f.bytes, f.key.substr(1));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"/Zeta.txt", "/assets/fonts/a.woff2", "/assets/z.js", "/index.html"}));
  EXPECT_FALSE(embed::collect_files(root / "missing").ok());
  fs::remove_all(root);
}

// write_if_changed reports true when it wrote and false when the content was already equal.
TEST(EmbedTool, RewritesTheOutputOnlyWhenItChanges) {
  const fs::path file = fs::path(testing::TempDir()) / "embed_write" / "table.cpp";
  fs::remove_all(file.parent_path());
  auto first = embed::write_if_changed(file, "one");
  ASSERT_TRUE(first.ok() && *first);
  // The write time is moved back an hour so that an unneeded rewrite would show up as a changed
  // time.
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, old_time);

  auto same = embed::write_if_changed(file, "one");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(*same);
  EXPECT_EQ(fs::last_write_time(file), old_time);

  auto changed = embed::write_if_changed(file, "two");
  ASSERT_TRUE(changed.ok() && *changed);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "two");
  fs::remove_all(file.parent_path());
}

}  // namespace
}  // namespace tessaloom::shell
