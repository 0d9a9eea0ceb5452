// The coverage map: a legend, the stale-topic notice, one flowing grid of cells per subject and
// the five weakest covered topics. Each cell opens a menu to read or practise its topic.
#include "desk/study/study_parts.h"
#include "desk/study/study_windows.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

using ui::El;
using study::line;
using study::textStyle;

// Shared by the legend, the cells and the weakest rows, so one state has one colour on the whole
// map. The switch has no default, which lets a compiler warn when a state is added; the return
// after it covers a value outside the enum.
ui::Color stateColour(const app::MockPalette& pal, CellState s) {
  switch (s) {
    case CellState::untouched: return pal.inkMuted;
    case CellState::fading: return pal.accentDeep;
    case CellState::stale: return kCostColour;
    case CellState::solid: return pal.teal;
  }
  return pal.inkMuted;
}

// An untouched topic has no mark at all, so callers have to handle the empty result.
std::optional<StudyIcon> stateIcon(CellState s) {
  switch (s) {
    case CellState::untouched: return std::nullopt;
    case CellState::fading: return StudyIcon::trendDown;
    case CellState::stale: return StudyIcon::exclamation;
    case CellState::solid: return StudyIcon::check;
  }
  return std::nullopt;
}

// Without an icon this gives a blank of the same size, so the titles of the weakest rows stay
// aligned whether or not a state has a mark.
El iconOrNothing(CellState s, double size, ui::Color c) {
  auto icon = stateIcon(s);
  return icon ? studyIcon(*icon, size, c) : ui::sized(size, size);
}

// Shows the four states in a fixed order. Colours and icons come from the same helpers the cells
// use, so a changed state colour or mark carries over to both.
El legend(const app::MockPalette& pal) {
  std::vector<El> items;
  for (CellState s : {CellState::untouched, CellState::fading, CellState::stale, CellState::solid}) {
    ui::Color c = stateColour(pal, s);
    // Untouched is drawn from the neutral wash and edge colours instead of tints of c, as in the
    // cells below.
    ui::Decoration d = s == CellState::untouched
                           ? ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 4}
                           : ui::Decoration{.color = c.withOpacity(0.18), .borderColor = c.withOpacity(0.8), .borderWidth = 1, .radius = 4};
    El swatch = ui::box({.width = 16, .height = 16, .decoration = d,
                         .child = s == CellState::untouched ? nullptr : ui::center(iconOrNothing(s, 11, c))});
    items.push_back(ui::flex({.mainSize = ui::MainSize::min,
                              .children = {swatch, ui::sized(6, NAN), line(cellStateLabel(s), textStyle(metaStyle(), pal.inkMuted))}}));
  }
  return ui::wrap({.spacing = 14, .runSpacing = 8, .children = std::move(items)});
}

// A cell holds its own copy of what it shows (no pointer into the map's props).
class CellElement : public ui::StatelessElement {
 public:
  // The palette is the one thing kept by pointer, so it must outlive the cell; topic, tip and
  // callbacks are held by value.
  CellElement(const app::MockPalette* pal, MapTopic topic, CellState state, bool declared, std::string tip,
              std::function<void(const MapTopic&)> onRead, std::function<void(const MapTopic&)> onPractise)
      : pal_(pal), topic_(std::move(topic)), state_(state), declared_(declared), tip_(std::move(tip)),
        onRead_(std::move(onRead)), onPractise_(std::move(onPractise)) {}

  El build(ui::BuildContext& ctx) const override {
    const app::MockPalette& pal = *pal_;
    CellState s = state_;
    ui::Color c = stateColour(pal, s);
    ui::Decoration d;
    // An untouched cell looks the same whether or not its topic was declared.
    if (s == CellState::untouched) {
      d = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 8};
    } else {
      // Two signals are combined here: solid gets the stronger fill, and a level that is only
      // declared gets a fainter, thinner border. A declared solid topic has fill 0.22 and a 1.0
      // border at 0.35; a stale one that isn't declared has fill 0.14 and a 1.6 border at 0.8.
      d = {.color = c.withOpacity(s == CellState::solid ? 0.22 : 0.14),
           .borderColor = c.withOpacity(declared_ ? 0.35 : 0.8),
           .borderWidth = declared_ ? 1.0 : 1.6,
           .radius = 8};
    }
    El cell = ui::box({.width = 34, .height = 34, .decoration = d, .semanticRole = "cell", .semanticLabel = tip_,
                       .child = s == CellState::untouched ? nullptr : ui::center(iconOrNothing(s, 15, c))});
    // The tap comes after build has returned, so the handler takes copies of the context, topic
    // and callbacks and captures neither ctx nor this.
    ui::BuildContext at = ctx;
    MapTopic topic = topic_;
    auto read = onRead_;
    auto practise = onPractise_;
    El tappable = tapTarget(std::move(cell), [at, topic, read, practise] {
      // The rectangle is read at the tap and not during build, so the menu opens where the cell is
      // now. The anchor is the cell's bottom edge with no height: a 34 by 34 cell at (100, 50)
      // gives {100, 84, 34, 0}.
      ui::Rect r = at.rect();
      (void)at.root().overlays().showMenu(
          {r.x, r.y + r.height, r.width, 0},
          {ui::MenuItem{.label = "Read it", .onSelected = [read, topic] { if (read) read(topic); }},
           ui::MenuItem{.label = "Practise it", .onSelected = [practise, topic] { if (practise) practise(topic); }}});
    });
    return ui::tooltip(tip_, std::move(tappable));
  }

 private:
  const app::MockPalette* pal_;
  MapTopic topic_;
  CellState state_;
  bool declared_;
  std::string tip_;
  std::function<void(const MapTopic&)> onRead_, onPractise_;
};

class CoverageMapElement : public ui::StatelessElement {
 public:
  explicit CoverageMapElement(CoverageMapProps p) : props(std::move(p)) {}
  El build(ui::BuildContext&) const override {
    const app::MockPalette& pal = *props.palette;
    std::vector<El> parts{legend(pal)};
    // The notice takes no space when there is no debt, since nothing is added for zero.
    int debt = revisionDebt(props.subjects, props.mastery);
    if (debt > 0) {
      parts.push_back(ui::box(
          {.padding = {12, 10, 12, 10},
           .decoration = {.color = ui::Color(kCostColour).withOpacity(0.10), .borderColor = ui::Color(kCostColour).withOpacity(0.40),
                          .borderWidth = 1, .radius = 12},
           .child = ui::row({studyIcon(StudyIcon::history, 18, kCostColour), ui::sized(10, NAN),
                             ui::expanded(line(debtText(debt), textStyle(metaStyle(), pal.ink), 3))})}));
    }
    // A subject without topics still gets its name, followed by an empty grid.
    for (const auto& subject : props.subjects) {
      std::vector<El> cells;
      for (const auto& t : subject.topics)
      {
        // A topic with no mastery row counts as not declared; the end check has to come before the
        // row is read.
        auto row = props.mastery.find(t.id);
        bool declared = row != props.mastery.end() && row->second.isDeclared();
        // The topic and both callbacks are copied into each cell, so a cell doesn't depend on this
        // element's props staying in place.
        cells.push_back(std::make_shared<CellElement>(props.palette, t, cellStateOf(props.mastery, t.id), declared,
                                                      cellTooltip(t, props.mastery), props.onRead, props.onPractiseTopic));
      }
      parts.push_back(ui::column({line(subject.name, textStyle(labelStyle(), pal.ink)), ui::sized(NAN, 8),
                                  ui::wrap({.spacing = 6, .runSpacing = 6, .children = std::move(cells)})},
                                 0, ui::MainAlign::start, ui::CrossAlign::stretch));
    }
    // How many rows appear, and in which order, is up to weakestTopics; the heading is fixed text.
    // With no result the heading is left out too.
    auto weakest = weakestTopics(props.subjects, props.mastery);
    if (!weakest.empty()) {
      std::vector<El> rows{eyebrow("Weakest five", pal)};
      for (const auto& t : weakest) {
        CellState s = cellStateOf(props.mastery, t.id);
        ui::Color c = stateColour(pal, s);
        // The title takes the free width, while the state mark and the note keep their own size on
        // either side.
        rows.push_back(ui::box({.semanticRole = "weak", .semanticLabel = t.title,
                                .child = ui::row({iconOrNothing(s, 16, c), ui::sized(8, NAN),
                                                  ui::expanded(line(t.title, textStyle(bodyStyle(), pal.ink))), ui::sized(8, NAN),
                                                  line(weakRowNote(props.mastery, t.id), textStyle(metaStyle(), pal.inkMuted))})}));
      }
      parts.push_back(ui::column(std::move(rows), 6, ui::MainAlign::start, ui::CrossAlign::stretch));
    }
    return ui::column(std::move(parts), 16, ui::MainAlign::start, ui::CrossAlign::stretch);
  }
  CoverageMapProps props;
};

}  // namespace

ui::El coverageMap(CoverageMapProps p) { return std::make_shared<CoverageMapElement>(std::move(p)); }

}  // namespace plumo::desk
