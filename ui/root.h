// UiRoot: one element tree bound to a surface of a given size. It owns the rebuild queue,
// layout and paint of a frame, the pointer router, focus, overlays and the page stack, and
// renders headless to PNG or dumps semantics for tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "ui/element.h"
#include "ui/surface.h"

namespace plumo::ui {

class PointerRouter;
class FocusManager;
class FocusHost;
class Overlays;
class Navigator;
class NativeFields;
struct PointerEvent;
struct KeyEvent;

class UiRoot {
 public:
  explicit UiRoot(async::Scheduler& scheduler = async::appScheduler());
  ~UiRoot();
  UiRoot(const UiRoot&) = delete;
  UiRoot& operator=(const UiRoot&) = delete;

  // Replaces the app element (the bottom of the page stack) and rebuilds.
  void setContent(El app);
  void resize(Size s);
  Size viewSize() const { return size_; }

  // Rebuilds what setState marked, then lays out. Painting is separate.
  void flush();
  void paint(cairo_t* cr);
  // flush + paint into a fresh image at `scale` device pixels per logical pixel.
  std::unique_ptr<ImageSurface> render(double scale = 1);
  std::vector<SemanticNode> semantics();
  // One line per node: "role 'label' x,y wxh".
  std::string semanticDump();

  // Input, in logical root coordinates.
  void dispatchPointer(const PointerEvent& e);
  bool dispatchKey(const KeyEvent& e);
  std::string cursor() const;  // the CSS cursor name under the mouse ("default" when none)

  PointerRouter& pointers() { return *pointers_; }
  FocusManager& focus() { return *focus_; }
  Overlays& overlays() { return *overlays_; }
  Navigator& navigator() { return *navigator_; }
  NativeFields& nativeFields() { return *fields_; }
  async::Scheduler& scheduler() { return *scheduler_; }

  // Called when something needs a new frame (the GTK host queues a redraw).
  std::function<void()> onFrameRequested;
  void requestFrame();
  // A frame that changes only `area` (root coordinates) and needs no layout: the host redraws that
  // area alone when it can (onAreaRequested), else the whole view. A whole frame already asked for
  // covers it.
  std::function<void(Rect)> onAreaRequested;
  void requestFrame(Rect area);
  // Marks `local` of `n` as needing paint (repaint boundaries above redraw only that part of their
  // pictures) and asks for a frame of that area.
  void requestPaint(const Node& n, Rect local);
  bool needsFrame() const { return frameRequested_; }

  // Used by nodes.
  void scheduleRebuild(ComponentNode* n);
  void forget(Node* n);
  void rebuildTop();  // the overlay/page list changed
  Node* top() const { return top_.get(); }
  // The app's own node (the bottom of the page stack), after a flush.
  Node* content() const;

  // A keyboard handler that sees every key before focus dispatch; true means handled. Handlers
  // added later are asked first. Returns an id for removeKeyHandler.
  int addKeyHandler(std::function<bool(const KeyEvent&)> handler);
  void removeKeyHandler(int id);
  // Runs fn once, after the next frame has been laid out (requests that frame).
  void afterFrame(std::function<void()> fn);

  // When set, the app element is laid out with these instead of the tight view size
  // (tests give constraints in and read sizes and offsets out).
  std::optional<Constraints> contentConstraints;

 private:
  void applyTop();

  async::Scheduler* scheduler_;
  Size size_{800, 600};
  El app_;
  std::unique_ptr<Node> top_;
  std::set<ComponentNode*> dirty_;
  bool frameRequested_ = false;
  bool wholeFrameRequested_ = false;
  bool topDirty_ = false;
  size_t coveredLayers_ = 0;  // top layers under a page or a barrier
  bool needsLayout_ = true;
  std::unique_ptr<PointerRouter> pointers_;
  std::unique_ptr<FocusHost> focusHost_;  // what focus sees of this root; made before focus
  std::unique_ptr<FocusManager> focus_;
  std::unique_ptr<Overlays> overlays_;
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<NativeFields> fields_;
  std::vector<std::pair<int, std::function<bool(const KeyEvent&)>>> keyHandlers_;
  int nextKeyHandler_ = 1;
  std::vector<std::function<void()>> afterFrame_;
};

// Renders `e` alone at `size` logical pixels and `scale`, on the given scheduler.
std::unique_ptr<ImageSurface> renderElement(El e, Size size, double scale = 1,
                                            async::Scheduler& s = async::appScheduler());

}  // namespace plumo::ui
