// The side rails: pages, links, sessions and experiments.
#include "canvas/widgets/canvas_chrome.h"

#include "canvas/widgets/chrome_parts.h"

namespace plumo::canvas {

using namespace chrome_parts;

// A title that is empty or only whitespace becomes "Experiment", because all_of is true for an
// empty range. Other titles come back unchanged, outer spaces included. The character is taken as
// unsigned char since isspace is undefined for negative values, which the bytes of UTF-8 text can
// be.
std::string experimentTitle(const std::string& title) {
  bool blank = std::all_of(title.begin(), title.end(), [](unsigned char c) { return std::isspace(c); });
  return blank ? "Experiment" : title;
}

namespace {

// One value is held at a time, so opening a rail replaces whichever was open. `none` means that
// just the tabs show.
enum class Rail { none, pages, links, sessions, experiments };

class SideRailsState;
class SideRailsElement : public ui::StatefulOf<SideRailsState> {
 public:
  explicit SideRailsElement(SideRailInputs in) : inputs(std::move(in)) {}
  SideRailInputs inputs;
};

// Keeps what must outlast a rebuild: which rail is open and the scroll controller of the pages
// panel. The lists, counts and callbacks are read afresh from the element's inputs.
class SideRailsState : public ui::State {
 public:
  // The controller needs the root's scheduler for its animation, so it is made here and not as a
  // member initialiser.
  void initState() override { pagesScroll_ = std::make_shared<ui::ScrollController>(root().scheduler()); }

  El build(ui::BuildContext&) override {
    const SideRailInputs& in = element<SideRailsElement>().inputs;
    // A panel whose list empties stays open, empty, until the student closes it.
    std::vector<El> tabs{tab(Rail::pages, ChromeIcon::page, "Pages"), tab(Rail::links, ChromeIcon::link, "Links")};
    // The sessions and experiments tabs appear once there is something to list, while pages and
    // links are offered from the start, since both panels have an add button.
    if (!in.sessions.empty()) tabs.push_back(tab(Rail::sessions, ChromeIcon::spark, "Taught"));
    if (!in.scriptTitles.empty()) tabs.push_back(tab(Rail::experiments, ChromeIcon::scan, "Try"));
    std::vector<El> parts{ui::column(std::move(tabs), 10)};
    // The cap of 380 keeps a long list from running down the canvas; panelFrame wraps its rows in
    // a scroll view that takes up the rest.
    if (rail_ != Rail::none) parts.push_back(ui::box({.maxHeight = 380, .child = panel(in)}));
    return ui::row(std::move(parts), 8, ui::MainAlign::start, ui::CrossAlign::start);
  }

 private:
  // Tapping the open rail's tab closes it and tapping another switches to it. rail_ is tested
  // after the change, so the current page is revealed on opening the pages panel and not on
  // closing it.
  void toggle(Rail r) {
    setState([this, r] { rail_ = rail_ == r ? Rail::none : r; });
    if (rail_ == Rail::pages) revealCurrentPage();
  }

  // Follows the canvas while the pages panel is open. The old and new page are compared first, so
  // a rebuild for some other reason leaves the student's own scroll position alone.
  void didUpdate(const ui::Element& old) override {
    int before = static_cast<const SideRailsElement&>(old).inputs.currentPage;
    if (rail_ == Rail::pages && before != element<SideRailsElement>().inputs.currentPage) revealCurrentPage();
  }

  // Centres the current page's row once the panel is laid out. Every row is built, so its
  // place is known and no estimate is needed.
  void revealCurrentPage() {
    const SideRailInputs& in = element<SideRailsElement>().inputs;
    // An index outside the list has no row to centre, and a single page needs no scrolling.
    if (in.currentPage < 0 || in.currentPage >= in.pageCount || in.pageCount <= 1) return;
    // The posted task can run after this state is gone, so it holds a weak token and tests it
    // before touching `this`.
    std::weak_ptr<void> alive = liveness();
    root().scheduler().post([this, alive] {
      // The panel may also have been closed or switched between the post and the run, and then the
      // pages list is no longer on screen.
      if (alive.expired() || rail_ != Rail::pages) return;
      // Inputs are read again because the current page may have changed since the task was posted.
      const SideRailInputs& now = element<SideRailsElement>().inputs;
      // For page index 5 the centre is 27 + 5 * 40 + 20 = 247. With a viewport of 300 the target
      // is 247 - 150 = 97, and the clamp below holds it within the scroll range, so the first and
      // last rows stay near the edges.
      double rowCentre = kListTop + now.currentPage * kRowExtent + kRowExtent / 2;
      double target = std::clamp(rowCentre - pagesScroll_->viewport() / 2, 0.0, pagesScroll_->maxOffset());
      // A list that fits whole has no range to scroll, so no animation is started.
      if (pagesScroll_->maxOffset() > 0) pagesScroll_->animateTo(target, async::Millis(180), ui::curves::easeOut);
    });
  }

  // The list's item extent, the height of the box around it and the arithmetic in
  // revealCurrentPage share this value. It must stay at least the 36 height of a page row.
  static constexpr double kRowExtent = 40;
  // Comes to 25. It follows pageRow's left padding of 6 and the 16 wide handle icon, so a change
  // to either belongs here too.
  static constexpr double kHandleExtent = 6 + 16 + 3;  // the row's padding, the handle and a little beyond
  // Depends on panelFrame's heading text and its gap of 8 between rows. If those change and this
  // does not, the current page lands off centre.
  static constexpr double kListTop = 27;  // the heading row and the gap below it

  El tab(Rail r, ChromeIcon icon, std::string text) {
    bool active = rail_ == r;
    ui::BoxProps b;
    b.width = 32;
    b.padding = {0, 8, 0, 8};
    b.decoration.color = active ? ui::Color(kAccent).withOpacity(0.9) : ui::Color(kGlass);
    b.decoration.borderColor = active ? ui::Color(kAccent) : ui::Color(kHairline);
    b.decoration.borderWidth = 1;
    b.decoration.radius = 10;
    uint32_t ink = active ? kActiveIcon : kInk;
    // The label turned a quarter counter-clockwise reads bottom to top.
    double len = 9.0 * text.size() + 6;
    // The painter runs later than this function, so text, ink and length are captured by value.
    // "Pages" has 5 letters, giving a strip 9 * 5 + 6 = 51 long.
    El turned = ui::sized(16, len, ui::customPaint({.painter = [text, ink, len](cairo_t* cr, ui::Size) {
      cairo_save(cr);
      // The origin moves to the foot of the strip before the turn. After it the text's own x axis
      // points up the strip and its y axis points right, so the baseline at 11 falls 13 from the
      // left edge of the 16 wide strip.
      cairo_translate(cr, 2, len);
      cairo_rotate(cr, -std::numbers::pi / 2);
      ui::Color(ink).apply(cr);
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, 11);
      cairo_move_to(cr, 0, 11);
      cairo_show_text(cr, text.c_str());
      cairo_restore(cr);
    }}));
    b.child = ui::column({chromeIcon(icon, 16, active ? ui::Color(kActiveIcon) : ui::Color(kMuted)), turned}, 6,
                         ui::MainAlign::start, ui::CrossAlign::center);
    return tappable("tab", text, [this, r] { toggle(r); }, ui::box(std::move(b)));
  }

  // Common frame of the four panels: a heading with its count, the body, and, when `add` is given,
  // a hairline with an add button below. The count is passed separately because the body may hold
  // a single list or a placeholder line in place of one row per item.
  El panelFrame(std::string title, size_t count, std::vector<El> body, std::optional<std::pair<std::string, std::function<void()>>> add) {
    std::vector<El> rows{ui::row({label(title, 11, kMuted, 700), label(std::to_string(count), 11, kMuted)}, 8)};
    rows.push_back(ui::column(std::move(body), 4, ui::MainAlign::start, ui::CrossAlign::stretch));
    if (add) {
      rows.push_back(ui::box({.height = 1, .decoration = {.color = kHairline}}));
      rows.push_back(tappable("button", add->first, add->second,
                              ui::row({chromeIcon(ChromeIcon::plus, 16, kDeepAccent), label(add->first, 13, kDeepAccent, 600)}, 6)));
    }
    // The pages panel alone is tied to pagesScroll_. Sharing the controller with the other panels
    // would mix their offsets into the one revealCurrentPage works with.
    return ui::box({.width = 224,
                    .child = glassPane(ui::scrollView({.controller = rail_ == Rail::pages ? pagesScroll_ : nullptr,
                                                       .child = ui::column(std::move(rows), 8, ui::MainAlign::start,
                                                                           ui::CrossAlign::stretch)}),
                                       16)});
  }

  El panel(const SideRailInputs& in) {
    switch (rail_) {
      case Rail::pages: {
        std::vector<El> rows;
        for (int i = 0; i < in.pageCount; ++i) rows.push_back(ui::keyed(std::to_string(i), pageRow(in, i)));
        // The callback is copied into the handler, which runs long after the `in` reference has
        // ended. The other rows in this class do the same.
        El list = ui::reorderableList({.children = std::move(rows), .itemExtent = kRowExtent,
                                       .onReorder = [f = in.onReorderPage](int from, int to) {
                                         if (f) f(from, to);
                                       },
                                       .handleExtent = kHandleExtent});
        // The list gets its full height, 120 for three pages, so the frame's scroll view does the
        // scrolling and row positions can be worked out from the index.
        return panelFrame("PAGES", static_cast<size_t>(in.pageCount), {ui::box({.height = kRowExtent * in.pageCount, .child = list})},
                          std::pair<std::string, std::function<void()>>{"Add page", in.onAddPage});
      }
      case Rail::links: {
        std::vector<El> rows;
        // The placeholder is a body row but not a link, so the heading still counts 0 from the
        // flags themselves.
        if (in.flags.empty()) rows.push_back(label("No links on this page yet.", 13, kMuted));
        for (size_t i = 0; i < in.flags.size(); ++i) {
          // The callbacks receive the link's position in in.flags as it stood at this build.
          int index = static_cast<int>(i);
          ui::TextProps t;
          t.text = in.flags[i].label;
          t.style = {.family = "Inter, DejaVu Sans", .size = 13, .color = kInk};
          t.maxLines = 1;
          El remove = tappable("button", "Remove link", [f = in.onRemoveFlag, index] { if (f) f(index); },
                               chromeIcon(ChromeIcon::close, 16, kMuted));
          rows.push_back(tappable("link", in.flags[i].label, [f = in.onOpenFlag, index] { if (f) f(index); },
                                  ui::row({chromeIcon(ChromeIcon::link, 16, kDeepAccent), ui::expanded(ui::richText(std::move(t))), remove}, 6,
                                          ui::MainAlign::start, ui::CrossAlign::center)));
        }
        return panelFrame("LINKS", in.flags.size(), std::move(rows),
                          std::pair<std::string, std::function<void()>>{"Link", in.onAddFlag});
      }
      case Rail::sessions: {
        std::vector<El> rows;
        const int n = static_cast<int>(in.sessions.size());
        // With three sessions the rows are built for indexes 2, 1, 0. sessionRow gets the position
        // in in.sessions, not the place on screen, so the callbacks name the right session. An
        // empty list gives n = 0 and no rows.
        for (int k = 0; k < n; ++k) rows.push_back(sessionRow(in, n - 1 - k));  // the latest recorded first
        return panelFrame("TAUGHT HERE", in.sessions.size(), std::move(rows), std::nullopt);
      }
      case Rail::experiments: {
        std::vector<El> rows;
        for (size_t i = 0; i < in.scriptTitles.size(); ++i) {
          int index = static_cast<int>(i);
          // The substitute title also serves as the row's semantic label, so an untitled
          // experiment still has a name to be read out.
          std::string t = experimentTitle(in.scriptTitles[i]);
          rows.push_back(tappable("experiment", t, [f = in.onOpenScript, index] { if (f) f(index); },
                                  ui::row({chromeIcon(ChromeIcon::play, 16, kMuted), label(t, 13, kInk)}, 6)));
        }
        return panelFrame("TRY IT", in.scriptTitles.size(), std::move(rows), std::nullopt);
      }
      case Rail::none: break;
    }
    return ui::sized(0, 0);
  }

  // `index` must be a valid position in in.sessions, as it is used without a check and handed on
  // to the open, continue and delete callbacks.
  El sessionRow(const SideRailInputs& in, int index) {
    const TaughtSession& s = in.sessions[static_cast<size_t>(index)];
    const std::string titleLine = sessionTitleLine(s.title, s.hour, s.minute);
    ui::TextProps title;
    title.text = titleLine;
    title.style = {.family = "Inter, DejaVu Sans", .weight = 600, .size = 13, .color = kInk};
    title.maxLines = 1;
    std::vector<El> parts{chromeIcon(ChromeIcon::spark, 16, kAccent),
                          ui::expanded(ui::column({ui::richText(std::move(title)),
                                                   label(sessionDetailLine(s.hour, s.minute, s.lengthSeconds, s.lecture), 11, kMuted)},
                                                  2, ui::MainAlign::start, ui::CrossAlign::stretch))};
    if (s.canContinue)
      parts.push_back(tappable("button", "Continue session", [f = in.onContinueSession, index] { if (f) f(index); },
                               chromeIcon(ChromeIcon::play, 16, kDeepAccent)));
    parts.push_back(tappable("button", "Delete session", [f = in.onDeleteSession, index] { if (f) f(index); },
                             chromeIcon(ChromeIcon::close, 16, kMuted)));
    return tappable("session", titleLine, [f = in.onOpenSession, index] { if (f) f(index); },
                    ui::row(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::center));
  }

  // `i` counts from 0 and goes to the callbacks as it is; the visible and spoken names count from
  // 1, so index 0 reads "Page 1".
  El pageRow(const SideRailInputs& in, int i) {
    bool current = i == in.currentPage;
    // Only the handle starts moving the row (the list's handle extent covers it).
    std::vector<El> parts{ui::mouseRegion({.cursor = "grab", .child = chromeIcon(ChromeIcon::dragHandle, 16, kMuted)}),
                          chromeIcon(ChromeIcon::page, 16, current ? kDeepAccent : kMuted),
                          ui::expanded(label("Page " + std::to_string(i + 1), 13, kInk, current ? 600 : 400)),
                          tappable("button", "Duplicate page", [f = in.onDuplicatePage, i] { if (f) f(i); },
                                   chromeIcon(ChromeIcon::duplicate, 16, kMuted))};
    // The delete button is left out for a lone page, so the last page cannot be removed from here.
    if (in.pageCount >= 2)
      parts.push_back(tappable("button", "Delete page", [f = in.onDeletePage, i] { if (f) f(i); },
                               chromeIcon(ChromeIcon::remove, 16, 0xFFC2543B)));
    ui::BoxProps b;
    // Four less than kRowExtent, which leaves a gap between neighbouring rows.
    b.height = 36;
    b.padding = {6, 0, 6, 0};
    b.decoration.radius = 8;
    if (current) {
      b.decoration.color = ui::Color(kAccent).withOpacity(0.14);
      b.decoration.borderColor = ui::Color(kAccent).withOpacity(0.5);
      b.decoration.borderWidth = 1;
    }
    b.child = ui::row(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::center);
    // A screen reader hears which row is the page on the canvas.
    return tappable(current ? "current page" : "page", "Page " + std::to_string(i + 1),
                    [f = in.onScrollToPage, i] { if (f) f(i); }, ui::box(std::move(b)), {},
                    current ? uint32_t(ui::kSemanticSelected) : 0u);
  }

  Rail rail_ = Rail::none;
  std::shared_ptr<ui::ScrollController> pagesScroll_;
};

}  // namespace

// The inputs are moved into the element. The caller does not pass or learn which rail is open, as
// that stays in the state.
El canvasSideRails(SideRailInputs in) { return std::make_shared<SideRailsElement>(std::move(in)); }

}  // namespace plumo::canvas
