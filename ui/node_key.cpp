/*
 * Connects a key held by a screen to the node that carries it, through a slot both share.
 * `KeyNode` writes itself into the slot on mount and clears it on release, and the key's queries
 * go through the slot, returning nothing until the node is attached and laid out.
 */
#include "ui/node_key.h"

#include <cairo.h>

#include <cmath>

#include "ui/props_element.h"

namespace plumo::ui {

namespace {

struct KeyProps {
  std::shared_ptr<NodeKey::Slot> slot;
  El child;
};

class KeyNode final : public Node {
 public:
  const KeyProps& p() const { return propsOf<KeyProps>(*this); }
  void mount() override {
    held_ = p().slot;
    held_->node = this;
  }
  void unmount() override { release(); }
  void update(El e) override {
    Node::update(std::move(e));
    if (held_ != p().slot) {
      // The old slot is let go before `held_` is overwritten, or the old key would go on pointing
      // here.
      release();
      held_ = p().slot;
      held_->node = this;
    }
  }
  ~KeyNode() override { release(); }
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  bool laidOut = false;
  Size layout(const Constraints& c) override {
    laidOut = true;
    return Node::layout(c);
  }

 private:
  void release() {
    // If another node has since claimed the same key, the slot is its own and must not be cleared.
    // Resetting `held_` makes repeated calls from `unmount` and the destructor harmless.
    if (held_ && held_->node == this) held_->node = nullptr;
    held_.reset();
  }
  std::shared_ptr<NodeKey::Slot> held_;
};

std::optional<NodeKey::Paragraph> paragraphUnder(const Node* n) {
  if (auto t = laidOutTextOf(*n)) return NodeKey::Paragraph{n, std::move(*t)};
  for (const auto& c : n->children)
    if (auto f = paragraphUnder(c.get())) return f;
  return std::nullopt;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  // cairo delivers the PNG in several pieces, so each is appended.
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

NodeKey::NodeKey() : slot_(std::make_shared<Slot>()) {}

const Node* NodeKey::node() const { return slot_->node; }

bool NodeKey::attached() const {
  // The cast relies on `KeyNode` being what fills the slot.
  auto* n = static_cast<const KeyNode*>(slot_->node);
  return n && n->root && n->laidOut;
}

std::optional<Rect> NodeKey::rectInRoot() const {
  if (!attached()) return std::nullopt;
  return slot_->node->rectInRoot();
}

std::optional<NodeKey::Paragraph> NodeKey::firstTextParagraph() const {
  if (!attached()) return std::nullopt;
  return paragraphUnder(slot_->node);
}

std::optional<std::vector<uint8_t>> NodeKey::png(double ratio) const {
  // Written as !(ratio > 0) so that NaN is refused too.
  if (!attached() || !(ratio > 0) || !std::isfinite(ratio)) return std::nullopt;
  Node* n = slot_->node;
  // Rounded up to keep a partly covered last pixel: 33.3 units at ratio 1.5 is 49.95, giving 50
  // pixels.
  int w = static_cast<int>(std::ceil(n->size.width * ratio));
  int h = static_cast<int>(std::ceil(n->size.height * ratio));
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, ratio, ratio);
  n->paint(cr);
  cairo_destroy(cr);
  std::vector<uint8_t> out;
  // Errors from creating or drawing on the surface stick to it, so this one status covers the
  // earlier steps.
  cairo_status_t st = cairo_surface_write_to_png_stream(s, appendBytes, &out);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS || out.empty()) return std::nullopt;
  return out;
}

El withNodeKey(NodeKey key, El child) { return makeElement<KeyProps, KeyNode>(KeyProps{key.slot_, std::move(child)}); }

}  // namespace plumo::ui
