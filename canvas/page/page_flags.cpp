/*
 * Decides what following a page flag does and runs the dialog that makes a new flag. followFlag
 * only turns a stored flag into a FlagFollow value for the caller to act on, and a flag that can't
 * be followed yields the default one, whose action is nothing. Link targets go through flagAddress
 * and page targets through wholeNumber. The dialog keeps the chosen kind and two text controllers
 * in its state. Its buttons answer through the closer, and showAddFlagDialog takes the flag out of
 * the std::any that comes back.
 */
#include "canvas/page/page_flags.h"

#include <algorithm>
#include <any>
#include <cctype>
#include <climits>
#include <memory>

#include "base/text/trim.h"
#include "canvas/page/page_dialogs.h"
#include "canvas/widgets/canvas_chrome.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/text.h"

namespace plumo::canvas {
namespace {

// A whole number with an optional sign; too large a number saturates (it is clamped anyway).
std::optional<long long> wholeNumber(const std::string& text) {
  // Blank text and a lone sign both end with i at the end of s, which the check after the sign
  // turns into none.
  std::string s = plumo::trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long n = 0;
  for (; i < s.size(); ++i) {
    // std::isdigit is undefined for negative values, which a plain char may hold, hence the cast.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    // The bound is tested before multiplying, as (LLONG_MAX - 9) / 10 is the largest n for which n
    // * 10 + 9 still fits. Once saturated, n stays above the bound, and the loop runs on so that a
    // later non-digit still rejects the text.
    n = n > (LLONG_MAX - 9) / 10 ? LLONG_MAX : n * 10 + (s[i] - '0');
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<std::string> flagAddress(const std::string& target) {
  std::string address = target.rfind("http", 0) == 0 ? target : "https://" + target;
  for (unsigned char c : address) {
    // Inner blanks and control characters reject the whole address. As c is unsigned, bytes of
    // non-ASCII characters compare above 0x7F and pass.
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  size_t scheme = address.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  for (size_t i = 0; i < scheme; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(address[i])) && address[i] != '+' && address[i] != '-' &&
        address[i] != '.')
      return std::nullopt;
  }
  std::string rest = address.substr(scheme + 3);
  // With no path, query or fragment, find_first_of gives npos and substr takes all of rest.
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever stands before the last '@' is user information. For "u@h:80/x" the authority is
  // "u@h:80" and the host "h:80". The port stays on, so a leading ':' below means a port without a
  // host.
  std::string host = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  if (host.empty() || host[0] == ':') return std::nullopt;
  return address;
}

// An index outside the list is answered with nothing, so a stale index does no harm here.
FlagFollow followFlag(const std::vector<app::PageFlag>& flags, int index, int pageCount) {
  if (index < 0 || index >= static_cast<int>(flags.size())) return {};
  const app::PageFlag& f = flags[static_cast<size_t>(index)];
  switch (f.kind) {
    case app::FlagKind::link: {
      if (!f.target || f.target->empty()) return {};
      auto address = flagAddress(*f.target);
      if (!address) return {};
      return {FlagFollow::Action::openAddress, *address, 0};
    }
    case app::FlagKind::chat:
      return {FlagFollow::Action::openTutor, {}, 0};
    case app::FlagKind::page: {
      // A missing target is read as empty text, which wholeNumber rejects.
      auto n = wholeNumber(f.target.value_or(""));
      if (!n) return {};
      // A notebook without pages gives 0 here, which keeps the clamp's upper bound from falling
      // below its lower one.
      long long last = std::max(pageCount - 1, 0);
      // Targets count pages from 1, indexes from 0. With 10 pages, "3" gives index 2, "0" gives -1
      // and is raised to 0, and "12" gives 11 and is lowered to 9.
      long long page = std::clamp(*n - 1, 0LL, last);  // no overflow: n is at least -LLONG_MAX
      return {FlagFollow::Action::scrollToPage, {}, static_cast<int>(page)};
    }
    case app::FlagKind::book:
      return {FlagFollow::Action::bookNotice, {}, 0};
  }
  return {};
}

namespace {

struct KindChoice {
  app::FlagKind kind;
  const char* label;
  ChromeIcon icon;
};
// The chips appear in this order. Each kind is listed once, so one chip at a time matches kind_.
constexpr KindChoice kKinds[] = {{app::FlagKind::link, "External link", ChromeIcon::link},
                                 {app::FlagKind::chat, "Ruvo chat", ChromeIcon::chat},
                                 {app::FlagKind::page, "Notebook page", ChromeIcon::page},
                                 {app::FlagKind::book, "Book page", ChromeIcon::book}};

constexpr uint32_t kInk = 0xFF21314B;
constexpr uint32_t kAccent = 0xFFF2A93B;

// Declared ahead because the widget names its state as a template argument, while the state's
// methods need the complete widget.
class AddFlagDialogState;

class AddFlagDialog : public ui::StatefulOf<AddFlagDialogState> {
 public:
  explicit AddFlagDialog(ui::Closer c) : close(std::move(c)) {}
  // Ends the dialog with an answer: a PageFlag from Add, an empty value from Cancel.
  ui::Closer close;
};

class AddFlagDialogState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    std::vector<ui::El> chips;
    for (const KindChoice& k : kKinds) chips.push_back(chip(k));
    std::vector<ui::El> rows;
    rows.push_back(ui::text("Link this page", {.weight = 600, .size = 18, .color = kInk}));
    rows.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)}));
    rows.push_back(field("Label", label_, "e.g. NCERT p.212", true));
    // Only links and pages take a target from the student, so the other kinds show no second row.
    if (kind_ == app::FlagKind::link) rows.push_back(field("URL", second_, "https://\u2026", false));
    if (kind_ == app::FlagKind::page) rows.push_back(field("Page", second_, "Page number", false));
    const ui::Closer& close = element<AddFlagDialog>().close;
    // Cancel holds its own copy of the closer, while Add goes through this state because it has to
    // read the fields first.
    rows.push_back(ui::row({dialogButton("Cancel", [close] { close({}); }),
                            dialogButton("Add", [this] { add(); }, kInk)},
                           8, ui::MainAlign::end));
    return ui::box({.width = 420,
                    .padding = ui::Insets::all(24),
                    .child = ui::flex({.axis = ui::Axis::vertical,
                                       .crossAlign = ui::CrossAlign::stretch,
                                       .mainSize = ui::MainSize::min,
                                       .spacing = 14,
                                       .children = std::move(rows)})});
  }

 private:
  ui::El chip(const KindChoice& k) {
    bool selected = k.kind == kind_;
    ui::BoxProps b;
    b.padding = ui::Insets::symmetric(12, 6);
    b.decoration.radius = 16;
    b.decoration.color = selected ? kAccent : 0x14203048;
    b.semanticRole = selected ? "chip selected" : "chip";
    b.semanticLabel = k.label;
    b.child = ui::row({chromeIcon(k.icon, 15, kInk), ui::text(k.label, {.weight = selected ? 600 : 400, .size = 13, .color = kInk})},
                      6, ui::MainAlign::start, ui::CrossAlign::center);
    ui::GestureProps tap;
    tap.behavior = ui::HitBehavior::opaque;
    app::FlagKind kind = k.kind;
    // kind_ decides both the highlighted chip and the second row, so it is changed through
    // setState to have build() run again.
    tap.onTap = [this, kind](ui::Point) { setState([this, kind] { kind_ = kind; }); };
    tap.child = ui::box(std::move(b));
    return ui::gestures(std::move(tap));
  }

  static ui::El field(const std::string& caption, const std::shared_ptr<ui::TextFieldController>& c,
                      const std::string& hint, bool autofocus) {
    return ui::flex({.axis = ui::Axis::vertical,
                     .crossAlign = ui::CrossAlign::stretch,
                     .mainSize = ui::MainSize::min,
                     .spacing = 4,
                     .children = {ui::text(caption, {.size = 12, .color = 0xFF6A7286}),
                                  ui::textField({.controller = c, .placeholder = hint, .autofocus = autofocus})}});
  }

  // A blank label leaves the dialog open and unanswered. A blank target is stored as no target,
  // and other target text is only trimmed here: whether it can be followed is decided in
  // followFlag.
  void add() {
    std::string label = plumo::trimmed(label_->text());
    if (label.empty()) return;
    std::string target = plumo::trimmed(second_->text());
    app::PageFlag flag{kind_, label, target.empty() ? std::nullopt : std::optional<std::string>(target)};
    element<AddFlagDialog>().close(flag);
  }

  app::FlagKind kind_ = app::FlagKind::link;
  // The second field keeps its text across kinds.
  std::shared_ptr<ui::TextFieldController> label_ = std::make_shared<ui::TextFieldController>();
  // Both controllers belong to the state, not to build(), so typed text survives each rebuild.
  std::shared_ptr<ui::TextFieldController> second_ = std::make_shared<ui::TextFieldController>();
};

}  // namespace

async::Task<std::optional<app::PageFlag>> showAddFlagDialog(ui::Overlays& overlays) {
  // Named locals only: GCC 12 destroys temporaries of a co_await expression twice.
  ui::OverlayBuilder builder = [](ui::Closer close) { return std::make_shared<AddFlagDialog>(close); };
  async::Task<std::any> shown = overlays.showDialog(std::move(builder));
  std::any answer = co_await std::move(shown);
  // The pointer form of any_cast gives null for an empty or differently typed answer instead of
  // throwing, so cancelling ends in none.
  if (auto* flag = std::any_cast<app::PageFlag>(&answer)) co_return *flag;
  co_return std::nullopt;
}

}  // namespace plumo::canvas
