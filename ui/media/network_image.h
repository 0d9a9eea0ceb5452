// Pictures from the network: fetched by libcurl on a worker thread, decoded on the main loop by
// GdkPixbuf (raster) or librsvg (SVG, read from bytes with no base address, so it loads nothing it
// names), and cached by address. Only http and https, at most 32 MiB, at most 40 megapixels.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <cairo.h>

#include "ui/element.h"

namespace plumo::ui {

inline constexpr size_t kMaxImageBytes = 32u << 20;
inline constexpr double kMaxImagePixels = 40e6;

// A decoded picture: a raster surface, or an SVG drawn at any size.
class Picture {
 public:
  virtual ~Picture() = default;
  virtual double width() const = 0;
  virtual double height() const = 0;
  // Draws the picture scaled into (0, 0, w, h).
  virtual void draw(cairo_t* cr, double w, double h) const = 0;
};

// Decoders, usable on bytes from anywhere; null when the bytes are not a picture or too large.
std::shared_ptr<const Picture> decodeRaster(const std::string& bytes);
std::shared_ptr<const Picture> decodeSvg(const std::string& bytes);

enum class ImageStatus { loading, ready, failed };

// The process-wide cache. `load` answers at once when the address is known, else on the main loop
// once the bytes are in and decoded. `onDone` is not called after `cancel` returns for its token.
class NetworkImages {
 public:
  static NetworkImages& instance();
  using Done = std::function<void(std::shared_ptr<const Picture>)>;
  // A token for `cancel`; 0 when it answered at once.
  int load(const std::string& url, bool svg, Done onDone);
  void cancel(int token);
  ImageStatus status(const std::string& url) const;
  // Forgets every decoded picture (tests).
  void clear();

  struct Impl;
  NetworkImages();
  ~NetworkImages();

 private:
  std::unique_ptr<Impl> impl_;
};

struct NetworkImageProps {
  std::string url{};
  bool svg = false;
  El loading{};  // shown while the bytes arrive
  El failed{};   // shown when the address is not http(s), or the fetch or decoding fails
  double radius = 12;
};
// The picture at its aspect ratio across the width it is given.
El networkImage(NetworkImageProps p);

}  // namespace plumo::ui
