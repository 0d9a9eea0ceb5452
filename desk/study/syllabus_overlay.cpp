// The syllabus window: the current course as subject cards (or the coverage map), progress rings
// and done marks when the service reports progress, and a marking mode in which the student
// declares what they already know. The declarations are the window's own store, read when it
// opens and written when marking ends.
#include "app/state/app_state.h"
#include "desk/study/declared_coverage.h"
#include "desk/study/study_parts.h"
#include "desk/study/study_windows.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

using ui::El;
using study::line;
using study::textStyle;

// Used both between cards in a row and between stacked cards.
constexpr double kCardGap = 18;
// Height of one chapter row. card() multiplies it to reserve list space and chapterRow() sets it
// on each row, so both must keep using the same constant or the reserved space stops matching the
// rows.
constexpr double kRowHeight = 32;

struct LevelLook {
  const char* label;
  StudyIcon icon;
  ui::Color colour;
};

// The one place that ties a level to its label, icon and colour; the marks, their spoken meaning
// and the marking dots all draw on it. The switch has no default, and the return after it covers a
// value outside the three levels with an empty label.
LevelLook lookOf(const app::MockPalette& pal, DeclaredLevel level) {
  switch (level) {
    case DeclaredLevel::notStarted: return {"Not started", StudyIcon::minus, pal.inkMuted};
    case DeclaredLevel::studiedOnce: return {"Studied once", StudyIcon::trendDown, pal.accentDeep};
    case DeclaredLevel::solid: return {"Solid", StudyIcon::check, pal.teal};
  }
  return {"", StudyIcon::minus, pal.inkMuted};
}

// The percentage text serves as both the visible centre and the semantic label, so the two can't
// disagree. The painter runs after this function has returned, which is why it captures its
// numbers and colours by value.
El ring(const app::MockPalette& pal, double size, double stroke, double progress, ui::Color colour, bool large) {
  ui::Color track = pal.inkMuted.withOpacity(0.16);
  std::string pct = percentText(progress);
  ui::TextStyle style = large ? styled(numeralStyle(), pal.ink, 22.0, 300) : styled(labelStyle(), colour, 14.0, 700);
  return ui::box({.width = size,
                  .height = size,
                  .semanticRole = "ring",
                  .semanticLabel = pct,
                  .child = ui::customPaint({.painter = [size, stroke, progress, track, colour](cairo_t* cr, ui::Size) {
                                              paintRing(cr, size, stroke, progress, track, colour);
                                            },
                                            .child = ui::center(line(pct, style))})});
}

El backDot(const app::MockPalette& pal, std::function<void()> onBack) {
  return tapTarget(ui::box({.width = 44, .height = 44,
                            .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                            .semanticRole = "button", .semanticLabel = "Back",
                            .child = ui::center(deskIcon(DeskIcon::back, 20, pal.ink))}),
                   std::move(onBack));
}

// Shows progress reported by the service, with solid outlines. Any status other than done gets the
// empty circle.
El statusMark(const app::MockPalette& pal, ChStatus status) {
  if (status == ChStatus::done)
    return ui::box({.width = 20, .height = 20, .decoration = {.color = pal.teal, .circle = true},
                    .child = ui::center(studyIcon(StudyIcon::check, 14, onInk(pal)))});
  return ui::box({.width = 20, .height = 20,
                  .decoration = {.borderColor = pal.inkMuted.withOpacity(0.45), .borderWidth = 1.4, .circle = true}});
}

// The dashed ring sets the student's own word apart from the solid marks of statusMark(). The
// tooltip wording is repeated in chapterRow() as the row's semantic value, so change both
// together.
El declaredMark(const app::MockPalette& pal, DeclaredLevel level) {
  LevelLook look = lookOf(pal, level);
  ui::Color ringColour = look.colour.withOpacity(0.7);
  El mark = ui::customPaint({.painter = [ringColour](cairo_t* cr, ui::Size s) { paintDashedRing(cr, s, ringColour); },
                             .child = ui::box({.width = 22, .height = 22, .child = ui::center(studyIcon(look.icon, 13, look.colour))})});
  return ui::tooltip(std::string(look.label) + " \u2014 you said so; not checked yet", std::move(mark));
}

El leader(const app::MockPalette& pal) {
  ui::Color c = pal.inkMuted.withOpacity(0.35);
  return ui::box({.height = 6, .minWidth = 20,
                  .child = ui::customPaint({.painter = [c](cairo_t* cr, ui::Size s) { paintLeader(cr, s, c); }})});
}

class SyllabusElement : public ui::StatefulElement {
 public:
  explicit SyllabusElement(SyllabusOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  SyllabusOverlayProps props;
};

// Two sources trigger a rebuild: the hub, through HubState, and the window's own store of
// declarations. build() derives the subjects afresh from the hub's syllabus, and the cards, the
// header and the map then read that one list. Marking mode and the choice of view are local flags,
// so they last only as long as this state.
class SyllabusState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<SyllabusElement>().props;
    // The listener is in place, and onStore has been called, before load() starts, so neither this
    // window nor the callback's receiver can miss a change that loading announces.
    storeListener_ = store_->addListener([this] { setState(); });
    if (p.onStore) p.onStore(*store_);
    (void)store_->load();
    listenTo(p.state);
    // The syllabus load runs as a posted task, after initState() has returned. The window may be
    // gone by then, so the task holds only a weak reference to the state's liveness and stops if
    // that has expired; without the check it would use a dead `this`. It reads the props again
    // when it runs instead of keeping the reference taken above.
    root().scheduler().post([this, alive = std::weak_ptr<void>(liveness())] {
      if (alive.expired()) return;
      if (app::AppState* s = element<SyllabusElement>().props.state) (void)s->loadSyllabus();
    });
  }
  void dispose() override {
    // The store's listener captures `this`, so it is detached here; the base class then detaches
    // the hub's listener. Leaving out the base call would keep a callback to a disposed state in
    // the hub.
    store_->removeListener(storeListener_);
    study::HubState::dispose();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<SyllabusElement>().props;
    const app::MockPalette& pal = *p.palette;
    app::AppState* s = p.state;
    // Without a hub or a syllabus there is nothing to lay out, so the status view stands in, for
    // loading and for errors alike. A later signal from the hub rebuilds the window and leaves
    // this branch once the syllabus is there.
    if (!s || !s->syllabus) return waiting(pal, s);
    const app::DremaSyllabus& syl = *s->syllabus;
    // This must come before the parts are built: header(), map() and cards() read subjects_
    // instead of taking it as an argument, and would otherwise show the list from the previous
    // build.
    subjects_ = subjectsFromSyllabus(syl);
    SyllabusTotals totals = totalsOf(subjects_);
    std::vector<El> parts{header(pal, syl, totals), sweepBanner(pal, syl, totals), viewToggle(pal)};
    if (showMap_) {
      parts.push_back(map(pal, *s));
    } else {
      parts.push_back(cards(pal, syl));
    }
    // The side padding depends on the view's width: 16 below 720 and 32 from 720 up, so a view 700
    // wide leaves 668 for the content. From there the column is capped at 1180.
    double width = root().viewSize().width;
    El column = ui::column(std::move(parts), 20, ui::MainAlign::start, ui::CrossAlign::stretch);
    return ui::box({.decoration = {.color = pal.paper.withOpacity(0.0)},
                    .child = ui::scrollView({.child = ui::box({.padding = {width < 720 ? 16.0 : 32.0, 24, width < 720 ? 16.0 : 32.0, 48},
                                                               .child = ui::maxWidth(1180, std::move(column))})})});
  }

 private:
  // Keeps the back button and title above the status, so the student can leave while the syllabus
  // is loading or has failed. `s` may be null here, which is why both the error lookup and the
  // retry handler test it.
  El waiting(const app::MockPalette& pal, app::AppState* s) {
    const auto& p = element<SyllabusElement>().props;
    auto signIn = p.onSignIn;
    El status = surfaceStatus({.palette = &pal,
                               .kind = classifySurfaceError(s ? s->syllabusError : std::nullopt),
                               .onSignIn = [signIn] { if (signIn) signIn(); },
                               .onRetry = [s] { if (s) (void)s->reloadSyllabus(); }});
    El top = ui::row({backDot(pal, p.onBack), ui::sized(14, NAN), line("Syllabus", textStyle(displayStyle(), pal.ink))});
    return ui::box({.padding = {24, 24, 24, 24},
                    .child = ui::flex({.axis = ui::Axis::vertical, .crossAlign = ui::CrossAlign::stretch,
                                       .children = {top, ui::expanded(std::move(status))}})});
  }

  El header(const app::MockPalette& pal, const app::DremaSyllabus& syl, const SyllabusTotals& totals) {
    const auto& p = element<SyllabusElement>().props;
    El texts = ui::column({eyebrow(syllabusEyebrow(syl), pal), ui::sized(NAN, 6),
                           line(syllabusTitle(syl.hasProgress), textStyle(displayStyle(), pal.ink)), ui::sized(NAN, 6),
                           line(syllabusSubtitle(syl.hasProgress, totals, subjects_.size()), textStyle(bodyStyle(), pal.inkMuted), 2)},
                          0, ui::MainAlign::start, ui::CrossAlign::stretch);
    // Without progress data a ring would claim nothing had been done, so the header shows the
    // plain topic count instead.
    El right;
    if (syl.hasProgress) {
      right = ring(pal, 88, 8, totals.progress(), pal.ink, true);
    } else {
      right = ui::box({.semanticRole = "count", .semanticLabel = std::to_string(totals.total) + " topics",
                       .child = ui::column({line(std::to_string(totals.total), styled(numeralStyle(), pal.ink, 40.0, 300)),
                                            line("topics", textStyle(metaStyle(), pal.inkMuted))})});
    }
    return ui::row({backDot(pal, p.onBack), ui::sized(16, NAN), ui::expanded(std::move(texts)), ui::sized(16, NAN), std::move(right)},
                   0, ui::MainAlign::start, ui::CrossAlign::start);
  }

  // One banner with two faces, chosen by declaring_: an invitation with a button that starts
  // marking, or a running count with a button that ends it. The count comes from the store for
  // this course and is refreshed because each store signal rebuilds the window.
  El sweepBanner(const app::MockPalette& pal, const app::DremaSyllabus& syl, const SyllabusTotals& totals) {
    std::string title = declaring_ ? "Mark what you already know" : "Already studied some?";
    std::string text =
        declaring_ ? "Your own word, not a test \u2014 these stay dashed until the placement check has tested them. " +
                         std::to_string(store_->markedCount(syl.courseId)) + " of " + std::to_string(totals.total) + " marked."
                   : "Tell me in a couple of minutes instead of sitting a four-hour test. It seeds the plan; the check corrects it.";
    El button = declaring_ ? highlighterButton({.label = "Done", .onPressed = [this] { finishMarking(); }, .palette = &pal})
                           : ghostButton({.label = "Mark them", .onPressed = [this] { setState([&] { declaring_ = true; }); },
                                          .palette = &pal});
    El texts = ui::column({line(title, textStyle(headingStyle(), pal.ink)), ui::sized(NAN, 4),
                           line(text, textStyle(metaStyle(), pal.inkMuted), 3)},
                          0, ui::MainAlign::start, ui::CrossAlign::stretch);
    return glassPane({.palette = &pal, .child = ui::row({ui::expanded(std::move(texts)), ui::sized(16, NAN), std::move(button)}),
                      .radius = 16, .insets = ui::Insets::all(16)});
  }

  // Dot taps change the store as they happen, while save() is called once here, at the end of
  // marking. Leaving the mode first lets the rows return to their normal marks without waiting for
  // the save.
  void finishMarking() {
    setState([&] { declaring_ = false; });
    (void)store_->save();
  }

  // The selected pill gets an empty handler. Tapping Map while the map is showing therefore
  // doesn't run openMap() again or start another mastery load.
  El viewToggle(const app::MockPalette& pal) {
    auto pill = [&](const std::string& label, bool selected, std::function<void()> onTap) {
      El box = ui::box({.padding = {16, 7, 16, 7},
                        .decoration = {.color = selected ? pal.accent.withOpacity(0.18) : ui::Color(0),
                                       .borderColor = selected ? pal.accent : pal.inkMuted.withOpacity(0.3),
                                       .borderWidth = 1,
                                       .radius = 999},
                        .semanticRole = "button",
                        .semanticLabel = label,
                        .semanticStates = selected ? uint32_t(ui::kSemanticSelected) : 0u,
                        .child = line(label, textStyle(metaStyle(), selected ? pal.accentDeep : pal.inkMuted))});
      return tapTarget(std::move(box), selected ? std::function<void()>{} : std::move(onTap));
    };
    return ui::row({pill("Contents", !showMap_, [this] { setState([&] { showMap_ = false; }); }), ui::sized(8, NAN),
                    pill("Map", showMap_, [this] { openMap(); })});
  }

  // Switches the view first, so the map appears at once with whatever mastery the hub already
  // holds. Fresh figures arrive through the hub's signal, which rebuilds the window and hands them
  // to coverageMap(). A goal id of 0 means there is no goal to load for, and the map is then shown
  // without a request.
  void openMap() {
    setState([&] { showMap_ = true; });
    app::AppState* s = element<SyllabusElement>().props.state;
    int64_t goal = s ? goalIdOf(s->goals) : 0;
    if (goal != 0) (void)s->loadMastery(goal);
  }

  // Reduces the subjects to the names, topic ids and titles that the map takes, and joins them
  // with the hub's mastery data.
  El map(const app::MockPalette& pal, const app::AppState& s) {
    const auto& p = element<SyllabusElement>().props;
    std::vector<MapSubject> subjects;
    for (const auto& sub : subjects_) {
      MapSubject m{.name = sub.name};
      for (const auto& c : sub.chapters) m.topics.push_back({.id = c.topicId, .title = c.title});
      subjects.push_back(std::move(m));
    }
    auto open = p.onOpenTopic;
    auto practise = p.onPractise;
    // The practise callback can run long after this build, when subjects_ may have been replaced,
    // so it gets its own copy to look up the subject of a topic.
    auto names = subjects_;
    return coverageMap({.palette = &pal,
                        .subjects = std::move(subjects),
                        .mastery = s.masteryByTopic,
                        .onRead = [open](const MapTopic& t) { if (open) open(t.id); },
                        .onPractiseTopic = [practise, names](const MapTopic& t) {
                          if (practise) practise(practiceSubjectFor(names, t.id));
                        }});
  }

  // Chooses between a row of equal shares and a vertical stack. A row needs at least two subjects
  // and a view wide enough for that many columns; a single subject is stacked at any width.
  El cards(const app::MockPalette& pal, const app::DremaSyllabus& syl) {
    double width = root().viewSize().width;
    int n = static_cast<int>(subjects_.size());
    bool columns = n >= 2 && width >= minWidthForColumns(n);
    bool anyRest = false;
    size_t rows = 0;
    // Finds the tallest list any card will show, so that all cards in a row can reserve the same
    // space. With 4, 9 and 2 chapters, each count is capped at 6 and the largest is 6, so every
    // card reserves six rows; the 9 also sets anyRest, which gives all three a rest line. With no
    // subjects both stay at zero.
    for (const auto& s : subjects_) {
      anyRest |= s.chapters.size() > 6;
      rows = std::max(rows, std::min<size_t>(6, s.chapters.size()));
    }
    std::vector<El> cards;
    // Stacked cards get no row count and no rest slot, so each is only as tall as its own content.
    for (const auto& s : subjects_) cards.push_back(card(pal, syl, s, columns ? std::optional<size_t>(rows) : std::nullopt, columns && anyRest));
    if (!columns) return ui::box({.semanticRole = "cards", .semanticLabel = "stacked",
                                  .child = ui::column(std::move(cards), kCardGap, ui::MainAlign::start, ui::CrossAlign::stretch)});
    std::vector<El> shares;
    for (auto& c : cards) shares.push_back(ui::expanded(std::move(c)));
    return ui::box({.semanticRole = "cards", .semanticLabel = "row",
                    .child = ui::row(std::move(shares), kCardGap, ui::MainAlign::start, ui::CrossAlign::start)});
  }

  // `rows`: in a row of cards every card keeps room for that many chapter rows (and a rest line
  // when `restSlot`), so the cards stand equally tall.
  El card(const app::MockPalette& pal, const app::DremaSyllabus& syl, const StudySubject& s, std::optional<size_t> rows,
          bool restSlot) {
    const auto& p = element<SyllabusElement>().props;
    bool progress = syl.hasProgress;
    El badge = progress ? ring(pal, 52, 5, s.progress(), s.colour, false)
                        : ui::box({.width = 52, .height = 52,
                                   .decoration = {.color = ui::Color(s.colour).withOpacity(0.16), .borderColor = s.colour, .borderWidth = 2, .circle = true},
                                   .child = ui::center(line(std::to_string(s.chapterCount), styled(labelStyle(), s.colour, 18.0, 700)))});
    El head = ui::row({std::move(badge), ui::sized(14, NAN),
                       ui::expanded(ui::column({line(s.name, textStyle(headingStyle(), pal.ink)), ui::sized(NAN, 3),
                                                line(subjectCountText(s, progress), textStyle(metaStyle(), pal.inkMuted))},
                                               0, ui::MainAlign::start, ui::CrossAlign::stretch))});
    std::vector<El> chapterRows;
    // The limit of 6 has to agree with the one in cards(). Raising it here alone would put more
    // rows in the list than its fixed height has room for.
    for (size_t i = 0; i < s.chapters.size() && i < 6; ++i) chapterRows.push_back(chapterRow(pal, syl, s.chapters[i]));
    El list = ui::column(std::move(chapterRows), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
    // With four rows reserved the box is 4 * 32 = 128 high. A card with two chapters fills the
    // upper 64 and leaves the rest blank, which keeps the buttons of neighbouring cards level.
    if (rows) list = ui::box({.height = double(*rows) * kRowHeight, .alignment = ui::Alignment::topLeft(), .child = std::move(list)});
    std::vector<El> parts{std::move(head), ui::sized(NAN, 12), ui::box({.height = 1, .decoration = {.color = pal.glassEdge}}),
                          ui::sized(NAN, 6), std::move(list)};
    std::string rest = moreChaptersText(s, progress);
    // A card with nothing left over still adds the box, with no child, when a neighbour needs the
    // line. Without it that card would end 24 higher than the others.
    if (!rest.empty() || restSlot) parts.push_back(ui::box({.height = 24, .padding = {0, 6, 0, 0},
                                                            .child = rest.empty() ? nullptr : line(rest, textStyle(metaStyle(), pal.inkMuted))}));
    parts.push_back(ui::sized(NAN, 10));
    auto practise = p.onPractise;
    // `s` refers into subjects_, which the next build replaces, so the button keeps its own copy
    // of the name.
    std::string name = s.name;
    parts.push_back(ghostButton({.label = "Practise " + s.name, .onPressed = [practise, name] { if (practise) practise(name); },
                                 .palette = &pal, .expand = true}));
    return glassPane({.palette = &pal, .child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch),
                      .radius = 16, .insets = ui::Insets::all(16)});
  }

  // The trailing mark follows a fixed precedence: the marking dots while declaring, then the
  // student's own declaration, then the service's status, then a plain chevron. A declared topic
  // therefore shows its dashed mark even when the service reports it as done.
  El chapterRow(const app::MockPalette& pal, const app::DremaSyllabus& syl, const StudyChapter& c) {
    const auto& p = element<SyllabusElement>().props;
    std::optional<DeclaredLevel> declared = store_->levelOf(syl.courseId, c.topicId);
    El trailing;
    std::string meaning;
    if (declaring_) {
      trailing = declareControl(pal, syl.courseId, c.topicId, declared);
    } else if (declared) {
      trailing = declaredMark(pal, *declared);
      meaning = std::string(lookOf(pal, *declared).label) + " \u2014 you said so; not checked yet";
    } else if (syl.hasProgress) {
      trailing = statusMark(pal, c.status);
      meaning = c.status == ChStatus::done ? "done" : "not done";
    } else {
      trailing = studyIcon(StudyIcon::chevronRight, 18, pal.accentDeep);
    }
    // The title colour looks only at the service's status, not at declarations: a topic declared
    // solid but still to do keeps a muted title. Without progress data all titles use full ink.
    ui::Color titleColour = syl.hasProgress && c.status == ChStatus::todo ? pal.inkMuted : pal.ink;
    El row = ui::box({.height = kRowHeight,
                      .semanticRole = "chapter",
                      .semanticLabel = c.title,
                      .semanticValue = meaning,
                      .child = ui::row({ui::flexible(6, line(c.title, textStyle(bodyStyle(), titleColour)), false), ui::sized(6, NAN),
                                        ui::flexible(3, leader(pal)), ui::sized(6, NAN), std::move(trailing)})});
    // While marking, the row itself takes no taps, so a near miss beside a dot doesn't open the
    // topic and take the student away from the list.
    if (declaring_) return row;
    auto open = p.onOpenTopic;
    int64_t id = c.topicId;
    return tapTarget(std::move(row), [open, id] { if (open) open(id); });
  }

  El declareControl(const app::MockPalette& pal, int64_t course, int64_t topic, std::optional<DeclaredLevel> current) {
    std::vector<El> dots;
    for (DeclaredLevel level : {DeclaredLevel::notStarted, DeclaredLevel::studiedOnce, DeclaredLevel::solid}) {
      LevelLook look = lookOf(pal, level);
      // `current` is optional, and an empty one equals no level, so a topic without a declaration
      // shows three unselected dots. That differs from an explicit "Not started", which selects
      // the first.
      bool selected = current == level;
      El dot = ui::box({.width = 28, .height = 28,
                        .decoration = {.color = selected ? look.colour.withOpacity(0.18) : ui::Color(0),
                                       .borderColor = selected ? look.colour : pal.inkMuted.withOpacity(0.3),
                                       .borderWidth = 1,
                                       .circle = true},
                        .semanticRole = "button",
                        .semanticLabel = look.label,
                        .semanticStates = selected ? uint32_t(ui::kSemanticSelected) : 0u,
                        .child = ui::center(studyIcon(look.icon, 14, selected ? look.colour : pal.inkMuted))});
      // The tap holds a plain pointer to the store. The state owns the store for its whole life
      // and never replaces it, so rebuilding the dots doesn't invalidate the pointer.
      DeclarationTap tap{store_.get(), course, topic, level};
      dots.push_back(tapTarget(std::move(dot), [tap] { tap(); }));
    }
    return ui::row(std::move(dots), 4);
  }

  // Tapping a level sets it, and tapping the same level again clears the declaration: from none,
  // two taps on Solid give solid and then none.
  struct DeclarationTap {
    DeclaredCoverage* store;
    int64_t course, topic;
    DeclaredLevel level;
    void operator()() const {
      // The comparison reads the store at the moment of the tap, not the selection drawn at build
      // time, so a second tap that arrives before a rebuild still toggles correctly.
      bool same = store->levelOf(course, topic) == level;
      store->setLevel(course, topic, same ? std::nullopt : std::optional<DeclaredLevel>(level));
    }
  };

  // Made with the state, so it exists before initState() attaches the listener, and it is never
  // null afterwards.
  std::unique_ptr<DeclaredCoverage> store_ = std::make_unique<DeclaredCoverage>();
  int storeListener_ = 0;
  bool declaring_ = false;
  bool showMap_ = false;
  // Derived data, rewritten by each build that has a syllabus. Callbacks that outlive a build must
  // copy what they need from it.
  std::vector<StudySubject> subjects_;
};

std::unique_ptr<ui::State> SyllabusElement::createState() const { return std::make_unique<SyllabusState>(); }

}  // namespace

ui::El syllabusOverlay(SyllabusOverlayProps p) { return std::make_shared<SyllabusElement>(std::move(p)); }

}  // namespace plumo::desk
