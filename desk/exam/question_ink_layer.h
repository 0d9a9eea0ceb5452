// A transparent ink surface over a question that scrolls beneath it: finished strokes become
// annotations tied to the question's text (see question_annot.h), the tutor's and the student's
// marks are drawn on the same text, option rows can be kept free of ink, two fingers scroll the
// question, and the eraser takes annotations apart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"
#include "tutor/client/student_mark.h"
#include "desk/exam/question_annot.h"
#include "tutor/marks/tutor_marks.h"
#include "ui/element.h"
#include "ui/node_key.h"
#include "ui/scroll.h"

namespace plumo::canvas {
struct InkProgram;
}

namespace plumo::desk {

// Lets the host ask a mounted layer where a block lies (page units); set by the layer.
class QuestionInkLink {
 public:
  std::function<std::optional<app::Rect>(const std::string& blockId)> pageRectOf{};
};

struct QuestionInkLayerProps {
  std::vector<QuestionAnnot> annotations{};
  std::vector<app::TutorMark> tutorMarks{};
  std::vector<app::StudentMark> studentMarks{};
  const ui::NodeKeyMap* blockKeys = nullptr;  // filled by the question's text view
  ui::NodeKeyMap regionKeys{};                // no-ink zones, and anchors too
  std::shared_ptr<const canvas::InkProgram> shader{};
  bool enabled = true;
  std::function<void(QuestionAnnot)> onAnnot{};
  std::function<void(std::vector<QuestionAnnot>)> onErase{};
  app::BrushConfig brush{};
  std::shared_ptr<ui::ScrollController> scrollController{};
  bool underlineOnly = false;
  std::shared_ptr<QuestionInkLink> link{};
};

ui::El questionInkLayer(QuestionInkLayerProps p);

// The page over the element tree: rectangles of keyed nodes relative to the layer's node, in
// page units of the layer's width.
class NodeInkPage : public InkPage {
 public:
  NodeInkPage(const ui::Node* layer, double width, const ui::NodeKeyMap* blocks, const ui::NodeKeyMap* regions)
      : layer_(layer), width_(width), blocks_(blocks), regions_(regions) {}
  std::vector<std::string> blockIds() const override;
  std::optional<PageParagraph> paragraph(const std::string& blockId) const override;
  std::vector<Region> regions() const override;

 private:
  double k() const { return kInkPageWidth / width_; }
  const ui::Node* layer_;
  double width_;
  const ui::NodeKeyMap* blocks_;
  const ui::NodeKeyMap* regions_;
};

}  // namespace plumo::desk
