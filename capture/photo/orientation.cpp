/*
 * Turns a photo upright by decoding it, looking up its EXIF orientation and, where that calls for
 * a turn, copying the pixels into a new image that is encoded again. Orientation and frame size
 * both come from one segment walker, which hands each header segment to a callback until the
 * callback returns true. The EXIF directory is then read through a bounds-checked reader whose
 * empty results end the lookup with none. The asynchronous form runs the same steps in a worker on
 * bytes it owns.
 */
#include "capture/photo/orientation.h"

#include <cstring>

#include "base/async/worker.h"

namespace plumo::capture {

namespace {

// Reads inside one byte range; every read outside gives none.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}
  std::optional<uint32_t> u16(size_t at) const {
    // The first test must come first: with at past the end, the unsigned subtraction would wrap to
    // a huge number and pass the second.
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    return big_ ? uint32_t(bytes_[at]) << 8 | bytes_[at + 1] : uint32_t(bytes_[at + 1]) << 8 | bytes_[at];
  }
  std::optional<uint32_t> u32(size_t at) const {
    auto hi = u16(big_ ? at : at + 2), lo = u16(big_ ? at + 2 : at);
    if (!hi || !lo) return std::nullopt;
    return *hi << 16 | *lo;
  }

 private:
  std::span<const uint8_t> bytes_;
  bool big_;
};

// Calls fn(marker, payload) for each segment before the image data, while it returns false;
// stops at the first malformed marker or length.
template <class F>
void walkSegments(std::span<const uint8_t> jpeg, F fn) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return;
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;  // the image data starts
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // The length counts its own two bytes, so a value below 2 would wrap the payload size. With at
    // = 2 and length 16, the payload is bytes 6 to 19 and the next marker is at 20.
    if (length < 2 || jpeg.size() - (at + 2) < length) return;
    if (fn(marker, jpeg.subspan(at + 4, length - 2))) return;
    at += 2 + length;
  }
}

// The TIFF data of the first APP1 segment that holds EXIF.
std::optional<std::span<const uint8_t>> exifSegment(std::span<const uint8_t> jpeg) {
  std::optional<std::span<const uint8_t>> tiff;
  walkSegments(jpeg, [&](uint8_t marker, std::span<const uint8_t> payload) {
    if (marker != 0xE1 || payload.size() < 6 || std::memcmp(payload.data(), "Exif\0\0", 6) != 0) return false;
    tiff = payload.subspan(6);
    return true;
  });
  return tiff;
}

}  // namespace

std::optional<std::pair<int, int>> jpegSize(std::span<const uint8_t> jpeg) {
  std::optional<std::pair<int, int>> size;
  walkSegments(jpeg, [&](uint8_t marker, std::span<const uint8_t> payload) {
    // Start-of-frame markers: C0..CF except C4 (tables), C8 (reserved) and CC (arithmetic tables).
    if (marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC) return false;
    // The payload starts with the sample precision, then height before width, two bytes each. The
    // walk ends at this frame header even when it is too short or has a zero side, which gives
    // none.
    if (payload.size() >= 5) {
      const int h = payload[1] << 8 | payload[2], w = payload[3] << 8 | payload[4];
      if (w > 0 && h > 0) size = std::pair{w, h};
    }
    return true;
  });
  return size;
}

std::optional<int> exifOrientation(std::span<const uint8_t> jpeg) {
  auto tiff = exifSegment(jpeg);
  if (!tiff || tiff->size() < 8) return std::nullopt;
  bool big;
  if ((*tiff)[0] == 'I' && (*tiff)[1] == 'I')
    big = false;
  else if ((*tiff)[0] == 'M' && (*tiff)[1] == 'M')
    big = true;
  else
    return std::nullopt;
  const Reader r(*tiff, big);
  if (r.u16(2) != 42u) return std::nullopt;
  auto ifd = r.u32(4);
  if (!ifd) return std::nullopt;
  auto count = r.u16(*ifd);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entries are 12 bytes each and follow the two-byte count: with the directory at 8, entry 1
    // starts at 22.
    const size_t entry = size_t(*ifd) + 2 + size_t(i) * 12;
    auto tag = r.u16(entry);
    if (!tag) return std::nullopt;  // the directory runs past the segment
    if (*tag != 0x0112) continue;
    auto type = r.u16(entry + 2);
    auto n = r.u32(entry + 4);
    // A single 16-bit value sits in the first two bytes of the four-byte value field in either
    // byte order, so u16 reads it correctly once type 3 and count 1 are confirmed below.
    auto value = r.u16(entry + 8);
    if (type != 3u || n != 1u || !value || *value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
  }
  return std::nullopt;
}

vision::RgbImage orientUpright(const vision::RgbImage& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const uint32_t w = in.width, h = in.height;
  const bool swap = orientation >= 5;
  vision::RgbImage out(swap ? h : w, swap ? w : h);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      // Maps each output pixel back to its source, so no output pixel is left unset. For
      // orientation 6 and a 4 × 2 input, the output is 2 × 4 and its pixel (0, 0) comes from (0,
      // 1), the bottom left.
      uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      std::memcpy(out.pixel(x, y), in.pixel(sx, sy), 3);
    }
  }
  return out;
}

std::vector<uint8_t> bakeOrientationSync(const std::vector<uint8_t>& jpeg) {
  // Decoding comes before the orientation test so that data that is no JPEG throws even when it
  // has no tag.
  const vision::RgbImage image = vision::decode_jpeg(jpeg);
  const auto orientation = exifOrientation(jpeg);
  if (!orientation || *orientation == 1) return jpeg;
  return vision::encode_jpeg(orientUpright(image, *orientation), 92);
}

async::Task<std::vector<uint8_t>> bakeOrientation(std::vector<uint8_t> jpeg) {
  return async::runInWorker([jpeg = std::move(jpeg)] { return bakeOrientationSync(jpeg); });
}

}  // namespace plumo::capture
