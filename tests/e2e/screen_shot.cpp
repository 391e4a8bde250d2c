// Writes the whole X screen to a PNG file: the driver's screenshots show the interface's own view only, not the
// native views placed over it.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: screen_shot <file.png> (with a display)\n");
    return 2;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* err = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &err, nullptr)) {
    std::fprintf(stderr, "couldn't write %s: %s\n", argv[1], err ? err->message : "no picture of the screen");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
