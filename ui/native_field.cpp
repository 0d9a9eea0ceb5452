/*
 * Reserves space for native text fields in the layout and keeps the list of where they ended up,
 * for the host to read. After a layout `collect` walks the tree and replaces the list, and
 * `forget` takes out a single node; both notify only on a real change. The text and focus travel
 * separately, through the field's controller.
 */
#include "ui/native_field.h"

#include <algorithm>

#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::ui {

void TextFieldController::setText(std::string t) {
  // Equal text returns before the callback, so a listener that writes the same text back does not
  // loop.
  if (t == text_) return;
  text_ = std::move(t);
  if (onChanged) onChanged(text_);
}

void TextFieldController::setFocused(bool f) {
  if (f == focused_) return;
  focused_ = f;
  if (onFocusChanged) onFocusChanged(f);
}

namespace {

class FieldNode final : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  const TextFieldProps& p() const { return propsOf<TextFieldProps>(*this); }
  Size layout(const Constraints& c) override {
    // Unbounded space has no size to fill, so the width falls back to 200 and a multiline field to
    // its `height`.
    double w = std::isfinite(c.maxWidth) ? c.maxWidth : 200;
    double h = p().multiline && std::isfinite(c.maxHeight) ? c.maxHeight : p().height;
    return c.constrain({w, h});
  }
  bool hitTest(HitResult&, Point pt) override {
    // The native widget above takes the pointer; the layer treats the area as solid.
    return pt.x >= 0 && pt.y >= 0 && pt.x < size.width && pt.y < size.height;
  }
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    std::string label = p().controller ? p().controller->text() : "";
    if (label.empty()) label = p().placeholder;
    uint32_t states = kSemanticFocusable | (p().controller && p().controller->focused() ? kSemanticFocused : 0u);
    out.push_back({"textField", label, {origin.x, origin.y, size.width, size.height}, {}, states, 0, this});
  }
  void unmount() override {
    if (root) root->forget(this);
  }
};

void walk(Node& n, Point origin, std::vector<PlacedField>& out) {
  if (auto* f = exactly<FieldNode>(&n)) {
    Rect r = f->rectInRoot();
    out.push_back({f, &f->p(), r});
  }
  for (auto& c : n.children) walk(*c, origin, out);
}

}  // namespace

El textField(TextFieldProps p) {
  // Each call without a controller makes a new, empty one; pass your own to keep the text across
  // rebuilds.
  if (!p.controller) p.controller = std::make_shared<TextFieldController>();
  return makeElement<TextFieldProps, FieldNode>(std::move(p));
}

void NativeFields::collect(Node& top, size_t covered) {
  std::vector<PlacedField> now;
  for (size_t i = covered; i < top.children.size(); ++i) walk(*top.children[i], {0, 0}, now);
  bool same = now.size() == placed_.size();
  // Fields are compared by position in the list, and props by address, so new props count as a
  // change even when the rectangle stays put.
  for (size_t i = 0; same && i < now.size(); ++i)
    same = now[i].node == placed_[i].node && now[i].rect == placed_[i].rect && now[i].props == placed_[i].props;
  // Stored before the callback, so a listener that reads `placed()` gets the new list.
  placed_ = std::move(now);
  if (!same && onChanged) onChanged();
}

void NativeFields::forget(Node* n) {
  auto before = placed_.size();
  std::erase_if(placed_, [n](const PlacedField& f) { return f.node == n; });
  if (placed_.size() != before && onChanged) onChanged();
}

}  // namespace plumo::ui
