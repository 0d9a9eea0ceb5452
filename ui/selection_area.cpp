/*
 * Turns a drag into a text selection kept as two positions, anchor_ where the press fell and
 * focus_ where the pointer is now. A position is an index into the list of text nodes, which is
 * gathered afresh from the tree on each use, so painting and copying both cope with an index past
 * its end. The gesture callbacks set the pair and call changed(), which repaints and passes the
 * plain text to the controller and the owner only when it differs from the last one.
 */
#include "ui/selection_area.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>
#include <optional>

#include "ui/input.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::ui {

class SelectionAreaNode : public InteractiveNode {
 public:
  const SelectionAreaProps& p() const { return propsOf<SelectionAreaProps>(*this); }
  // Anywhere in the area, so a drag may start between lines; what lies inside still wins its taps.
  HitBehavior behavior() const override { return HitBehavior::opaque; }
  const GestureProps* gestureProps() const override { return &gestures_; }

  void mount() override {
    gestures_.panSlop = 2;
    gestures_.onPanStart = [this](Point at) {
      anchor_ = pointAt(at);
      focus_ = anchor_;
      changed();
    };
    // Without an anchor the press found no text node to start from, so the drag selects nothing.
    gestures_.onPanUpdate = [this](const PanUpdate& u) {
      if (!anchor_) return;
      focus_ = pointAt(u.local);
      changed();
    };
    gestures_.onPanEnd = [](Point) {};
    gestures_.onTap = [this](Point) { clearSelection(); };
    gestures_.onSecondaryTap = [this](Point at) { openMenu(at); };
    bindController();
  }
  // Binding comes after the base has taken the new element, because bindController reads the
  // controller through p().
  void update(El e) override {
    Node::update(std::move(e));
    bindController();
  }
  void unmount() override {
    // The callback captures this node and the controller is shared, so it may outlive the node.
    if (bound_) bound_->onClear = nullptr;
    InteractiveNode::unmount();
  }
  Bounds measurePaintExtent() const override { return Bounds::unbounded(); }

  void paint(cairo_t* cr) override {
    Node::paint(cr);
    if (!anchor_ || !focus_ || *anchor_ == *focus_) return;
    auto [from, to] = ordered();
    auto texts = textNodes();
    p().color.apply(cr);
    // Rectangles are moved from each text's space to the area's by the difference of the two root
    // positions. They form one path filled once, so overlapping ones are not tinted twice.
    Point origin = toRoot({0, 0});
    for (int i = from.node; i <= to.node && i < static_cast<int>(texts.size()); ++i) {
      auto t = laidOutTextOf(*texts[static_cast<size_t>(i)]);
      if (!t) continue;
      // From node 1 byte 4 to node 3 byte 2: node 1 is marked from byte 4 to its end, node 2
      // whole, node 3 up to byte 2.
      int a = i == from.node ? from.byte : 0;
      int b = i == to.node ? to.byte : static_cast<int>(t->text.size());
      Point o = texts[static_cast<size_t>(i)]->toRoot({0, 0}) - origin;
      for (const Rect& r : t->layout->selectionRects(a, b)) cairo_rectangle(cr, r.x + o.x, r.y + o.y, r.width, r.height);
    }
    cairo_fill(cr);
  }

 private:
  void bindController() {
    auto c = p().controller;
    if (bound_ && bound_ != c) bound_->onClear = nullptr;
    bound_ = c;
    if (bound_) bound_->onClear = [this] { clearSelection(); };
  }

  std::vector<const Node*> textNodes() const {
    std::vector<const Node*> out;
    collect(this, out);
    return out;
  }
  static void collect(const Node* n, std::vector<const Node*>& out) {
    if (laidOutTextOf(*n)) {
      out.push_back(n);
      return;
    }
    for (const auto& c : n->children) collect(c.get(), out);
  }

  // The text position nearest to a local point: the paragraph under it, else the nearest by
  // distance to its box.
  std::optional<TextPoint> pointAt(Point local) const {
    auto texts = textNodes();
    Point rootPt = toRoot(local);
    int best = -1;
    double bestD = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < texts.size(); ++i) {
      Rect r = texts[i]->rectInRoot();
      double dx = std::max({r.x - rootPt.x, 0.0, rootPt.x - r.right()});
      double dy = std::max({r.y - rootPt.y, 0.0, rootPt.y - r.bottom()});
      // A text on the pointer's line but 300 to the side scores 300, one 2 below it scores
      // 2000000, so the first wins. On a tie the earlier in tree order stays.
      double d = dy * 1e6 + dx;  // the nearest line first, then along it
      if (d < bestD) bestD = d, best = static_cast<int>(i);
    }
    if (best < 0) return std::nullopt;
    auto t = laidOutTextOf(*texts[static_cast<size_t>(best)]);
    Point inText = texts[static_cast<size_t>(best)]->fromRoot(rootPt);
    return TextPoint{best, t->layout->indexAt(inText)};
  }

  // Both ends must be set. The node is compared before the byte, so a backward drag comes out in
  // reading order.
  std::pair<TextPoint, TextPoint> ordered() const {
    return *anchor_ <= *focus_ ? std::pair{*anchor_, *focus_} : std::pair{*focus_, *anchor_};
  }

  std::string plainText() const {
    if (!anchor_ || !focus_ || *anchor_ == *focus_) return "";
    auto [from, to] = ordered();
    auto texts = textNodes();
    std::string out;
    for (int i = from.node; i <= to.node && i < static_cast<int>(texts.size()); ++i) {
      auto t = laidOutTextOf(*texts[static_cast<size_t>(i)]);
      if (!t) continue;
      int n = static_cast<int>(t->text.size());
      // The text may have become shorter since the drag. With 5 bytes left and a stored start of
      // 8, both ends become 5 and the piece is empty.
      int a = std::clamp(i == from.node ? from.byte : 0, 0, n);
      int b = std::clamp(i == to.node ? to.byte : n, a, n);
      if (i > from.node) out += "\n";
      out += t->text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    }
    return out;
  }

  void changed() {
    std::string text = plainText();
    markNeedsPaint();
    if (text == last_) return;
    // Stored before the owner is called, so a clear() made from onChanged compares with the new
    // text and the calls come to an end.
    last_ = text;
    if (bound_) bound_->text_ = text;
    if (p().onChanged) p().onChanged(text);
  }

  void clearSelection() {
    if (!anchor_ && !focus_) return;
    anchor_.reset();
    focus_.reset();
    changed();
  }

  void openMenu(Point at) {
    if (!root) return;
    std::string text = plainText();
    std::vector<MenuItem> items;
    auto copy = p().onCopy;
    // Copies of the text and handler are captured, so the item copies what was selected when the
    // menu opened.
    items.push_back({"Copy", [text, copy] {
                       if (copy) {
                         copy(text);
                       } else if (gdk_display_get_default()) {
                         gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                                                static_cast<gint>(text.size()));
                       }
                     },
                     !text.empty()});
    if (p().menuItems)
      for (auto& item : p().menuItems(text)) items.push_back(std::move(item));
    Point r = toRoot(at);
    menu_.emplace(root->overlays().showMenu({r.x, r.y, 1, 1}, std::move(items)));
  }

  GestureProps gestures_;
  std::optional<TextPoint> anchor_, focus_;
  std::string last_;
  // Kept apart from the props, which after an update already name the new controller while the old
  // one still has to be released.
  std::shared_ptr<SelectionController> bound_;
  std::optional<async::Task<std::any>> menu_;
};

El selectionArea(SelectionAreaProps p) { return makeElement<SelectionAreaProps, SelectionAreaNode>(std::move(p)); }

}  // namespace plumo::ui
