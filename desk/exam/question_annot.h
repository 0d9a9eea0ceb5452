// Ink on a question, tied to its text: the annotation record and its stored JSON, and the rules
// that place a finished stroke (a tidy underline of the words under it, or a pin to the block
// above) and keep it on those words when the text scrolls or reflows. All in page units: 768
// across the layer, whatever its width on screen. Nothing here needs a display.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_state_flags.h"
#include "app/model/stroke_model.h"
#include "tutor/client/student_mark.h"
#include "desk/text/span_anchors.h"
#include "tutor/marks/tutor_marks.h"

namespace plumo::desk {

inline constexpr double kInkPageWidth = 768;
inline constexpr uint32_t kUnderlineBandColor = 0xCCF6C445;

// "q<id>/prompt": the block of a question's prompt text.
std::string promptBlockId(int64_t questionId);

// Stored annotations that cannot be read (wrong types, numbers not finite or out of range).
struct AnnotFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct QuestionAnnot {
  app::StrokeRef stroke;
  std::optional<std::string> blockId;
  int charStart = 0;
  int charEnd = 0;
  std::optional<app::Rect> baseSpan;
  std::optional<app::Rect> liveSpan;
  double baseTop = 0;
  std::optional<double> liveTop;

  // Live values start at the base ones: the span when there is one, else the block's top.
  QuestionAnnot(app::StrokeRef s, std::optional<std::string> block = std::nullopt, int start = 0, int end = 0,
                std::optional<app::Rect> span = std::nullopt, double top = 0);

  bool spanAnchored() const { return baseSpan.has_value(); }
  nlohmann::ordered_json toJson() const;
  // Missing keys take their defaults; anything present but unreadable throws AnnotFormatError.
  static QuestionAnnot fromJson(const nlohmann::json& j);
};

// The stroke moved by (dx, dy): the same object when both are 0.
app::StrokeRef shiftXY(const app::StrokeRef& s, double dx, double dy);
// From one run rectangle to another, scaled within 0.5…2 when the old run is at least 8 wide.
app::StrokeRef transformSpan(const app::StrokeRef& s, const app::Rect& from, const app::Rect& to);
// Where the annotation is drawn now.
app::StrokeRef displayOf(const QuestionAnnot& a);

// At least 60 wide, and at most 14 high or at least 4 times as wide as high.
bool looksLikeUnderline(const app::Rect& bounds);
bool inkAllowedAt(double x, double y, const std::vector<app::Rect>& zones);
// Refused when one zone covers more than a quarter of the bounds' area; no area: always allowed.
bool strokeAllowed(const app::Rect& bounds, const std::vector<app::Rect>& zones);
using Region = std::pair<std::string, app::Rect>;
// The region with the greatest bottom at most 4 below the rectangle's top (earlier wins ties): id, top.
std::optional<std::pair<std::string, double>> regionAbove(const app::Rect& r, const std::vector<Region>& regions);
// 15 points along the run, 0.08 × its height below it.
std::vector<app::SP> underlineBand(const app::Rect& run);

// A laid-out text block in page units: the paragraph and where its origin lies on the page.
struct PageParagraph {
  std::shared_ptr<const LaidOutParagraph> paragraph;
  double left = 0, top = 0;  // page units
  double width = 0, height = 0;  // the paragraph's own units
  double k = 1;                  // page units per paragraph unit
  app::Rect pageRect() const { return {left, top, left + width * k, top + height * k}; }
};

// What anchoring measures: the text blocks (in the host's key order) and the other regions.
class InkPage {
 public:
  virtual ~InkPage() = default;
  virtual std::vector<std::string> blockIds() const = 0;
  virtual std::optional<PageParagraph> paragraph(const std::string& blockId) const = 0;
  // Laid-out, attached regions (option rows): no-ink zones, and anchors too.
  virtual std::vector<Region> regions() const = 0;
};

struct AnchoredRun {
  std::string blockId;
  int start = 0;
  int end = 0;
  app::Rect rect;
};

class InkAnchoring {
 public:
  using Snap = std::function<std::optional<std::vector<app::SP>>(const std::vector<app::SP>&)>;
  explicit InkAnchoring(const InkPage& page) : page_(&page) {}

  std::optional<app::Rect> blockRect(const std::string& id) const;
  std::optional<app::Rect> spanRect(const std::string& id, int start, int end) const;
  std::optional<AnchoredRun> resolveSpan(const std::vector<app::SP>& points) const;
  // Blocks first, then the other regions.
  std::vector<Region> allRegions() const;
  std::vector<app::Rect> zones() const;
  // A finished stroke as an annotation: the band under its words, else pinned to the region above.
  QuestionAnnot anchor(const app::CommittedStroke& drawn, bool underlineOnly, const Snap& snap) const;
  // Brings live spans and tops in line with the layout; true when anything moved.
  bool refresh(std::vector<QuestionAnnot>& annots) const;
  // The strokes of marks on phrases of the blocks.
  std::vector<app::CommittedStroke> markStrokes(const std::vector<std::tuple<std::string, app::TutorMarkKind, std::string>>& marks,
                                                uint32_t fill, uint32_t line) const;

 private:
  const InkPage* page_;
};

std::vector<app::CommittedStroke> tutorMarkStrokes(const InkAnchoring& a, const std::vector<app::TutorMark>& marks);
std::vector<app::CommittedStroke> studentMarkStrokes(const InkAnchoring& a, const std::vector<app::StudentMark>& marks);

// The list after an eraser stroke: untouched annotations unchanged, the pieces of touched ones
// unanchored where they were drawn; none when nothing was touched.
std::optional<std::vector<QuestionAnnot>> eraseAnnots(const std::vector<QuestionAnnot>& annots,
                                                      const std::vector<app::SP>& eraser);

}  // namespace plumo::desk
