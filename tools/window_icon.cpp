// Build-time tool: turns the icon set's 32 x 32 picture into the window icon's 4,096 bytes of
// RGBA (straight alpha, rows top to bottom) and writes them as a C++ source.
//
//   window_icon <32x32.png> <output.cpp>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_icon <32x32.png> <output.cpp>\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!loaded) {
    std::fprintf(stderr, "window_icon: %s\n", error ? error->message : "cannot read the picture");
    return 1;
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (gdk_pixbuf_get_width(rgba) != 32 || gdk_pixbuf_get_height(rgba) != 32 ||
      gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    std::fprintf(stderr, "window_icon: %s is not a 32 x 32 picture\n", argv[1]);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);

  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated from " << argv[1] << " by window_icon; do not edit.\n"
      << "#include \"shell/desktop/window_icon.h\"\n\n"
      << "namespace tessaloom::shell {\n\n"
      << "const unsigned char kWindowIconRgba[kWindowIconBytes] = {";
  for (int y = 0; y < 32; ++y) {
    out << "\n   ";
    for (int x = 0; x < 32 * 4; ++x) out << ' ' << static_cast<int>(pixels[y * stride + x]) << ',';
  }
  out << "\n};\n\n}  // namespace tessaloom::shell\n";
  g_object_unref(rgba);
  return out ? 0 : 1;
}
