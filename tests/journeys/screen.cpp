/*
 * Turns the app's window into evidence a journey can check or keep. The window is looked up by
 * process id again at every grab or measurement, so nothing goes stale when the app restarts under
 * a new id. Grabs land in the caller's shot and in a short history, which is written out as
 * numbered PNG files on request. The free functions convert shots to and from PNG and count
 * matching pixels in a box, working only on the shot they are given.
 */
#include "tests/journeys/screen.h"

#include <png.h>

#include <cstdio>
#include <filesystem>

namespace plumo::journey {

bool Screen::window(int& x, int& y, int& width, int& height) {
  Window w = plumo::xtest::findTopLevel(display_, pid_);
  if (w == 0L) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, w, &a)) return false;
  Window child = 0L;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the window's own (0, 0) is translated to the root instead.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  width = a.width, height = a.height;
  return true;
}

bool Screen::grab(Shot& out, const std::string& label) {
  Window w = plumo::xtest::findTopLevel(display_, pid_);
  if (w == 0L || !plumo::xtest::grab(display_, w, out)) return false;
  kept_.emplace_back(label, out);
  if (kept_.size() > 40) kept_.erase(kept_.begin());  // the last steps tell what went wrong
  return true;
}

std::vector<std::string> Screen::save(const std::string& dir) const {
  std::filesystem::create_directories(dir);
  std::vector<std::string> written;
  int i = 0;
  for (const auto& [label, shot] : kept_) {
    char name[16];
    // At most 40 grabs are kept, so the index stays within 00 to 39. Numbers count from the oldest
    // grab still kept, not from the journey's first.
    std::snprintf(name, sizeof name, "%02d-", i++);
    std::string path = dir + "/" + name + label + ".png";
    if (writePng(shot, path)) written.push_back(path);
  }
  return written;
}

bool writePng(const Shot& shot, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr;
  // libpng reports an error by jumping back here with a non-zero value, which leads to the else
  // branch and a false result.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(shot.width) * 3);
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        uint32_t c = shot.at(x, y);
        // The alpha byte is dropped: 0xFFD91919 becomes the bytes D9, 19, 19.
        row[x * 3] = (c >> 16) & 0xFF, row[x * 3 + 1] = (c >> 8) & 0xFF, row[x * 3 + 2] = c & 0xFF;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

bool readPng(const std::string& path, Shot& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // One word for each pixel with no padding between rows, which matches the row stride of 0 passed
  // below.
  out.argb.assign(static_cast<size_t>(out.width) * out.height, 0);
  bool ok = png_image_finish_read(&image, nullptr, out.argb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// The box is clipped to the shot, so x = -5 with width 20 covers columns 0 to 14, and a box wholly
// outside counts 0.
int inkPixels(const Shot& s, int x, int y, int width, int height) {
  int n = 0;
  for (int py = std::max(0, y); py < std::min(s.height, y + height); ++py)
    for (int px = std::max(0, x); px < std::min(s.width, x + width); ++px) n += plumo::xtest::isInk(s.at(px, py));
  return n;
}

// Returns a number of pixels, not a fraction, so a threshold has to suit the size of the box.
// Clipping is the same as in inkPixels.
int pixelsNear(const Shot& s, int x, int y, int width, int height, uint32_t argb, int tolerance) {
  int n = 0;
  for (int py = std::max(0, y); py < std::min(s.height, y + height); ++py)
    for (int px = std::max(0, x); px < std::min(s.width, x + width); ++px)
      n += plumo::xtest::near(s.at(px, py), argb, tolerance);
  return n;
}

}  // namespace plumo::journey
