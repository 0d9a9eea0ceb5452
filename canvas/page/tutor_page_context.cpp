/*
 * Builds the JSON packet that shows the tutor the newly written ink. buildContextPayload groups
 * the new strokes into boxes, crops the page picture around them, shrinks the crop if it is too
 * large and encodes it as PNG and base64. Recognised text and diagram boxes are added beside it.
 * All coordinates use one factor, k, so they match the image's pixels, but they count from the
 * page's corner, not the crop's. Without usable ink or a picture, the result is none.
 */
#include "canvas/page/tutor_page_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "canvas/recognition/text_trim.h"

namespace plumo::canvas {
namespace {

// round(v × k), halves away from zero; none for a value that has no int (NaN, infinite, huge).
std::optional<int> scaled(double v, double k) {
  // 2.5 becomes 3 and -2.5 becomes -3. The range is checked while the value is still a double,
  // since casting one that doesn't fit is undefined.
  double r = std::round(v * k);
  if (!std::isfinite(r) || r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(r);
}

struct BoxInts {
  int x, y, w, h;
};
std::optional<BoxInts> boxInts(double x, double y, double w, double h, double k) {
  auto ix = scaled(x, k), iy = scaled(y, k), iw = scaled(w, k), ih = scaled(h, k);
  // One side without an int value drops the whole box.
  if (!ix || !iy || !iw || !ih) return std::nullopt;
  return BoxInts{*ix, *iy, *iw, *ih};
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form 24 bits, read out as four 6-bit indexes: bytes 1, 2, 3 give 0, 16, 8, 3,
    // which is "AQID".
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Two leftover bytes give three characters and one '='; a single one gives two and "==", so byte
  // 1 alone becomes "AQ==".
  if (i < bytes.size()) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Cairo hands over the PNG in pieces, so each call appends. The closure must be the byte vector
// that encodePng passes.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> rowIdFor(const bridge::RecognitionDto& row, int pageIndex) {
  if (row.strokeIds.empty()) return std::nullopt;
  // Taking the smallest id makes the result independent of the ids' order: strokes 9, 4, 7 on page
  // index 2 give "p2r4".
  int32_t smallest = *std::min_element(row.strokeIds.begin(), row.strokeIds.end());
  return "p" + std::to_string(pageIndex) + "r" + std::to_string(smallest);
}

nlohmann::ordered_json textEntriesFor(const std::vector<bridge::RecognitionDto>& rows, int pageIndex, double k) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The limit counts rows looked at, not entries kept: a skipped row isn't replaced by a later
  // one.
  size_t n = std::min(rows.size(), kContextMaxEntries);
  for (size_t i = 0; i < n; ++i) {
    const bridge::RecognitionDto& row = rows[i];
    std::string text = trimmed(row.text);
    if (text.empty()) continue;
    // A row whose box has no int value is left out rather than cast.
    auto b = boxInts(row.x, row.y, row.width, row.height, k);
    if (!b) continue;
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    if (auto id = rowIdFor(row, pageIndex)) e["id"] = *id;
    e["x"] = b->x;
    e["y"] = b->y;
    e["w"] = b->w;
    e["h"] = b->h;
    e["kind"] = row.kind == 1 ? "math" : "text";
    e["text"] = std::move(text);
    list.push_back(std::move(e));
  }
  return list;
}

nlohmann::ordered_json boxEntriesFor(const std::vector<InkBox>& boxes, double k) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  size_t n = std::min(boxes.size(), kContextMaxEntries);
  for (size_t i = 0; i < n; ++i) {
    auto b = boxInts(boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h, k);
    if (!b) continue;
    list.push_back(nlohmann::ordered_json{{"x", b->x}, {"y", b->y}, {"w", b->w}, {"h", b->h}});
  }
  return list;
}

std::vector<uint8_t> encodePng(cairo_surface_t* image) {
  std::vector<uint8_t> out;
  // A failed write may leave part of a PNG behind, so it is emptied, and callers take empty as
  // failure.
  if (cairo_surface_write_to_png_stream(image, appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

std::optional<std::vector<uint8_t>> buildContextPayload(const PagePicture& picture, const std::vector<InkBox>& diagrams,
                                                        const std::optional<std::string>& model,
                                                        const app::StrokeList& newStrokes, int pageIdx,
                                                        const std::vector<bridge::RecognitionDto>& recognised,
                                                        double pageScale) {
  std::vector<InkBox> boxes;
  for (const InkCluster& c : clusterStrokes(newStrokes)) boxes.push_back(c.box);
  if (boxes.empty()) return std::nullopt;
  // u grows to take in every box, so one crop covers all the new ink.
  InkBox u = boxes.front();
  for (size_t i = 1; i < boxes.size(); ++i) u = u.expand(boxes[i]);
  // The margin is cut off at the page's edges, 768 by 1024 page units.
  double left = std::clamp(u.x - kContextMargin, 0.0, 768.0), right = std::clamp(u.right() + kContextMargin, 0.0, 768.0);
  double top = std::clamp(u.y - kContextMargin, 0.0, 1024.0), bottom = std::clamp(u.bottom() + kContextMargin, 0.0, 1024.0);
  // Ink wholly beyond an edge clamps to a crop of no size. The negated comparisons also turn away
  // NaN.
  if (!(right - left > 0) || !(bottom - top > 0) || !(pageScale > 0) || !std::isfinite(pageScale)) return std::nullopt;

  // The picture is asked for only after the checks that need no image.
  std::unique_ptr<ui::ImageSurface> page = picture ? picture() : nullptr;
  if (!page || cairo_surface_status(page->get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

  const double s = pageScale;
  double cropW = (right - left) * s, cropH = (bottom - top) * s;
  // Never above 1, so a small crop isn't enlarged. A longer side of twice the limit gives 0.5.
  double l = std::min(1.0, kContextMaxSide / std::max(cropW, cropH));
  // A very thin crop could round to 0, so each side keeps at least one pixel.
  int outW = static_cast<int>(std::clamp(std::round(cropW * l), 1.0, kContextMaxSide));
  int outH = static_cast<int>(std::clamp(std::round(cropH * l), 1.0, kContextMaxSide));

  std::vector<uint8_t> png;
  {
    ui::ImageSurface out(outW, outH);
    cairo_t* cr = cairo_create(out.get());
    // White goes down first, so transparent parts of the picture don't stay transparent in the
    // PNG.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The rounded size is used rather than l, so the crop fills the image exactly: a width of
    // 100.4 drawn into 100 pixels is scaled by 100 / 100.4.
    cairo_scale(cr, outW / cropW, outH / cropH);
    // Shifts the picture so that the crop's upper left corner lands on the origin.
    cairo_set_source_surface(cr, page->get(), -left * s, -top * s);
    cairo_rectangle(cr, 0, 0, cropW, cropH);
    cairo_fill(cr);
    // The context holds a reference to the page picture as its source, so it goes first. The
    // picture's memory can then be released before encoding.
    cairo_destroy(cr);
    page.reset();
    cairo_surface_flush(out.get());
    png = encodePng(out.get());
  }
  if (png.empty()) return std::nullopt;

  // Page units to output pixels: s leads to the picture's pixels and l to the shrunken crop. A
  // pageScale of 2 with l = 0.5 gives 1.
  const double k = s * l;
  nlohmann::ordered_json regions = nlohmann::ordered_json::array();
  for (const InkBox& b : boxes) {
    auto v = boxInts(b.x, b.y, b.w, b.h, k);
    if (!v) continue;
    regions.push_back(nlohmann::ordered_json{{"x", v->x},
                                             {"y", v->y},
                                             {"w", std::clamp(v->w, 1, static_cast<int>(kContextMaxSide))},
                                             {"h", std::clamp(v->h, 1, static_cast<int>(kContextMaxSide))}});
  }
  nlohmann::ordered_json packet = nlohmann::ordered_json::object();
  packet["v"] = kContextPacketVersion;
  packet["image"] = base64(png);
  // Subtracting this origin places an entry in the image: x = 300 with crop_x = 260 lies 40 pixels
  // from the left edge.
  packet["crop_x"] = *scaled(left, k);
  packet["crop_y"] = *scaled(top, k);
  packet["regions"] = std::move(regions);
  nlohmann::ordered_json text = textEntriesFor(recognised, pageIdx, k);
  // The model is named only along with recognised text, and an empty list leaves out its key
  // altogether.
  if (!text.empty()) {
    packet["ink_text"] = std::move(text);
    if (model) packet["model"] = *model;
  }
  nlohmann::ordered_json diagramList = boxEntriesFor(diagrams, k);
  if (!diagramList.empty()) packet["diagrams"] = std::move(diagramList);
  // Invalid UTF-8 in the text is replaced instead of making dump throw, and -1 keeps the output on
  // one line.
  std::string dumped = packet.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::vector<uint8_t>(dumped.begin(), dumped.end());
}

}  // namespace plumo::canvas
