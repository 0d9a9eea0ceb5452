/*
 * Builds a scrolling page of cards that draw fixed samples of ink, text and TeX. The card builders
 * keep no state, apart from the whiteboard card. There BoardSamplesState replays two board assets
 * through replayBoard, publishes both command lists together and hands them, with one ink switch,
 * to ZoomableBoard elements. Each ZoomableBoardState turns pan, pinch and scroll input into a
 * matrix through boardPanned and boardZoomedAbout, then rebuilds so that its painter draws under
 * the new matrix. BoardSamples holds the palette as a raw pointer, so the palette must outlive the
 * page.
 */
#include "experiments/render_lab.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "canvas/page/view_transform.h"
#include "canvas/painting/ink_stroke.h"
#include "canvas/painting/oscal_painter.h"
#include "desk/lesson_board/lesson_board.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/tex/tex.h"
#include "ui/text.h"

namespace plumo::experiments {

namespace {

using namespace ui;

constexpr double kBoardW = 1024, kBoardH = 768;
// The minimum zoom must not drop far below 1, or the pan limits in boardPanned cross and break
// std::clamp's precondition. At zoom 0.5 on a box 1024 wide the lower limit would be 1024 - 120 -
// 512 = 392, above the upper limit of 120.
constexpr double kMinZoom = 1, kMaxZoom = 8, kPanMargin = 120;
// The paper and error colours do not come from the palette, so they stay the same whichever
// palette the page is given.
constexpr Color kFixedPaper = 0xFFF1EBDD;
constexpr Color kRed = 0xFFD32F2F;

// Samples at(0) to at(n - 1) and gives each point the same width. Any change of thickness in the
// drawn ink therefore comes from the outline builder and the spacing of the points, not from the
// samples.
std::vector<app::SP> stroke(int n, double width, const std::function<Point(int)>& at) {
  std::vector<app::SP> pts;
  for (int i = 0; i < n; ++i) {
    Point p = at(i);
    pts.push_back({p.x, p.y, width});
  }
  return pts;
}

TextStyle small(Color c) { return desk::styled(desk::metaStyle(), c); }

// The frame shared by the page's sections, so a change to padding, border or title weight here
// reaches all of them. It takes over child and moves it into the column.
El card(const app::MockPalette& p, const std::string& title, const std::string& description, El child) {
  return box({.padding = Insets::all(14),
              .decoration = {.color = p.wash, .borderColor = p.glassEdge, .borderWidth = 1, .radius = 14},
              .child = column({text(title, desk::styled(desk::bodyStyle(), p.ink, std::nullopt, 700)),
                               richText({.text = description, .style = small(p.inkMuted)}), std::move(child)},
                              8, MainAlign::start, CrossAlign::stretch)});
}

// The generator is a plain function pointer, so a capturing lambda cannot be passed. The painter
// copies it along with the two colours and keeps no reference to the palette.
El inkCase(const app::MockPalette& p, const std::string& label, std::vector<app::SP> (*generate)(double, double)) {
  const Color ink = p.ink, guide = p.inkMuted;
  return column({text(label, small(p.inkMuted)),
                 box({.height = 92, .child = customPaint({.painter = [generate, ink, guide](cairo_t* cr, Size size) {
                        // Points are generated at paint time because the width is known only then.
                        // The 92 must match the height of the box above, or the stroke is no
                        // longer centred in it.
                        auto pts = generate(size.width, 92);
                        if (pts.empty()) return;
                        // The guide line needs more than three samples, so the single-point dot is
                        // drawn without one.
                        if (pts.size() > 3) {
                          cairo_move_to(cr, pts[0].x, pts[0].y);
                          for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
                          guide.withOpacity(guide.a() * 0.4).apply(cr);
                          cairo_set_line_width(cr, 0.6);
                          cairo_stroke(cr);
                        }
                        // The outline must start from an empty path, since anything left in the
                        // current path would be filled along with it.
                        cairo_new_path(cr);
                        canvas::buildInkStrokePath(cr, pts, 1);
                        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
                        ink.apply(cr);
                        cairo_fill(cr);
                      }})})},
                4, MainAlign::start, CrossAlign::stretch);
}

El inkSection(const app::MockPalette& p) {
  return card(p, "Ink strokes \xE2\x80\x94 buildInkStrokePath",
              "Filled, tapered outline with simulated pressure (fast \xE2\x86\x92 thin). Faint line = raw sample "
              "centreline. The pen and the pencil draw with this outline, and a build-time switch forces it for every "
              "tool.",
              column({inkCase(p, "Single tap \xE2\x86\x92 dot", inkDot),
                      inkCase(p, "Accelerating stroke \xE2\x86\x92 tapers thin as it speeds up", inkAccel),
                      inkCase(p, "Smooth curve, even speed", inkCurve),
                      inkCase(p, "Cursive loop (both ends nib to a point)", inkLoop)},
                     8, MainAlign::start, CrossAlign::stretch));
}

El langRow(const app::MockPalette& p, const std::string& language, const std::string& sample) {
  return row({box({.width = 52, .child = text(language, desk::styled(desk::metaStyle(), p.ink, std::nullopt, 700))}),
              expanded(richText({.text = sample, .style = desk::styled(desk::bodyStyle(), p.ink)}))},
             0, MainAlign::start, CrossAlign::start);
}

El multilingualSection(const app::MockPalette& p) {
  // The sample in this tinted box is typed in without its vowel signs. It is not the output of a
  // failing path, so it shows the contrast even when the rows above render well and tells nothing
  // about the text layer's state.
  El broken = box({.padding = Insets::all(10),
                   .decoration = {.color = p.accent.withOpacity(0.10), .borderColor = p.accent.withOpacity(0.35),
                                  .borderWidth = 1, .radius = 10},
                   .child = column({text("Before the fix (matras dropped) \xE2\x80\x94 for contrast", small(p.inkMuted)),
                                    text("\xE0\xAE\xAA\xE0\xAE\x95\xE0\xAE\xA4\xE0\xAE\xA4\xE0\xAE\xB1\xE0\xAE\xA4\xE0\xAE\xB2 "
                                         "\xE0\xAE\xAE\xE0\xAE\xA4\xE0\xAE\xB0  \xC2\xB7  \xE0\xAE\x9A\xE0\xAE\xA4\xE0\xAE\xA4"
                                         "\xE0\xAE\xAF\xE0\xAE\xAE\xE0\xAE\xA9 \xE0\xAE\xA4\xE0\xAE\x95\xE0\xAE\x95\xE0\xAE\xB3",
                                         desk::styled(desk::bodyStyle(), p.ink)),
                                    text("Vowel signs & combining marks dropped vs. the correct Tamil above.",
                                         small(p.inkMuted))},
                                   4, MainAlign::start, CrossAlign::start)});
  return card(p, "Multilingual text",
              "Drawn with the element layer's ordinary text and the system's font fallback. These are the well-formed "
              "tutor strings from the live session.",
              column({langRow(p, "Tamil", "நீங்கள் சரியாகச் சொன்னீர்கள். இப்போது அதை விளக்கமாகப் பார்ப்போம்."),
                      langRow(p, "Tamil",
                              "இந்த வகையான கேள்விகளில், கொடுக்கப்பட்ட கூற்றுகளைப் பயன்படுத்தி கேள்விக்கான பதிலை நம்மால் "
                              "கண்டுபிடிக்க முடியுமா என்பதை நாம் பார்க்க வேண்டும்."),
                      langRow(p, "Hindi", "यह प्रश्न आँकड़ों की पर्याप्तता के बारे में है — दिए गए कथनों से उत्तर निकालना।"),
                      std::move(broken)},
                     8, MainAlign::start, CrossAlign::stretch));
}

// Typesets once per call and returns an empty element when the source cannot be typeset, so
// callers must test the result and supply their own fallback.
El formula(const std::string& source, double size, Color color) {
  TextStyle style;
  style.size = size;
  style.color = color;
  auto box = tex::typeset(source, style);
  if (!box) return El{};
  // The size has to be read before the box is moved into shared ownership on the next line. The
  // painter then holds the shared box, which keeps the typeset result alive for as long as the
  // painter exists.
  Size s = box->size();
  auto shared = std::make_shared<tex::TexBox>(std::move(*box));
  return customPaint({.painter = [shared, color](cairo_t* cr, Size) { shared->paint(cr, {0, 0}, color); }, .size = s});
}

// Puts the TeX source beside its rendering so the two can be compared. If typesetting fails, the
// right half shows a message and the source stays readable on the left.
El mathRow(const app::MockPalette& p, const std::string& source) {
  El rendered = formula(source, 20, p.ink);
  if (!rendered) rendered = text("render error: unsupported TeX", small(p.accentDeep));
  TextStyle mono = small(p.inkMuted);
  mono.family = "DejaVu Sans Mono, monospace";
  return row({expanded(text(source, mono)), expanded(align(Alignment::centerLeft(), rendered))}, 8);
}

El mathSection(const app::MockPalette& p) {
  return card(p, std::string("Math \xE2\x80\x94 ") + kTexRendererName,
              "Native LaTeX, no WebView. The same renderer used in exam options and lesson content.",
              column({mathRow(p, "m = c_1 + c_2 + c_3"), mathRow(p, "\\frac{1}{7} + \\frac{2}{7} = \\frac{3}{7}"),
                      mathRow(p, "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}"),
                      mathRow(p, "x = \\frac{-b \\pm \\sqrt{b^{2}-4ac}}{2a}")},
                     8, MainAlign::start, CrossAlign::stretch));
}

// The row has no gap, so the space between words and formula comes from the trailing space in
// words. A formula that cannot be typeset is replaced by its source in the accent colour.
El mixedLine(const app::MockPalette& p, const std::string& words, const std::string& source) {
  El f = formula(source, 18, p.ink);
  if (!f) f = text(source, desk::styled(desk::bodyStyle(), p.accentDeep));
  return row({text(words, desk::styled(desk::bodyStyle(), p.ink)), f}, 0, MainAlign::start, CrossAlign::center);
}

El mixedSection(const app::MockPalette& p) {
  return card(p, "Multilingual + math together",
              "The real lesson case: a Tamil sentence with inline LaTeX \xE2\x80\x94 the exact bullet the whiteboard "
              "mangled.",
              column({mixedLine(p, "மொத்தத் தொகை: ", "m = c_1 + c_2 + c_3"),
                      mixedLine(p, "கூற்று I: ", "m \\text{ is prime}"),
                      mixedLine(p, "சாத்தியமான தொகைகள்: ", "\\{1, 2, 5, 10, 20\\}")},
                     8, MainAlign::start, CrossAlign::stretch));
}

// ---- zoomable board ----

class ZoomableBoardState;
// The commands are shared and const, so rebuilding a board for a new view or ink setting does not
// copy the list. The pointer must not be null, since the painter passes it on unchecked;
// BoardSamplesState builds these elements only after loading.
class ZoomableBoard : public StatefulOf<ZoomableBoardState> {
 public:
  ZoomableBoard(std::shared_ptr<const std::vector<tutor::DrawCmd>> commands, bool ink)
      : commands(std::move(commands)), ink(ink) {}
  std::shared_ptr<const std::vector<tutor::DrawCmd>> commands;
  bool ink;
};

class ZoomableBoardState : public State {
 public:
  El build(BuildContext&) override {
    const auto& w = element<ZoomableBoard>();
    auto commands = w.commands;
    const bool ink = w.ink;
    auto size = size_;
    const Matrix m = ctrl_.value();
    // The painter captures copies: the command pointer, the ink flag, the matrix and the shared
    // size. It does not touch the state object, so a changed view shows only after a rebuild
    // creates a new painter. Writing the size here gives the input handlers the box as last drawn.
    El paint = customPaint({.painter = [commands, ink, size, m](cairo_t* cr, Size s) {
      *size = s;
      // The paper is filled before the view matrix is applied, so it covers the whole box however
      // far the board is zoomed or panned.
      kFixedPaper.apply(cr);
      cairo_rectangle(cr, 0, 0, s.width, s.height);
      cairo_fill(cr);
      // The painter is given an empty image set and a callback that ignores requests, so images a
      // board asks for are not loaded here.
      static const canvas::BoardImages noImages;
      canvas::OscalPainter painter;
      painter.commands = commands.get();
      painter.images = &noImages;
      painter.onNeedImage = [](const std::string&) {};
      painter.inked = ink;
      cairo_save(cr);
      cairo_transform(cr, &m.m);
      painter.paint(cr, s);
      cairo_restore(cr);
    }});
    // Pan updates carry a step and are applied to the current view. Scale updates are applied to
    // the view saved at the start of the gesture; applying them to the current view would compound
    // them. A double tap sets the identity, which already lies within the zoom and pan limits.
    El gestured = gestures({.behavior = HitBehavior::opaque,
                            .onDoubleTap = [this](Point) { set(Matrix::identity()); },
                            .onPanUpdate = [this](const PanUpdate& u) { set(boardPanned(ctrl_.value(), u.delta, *size_)); },
                            .onScaleStart = [this](Point) { scaleStart_ = ctrl_.value(); },
                            .onScaleUpdate =
                                [this](const ScaleUpdate& u) {
                                  set(boardZoomedAbout(scaleStart_, u.scale, u.focal, *size_));
                                },
                            .child = paint});
    El scrolled = pointerListener({.onScroll =
                                       [this](const PointerEvent& e) {
                                         // The exponential keeps the factor positive and makes
                                         // opposite scrolls cancel out while no limit is hit. A
                                         // delta of 100 gives about 0.61 and a delta of -100 about
                                         // 1.65, whose product is 1.
                                         double factor = std::exp(-e.scrollDelta.y / 200);
                                         set(boardZoomedAbout(ctrl_.value(), factor, e.local, *size_));
                                       },
                                   .child = gestured});
    return aspect(kBoardW / kBoardH, layer({.clip = Clip::rounded, .clipRadius = 12, .child = scrolled}));
  }

 private:
  // View changes go through here because storing the matrix alone would not reach the painter,
  // which holds a copy from the last build.
  void set(const Matrix& m) {
    ctrl_.set(m);
    setState();
  }
  canvas::ViewTransform ctrl_;
  Matrix scaleStart_;
  // Shared with the painter, which overwrites it on each paint. Until the first paint the handlers
  // clamp against the nominal board size.
  std::shared_ptr<Size> size_ = std::make_shared<Size>(Size{kBoardW, kBoardH});
};

// ---- board samples ----

class BoardSamplesState;
class BoardSamples : public StatefulOf<BoardSamplesState> {
 public:
  explicit BoardSamples(const app::MockPalette* palette) : palette(palette) {}
  const app::MockPalette* palette;
};

class BoardSamplesState : public State {
 public:
  void initState() override { loading_ = load(); }

  El build(BuildContext&) override {
    const auto& p = *element<BoardSamples>().palette;
    // The error is tested first because a failed load leaves strokeSample_ null, and the
    // placeholder below would otherwise hide the message. Testing strokeSample_ alone is enough,
    // as load() sets both samples without suspending in between.
    if (error_) return richText({.text = "Board load failed: " + *error_, .style = small(kRed)});
    if (!strokeSample_) return box({.height = 160, .child = center(text("\xE2\x97\x8C", small(p.inkMuted)))});
    El toggle = tapTarget(row({text("Ink strokes (buildInkStrokePath)", small(p.ink)),
                               box({.width = 34,
                                    .height = 18,
                                    .decoration = {.color = ink_ ? p.accent : p.wash, .radius = 9},
                                    .semanticRole = "switch",
                                    .semanticLabel = "Ink strokes",
                                    .semanticValue = ink_ ? "on" : "off"}),
                               text(ink_ ? "pressure-tapered ink" : "uniform strokes", small(p.inkMuted))},
                              8),
                          [this] {
                            ink_ = !ink_;
                            setState();
                          });
    // The keys stay the same when the ink switch flips, so each board is matched by name while its
    // element is replaced by one with the new setting.
    return column({toggle, caption(p, "Stroke font \xE2\x80\x94 Latin h1/h2/p (single-line handwriting glyphs)"),
                   keyed("stroke", std::make_shared<ZoomableBoard>(strokeSample_, ink_)),
                   caption(p, "NativeText \xE2\x80\x94 Tamil h1/h2/p in Neythal (complex-script fallback)"),
                   keyed("headings", std::make_shared<ZoomableBoard>(headings_, ink_)),
                   caption(p, "NativeText \xE2\x80\x94 Tamil paragraph (real lesson board, matras intact)"),
                   keyed("tamil", std::make_shared<ZoomableBoard>(tamilBoard_, ink_))},
                  8, MainAlign::start, CrossAlign::stretch);
  }

 private:
  static El tapTarget(El child, std::function<void()> onTap) { return desk::tapTarget(std::move(child), std::move(onTap)); }

  // The parameter text hides the function of the same name, hence the ui:: qualification in the
  // body.
  El caption(const app::MockPalette& p, const std::string& text) {
    return row({expanded(ui::text(text, small(p.inkMuted))),
                ui::text("scroll / pinch to zoom \xC2\xB7 double-tap to reset", small(p.inkMuted))},
               8);
  }

  // Replays both boards before publishing either, so if the second fails the first is not shown
  // and only the error appears. After the awaits mounted() is checked again before any member is
  // written.
  async::Task<void> load() {
    try {
      auto stroke = co_await replayBoard(kStrokeSampleAsset).guardedBy(liveness());
      auto tamil = co_await replayBoard(kTamilBoardAsset).guardedBy(liveness());
      if (!mounted()) co_return;
      strokeSample_ = std::make_shared<const std::vector<tutor::DrawCmd>>(std::move(stroke));
      tamilBoard_ = std::make_shared<const std::vector<tutor::DrawCmd>>(std::move(tamil));
      setState();
    } catch (const async::TaskCancelled&) {
      // Cancellation is passed on and must be caught ahead of the general handler, so that it
      // cannot end up on the page as a load error.
      throw;
    } catch (const std::exception& e) {
      if (!mounted()) co_return;
      error_ = e.what();
      setState();
    }
  }

  std::optional<async::Task<void>> loading_;
  std::shared_ptr<const std::vector<tutor::DrawCmd>> strokeSample_, tamilBoard_;
  // Built in memory without any asset, yet shown only once the two loaded boards are ready,
  // because build() returns early until then.
  std::shared_ptr<const std::vector<tutor::DrawCmd>> headings_ =
      std::make_shared<const std::vector<tutor::DrawCmd>>(tamilHeadings());
  // Set by a failed load and not cleared again, so the message stays for the life of this state.
  std::optional<std::string> error_;
  bool ink_ = false;
};

El whiteboardSection(const app::MockPalette& p) {
  return card(p, "Whiteboard renderer (real board path)",
              "Boards replayed through the exact tutor pipeline (WbcEngine \xE2\x86\x92 runtime.wbc \xE2\x86\x92 "
              "OscalPainter). Latin uses the single-line stroke font; complex-script (Tamil) routes to NativeText "
              "(oscal #30).",
              std::make_shared<BoardSamples>(&p));
}

}  // namespace

std::vector<app::SP> inkDot(double w, double h) { return {{w / 2, h / 2, 7}}; }

// The exponent 1.9 widens the gaps from left to right between margins of 14. For w = 600 the x
// values run from 14 to 586, with a first step of about 0.45 and a last one of about 25.
std::vector<app::SP> inkAccel(double w, double h) {
  return stroke(44, 4.2, [&](int i) { return Point{14 + (w - 28) * std::pow(i / 43.0, 1.9), h / 2}; });
}

// One full sine period with even horizontal steps. For h = 92 the swing is 27.6 around the middle
// at 46, so y stays between 18.4 and 73.6.
std::vector<app::SP> inkCurve(double w, double h) {
  return stroke(52, 3.6, [&](int i) {
    double u = i / 51.0;
    return Point{14 + (w - 28) * u, h / 2 + 0.3 * h * std::sin(2 * std::numbers::pi * u)};
  });
}

// Dividing by 95 for 96 points brings t to a full turn at the last sample, so the curve ends where
// it began, in the centre of the area. For h = 92, y stays between about 14.7 and 77.3.
std::vector<app::SP> inkLoop(double w, double h) {
  return stroke(96, 3.4, [&](int i) {
    double t = 2 * std::numbers::pi * i / 95.0;
    return Point{w / 2 + 0.3 * w * std::sin(2 * t), h / 2 + 0.34 * h * std::sin(3 * t)};
  });
}

std::vector<tutor::DrawCmd> tamilHeadings() {
  auto heading = [](double y, std::string text, double size, int weight) {
    // The values are positional and must follow the field order of DrawCmd_NativeText. Only y,
    // text, size and weight differ between the headings.
    return tutor::DrawCmd_NativeText{40, y, std::move(text), "rgba(28, 28, 30, 1)", "Neythal", size, weight, false,
                                     940, "left", 1};
  };
  return {heading(60, "உற்றுநோக்கல்", 48, 700), heading(180, "வினவுதல் · கற்றல்", 36, 700),
          heading(300, "நீங்கள் சரியாகச் சொன்னீர்கள். இப்போது அதை விளக்கமாகப் பார்ப்போம்.", 22, 400)};
}

// The path is taken by value so that the coroutine owns it across suspension. An unreadable file
// throws before the controller exists; later failures dispose of the controller and are then
// rethrown.
async::Task<std::vector<tutor::DrawCmd>> replayBoard(std::string assetPath) {
  auto bytes = app::readFileBytes(app::assetsDir() + "/" + assetPath);
  if (!bytes) throw std::runtime_error("cannot read asset " + assetPath);
  desk::LessonBoardController controller;
  std::vector<tutor::DrawCmd> commands;
  try {
    std::vector<std::vector<uint8_t>> steps;
    steps.push_back(std::move(*bytes));
    co_await controller.load(std::move(steps));
    // The time is in milliseconds: 3,600,000 is 3,600 seconds, one hour. A board that runs longer
    // would be captured unfinished.
    controller.renderAt(3'600'000);
    // The commands are copied into a local before dispose(), so the returned list does not depend
    // on the controller.
    commands = controller.commands();
  } catch (...) {
    controller.dispose();
    throw;
  }
  controller.dispose();
  co_return commands;
}

// Scales about focal by moving the translation to focal - k * (focal - old). From zoom 1 with no
// shift, factor 2 at x = 100 gives a translation of -100, and board point 100 still lands on 2 *
// 100 - 100 = 100. The pan limits applied at the end can shift that point near the edges.
ui::Matrix boardZoomedAbout(const ui::Matrix& m, double factor, ui::Point focal, ui::Size box) {
  const double s = canvas::zoomOf(m);
  // A factor that is zero, negative or not finite counts as 1. Because k is taken from the clamped
  // zoom, the board does not drift at a limit: zoom 6 with factor 2 gives target 8 and k = 4/3,
  // and at zoom 8 a further enlargement gives k = 1.
  const double target = std::clamp(s * (std::isfinite(factor) && factor > 0 ? factor : 1), kMinZoom, kMaxZoom);
  const double k = target / s;
  ui::Matrix out = ui::Matrix::of(target, 0, 0, target, focal.x - k * (focal.x - m.m.x0), focal.y - k * (focal.y - m.m.y0));
  return boardPanned(out, {0, 0}, box);
}

// Rebuilds the matrix from zoom and translation alone, so the result is always a uniform scale
// plus a shift. With a zero delta it only enforces the limits, which is how boardZoomedAbout uses
// it.
ui::Matrix boardPanned(const ui::Matrix& m, ui::Point delta, ui::Size box) {
  const double s = std::clamp(canvas::zoomOf(m), kMinZoom, kMaxZoom);
  auto clampAxis = [&](double t, double extent) {
    // The lower limit keeps the board's far edge within the margin of the box's far edge. For an
    // extent of 600 the translation may run from -120 to 120 at zoom 1 and from -720 to 120 at
    // zoom 2.
    return std::clamp(t, extent - kPanMargin - s * extent, kPanMargin);
  };
  return ui::Matrix::of(s, 0, 0, s, clampAxis(m.m.x0 + delta.x, box.width), clampAxis(m.m.y0 + delta.y, box.height));
}

ui::El renderLabPage(RenderLabProps props) {
  // The palette pointer is dereferenced unchecked and must not be null. The whiteboard card keeps
  // the address of this object for its later rebuilds, so a palette that lives only for this call
  // is not enough.
  const auto& p = *props.palette;
  El content = column({desk::eyebrow("Render Lab \xC2\xB7 developer only", p),
                       text("Ink & multilingual-math validation", desk::styled(desk::headingStyle(), p.ink)),
                       richText({.text = "Two rendering paths, in isolation: the ink-stroke outline, and Tamil/Hindi text "
                                         "+ LaTeX math. No backend \xE2\x80\x94 nothing here talks to Ruvo.",
                                 .style = small(p.inkMuted)}),
                       inkSection(p), multilingualSection(p), whiteboardSection(p), mathSection(p), mixedSection(p)},
                      14, MainAlign::start, CrossAlign::stretch);
  return scrollView({.child = box({.padding = Insets::all(24), .child = maxWidth(640, content)})});
}

}  // namespace plumo::experiments
