// Overlays above the page stack (dialogs, anchored menus, bottom sheets, snack bars, tooltips)
// and the page stack itself. Showing something that returns a value gives a Task that completes
// when it closes; a dismissal completes it with an empty std::any.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::ui {

using Closer = std::function<void(std::any result)>;
using OverlayBuilder = std::function<El(Closer close)>;

enum class OverlayKind { dialog, menu, sheet, snackBar, tooltip };

struct DialogOptions {
  bool dismissable = true;  // a tap on the barrier or Escape closes it
  Color barrierColor = 0x8A000000;
};

struct MenuItem {
  std::string label{};
  std::function<void()> onSelected{};
  bool enabled = true;
  std::optional<Color> color{};  // the label's colour while enabled; unset: the menu's ink
  El icon{};                     // shown before the label
  double height = 0;             // the row's height; 0: the menu's own
};

class Overlays {
 public:
  explicit Overlays(UiRoot& root);
  ~Overlays();

  async::Task<std::any> showDialog(OverlayBuilder content, DialogOptions opts = {});
  // A menu below `anchor` (root coordinates), above it when there is no room below.
  async::Task<std::any> showMenu(Rect anchor, std::vector<MenuItem> items, double width = 220);
  async::Task<std::any> showBottomSheet(OverlayBuilder content, DialogOptions opts = {});
  // A panel at `at` (root coordinates; `at.height` is its greatest height) over a clear barrier
  // that closes it, like a menu with content of its own.
  async::Task<std::any> showAnchoredPanel(OverlayBuilder content, Rect at);
  // Replaces any snack bar on screen; it closes by itself after `duration`.
  void showSnackBar(std::string text, async::Millis duration = async::Millis(4000));
  // Shows a tooltip under `anchor` until hideTooltip(); returns its id.
  int showTooltip(Rect anchor, std::string text);
  void hideTooltip(int id);

  // Closes the entry with `id` (no-op when already closed).
  void close(int id, std::any result = {});
  bool dismissTop();  // Escape: closes the topmost dismissable entry
  bool modalOnTop() const;
  size_t count() const { return entries_.size(); }
  std::vector<OverlayKind> kinds() const;
  std::vector<El> entryElements() const;
  // The index in entryElements() of the topmost dialog or sheet, whose barrier covers what lies
  // below it; none without one.
  std::optional<size_t> coveringEntry() const;

 private:
  struct Entry {
    int id{};
    OverlayKind kind{};
    El element{};
    bool dismissable{};
    bool modal{};
    std::optional<async::Completer<std::any>> done{};
  };
  int add(OverlayKind kind, El e, bool dismissable, bool modal, std::optional<async::Completer<std::any>> done);
  UiRoot& root_;
  std::vector<Entry> entries_{};
  int nextId_ = 1;
  async::Timer snackTimer_{};
  int snackId_ = 0;
};

// The page stack above the app's own content. A pushed page covers everything below it.
class Navigator {
 public:
  explicit Navigator(UiRoot& root) : root_(root) {}
  ~Navigator();
  async::Task<std::any> push(El page);
  // Pops the top page with a result; false when only the app's own content is left.
  bool pop(std::any result = {});
  bool canPop() const { return !pages_.empty(); }
  size_t depth() const { return pages_.size(); }
  std::vector<El> pageElements() const;

 private:
  struct Page {
    int id{};
    El element{};
    async::Completer<std::any> done;
  };
  UiRoot& root_;
  std::vector<Page> pages_{};
  int nextId_ = 1;
};

}  // namespace plumo::ui
