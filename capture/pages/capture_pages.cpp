/*
 * Draws the dark pages for live capture, review and calibration, and opens them as tasks that end
 * with the page's result. The capture page owns a CameraCaptureState and wires its callbacks to
 * the navigator and to rebuilds; that state in turn opens the other two pages. A result travels as
 * a std::any holding std::optional<T>: the page's pop puts it in and pushFor takes it out, so both
 * must name the same T. Review and calibration decode their JPEG on a worker and keep it as a
 * Cairo surface, which painters hold by shared pointer.
 */
#include "capture/pages/capture_pages.h"

#include <algorithm>
#include <any>
#include <cmath>

#include "app/bridge/engine_calls.h"
#include "app/screens/palette.h"
#include "base/async/worker.h"
#include "capture/camera/gst_camera_plugin.h"
#include "capture/warp/calibration.h"
#include "engine/vision/image_codec.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::capture {

namespace {

using ui::El;
const app::MockPalette& palette() { return app::darkPalette; }  // the camera pages are always dark

// Lets a task run with nobody waiting for its result. The handle dies when this returns, and
// callers count on the work going on without it; what ends the work with its page is the liveness
// guard inside the task.
template <class T>
void detach(async::Task<T>&& task) {
  [[maybe_unused]] auto dropped = std::move(task);
}

// A picture as a Cairo surface (RGB24), shared by the painters of a page.
using Surface = std::shared_ptr<cairo_surface_t>;
// The shared pointer's deleter is cairo_surface_destroy, so the surface lives until the last
// painter that captured it is gone.
Surface surfaceOf(const vision::RgbImage& image) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(image.width), int(image.height)), cairo_surface_destroy);
  // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards;
  // without them it may go on using what it held before.
  cairo_surface_flush(s.get());
  auto* data = cairo_image_surface_get_data(s.get());
  // Cairo chooses the row length and may pad it, so rows are found by stride and not by width
  // times four.
  const int stride = cairo_image_surface_get_stride(s.get());
  for (uint32_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    const uint8_t* p = image.pixel(0, y);
    // RGB24 keeps a pixel in one native 32-bit word with red above green above blue: the bytes 12,
    // 34, 56 (hex) become 0xFF123456. The source is packed, three bytes to a pixel.
    for (uint32_t x = 0; x < image.width; ++x, p += 3) row[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// Draws the surface into a rectangle, scaled to fill it.
void paintSurface(cairo_t* cr, cairo_surface_t* s, double x, double y, double w, double h,
                  cairo_filter_t filter = CAIRO_FILTER_GOOD) {
  const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  // Keeps the divisions below from meeting a zero size. The two axes scale separately, so a caller
  // that wants the picture undistorted must pass a rectangle of its proportions.
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / sw, h / sh);
  cairo_set_source_surface(cr, s, 0, 0);
  // The filter belongs to the source pattern, which the call above has just created; set any
  // earlier, it would apply to the previous source.
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_paint(cr);
  cairo_restore(cr);
}

El progressRing(double size, ui::Color color) {
  return ui::customPaint({.painter =
                              [color](cairo_t* cr, ui::Size s) {
                                // Half of the 3-wide line falls outside the radius, and the 2
                                // taken off makes room for it: at size 20 the radius is 8 and the
                                // ink ends at 9.5, inside the box.
                                const double r = std::min(s.width, s.height) / 2 - 2;
                                cairo_set_source_rgba(cr, color.r(), color.g(), color.b(), 1);
                                cairo_set_line_width(cr, 3);
                                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                // Angles grow clockwise on screen, so this runs from the top
                                // through right and bottom to the left: three quarters of a
                                // circle, open at the upper left.
                                cairo_arc(cr, s.width / 2, s.height / 2, r, -M_PI / 2, M_PI);
                                cairo_stroke(cr);
                              },
                          .size = {size, size}});
}

El icon(const std::string& glyph, ui::Color color, double size) {
  return ui::text(glyph, {.family = "DejaVu Sans", .size = size, .color = color});
}

El tapTarget(std::function<void()> action, El child) {
  // With no action the child comes back bare, without the pointer cursor or a tap handler. Busy
  // buttons use this to switch themselves off by passing an empty function.
  if (!action) return child;
  return ui::mouseRegion({.cursor = "pointer",
                          .child = ui::gestures({.behavior = ui::HitBehavior::opaque,
                                                 .onTap = [action](ui::Point) { action(); },
                                                 .child = std::move(child)})});
}

struct GlassCircle {
  std::string glyph;
  bool active = false;
  bool busy = false;
  std::string tooltip;
  std::function<void()> action;
};
El glassCircle(GlassCircle g) {
  const auto& p = palette();
  const ui::Color fill = g.active ? p.accent : 0x8C000000;
  const ui::Color ink = g.active ? 0xFF111111 : 0xFFFFFFFF;
  El inner = g.busy ? ui::center(progressRing(20, ink)) : ui::center(icon(g.glyph, ink, 20));
  El disc = ui::box({.width = 48,
                     .height = 48,
                     .decoration = {.color = fill, .circle = true},
                     .semanticRole = "button",
                     .semanticLabel = g.tooltip,
                     .child = inner});
  El out = tapTarget(g.busy ? std::function<void()>{} : g.action, disc);
  return g.tooltip.empty() ? out : ui::tooltip(g.tooltip, out);
}

El shutter(bool busy, std::function<void()> action) {
  const auto& p = palette();
  El disc = ui::box({.width = 78,
                     .height = 78,
                     .decoration = {.color = 0xFFFFFFFF,
                                    .borderColor = p.accent,
                                    .borderWidth = 5,
                                    .circle = true,
                                    .shadow = ui::Shadow{.color = p.accent.withOpacity(0.6), .offset = {0, 0}, .blur = 12}},
                     .semanticRole = "button",
                     .semanticLabel = "Take photo",
                     .child = busy ? ui::center(progressRing(30, p.accent)) : nullptr});
  return tapTarget(busy ? std::function<void()>{} : std::move(action), disc);
}

// The camera's newest frame, repainted whenever a frame arrives.
class CameraPreview : public ui::StatefulElement {
 public:
  explicit CameraPreview(CameraController* c) : controller(c) {}
  std::unique_ptr<ui::State> createState() const override;
  // Not owned. CameraCaptureState holds the controller and keeps the previous one through a
  // switch, so a preview that has not been rebuilt yet still points at a live object.
  CameraController* controller;
};

class CameraPreviewState : public ui::State {
 public:
  void initState() override { listen(); }
  void didUpdate(const ui::Element& old) override {
    // The page makes a new CameraPreview on each build while this state stays. Listening again
    // only for another controller keeps listeners from piling up with those rebuilds.
    if (static_cast<const CameraPreview&>(old).controller != element<CameraPreview>().controller) listen();
  }
  // The listener checks a flag of its own instead of being removed: the controller may be gone by
  // the time this view is disposed.
  void dispose() override { alive_.reset(); }
  El build(ui::BuildContext&) override {
    // The painter captures the frame's smart pointer, so the pixels it draws stay valid when the
    // camera moves on to a newer frame. Before the first frame the pointer is null and nothing is
    // painted.
    auto frame = element<CameraPreview>().controller ? element<CameraPreview>().controller->latestFrame() : nullptr;
    return ui::customPaint({.painter = [frame](cairo_t* cr, ui::Size s) { paintCameraFrame(cr, s, frame.get()); }});
  }

 private:
  void listen() {
    auto* c = element<CameraPreview>().controller;
    if (c == nullptr) return;
    // The controller keeps the lambda and may call it after this view is gone, so the flag is
    // tested before `this` is touched. The test and the use are separate steps, so frames must be
    // announced on the thread that disposes the view.
    std::weak_ptr<int> alive = alive_;
    c->addFrameListener([this, alive] {
      if (!alive.expired()) setState();
    });
  }
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
std::unique_ptr<ui::State> CameraPreview::createState() const { return std::make_unique<CameraPreviewState>(); }

El framingOverlay() {
  const ui::Color accent = palette().accent;
  return ui::ignorePointer(ui::repaintBoundary(ui::customPaint({.painter = [accent](cairo_t* cr, ui::Size s) {
    cairo_set_source_rgba(cr, accent.r(), accent.g(), accent.b(), 0.9);
    cairo_set_line_width(cr, 1.5);
    // The guide spans 8 to 92 percent of the width and 18 to 78 percent of the height: on a 1000
    // by 800 area it starts at (80, 144) and measures 840 by 480. These shares serve the drawing
    // alone; no crop is taken from them.
    cairo_rectangle(cr, 0.08 * s.width, 0.18 * s.height, 0.84 * s.width, 0.60 * s.height);
    cairo_stroke(cr);
  }})));
}

El cropOutline(const CameraWarp& warp, double aspectRatio) {
  const ui::Color accent = palette().accent;
  return ui::ignorePointer(ui::center(ui::aspect(
      aspectRatio, ui::customPaint({.painter = [warp, accent](cairo_t* cr, ui::Size s) {
        paintCropOutline(cr, s.width, s.height, warp, accent.argb);
      }}))));
}

El gradient(bool top, double height) {
  // NAN leaves an edge unset, so the band hangs from the top or stands on the bottom with its
  // given height. The gradient starts at that same screen edge, so the dark end lies there and
  // fades towards the middle, keeping white text readable over the preview.
  return ui::positioned({.left = 0,
                         .top = top ? 0.0 : NAN,
                         .right = 0,
                         .bottom = top ? NAN : 0.0,
                         .height = height,
                         .child = ui::ignorePointer(ui::box(
                             {.decoration = {.gradient = ui::linearGradient(
                                                 {0, top ? 0.0 : 1.0}, {0, top ? 1.0 : 0.0},
                                                 {{0, 0xB3000000}, {1, 0x00000000}})}}))});
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127;
  // hence the cast.
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class CameraCapturePageElement : public ui::StatefulElement {
 public:
  explicit CameraCapturePageElement(CameraCapturePageProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  CameraCapturePageProps props;
};

class CameraCapturePageState : public ui::State {
 public:
  void initState() override {
    const auto& p = element<CameraCapturePageElement>().props;
    // readPicture and bakeOrientation stay empty here, which makes CameraCaptureState use the
    // capture library's own functions. The callbacks capture this, which works because state_ is
    // destroyed in dispose, before this object.
    CameraCaptureDeps deps;
    deps.plugin = p.plugin;
    deps.preferences = p.preferences;
    deps.openReview = [this](Bytes bytes, bool warped) { return openCaptureReview(root(), std::move(bytes), warped); };
    deps.openCalibration = [this](Bytes photo, CameraWarp initial) {
      return openCameraCalibration(root(), std::move(photo), initial);
    };
    deps.warpJpeg = p.warpJpeg ? p.warpJpeg
                               : [](Bytes jpeg, std::vector<float> corners, uint32_t w, uint32_t h, uint32_t turns) {
                                   return app::pvWarpJpeg(jpeg, corners, w, h, turns);
                                 };
    deps.close = [this](std::optional<Bytes> result) {
      // The any must hold exactly std::optional<Bytes>, even for no result, since pushFor<Bytes>
      // looks for that type. The mounted check keeps a late close from popping some other page.
      if (mounted()) root().navigator().pop(std::any(std::move(result)));
    };
    deps.changed = [this] { setState(); };
    // Assigned before bootstrap is started: bootstrap may report a change, and the build that
    // follows reads state_.
    state_ = std::make_unique<CameraCaptureState>(std::move(deps));
    detach(state_->bootstrap());
  }
  void dispose() override { state_.reset(); }

  El build(ui::BuildContext&) override {
    const auto& s = *state_;
    const auto& pal = palette();
    std::vector<El> layers;
    layers.push_back(ui::fill(ui::box({.decoration = {.color = 0xFF000000}})));
    // Covers both the wait for the first camera and its failure, told apart by the error. After a
    // failed switch the former camera is still initialized, so its preview stays and the message
    // is not shown.
    if (!s.initialized()) {
      layers.push_back(ui::fill(ui::center(s.error() ? ui::text(*s.error(), {.size = 15, .color = pal.inkMuted})
                                                     : progressRing(36, pal.accent))));
    } else {
      layers.push_back(ui::fill(El(std::make_shared<CameraPreview>(s.controller()))));
      layers.push_back(ui::fill(framingOverlay()));
      if (s.warp()) layers.push_back(ui::fill(cropOutline(*s.warp(), s.controller()->aspectRatio())));
    }
    layers.push_back(gradient(true, 130));
    layers.push_back(gradient(false, 190));
    std::vector<El> titleRows{ui::text(upper("Scan a page"),
                                       {.weight = 600, .size = 12, .letterSpacing = 1.6, .color = 0xFFFFFFFF})};
    if (auto label = s.cameraLabel())
      titleRows.push_back(ui::box({.maxWidth = 320,
                                   .child = ui::richText({.text = *label, .style = {.size = 12, .color = 0xCCFFFFFF}, .maxLines = 1})}));
    layers.push_back(ui::positioned({.left = 0, .top = 26, .right = 0, .child = ui::center(ui::column(titleRows, 4))}));
    layers.push_back(ui::positioned(
        {.left = 16, .top = 16, .child = glassCircle({.glyph = "\xE2\x86\x90", .tooltip = "Back", .action = [this] {
                                                        state_->back();
                                                      }})}));
    if (s.initialized()) {
      std::vector<El> right;
      right.push_back(glassCircle({.glyph = "\xE2\x87\x84",
                                   .active = s.mirrored(),
                                   .tooltip = s.mirrorTooltip(),
                                   .action = [this] { detach(state_->toggleMirror()); }}));
      // The same limit of two as in switchCamera and cameraLabel, so the button appears only where
      // a switch can do something.
      if (s.cameras().size() >= 2)
        right.push_back(glassCircle({.glyph = "\xE2\x9F\xB3",
                                     .busy = s.switching(),
                                     .tooltip = "Switch camera",
                                     .action = [this] { detach(state_->switchCamera()); }}));
      layers.push_back(ui::positioned({.top = 16, .right = 16, .child = ui::row(right, 12)}));
      layers.push_back(ui::positioned({.left = 24,
                                       .bottom = 40,
                                       .child = glassCircle({.glyph = "\xE2\x9C\x82",
                                                             .active = s.warp().has_value(),
                                                             .busy = s.calibrating(),
                                                             .tooltip = s.cropTooltip(),
                                                             .action = [this] { detach(state_->onCalibrate()); }})}));
      layers.push_back(ui::positioned(
          {.left = 0,
           .right = 0,
           .bottom = 130,
           .child = ui::center(ui::text("Frame the page inside the guide", {.size = 13, .color = 0xE6FFFFFF}))}));
    }
    // Shown before the camera is ready as well; a tap then does nothing, because onShutter returns
    // when there is no controller.
    layers.push_back(ui::positioned(
        {.left = 0, .right = 0, .bottom = 32, .child = ui::center(shutter(s.busy(), [this] { detach(state_->onShutter()); }))}));
    return ui::stack({.fit = ui::StackFit::expand, .children = std::move(layers)});
  }

 private:
  std::unique_ptr<CameraCaptureState> state_;
};
std::unique_ptr<ui::State> CameraCapturePageElement::createState() const { return std::make_unique<CameraCapturePageState>(); }

El pillButton(const std::string& glyph, const std::string& label, ui::Color fill, std::function<void()> action) {
  return tapTarget(std::move(action),
                   ui::box({.padding = ui::Insets::symmetric(20, 12),
                            .decoration = {.color = fill, .radius = 24},
                            .semanticRole = "button",
                            .semanticLabel = label,
                            .child = ui::row({icon(glyph, 0xFFFFFFFF, 16), ui::text(label, {.weight = 600, .size = 15, .color = 0xFFFFFFFF})},
                                             8)}));
}

class ReviewPageElement : public ui::StatefulElement {
 public:
  ReviewPageElement(Bytes b, bool w) : bytes(std::move(b)), warped(w) {}
  std::unique_ptr<ui::State> createState() const override;
  Bytes bytes;
  bool warped;
};

class ReviewPageState : public ui::State {
 public:
  void initState() override {
    // A copy, because the element's bytes are needed again when the user picks Use.
    Bytes copy = element<ReviewPageElement>().bytes;
    // The lambda captures nothing and takes the bytes as a parameter on purpose: parameters are
    // moved into the coroutine's frame, while captures would die with the lambda at the end of
    // initState, with the decoding still under way.
    auto decode = [](Bytes b) -> async::Task<vision::RgbImage> {
      auto job = [b = std::move(b)] { return vision::decode_image(b); };
      vision::RgbImage image = co_await async::runInWorker(std::move(job));
      co_return image;
    };
    detach(show(decode(std::move(copy))));
  }
  El build(ui::BuildContext&) override {
    const auto& e = element<ReviewPageElement>();
    Surface image = image_;
    const double scale = scale_;
    const ui::Point offset = offset_;
    El picture = ui::customPaint({.painter = [image, scale, offset](cairo_t* cr, ui::Size s) {
      if (!image) return;
      const double iw = cairo_image_surface_get_width(image.get()), ih = cairo_image_surface_get_height(image.get());
      // The smaller ratio fits the whole picture in, and the user's zoom multiplies it. A 1600 by
      // 1200 picture on an 800 by 800 area gives min(0.5, 0.67) = 0.5, so 800 by 600 with 100 free
      // above and below; at zoom 2 it is 1600 by 1200, starting at (-400, -200).
      const double fit = std::min(s.width / iw, s.height / ih) * scale;
      const double w = iw * fit, h = ih * fit;
      paintSurface(cr, image.get(), (s.width - w) / 2 + offset.x, (s.height - h) / 2 + offset.y, w, h);
    }});
    El zoomable = ui::gestures({.behavior = ui::HitBehavior::opaque,
                                .onScaleStart = [this](ui::Point) { startScale_ = scale_; },
                                .onScaleUpdate =
                                    [this](const ui::ScaleUpdate& u) {
                                      setState([&] {
                                        // u.scale counts from the start of the gesture, so it
                                        // multiplies the zoom saved there and not the current one,
                                        // which would compound with every update. Starting at 2, a
                                        // spread of 3 asks for 6 and is held at 4. The focal
                                        // movement is a step since the last update and is added
                                        // up.
                                        scale_ = std::clamp(startScale_ * u.scale, 0.5, 4.0);
                                        offset_ = offset_ + u.focalDelta;
                                      });
                                    },
                                .child = picture});
    // Close and Retake both return no result, which brings the user back to a ready camera. Use
    // returns the bytes the page was given, so zooming and moving affect the view alone and the
    // JPEG is not encoded again.
    return ui::stack({.fit = ui::StackFit::expand,
                      .children = {
                          ui::fill(ui::box({.decoration = {.color = 0xFF000000}})),
                          ui::fill(zoomable),
                          ui::positioned({.left = 16,
                                          .top = 16,
                                          .child = glassCircle({.glyph = "\xE2\x9C\x95", .tooltip = "Close", .action = [this] {
                                                                  pop(std::nullopt);
                                                                }})}),
                          ui::positioned({.left = 0,
                                          .top = 28,
                                          .right = 0,
                                          .child = ui::center(ui::text(reviewLabel(e.bytes.size(), e.warped),
                                                                       {.weight = 600, .size = 14, .color = 0xFFFFFFFF}))}),
                          ui::positioned({.left = 0,
                                          .right = 0,
                                          .bottom = 40,
                                          .child = ui::center(ui::row(
                                              {pillButton("\xE2\x9F\xB3", "Retake", 0x66FFFFFF, [this] { pop(std::nullopt); }),
                                               pillButton("\xE2\x9C\x93", "Use", 0xFF2F7BF6,
                                                          [this] { pop(element<ReviewPageElement>().bytes); })},
                                              16))}),
                      }});
  }

 private:
  async::Task<void> show(async::Task<vision::RgbImage> decoding) {
    try {
      // Bound to this state's liveness: if the page goes away during decoding, the wait is
      // cancelled and setState below is not reached.
      auto image = co_await std::move(decoding).guardedBy(liveness());
      setState([&] { image_ = surfaceOf(image); });
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception&) {
      // nothing to show; the label and the buttons still work
    }
  }
  void pop(std::optional<Bytes> result) {
    if (mounted()) root().navigator().pop(std::any(std::move(result)));
  }
  Surface image_;
  double scale_ = 1, startScale_ = 1;
  ui::Point offset_{};
};
std::unique_ptr<ui::State> ReviewPageElement::createState() const { return std::make_unique<ReviewPageState>(); }

class CalibrationPageElement : public ui::StatefulElement {
 public:
  CalibrationPageElement(Bytes b, CameraWarp w) : photo(std::move(b)), initial(w) {}
  std::unique_ptr<ui::State> createState() const override;
  Bytes photo;
  CameraWarp initial;
};

El smallButton(const std::string& glyph, const std::string& tooltip, std::function<void()> action) {
  El disc = ui::box({.width = 44,
                     .height = 44,
                     .decoration = {.color = 0x99000000, .circle = true},
                     .semanticRole = "button",
                     .semanticLabel = tooltip,
                     .child = ui::center(icon(glyph, 0xFFFFFFFF, 22))});
  El out = tapTarget(std::move(action), disc);
  return tooltip.empty() ? out : ui::tooltip(tooltip, out);
}

class CalibrationPageState : public ui::State {
 public:
  void initState() override {
    // Created before the first build, which reads it, and shared because the painter keeps a hold
    // on it too.
    editor_ = std::make_shared<CalibrationEditor>(element<CalibrationPageElement>().initial);
    Bytes copy = element<CalibrationPageElement>().photo;
    detach(load(std::move(copy)));
  }
  El build(ui::BuildContext&) override {
    auto editor = editor_;
    Surface image = image_;
    auto area = area_;
    // Painting is where the size of the area becomes known, so the painter notes it in area_ for
    // the drag handlers, which receive positions but no size. Both then ask the editor for the
    // same frame rectangle, so a handle is grabbed where it was drawn.
    El photo = ui::customPaint({.painter = [editor, image, area](cairo_t* cr, ui::Size s) {
      *area = s;
      const FrameRect f = editor->frameRect(s.width, s.height);
      if (image) paintSurface(cr, image.get(), f.left, f.top, f.width, f.height);
      if (editor->imageSize()) paintQuad(cr, s.width, s.height, f, editor->corners());
    }});
    // A slop of 0 starts the drag at the first movement, so small corrections to a corner count.
    // The page is rebuilt only when panUpdate reports a change.
    El drags = ui::gestures({.behavior = ui::HitBehavior::opaque,
                             .onPanStart = [this](ui::Point p) { editor_->panStart(p.x, p.y, frame()); },
                             .onPanUpdate =
                                 [this](const ui::PanUpdate& u) {
                                   if (editor_->panUpdate(u.local.x, u.local.y, frame())) setState();
                                 },
                             .onPanEnd = [this](ui::Point) { editor_->panEnd(); },
                             .panSlop = 0,
                             .child = photo});
    std::vector<El> layers{ui::fill(ui::box({.decoration = {.color = 0xFF000000}})), ui::fill(drags)};
    layers.push_back(ui::positioned({.left = 16, .top = 16, .child = smallButton("\xE2\x9C\x95", "Close", [this] { pop(std::nullopt); })}));
    layers.push_back(ui::positioned(
        {.top = 16,
         .right = 16,
         .child = ui::row({smallButton("\xE2\x86\xBB", editor_->rotateTooltip(), [this] { setState([&] { editor_->rotate(); }); }),
                           smallButton("\xE2\x9F\xB3", "Reset corners", [this] { setState([&] { editor_->reset(); }); })},
                          12)}));
    // Tied to the same condition as the handles, so the hint does not ask for handles that are not
    // there.
    if (editor_->imageSize())
      layers.push_back(ui::positioned(
          {.left = 0,
           .right = 0,
           .bottom = 100,
           .child = ui::center(ui::box({.padding = ui::Insets::symmetric(12, 6),
                                        .decoration = {.color = 0xB3000000, .radius = 8},
                                        .child = ui::text("Drag the four handles to the page corners (TL, TR, BR, BL).",
                                                          {.size = 12, .color = 0xFFFFFFFF})}))}));
    layers.push_back(ui::positioned(
        {.left = 0,
         .right = 0,
         .bottom = 32,
         .child = ui::center(pillButton("\xE2\x9C\x93", "Save calibration", 0xFF2F7BF6, [this] { pop(editor_->result()); }))}));
    return ui::stack({.fit = ui::StackFit::expand, .children = std::move(layers)});
  }

 private:
  // Valid once the painter has run; until then area_ is 0 by 0.
  FrameRect frame() const { return editor_->frameRect(area_->width, area_->height); }
  async::Task<void> load(Bytes photo) {
    try {
      auto job = [photo = std::move(photo)] { return vision::decode_jpeg(photo); };
      auto decoding = async::runInWorker(std::move(job));
      auto image = co_await std::move(decoding).guardedBy(liveness());
      // Size and surface are set in one step, so the photo and its handles appear in the same
      // rebuild.
      setState([&] {
        editor_->setImageSize(int(image.width), int(image.height));
        image_ = surfaceOf(image);
      });
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception&) {
      // no photo and no handles; rotate, reset, save and close still work
    }
  }
  void pop(std::optional<CameraWarp> result) {
    if (mounted()) root().navigator().pop(std::any(std::move(result)));
  }
  std::shared_ptr<CalibrationEditor> editor_;
  Surface image_;
  std::shared_ptr<ui::Size> area_ = std::make_shared<ui::Size>();
};
std::unique_ptr<ui::State> CalibrationPageElement::createState() const { return std::make_unique<CalibrationPageState>(); }

template <class T>
async::Task<std::optional<T>> pushFor(ui::UiRoot& root, El page) {
  std::any result = co_await root.navigator().push(std::move(page));
  // The pointer form of any_cast gives null instead of throwing, so an empty any, or one of
  // another type, counts as dismissed. A page that pops a plain T instead of an optional would
  // therefore lose its result here.
  if (auto* v = std::any_cast<std::optional<T>>(&result)) co_return *v;
  co_return std::nullopt;  // dismissed
}

}  // namespace

ui::El cameraCapturePage(CameraCapturePageProps p) { return std::make_shared<CameraCapturePageElement>(std::move(p)); }
ui::El captureReviewPage(Bytes bytes, bool warped) { return std::make_shared<ReviewPageElement>(std::move(bytes), warped); }
ui::El cameraCalibrationPage(Bytes photo, CameraWarp initial) {
  return std::make_shared<CalibrationPageElement>(std::move(photo), initial);
}

// The openers are plain functions that hand back pushFor's task: their arguments have moved into
// the page by the time they return. Only root is held by reference, and it must outlive the wait.
async::Task<std::optional<Bytes>> openCameraCapture(ui::UiRoot& root, CameraCapturePageProps p) {
  return pushFor<Bytes>(root, cameraCapturePage(std::move(p)));
}
async::Task<std::optional<Bytes>> openCaptureReview(ui::UiRoot& root, Bytes bytes, bool warped) {
  return pushFor<Bytes>(root, captureReviewPage(std::move(bytes), warped));
}
async::Task<std::optional<CameraWarp>> openCameraCalibration(ui::UiRoot& root, Bytes photo, CameraWarp initial) {
  return pushFor<CameraWarp>(root, cameraCalibrationPage(std::move(photo), initial));
}

void paintCameraFrame(cairo_t* cr, ui::Size s, const CameraFrame* f) {
  if (f == nullptr || f->width <= 0 || f->height <= 0) return;
  // Wraps the frame's own pixels without copying them, so the frame must stay alive until this
  // function returns. The const_cast is there for Cairo's signature; the surface serves as a
  // source only and is not drawn on.
  Surface surface(cairo_image_surface_create_for_data(const_cast<uint8_t*>(f->pixels.data()), CAIRO_FORMAT_RGB24, f->width,
                                                      f->height, f->stride),
                  cairo_surface_destroy);
  // The larger ratio covers the area and lets the rest hang over: a 1280 by 720 frame on 800 by
  // 800 scales by 1.11 to about 1422 by 800 and starts at x = -311. The clip below cuts off both
  // sides, which would otherwise be painted over the neighbours.
  const double scale = std::max(s.width / f->width, s.height / f->height);
  const double w = f->width * scale, h = f->height * scale;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, s.width, s.height);
  cairo_clip(cr);
  // Nearest: a live preview at 30 frames a second has no time for a finer filter (bilinear
  // scaling alone costs about two thirds of a frame's 16.7 ms on this machine).
  paintSurface(cr, surface.get(), (s.width - w) / 2, (s.height - h) / 2, w, h, CAIRO_FILTER_FAST);
  cairo_restore(cr);
}

std::string reviewLabel(size_t bytes, bool warped) {
  // Whole kilobytes, rounded down: 204800 bytes read as 200 KB and 1023 as 0 KB.
  const std::string kb = std::to_string(bytes / 1024) + " KB";
  return warped ? "Warped output (" + kb + ")" : "Raw photo (" + kb + ") \xE2\x80\x94 no calibration applied";
}

CameraPlugin& desktopCameraPlugin() {
  // Built on the first call and shared by later ones, so the reference stays good until the
  // program exits.
  static GstCameraPlugin plugin;
  return plugin;
}

}  // namespace plumo::capture
