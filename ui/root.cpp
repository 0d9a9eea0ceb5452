/*
 * Turns element trees into laid-out, painted frames and feeds input to them. Setters and state
 * changes only mark work (dirty components, a stale layer list, a needed layout) and ask the host
 * for a frame. flush() then does that work in a fixed order: layers, rebuilds, layout, native
 * fields and focus, after-frame callbacks. Painting, semantics and event dispatch flush first, so
 * they see a current tree.
 */
#include "ui/root.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/semantic_tree.h"

namespace plumo::ui {
namespace {

// The invisible top of the tree: the app, then pushed pages, then overlay entries, all filling it.
struct TopProps {
  std::vector<El> children;
};
class TopElement : public Element {
 public:
  explicit TopElement(std::vector<El> c) : children_(std::move(c)) {}
  std::unique_ptr<Node> createNode() const override;
  std::vector<El> children() const override { return children_; }
  std::optional<std::span<const El>> childView() const override { return std::span<const El>(children_); }

 private:
  std::vector<El> children_;
};
class TopNode : public Node {
 public:
  Size layout(const Constraints& c) override {
    for (size_t i = 0; i < children.size(); ++i) {
      bool app = i == 0 && children[i]->element->key == "app" && root->contentConstraints;
      layoutChild(*children[i], app ? *root->contentConstraints : c);
      children[i]->offset = {};
    }
    return c.biggest();
  }
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  void mountTop(UiRoot* r, El e) {
    root = r;
    element = std::move(e);
    syncFromElement();
  }
  void clear() {
    for (auto& ch : children) destroy(ch);
    children.clear();
  }
};
std::unique_ptr<Node> TopElement::createNode() const { return std::make_unique<TopNode>(); }

class RootFocusHost final : public FocusHost {
 public:
  explicit RootFocusHost(UiRoot& root) : root_(root) {}
  Node* top() const override { return root_.top(); }
  void requestFrame() override { root_.requestFrame(); }
  void readSemantics(SemanticTree& tree) override { tree.build(root_); }
  void tap(InteractiveNode* target) override { root_.pointers().tapNode(target); }
  bool modalOnTop() const override { return root_.overlays().modalOnTop(); }
  bool dismissTop() override { return root_.overlays().dismissTop(); }
  void forget(Node* n) override { root_.forget(n); }

 private:
  UiRoot& root_;
};

int depthOf(const Node* n) {
  int d = 0;
  for (; n; n = n->parent) ++d;
  return d;
}

}  // namespace

UiRoot::UiRoot(async::Scheduler& scheduler)
    : scheduler_(&scheduler),
      pointers_(std::make_unique<PointerRouter>(*this)),
      focusHost_(std::make_unique<RootFocusHost>(*this)),
      focus_(std::make_unique<FocusManager>(*focusHost_)),
      overlays_(std::make_unique<Overlays>(*this)),
      navigator_(std::make_unique<Navigator>(*this)),
      fields_(std::make_unique<NativeFields>()) {}

UiRoot::~UiRoot() {
  // Members are destroyed in reverse order of declaration, so top_ would otherwise outlive the
  // router, focus and native fields. Clearing the layers here lets a node that calls forget() as
  // it goes still reach them.
  if (top_) static_cast<TopNode&>(*top_).clear();
  top_.reset();
}

void UiRoot::setContent(El app) {
  app_ = std::move(app);
  rebuildTop();
}

void UiRoot::rebuildTop() {
  // Deferred to the next flush: an overlay closed from inside an event handler must not
  // destroy nodes the router is still delivering that event to.
  topDirty_ = true;
  requestFrame();
}

void UiRoot::applyTop() {
  topDirty_ = false;
  std::vector<El> layers;
  // A holder carries the key, so the app element itself is left as the caller made it.
  if (app_) layers.push_back(keyed("app", box({.child = app_})));
  // The layers under the top page or under a dialog's or sheet's barrier are covered.
  coveredLayers_ = 0;
  // Ends as the index of the top page: with the app and two pages it is 2, so the app and the
  // first page are covered. Without pages it stays 0.
  for (El& p : navigator_->pageElements()) {
    coveredLayers_ = layers.size();
    layers.push_back(p);
  }
  // A covering overlay is counted from the end of the pages: after three layers, entry 1 gives 3 +
  // 1 = 4, which covers entry 0 as well.
  if (auto covering = overlays_->coveringEntry()) coveredLayers_ = layers.size() + *covering;
  for (El& o : overlays_->entryElements()) layers.push_back(o);
  auto top = std::make_shared<TopElement>(std::move(layers));
  if (!top_) {
    top_ = std::make_unique<TopNode>();
    static_cast<TopNode&>(*top_).mountTop(this, top);
  } else {
    top_->update(top);
  }
  needsLayout_ = true;
  requestFrame();
}

void UiRoot::resize(Size s) {
  if (s == size_) return;
  size_ = s;
  needsLayout_ = true;
  invalidateBoundaries(top_.get());
  requestFrame();
}

void UiRoot::requestFrame() {
  // Set before the early return, so a request made while a frame is already pending still marks
  // the layout. The host is told once, until flush() clears the flag.
  needsLayout_ = true;
  if (wholeFrameRequested_) return;
  frameRequested_ = wholeFrameRequested_ = true;
  if (onFrameRequested) onFrameRequested();
}

void UiRoot::requestFrame(Rect area) {
  // Written as !(x > 0) so that a NaN size is dropped along with zero and negative ones.
  if (wholeFrameRequested_ || !(area.width > 0) || !(area.height > 0)) return;
  if (!onAreaRequested) {
    // Without a host that draws areas the whole view is drawn, laid out as before.
    requestFrame();
    return;
  }
  // The whole-frame flag stays unset, so further areas are still reported and a later whole-frame
  // request still reaches the host.
  frameRequested_ = true;
  onAreaRequested(area);
}

void UiRoot::requestPaint(const Node& n, Rect local) {
  // The root owns every node of its tree; a caller may hold a node only to name it.
  requestFrame(invalidateBoundaries(const_cast<Node*>(&n), local));
}

void UiRoot::scheduleRebuild(ComponentNode* n) {
  dirty_.insert(n);
  requestFrame();
}

void UiRoot::forget(Node* n) {
  // dirty_ holds raw pointers, so a node has to leave it before it is freed. The cast works only
  // while the ComponentNode part is alive, so this must run before destruction reaches the base
  // class.
  if (auto* c = dynamic_cast<ComponentNode*>(n)) dirty_.erase(c);
  pointers_->forget(n);
  focus_->forget(n);
  fields_->forget(n);
}

void UiRoot::flush() {
  if (!top_ || topDirty_) applyTop();
  // Parents first: rebuilding a parent may rebuild or remove a dirty child.
  for (int guard = 0; !dirty_.empty() && guard < 100; ++guard) {
    // Rebuilds change dirty_, so each pass works on a snapshot and newly marked components wait
    // for the next pass. After 100 passes the rest stays queued for a later flush, so components
    // that keep marking each other cannot hang this one.
    std::vector<ComponentNode*> batch(dirty_.begin(), dirty_.end());
    std::sort(batch.begin(), batch.end(), [](auto* a, auto* b) { return depthOf(a) < depthOf(b); });
    for (auto* n : batch) {
      // A rebuild earlier in the batch may have destroyed n, so the pointer is looked up in the
      // set before it is followed.
      if (!dirty_.count(n)) continue;
      dirty_.erase(n);
      if (n->dirty) n->rebuild();
    }
  }
  if (needsLayout_) {
    top_->size = top_->layout(Constraints::tight(size_));
    top_->updatePaintExtent();
    // Clearing this after the layout also drops requests made during it, such as that of a scroll
    // controller clamped by setExtents(); the same pass already places its content by the clamped
    // offset.
    needsLayout_ = false;
    fields_->collect(*top_, coveredLayers_);
    focus_->afterLayout();
  }
  focus_->applyAutofocus();
  // Cleared before the callbacks run, so a frame they ask for reaches the host again.
  frameRequested_ = wholeFrameRequested_ = false;
  if (!afterFrame_.empty()) {
    // Moved out so that a callback which calls afterFrame() queues for the next flush instead of
    // growing the list being walked.
    auto due = std::move(afterFrame_);
    afterFrame_.clear();
    for (auto& fn : due) fn();
  }
}

void UiRoot::paint(cairo_t* cr) {
  flush();
  top_->paint(cr);
}

std::unique_ptr<ImageSurface> UiRoot::render(double scale) {
  flush();
  int w = std::max(1, static_cast<int>(std::lround(size_.width * scale)));
  int h = std::max(1, static_cast<int>(std::lround(size_.height * scale)));
  auto img = std::make_unique<ImageSurface>(w, h);
  CairoContext cr(img->get());
  cairo_scale(cr.get(), scale, scale);
  top_->paint(cr.get());
  return img;
}

std::vector<SemanticNode> UiRoot::semantics() {
  flush();
  std::vector<SemanticNode> out;
  top_->semantics(out, {0, 0});
  return out;
}

std::string UiRoot::semanticDump() {
  std::ostringstream os;
  for (const auto& s : semantics()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %g,%g %gx%g", s.rect.x, s.rect.y, s.rect.width, s.rect.height);
    os << s.role << " '" << s.label << "'" << buf << "\n";
  }
  return os.str();
}

void UiRoot::dispatchPointer(const PointerEvent& e) {
  flush();
  pointers_->dispatch(e);
}

bool UiRoot::dispatchKey(const KeyEvent& e) {
  flush();
  // A copy: a handler may remove itself (or another) while it runs.
  auto handlers = keyHandlers_;
  // Because of the copy, a handler removed by an earlier one is still asked about this key, and
  // one added meanwhile waits for the next.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if (it->second && it->second(e)) return true;
  return focus_->dispatch(e);
}

int UiRoot::addKeyHandler(std::function<bool(const KeyEvent&)> handler) {
  int id = nextKeyHandler_++;
  keyHandlers_.emplace_back(id, std::move(handler));
  return id;
}

void UiRoot::removeKeyHandler(int id) {
  std::erase_if(keyHandlers_, [id](const auto& h) { return h.first == id; });
}

void UiRoot::afterFrame(std::function<void()> fn) {
  afterFrame_.push_back(std::move(fn));
  requestFrame();
}

Node* UiRoot::content() const {
  // With no app set, the first layer may be a page or an overlay, so the key decides.
  if (!top_ || top_->children.empty() || top_->children[0]->element->key != "app") return nullptr;
  return top_->children[0].get();
}

std::string UiRoot::cursor() const { return pointers_->cursor(); }

FocusManager& focusOf(UiRoot& root) { return root.focus(); }

std::unique_ptr<ImageSurface> renderElement(El e, Size size, double scale, async::Scheduler& s) {
  UiRoot root(s);
  root.resize(size);
  root.setContent(std::move(e));
  return root.render(scale);
}

}  // namespace plumo::ui
