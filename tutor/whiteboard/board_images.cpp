/*
 * Turns picture files into Cairo surfaces and stores them by path. load() marks the path as
 * pending, lets the main loop turn once, reads the file within the size limit and passes the bytes
 * to decodeBoardImage(). That feeds them to a GdkPixbuf loader in pieces and has surfaceOf() copy
 * the pixels into Cairo's format. A decoding error leaves through load() to its awaiter, after the
 * path has been taken out of pending so that it can be tried again.
 */
#include "tutor/whiteboard/board_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>

#include "app/platform/platform_utils.h"

namespace plumo::tutor {
namespace {

// Owns the loader and closes it before releasing it, as GdkPixbuf expects, also when decoding
// throws. closed is set whatever the result, so a failed close is not repeated.
struct PixbufLoader {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool closed = false;
  bool close(GError** error) {
    closed = true;
    return gdk_pixbuf_loader_close(loader, error);
  }
  ~PixbufLoader() {
    if (!closed) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
};

// Premultiplied ARGB32 of an 8-bit RGB or RGBA pixbuf (GDK's own converter wants a display).
BoardImage surfaceOf(GdkPixbuf* pixbuf) {
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
    throw std::runtime_error("board picture: unsupported pixel layout");
  BoardImage surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("board picture: cannot hold its pixels");
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  unsigned char* dst = cairo_image_surface_get_data(surface.get());
  int dstStride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) {
    // Rows are found by stride because either side may pad them; ptrdiff_t keeps the product from
    // overflowing an int in a large picture.
    const guchar* in = src + static_cast<ptrdiff_t>(y) * stride;
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
    for (int x = 0; x < w; ++x, in += channels) {
      uint32_t a = channels == 4 ? in[3] : 255;
      // Adding 127 rounds to the nearest value: c = 100 at a = 129 gives (12900 + 127) / 255 = 51,
      // where plain division gives 50. At a = 255 the colour is unchanged.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      out[x] = a << 24 | pre(in[0]) << 16 | pre(in[1]) << 8 | pre(in[2]);
    }
  }
  // Cairo must be told of pixels written directly into its memory.
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace

BoardImage decodeBoardImage(const std::vector<uint8_t>& bytes, int64_t maxPixels) {
  PixbufLoader l;
  bool tooLarge = false;
  struct Limit {
    int64_t maxPixels;
    bool* tooLarge;
  } limit{maxPixels, &tooLarge};
  g_signal_connect(l.loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader*, int w, int h, gpointer data) {
                     auto* lim = static_cast<Limit*>(data);
                     // Widened before multiplying: 50000 by 50000 is 2.5 billion, more than a
                     // 32-bit int holds.
                     if (static_cast<int64_t>(w) * h > lim->maxPixels) *lim->tooLarge = true;
                   }),
                   &limit);
  // Small pieces, so a picture too large is refused once its header is read, before its pixels.
  constexpr size_t kPiece = 16 << 10;
  GError* error = nullptr;
  for (size_t at = 0; at < bytes.size() && !tooLarge; at += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(l.loader, bytes.data() + at, n, &error)) break;
  }
  // Closing tells the loader that the data has ended, so a truncated picture can report its error
  // here. After a failed write or a refusal the first reason is kept.
  if (!error && !tooLarge) l.close(&error);
  std::string why = error ? error->message : "";
  if (error) g_error_free(error);
  if (tooLarge) throw std::runtime_error("board picture: more than " + std::to_string(maxPixels) + " pixels");
  // The loader owns this pixbuf, so it is not released here; surfaceOf() copies the pixels before
  // l goes.
  GdkPixbuf* pixbuf = why.empty() ? gdk_pixbuf_loader_get_pixbuf(l.loader) : nullptr;
  if (!pixbuf) throw std::runtime_error("board picture: " + (why.empty() ? std::string("not a picture") : why));
  return surfaceOf(pixbuf);
}

async::Task<void> OscalImageCache::load(std::string path, std::function<void()> onLoaded) {
  if (images.count(path) || pending.count(path)) co_return;
  // Marked before the delay, so further paints in the meantime do not start a second load.
  pending.insert(path);
  // Not inside the paint that asked.
  co_await life_.guard(async::delay(async::Millis(0), scheduler_ ? *scheduler_ : async::appScheduler()));
  // Paths come from tutor data: only a regular file of a sane size is read.
  std::error_code ec;
  bool readable = std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) <= kMaxFileBytes;
  std::optional<std::vector<uint8_t>> bytes;
  if (readable) bytes = app::readFileBytes(path);
  // The size is tested again because the file may have grown between the check and the read.
  if (!bytes || bytes->size() > kMaxFileBytes) {
    pending.erase(path);
    co_return;
  }
  BoardImage image;
  try {
    image = decodeBoardImage(*bytes);
  } catch (...) {
    pending.erase(path);
    throw;
  }
  // Stored before the callback, so a repaint it triggers already finds the picture.
  images[path] = std::move(image);
  if (onLoaded) {
    try {
      onLoaded();
    } catch (...) {
    }
  }
  pending.erase(path);
}

}  // namespace plumo::tutor
