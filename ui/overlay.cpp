/*
 * Keeps an ordered list of overlays and a stack of pages, the last entry being the topmost, and
 * has the root rebuild its top layer after each change. The `show` functions build an element and
 * register it through `add`; those that return a task have it resolved by `close`, whether the
 * content, a barrier tap or `dismissTop` asked for it. `Navigator` does the same for pages, with
 * `pop` resolving the task of the page it removes.
 */
#include "ui/overlay.h"

#include <algorithm>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::ui {

namespace {

constexpr Color kSurface = 0xFFFFFFFF, kInk = 0xFF21314B, kMuted = 0xFF9A9384;
const Decoration kPanel{.color = kSurface, .radius = 12, .shadow = Shadow{0x40000000, {0, 4}, 12}};

El barrierOver(El content, Color color, std::function<void()> onTap) {
  El barrier = gestures({.behavior = HitBehavior::opaque,
                         .onTap = [onTap](Point) {
                           if (onTap) onTap();
                         },
                         .child = box({.decoration = {.color = color}, .semanticRole = "barrier"})});
  return stack({.fit = StackFit::expand, .children = {barrier, std::move(content)}});
}

// A page is opaque to the pointer: nothing below it is reachable.
El absorbPointerBelow(El page) {
  El floor = gestures({.behavior = HitBehavior::opaque, .child = box({})});
  return stack({.fit = StackFit::expand, .children = {floor, std::move(page)}});
}

}  // namespace

Overlays::Overlays(UiRoot& root) : root_(root), snackTimer_(root.scheduler()) {}
Overlays::~Overlays() = default;

int Overlays::add(OverlayKind kind, El e, bool dismissable, bool modal,
                  std::optional<async::Completer<std::any>> done) {
  int id = nextId_++;
  // The key is built from the id, which is not handed out twice, so entries do not share one.
  entries_.push_back({id, kind, keyed("overlay" + std::to_string(id), std::move(e)), dismissable, modal, std::move(done)});
  root_.rebuildTop();
  return id;
}

void Overlays::close(int id, std::any result) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  // An unknown id is ignored, so closing twice, or a timer firing for an entry already gone, has
  // no effect.
  if (it == entries_.end()) return;
  // The completer is moved out before `erase` destroys the entry. It is resolved last, when the
  // list and the tree no longer contain the overlay.
  auto done = std::move(it->done);
  entries_.erase(it);
  // Stops the timer of a snack bar closed early.
  if (id == snackId_) snackTimer_.cancel(), snackId_ = 0;
  root_.rebuildTop();
  if (done) done->resolve(std::move(result));
}

async::Task<std::any> Overlays::showDialog(OverlayBuilder content, DialogOptions opts) {
  auto [task, done] = async::makePending<std::any>();
  // This is the id `add` will hand out below; the closer needs it before the entry exists. The
  // `content` builder must therefore not open another overlay while it runs, or that one would
  // take the id.
  int id = nextId_;
  Closer close = [this, id](std::any r) { this->close(id, std::move(r)); };
  bool dismissable = opts.dismissable;
  El body = center(box({.decoration = kPanel, .semanticRole = "dialog", .child = content(close)}));
  add(OverlayKind::dialog, barrierOver(body, opts.barrierColor, [close, dismissable] {
        // A barrier tap resolves the task with an empty std::any, so callers have to check for a
        // value before casting. When not dismissable, the tap is swallowed and nothing closes.
        if (dismissable) close({});
      }),
      dismissable, true, done);
  // A structured binding is not moved from implicitly on return, hence the explicit move.
  return std::move(task);
}

async::Task<std::any> Overlays::showBottomSheet(OverlayBuilder content, DialogOptions opts) {
  auto [task, done] = async::makePending<std::any>();
  int id = nextId_;
  Closer close = [this, id](std::any r) { this->close(id, std::move(r)); };
  bool dismissable = opts.dismissable;
  // Copied because `kPanel` is shared by the other overlays; only the sheet gets the larger
  // radius.
  Decoration sheet = kPanel;
  sheet.radius = 16;
  El body = align(Alignment::bottomCenter(),
                  maxWidth(640, box({.decoration = sheet, .semanticRole = "sheet", .child = content(close)})));
  add(OverlayKind::sheet, barrierOver(body, opts.barrierColor, [close, dismissable] {
        if (dismissable) close({});
      }),
      dismissable, true, done);
  return std::move(task);
}

async::Task<std::any> Overlays::showAnchoredPanel(OverlayBuilder content, Rect at) {
  auto [task, done] = async::makePending<std::any>();
  int id = nextId_;
  Closer close = [this, id](std::any r) { this->close(id, std::move(r)); };
  // `at.width` is the exact width while `at.height` is only an upper limit, so short content gives
  // a shorter panel. The position is used as given, with no fitting to the view.
  El panel = box({.width = at.width, .maxHeight = at.height, .semanticRole = "menu", .child = content(close)});
  add(OverlayKind::menu, barrierOver(stack({positioned({.left = at.x, .top = at.y, .child = panel})}), 0x00000000,
                                     [close] { close({}); }),
      true, true, done);
  return std::move(task);
}

async::Task<std::any> Overlays::showMenu(Rect anchor, std::vector<MenuItem> items, double width) {
  auto [task, done] = async::makePending<std::any>();
  int id = nextId_;
  constexpr double kItemHeight = 36;
  std::vector<El> rows;
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& it = items[i];
    // Copied, because `items` is gone by the time a row is tapped.
    auto action = it.onSelected;
    El label = text(it.label, {.size = 14, .color = it.enabled ? it.color.value_or(kInk) : kMuted});
    if (it.icon) label = row({it.icon, label}, 12);
    El rowBox = box({.height = it.height > 0 ? it.height : kItemHeight,
                     .padding = Insets::symmetric(14, 0),
                     .alignment = Alignment::centerLeft(),
                     .semanticRole = "menuItem",
                     .semanticLabel = it.label,
                     .child = label});
    if (it.enabled) {
      rowBox = gestures({.behavior = HitBehavior::opaque,
                         .onTap =
                             [this, id, i, action](Point) {
                               // The result is an int, the row's index in `items` with disabled
                               // rows counted: if the second of three is disabled, choosing the
                               // third gives 2.
                               this->close(id, int(i));
                               if (action) action();
                             },
                         .child = rowBox});
    }
    rows.push_back(rowBox);
  }
  // Starts at 12 for the menu's 6 units of padding above and below; three rows of default height
  // make 12 + 3 * 36 = 120.
  double h = 12;
  for (const MenuItem& it : items) h += it.height > 0 ? it.height : kItemHeight;
  Size view = root_.viewSize();
  // Shifts the menu left to stay in view: 220 wide in a 400-wide view, an anchor at 300 gives 180.
  // The inner max keeps the upper bound from going below 0 when the menu is wider than the view,
  // which std::clamp does not allow.
  double x = std::clamp(anchor.x, 0.0, std::max(0.0, view.width - width));
  double y = anchor.bottom() + 4;
  // Moves above the anchor only if the menu fits there; otherwise it stays below. In a 600-high
  // view, with an anchor from 500 to 540 and h = 120, y = 544 would end at 664, so it becomes 500
  // - 4 - 120 = 376.
  if (y + h > view.height && anchor.y - 4 - h >= 0) y = anchor.y - 4 - h;
  El menu = box({.width = width,
                 .padding = Insets::symmetric(0, 6),
                 .decoration = kPanel,
                 .semanticRole = "menu",
                 .child = flex({.axis = Axis::vertical, .crossAlign = CrossAlign::stretch, .mainSize = MainSize::min,
                                .children = rows})});
  El layerEl = barrierOver(stack({positioned({.left = x, .top = y, .child = menu})}), 0x00000000,
                           [this, id] { this->close(id, {}); });
  add(OverlayKind::menu, layerEl, true, true, done);
  return std::move(task);
}

void Overlays::showSnackBar(std::string message, async::Millis duration) {
  // Only one snack bar shows at a time; a new one closes the old, which also cancels its timer. An
  // id of 0 stands for none.
  if (snackId_) close(snackId_);
  El bar = box({.margin = Insets::all(16),
                .padding = Insets::symmetric(16, 12),
                .decoration = {.color = 0xFF323232, .radius = 8},
                .semanticRole = "snackBar",
                .semanticLabel = message,
                .child = text(message, {.size = 14, .color = 0xFFFFFFFF})});
  El placed = stack({positioned({.left = 0, .right = 0, .bottom = 0, .child = center(bar)})});
  // Not modal and transparent to the pointer, so the screen below stays usable, and with no
  // completer as there is no result to wait for.
  int id = add(OverlayKind::snackBar, ignorePointer(placed), false, false, std::nullopt);
  snackId_ = id;
  snackTimer_.start(duration, [this, id] { close(id); });
}

int Overlays::showTooltip(Rect anchor, std::string message) {
  El tip = box({.padding = Insets::symmetric(8, 4),
                .decoration = {.color = 0xE6303030, .radius = 4},
                .semanticRole = "tooltip",
                .semanticLabel = message,
                .child = text(message, {.size = 12, .color = 0xFFFFFFFF})});
  double y = anchor.bottom() + 6;
  // Allows 28 units for the tip's height and flips it above the anchor if that would cross the
  // bottom edge; 34 is those 28 plus the gap of 6. There is no timer, so the caller keeps the
  // returned id for `hideTooltip`.
  if (y + 28 > root_.viewSize().height) y = anchor.y - 34;
  El placed = stack({positioned({.left = std::max(0.0, anchor.x), .top = y, .child = tip})});
  return add(OverlayKind::tooltip, ignorePointer(placed), false, false, std::nullopt);
}

void Overlays::hideTooltip(int id) { close(id); }

bool Overlays::dismissTop() {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->modal) {
      // The topmost modal entry decides: if it may not be dismissed, the search stops and nothing
      // beneath it is closed.
      if (!it->dismissable) return false;
      // `close` erases from `entries_` and so invalidates the iterator; the loop must not continue
      // after it.
      close(it->id);
      return true;
    }
  }
  return false;
}

bool Overlays::modalOnTop() const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->kind != OverlayKind::tooltip && it->kind != OverlayKind::snackBar) return it->modal;
  return false;
}

std::vector<OverlayKind> Overlays::kinds() const {
  std::vector<OverlayKind> out;
  for (auto& e : entries_) out.push_back(e.kind);
  return out;
}

std::vector<El> Overlays::entryElements() const {
  std::vector<El> out;
  for (auto& e : entries_) out.push_back(e.element);
  return out;
}

std::optional<size_t> Overlays::coveringEntry() const {
  // Counts down without letting the unsigned index wrap: with three entries it visits 2, 1, 0.
  // Menus are not counted as covering. The index matches the order of `entryElements`.
  for (size_t i = entries_.size(); i-- > 0;)
    if (entries_[i].kind == OverlayKind::dialog || entries_[i].kind == OverlayKind::sheet) return i;
  return std::nullopt;
}

Navigator::~Navigator() = default;

async::Task<std::any> Navigator::push(El page) {
  auto [task, done] = async::makePending<std::any>();
  int id = nextId_++;
  El covered = absorbPointerBelow(std::move(page));
  // The entry keeps the completer, so the returned task stays pending until `pop` removes this
  // page.
  pages_.push_back({id, keyed("page" + std::to_string(id), covered), done});
  root_.rebuildTop();
  return std::move(task);
}

bool Navigator::pop(std::any result) {
  // With no page to remove, `result` is discarded and the caller learns it from the false.
  if (pages_.empty()) return false;
  // Copied out because `pop_back` destroys the entry; resolved after the rebuild, when the page
  // has already left the stack.
  auto done = pages_.back().done;
  pages_.pop_back();
  root_.rebuildTop();
  done.resolve(std::move(result));
  return true;
}

std::vector<El> Navigator::pageElements() const {
  std::vector<El> out;
  for (auto& p : pages_) out.push_back(p.element);
  return out;
}

}  // namespace plumo::ui
