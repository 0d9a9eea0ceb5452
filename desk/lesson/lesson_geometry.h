// The lesson page's coordinates: 768 page units across whatever the width on screen, measured
// afresh on every call from the live layout of the keyed Editor.js blocks.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_state_flags.h"
#include "desk/text/span_anchors.h"
#include "ui/geometry.h"

namespace plumo::ui {
class Node;
}

namespace plumo::desk {

inline constexpr double kPageUnits = 768;

struct ParagraphAt {
  std::shared_ptr<const LaidOutParagraph> paragraph;
  ui::Point origin;  // relative to the page root (viewport position)
};

// What the page is measured through. Positions are relative to the root that holds the scroll
// view, so they are viewport positions.
class LessonLayoutSource {
 public:
  virtual ~LessonLayoutSource() = default;
  virtual double width() const = 0;  // content width of the last layout; 1 before it
  virtual double scrollOffset() const = 0;
  virtual std::vector<std::string> blockIds() const = 0;  // in the order blocks were first built
  virtual std::optional<ui::Rect> blockInRoot(const std::string& id) const = 0;
  virtual std::optional<ParagraphAt> paragraphOf(const std::string& id) const = 0;
};

class LessonGeometry {
 public:
  explicit LessonGeometry(const LessonLayoutSource& source) : s_(&source) {}

  double k() const { return kPageUnits / s_->width(); }
  ui::Point toPage(ui::Point local) const;
  std::optional<double> blockContentTop(const std::string& id) const;  // content pixels
  std::optional<app::Rect> blockPageRect(const std::string& id) const;
  std::optional<std::string> blockAtPageY(double y) const;
  std::optional<ParagraphAt> paragraphOf(const std::string& id) const { return s_->paragraphOf(id); }
  std::optional<app::Rect> spanRect(const std::string& id, int start, int end) const;
  std::vector<app::Rect> spanLineRects(const std::string& id, int start, int end) const;
  // A page point in the paragraph's own coordinates.
  ui::Point pageToParagraph(ui::Point page, const ParagraphAt& p) const;

 private:
  app::Rect toPageRect(const app::Rect& local, ui::Point origin) const;
  const LessonLayoutSource* s_;
};

// The layout source over the element tree: blocks found by their keys under the page root.
class NodeLayoutSource : public LessonLayoutSource {
 public:
  // keys: block id → element key "block-<n>-<id>" (n orders the blocks).
  NodeLayoutSource(const ui::Node* root, const std::map<std::string, std::string>* keys, double width,
                   double scrollOffset)
      : root_(root), keys_(keys), width_(width), scroll_(scrollOffset) {}
  double width() const override { return width_; }
  double scrollOffset() const override { return scroll_; }
  std::vector<std::string> blockIds() const override;
  std::optional<ui::Rect> blockInRoot(const std::string& id) const override;
  std::optional<ParagraphAt> paragraphOf(const std::string& id) const override;

 private:
  const ui::Node* nodeOf(const std::string& id) const;
  const ui::Node* root_;
  const std::map<std::string, std::string>* keys_;
  double width_, scroll_;
};

}  // namespace plumo::desk
