/*
 * Caches one image of committed ink per key, so a repaint need not draw every stroke again.
 * imageFor reuses an image, adds new strokes to it or draws it afresh; heavy ink with no image at
 * the wanted size can go to a worker thread instead. A worker's result returns through the main
 * context to install, which accepts it only if its job is still the one awaited for that key.
 * Entries beyond the limit are dropped, least recently used first.
 */
#include "canvas/painting/ink_raster.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "base/async/main_context.h"

namespace plumo::canvas {

// Compares the references, not the ink: a copied stroke with equal points counts as different
// here, but not in sameInk.
bool sameStrokes(const app::StrokeList& a, const app::StrokeList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool sameInk(const app::StrokeList& a, const app::StrokeList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!a[i] || !b[i]) return false;
    const app::CommittedStroke &x = *a[i], &y = *b[i];
    if (x.tool != y.tool || x.color != y.color || x.opacity != y.opacity || x.points.size() != y.points.size())
      return false;
    for (size_t k = 0; k < x.points.size(); ++k) {
      const app::SP &p = x.points[k], &q = y.points[k];
      if (p.x != q.x || p.y != q.y || p.w != q.w) return false;
    }
  }
  return true;
}

// Empty when nothing was added or when the older list is not an exact prefix by reference: [a, b]
// against [a, b, c] gives [c], against [a, c, d] nothing. The span points into newer, which must
// outlive it.
std::span<const app::StrokeRef> InkRaster::appendedSince(const app::StrokeList& older,
                                                         const app::StrokeList& newer) {
  if (older.size() >= newer.size()) return {};
  if (!std::equal(older.begin(), older.end(), newer.begin())) return {};
  return std::span<const app::StrokeRef>(newer).subspan(older.size());
}

namespace {

// Draws over what the target already holds without clearing it, which is what lets imageFor add
// strokes to an existing image.
void render(cairo_surface_t* target, const InkRaster::Drawer& drawer, double w, double h, double ratio,
            std::span<const app::StrokeRef> strokes) {
  cairo_t* cr = cairo_create(target);
  drawer(cr, w, h, ratio, strokes);
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

}  // namespace

namespace {

// Enough ink that drawing it would hold up the frame.
bool heavy(const app::StrokeList& strokes, size_t minPoints) {
  size_t points = 0;
  for (const auto& s : strokes) {
    if (s) points += s->points.size();
    if (points >= minPoints) return true;
  }
  return points >= minPoints;
}

}  // namespace

struct InkRaster::Shared {
  InkRaster* owner = nullptr;  // null once the cache is gone: results are dropped
};

InkRaster::InkRaster() : shared_(std::make_shared<Shared>()) { shared_->owner = this; }

InkRaster::~InkRaster() { shared_->owner = nullptr; }

void InkRaster::drawInBackground(ImageDrawer drawer, std::function<void()> ready, size_t minPoints) {
  background_ = std::move(drawer);
  ready_ = std::move(ready);
  minPoints_ = minPoints;
  // Forgetting the jobs makes install drop whatever the workers still deliver; finished images
  // stay.
  if (!background_) running_.clear(), jobOf_.clear();
}

bool InkRaster::drawing(int key) const { return jobOf_.count(key) != 0; }

// The returned image belongs to the cache and can go when its entry is replaced, evicted or
// cleared. The spans put in meanwhile point into strokes, so that list must live as long as they
// are used.
cairo_surface_t* InkRaster::imageFor(const app::StrokeList& strokes, const Drawer& drawer, int key,
                                     double width, double height, double pixelRatio, double scale,
                                     Meanwhile* meanwhile) {
  if (strokes.size() < kMinStrokes || !(width > 0) || !(height > 0)) return nullptr;
  // Bounds the image's memory: a width of 800 at pixel ratio 3 is drawn 1600 pixels wide, not
  // 2400.
  double ratio = std::clamp(pixelRatio, 1.0, 2.0);
  int pw = static_cast<int>(std::ceil(width * ratio));
  int ph = static_cast<int>(std::ceil(height * ratio));

  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.sameSize(width, height, scale, ratio)) {
    Entry& e = it->second;
    if (sameInk(e.strokes, strokes)) {
      // Keeping the new references also matters for the next call, because appendedSince compares
      // by reference and would not recognise the old ones as a prefix.
      e.strokes = strokes;  // ids that arrived change no pixel
      touch(key);
      return e.image.get();
    }
    auto added = appendedSince(e.strokes, strokes);
    if (!added.empty()) {
      // Images are private to the cache, so new ink goes straight onto the old one.
      render(e.image.get(), drawer, pw, ph, ratio, added);
      e.strokes = strokes;
      touch(key);
      // Ink that was removed or altered at an unchanged size matches neither case and is redrawn
      // in full below, on the calling thread, however heavy it is.
      return e.image.get();
    }
  } else if (background_ && meanwhile && heavy(strokes, minPoints_)) {
    // No image at this size: drawn on a worker while the page shows what there is.
    auto run = running_.find(key);
    // A run that lacks only the latest strokes is still good: once installed, the next call adds
    // the rest to its image. Restarting for each new stroke could keep the image from ever being
    // finished.
    bool current = run != running_.end() && run->second.sameSize(width, height, scale, ratio) &&
                   (sameInk(run->second.strokes, strokes) || !appendedSince(run->second.strokes, strokes).empty());
    if (!current) start(strokes, key, width, height, ratio, scale);
    const Entry& started = running_.at(key);
    meanwhile->waiting = true;
    // If the run began with 500 strokes and there are now 502, direct holds the last 2. An earlier
    // image with 498 replaces that with the last 4, since it lacks those too.
    meanwhile->direct = appendedSince(started.strokes, strokes);
    if (it != entries_.end()) {
      const Entry& earlier = it->second;
      if (sameInk(earlier.strokes, strokes)) {
        meanwhile->earlier = earlier.image.get(), meanwhile->direct = {};
      } else if (auto more = appendedSince(earlier.strokes, strokes); !more.empty()) {
        meanwhile->earlier = earlier.image.get(), meanwhile->direct = more;
      }
    }
    return nullptr;
  }

  SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  render(image.get(), drawer, pw, ph, ratio, strokes);
  // Drawn here: a paint still running for the page is no longer wanted.
  running_.erase(key);
  jobOf_.erase(key);
  Entry& e = entries_[key];
  e = Entry{std::move(image), strokes, width, height, scale, ratio};
  touch(key);
  evict();
  // The key was just moved to the back of the order, so eviction reaches it only if the limit
  // leaves no room for one entry.
  return entries_.count(key) ? entries_[key].image.get() : nullptr;
}

void InkRaster::paintAhead(const app::StrokeList& strokes, int key, double width, double height, double pixelRatio,
                           double scale) {
  if (!background_ || strokes.size() < kMinStrokes || !(width > 0) || !(height > 0)) return;
  double ratio = std::clamp(pixelRatio, 1.0, 2.0);
  auto it = entries_.find(key);
  // An image at this size is enough even if its ink is out of date, since imageFor updates it when
  // asked.
  if (it != entries_.end() && it->second.sameSize(width, height, scale, ratio)) return;
  auto run = running_.find(key);
  if (run != running_.end() && run->second.sameSize(width, height, scale, ratio) &&
      sameInk(run->second.strokes, strokes))
    return;
  start(strokes, key, width, height, ratio, scale);
}

void InkRaster::start(const app::StrokeList& strokes, int key, double width, double height, double ratio,
                      double scale) {
  // A newer job replaces the number stored for the key. The older worker is not stopped, but its
  // result no longer matches in install.
  const uint64_t job = nextJob_++;
  // Holds no image; it only records which strokes and size are being drawn, for imageFor and
  // paintAhead to compare.
  running_[key] = Entry{nullptr, strokes, width, height, scale, ratio};
  jobOf_[key] = job;
  const int pw = static_cast<int>(std::ceil(width * ratio));
  const int ph = static_cast<int>(std::ceil(height * ratio));
  // The worker holds its own copy of the list: the strokes themselves never change.
  std::thread([drawer = background_, list = strokes, pw, ph, ratio, weak = std::weak_ptr<Shared>(shared_), key, job,
               width, height, scale]() mutable {
    SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
    bool drawn = false;
    if (cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS) {
      try {
        // Runs off the main thread, and possibly beside other workers, as start waits for none.
        // Page scale and pixel ratio arrive as one factor: 1.5 at ratio 2 gives 3.
        drawer(image.get(), scale * ratio, list);
        cairo_surface_flush(image.get());
        drawn = true;
      } catch (const std::exception&) {
        // Left to the UI thread, which draws the page itself on its next paint.
      }
    }
    auto result = std::make_shared<Entry>(Entry{drawn ? std::move(image) : nullptr, std::move(list), width, height,
                                                scale, ratio});
    // The worker never touches the cache's maps itself, so they need no lock.
    async::postToMainContext([weak, result, key, job] {
      auto shared = weak.lock();
      if (!shared || !shared->owner) return;
      shared->owner->install(std::move(*result), key, job);
    });
  }).detach();
}

void InkRaster::install(Entry entry, int key, uint64_t job) {
  auto awaited = jobOf_.find(key);
  if (awaited == jobOf_.end() || awaited->second != job) return;  // superseded, cleared or another notebook
  jobOf_.erase(awaited);
  running_.erase(key);
  if (!entry.image) {
    if (ready_) ready_();  // the page is drawn on the UI thread instead
    return;
  }
  entries_[key] = std::move(entry);
  touch(key);
  evict();
  ++revision_;
  // Called last, when the maps are already up to date, so the callback may ask for the image at
  // once.
  if (ready_) ready_();
}

// Keys are plain numbers that can recur in another scope, so images from the old one must not
// survive the change.
void InkRaster::setScope(const std::string& scope) {
  if (scope == scope_) return;
  scope_ = scope;
  clear();
}

void InkRaster::clear() {
  entries_.clear();
  order_.clear();
  running_.clear();
  jobOf_.clear();  // results still in flight find no job waiting for them
}

// Keeps each key once in the order, with the most recently used at the back, where evict looks
// last.
void InkRaster::touch(int key) {
  auto it = std::find(order_.begin(), order_.end(), key);
  if (it != order_.end()) order_.erase(it);
  order_.push_back(key);
}

void InkRaster::evict() {
  while (order_.size() > static_cast<size_t>(kMaxEntries)) {
    entries_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

}  // namespace plumo::canvas
