// embed_frontend DIST_DIR OUTPUT_CPP
// Writes the embedded file table for the built front end in DIST_DIR. The output is left
// untouched when its content would not change, so an unchanged front end compiles nothing.

#include <cstdio>
#include <string>

#include "tools/embed_table.h"

int main(int argc, char** argv) {
  using namespace tessaloom::embed;
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_frontend DIST_DIR OUTPUT_CPP\n");
    return 2;
  }
  auto files = collect_files(argv[1]);
  if (!files) {
    std::fprintf(stderr, "embed_frontend: %s\n", files.error().c_str());
    return 1;
  }
  // The page scheme answers every unknown path with the index page, so a table without one
  // is a broken front-end build.
  bool has_index = false;
  for (const auto& file : *files) has_index = has_index || file.key == "/index.html";
  if (!has_index) {
    std::fprintf(stderr, "embed_frontend: %s has no index.html\n", argv[1]);
    return 1;
  }
  auto source = generate_table_source(*files);
  if (!source) {
    std::fprintf(stderr, "embed_frontend: %s\n", source.error().c_str());
    return 1;
  }
  auto wrote = write_if_changed(argv[2], *source);
  if (!wrote) {
    std::fprintf(stderr, "embed_frontend: %s\n", wrote.error().c_str());
    return 1;
  }
  std::printf("embed_frontend: %zu files, %s\n", files->size(), *wrote ? "table written" : "table unchanged");
  return 0;
}
