/*
 * Downloads pictures, decodes them, caches them by address and shows them in a view. A view's
 * state calls load; a new address becomes a job for the worker thread, which fetches the bytes and
 * posts them to the main loop, where they are decoded, stored and handed to the waiting callbacks.
 * The mutex guards the job queue, but entries and tokens have no lock, so load, cancel, status and
 * clear belong on the main loop's thread, where finish runs.
 */
#include "ui/media/network_image.h"

#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/layout.h"
#include "ui/paint.h"

namespace plumo::ui {
namespace {

// Takes over the caller's reference to the surface and releases it on destruction.
class RasterPicture : public Picture {
 public:
  explicit RasterPicture(cairo_surface_t* s) : s_(s) {}
  ~RasterPicture() override { cairo_surface_destroy(s_); }
  double width() const override { return cairo_image_surface_get_width(s_); }
  double height() const override { return cairo_image_surface_get_height(s_); }
  void draw(cairo_t* cr, double w, double h) const override {
    cairo_save(cr);
    cairo_scale(cr, w / width(), h / height());
    cairo_set_source_surface(cr, s_, 0, 0);
    // The filter belongs to the current source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
  }

 private:
  cairo_surface_t* s_;
};

// Owns the librsvg handle and renders the document anew on each draw, so scaling up does not blur
// it. The stored size is the natural one, used for the aspect ratio.
class SvgPicture : public Picture {
 public:
  SvgPicture(RsvgHandle* h, double w, double hgt) : h_(h), w_(w), h2_(hgt) {}
  ~SvgPicture() override { g_object_unref(h_); }
  double width() const override { return w_; }
  double height() const override { return h2_; }
  void draw(cairo_t* cr, double w, double h) const override {
    RsvgRectangle viewport{0, 0, w, h};
    rsvg_handle_render_document(h_, cr, &viewport, nullptr);
  }

 private:
  RsvgHandle* h_;
  double w_, h2_;
};

// Runs when the loader has read the dimensions but not yet allocated the pixels. The product is
// taken as double because 50000 x 50000 would overflow an int.
void stopLargeImages(GdkPixbufLoader* loader, int w, int h, gpointer failed) {
  if (static_cast<double>(w) * h > kMaxImagePixels) {
    *static_cast<bool*>(failed) = true;
    // Asking for 1x1 keeps the loader from allocating the full image; the flag makes decodeRaster
    // discard the result.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

bool allowedUrl(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(g_ascii_tolower(c));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::shared_ptr<const Picture> decodeRaster(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool tooLarge = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(stopLargeImages), &tooLarge);
  GError* error = nullptr;
  // tooLarge is read after the write because the signal handler sets it during that call.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
            !tooLarge;
  g_clear_error(&error);
  // Close comes first in the condition so that it runs even after a failed write: GdkPixbuf wants
  // a loader closed before its last reference goes. The error was cleared above because a GError
  // must be null when passed in again.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok && !tooLarge;
  g_clear_error(&error);
  std::shared_ptr<const Picture> out;
  // The pixbuf is borrowed from the loader, so the loader is released only after the pixels have
  // been copied to the surface.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(s);
      gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      out = std::make_shared<RasterPicture>(s);
    } else {
      cairo_surface_destroy(s);
    }
  }
  g_object_unref(loader);
  return out;
}

std::shared_ptr<const Picture> decodeSvg(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return nullptr;
  GError* error = nullptr;
  // From bytes with no base file: the document cannot pull in other files or addresses.
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  g_clear_error(&error);
  if (!h) return nullptr;
  gdouble w = 0, hh = 0;
  // An SVG without a usable pixel size, such as one sized in percentages, is measured by the
  // logical bounds of the whole document instead.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh) || w <= 0 || hh <= 0) {
    RsvgRectangle ink{}, logical{};
    if (rsvg_handle_get_geometry_for_element(h, nullptr, &ink, &logical, nullptr)) w = logical.width, hh = logical.height;
  }
  if (w <= 0 || hh <= 0 || w * hh > kMaxImagePixels) {
    g_object_unref(h);
    return nullptr;
  }
  // The picture takes over the handle, so there is no unref on this path.
  return std::make_shared<SvgPicture>(h, w, hh);
}

struct NetworkImages::Impl {
  struct Entry {
    ImageStatus status = ImageStatus::loading;
    std::shared_ptr<const Picture> picture;
    // Ordered by token, so callbacks run in the order their loads were made.
    std::map<int, Done> waiters;
  };
  struct Job {
    std::string url;
    bool svg;
  };
  std::map<std::string, Entry> entries;
  // Leads from a token to its address, so cancel can find the entry holding the callback.
  std::map<int, std::string> tokens;
  // Starts at 1 because load returns 0 when it has already answered.
  int nextToken = 1;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  // Atomic because the transfer's progress callback reads it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread worker;

  Impl() {
    // Done before the thread starts, since libcurl's global setup should not run alongside other
    // use of the library.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    worker = std::thread([this] { run(); });
  }
  ~Impl() {
    {
      // Setting the flag under the lock keeps the worker from testing its wait condition just
      // before the change and then sleeping through the notification.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
  }

  // Returning fewer bytes than were offered makes libcurl fail the transfer. This counts the bytes
  // received, so the limit also holds when the server states no length.
  static size_t write(char* data, size_t size, size_t n, void* user) {
    auto* out = static_cast<std::string*>(user);
    if (out->size() + size * n > kMaxImageBytes) return 0;  // aborts the transfer
    out->append(data, size * n);
    return size * n;
  }
  // A nonzero result aborts the transfer, so the destructor's join need not wait for a long
  // download to end.
  static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(user)->stopping ? 1 : 0;
  }

  // Handles one job at a time. The lock is released before the fetch, so load can queue more work
  // while a download runs.
  void run() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        // Tested before taking a job, so jobs still queued at shutdown are dropped.
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      std::string bytes;
      bool ok = fetch(job.url, bytes);
      // Decoding touches GdkPixbuf and librsvg, which belong to the main loop.
      auto* done = new std::tuple<Impl*, Job, bool, std::string>(this, std::move(job), ok, std::move(bytes));
      // GLib allows adding an idle source from another thread. The callback takes ownership of the
      // tuple and removes its source, so each result is delivered once.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            std::unique_ptr<std::tuple<Impl*, Job, bool, std::string>> d(
                static_cast<std::tuple<Impl*, Job, bool, std::string>*>(data));
            auto& [impl, j, fetched, body] = *d;
            impl->finish(j, fetched ? (j.svg ? decodeSvg(body) : decodeRaster(body)) : nullptr);
            return G_SOURCE_REMOVE;
          },
          done, nullptr);
    }
  }

  // Blocks the worker until the transfer ends, for at most 60 seconds including redirects.
  bool fetch(const std::string& url, std::string& out) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxImageBytes));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Keeps libcurl from using signals for timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // libcurl reports success for a 404 as well, so the status has to be checked separately.
    return rc == CURLE_OK && status >= 200 && status < 300;
  }

  void finish(const Job& job, std::shared_ptr<const Picture> picture) {
    auto it = entries.find(job.url);
    if (it == entries.end()) return;  // cleared meanwhile
    Entry& e = it->second;
    e.status = picture ? ImageStatus::ready : ImageStatus::failed;
    e.picture = picture;
    // The callbacks are moved out first because one of them may call clear, which can erase this
    // entry now that it is no longer loading.
    auto waiters = std::move(e.waiters);
    e.waiters.clear();
    for (auto& [token, done] : waiters) {
      tokens.erase(token);
      done(picture);
    }
  }
};

NetworkImages::NetworkImages() : impl_(std::make_unique<Impl>()) {}
NetworkImages::~NetworkImages() = default;

NetworkImages& NetworkImages::instance() {
  static NetworkImages images;
  return images;
}

// A finished address answers inside this call, and a failed one answers null without a retry until
// clear forgets it. Further loads of an address still in flight only add a waiter; the first alone
// queues a job.
int NetworkImages::load(const std::string& url, bool svg, Done onDone) {
  if (!allowedUrl(url)) {
    onDone(nullptr);
    return 0;
  }
  auto [it, added] = impl_->entries.try_emplace(url);
  Impl::Entry& e = it->second;
  if (!added && e.status != ImageStatus::loading) {
    onDone(e.picture);
    return 0;
  }
  int token = impl_->nextToken++;
  e.waiters.emplace(token, std::move(onDone));
  impl_->tokens.emplace(token, url);
  if (added) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->jobs.push_back({url, svg});
    }
    impl_->wake.notify_one();
  }
  return token;
}

// Drops the callback but not the download, whose result is still cached. A token of 0, or one
// already answered, is not found and does nothing.
void NetworkImages::cancel(int token) {
  auto it = impl_->tokens.find(token);
  if (it == impl_->tokens.end()) return;
  auto e = impl_->entries.find(it->second);
  if (e != impl_->entries.end()) e->second.waiters.erase(token);
  impl_->tokens.erase(it);
}

// An address that was never requested also reports loading.
ImageStatus NetworkImages::status(const std::string& url) const {
  auto it = impl_->entries.find(url);
  return it == impl_->entries.end() ? ImageStatus::loading : it->second.status;
}

// Loading entries stay because finish needs them to reach their waiters. Views still holding an
// erased picture keep it alive through their shared pointer.
void NetworkImages::clear() {
  for (auto it = impl_->entries.begin(); it != impl_->entries.end();) {
    if (it->second.status == ImageStatus::loading) {
      ++it;
    } else {
      it = impl_->entries.erase(it);
    }
  }
}

namespace {

class NetworkImageElement : public StatefulElement {
 public:
  explicit NetworkImageElement(NetworkImageProps p) : p_(std::move(p)) {}
  std::unique_ptr<State> createState() const override;
  NetworkImageProps p_;
};

class NetworkImageState : public State {
 public:
  void initState() override { start(); }
  // Only a new address starts a new load. The old token is cancelled first because start
  // overwrites it, and the old picture is dropped so that the loading element shows meanwhile.
  void didUpdate(const Element& old) override {
    if (static_cast<const NetworkImageElement&>(old).p_.url != element<NetworkImageElement>().p_.url) {
      NetworkImages::instance().cancel(token_);
      picture_.reset();
      failed_ = false;
      start();
    }
  }
  void dispose() override { NetworkImages::instance().cancel(token_); }
  El build(BuildContext&) override {
    const NetworkImageProps& p = element<NetworkImageElement>().p_;
    if (failed_) return p.failed ? p.failed : box({});
    if (!picture_) return p.loading ? p.loading : box({});
    // The painter captures its own shared pointer, so it can still draw after the state or the
    // cache lets go of the picture.
    auto picture = picture_;
    El paint = customPaint({.painter = [picture](cairo_t* cr, Size s) { picture->draw(cr, s.width, s.height); }});
    // An 800x400 picture has ratio 2, so at a width of 300 it is 150 high.
    return clipRounded(p.radius, aspect(picture->width() / picture->height(), paint));
  }

 private:
  // load may call back before it returns; sync is still true then and the fields are set directly,
  // while a later answer goes through setState to cause a rebuild. The flag is shared because the
  // callback can outlive this call.
  void start() {
    auto sync = std::make_shared<bool>(true);
    token_ = NetworkImages::instance().load(element<NetworkImageElement>().p_.url, element<NetworkImageElement>().p_.svg,
                                            [this, sync, alive = std::weak_ptr<void>(liveness())](auto picture) {
                                              // The weak pointer expires with the state's
                                              // liveness, so a late answer returns before touching
                                              // this.
                                              if (alive.expired()) return;
                                              if (*sync) {
                                                picture_ = picture;
                                                failed_ = !picture;
                                              } else {
                                                setState([this, picture] {
                                                  picture_ = picture;
                                                  failed_ = !picture;
                                                });
                                              }
                                            });
    *sync = false;
  }
  int token_ = 0;
  std::shared_ptr<const Picture> picture_;
  bool failed_ = false;
};

std::unique_ptr<State> NetworkImageElement::createState() const { return std::make_unique<NetworkImageState>(); }

}  // namespace

El networkImage(NetworkImageProps p) { return std::make_shared<NetworkImageElement>(std::move(p)); }

}  // namespace plumo::ui
