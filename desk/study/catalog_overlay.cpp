// The catalogue window: public courses narrowed by language, class and subject, and one course's
// chapters and topics; a topic opens as a lesson. Only the facet choices and the open course are
// the window's own; the courses and details live in the hub.
#include "app/state/app_state.h"
#include "desk/study/study_parts.h"
#include "desk/study/study_windows.h"
#include "desk/tokens/surface_status.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using ui::El;
using study::line;
using study::textStyle;

// ---- wheel to sideways ----

class WheelElement : public ui::StatefulElement {
 public:
  explicit WheelElement(WheelScrollsSidewaysProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  WheelScrollsSidewaysProps props;
};

// Turns wheel movement over the child into a sideways move of the given controller. The child is
// passed through unchanged, so the caller must hand the same controller to the scroll view inside
// it.
class WheelState : public ui::State {
 public:
  El build(ui::BuildContext&) override {
    const auto& p = element<WheelElement>().props;
    // The callback captures just this and reads the props when the event arrives, so after a
    // rebuild it works with the current controller.
    return ui::pointerListener({.onScroll = [this](const ui::PointerEvent& e) { onSignal(e); }, .child = p.child});
  }

 private:
  void onSignal(const ui::PointerEvent& e) {
    const auto& ctrl = element<WheelElement>().props.controller;
    // A view the controller is not attached to has no extent yet.
    if (!ctrl || ctrl->viewport() <= 0) return;
    // The target is worked out from the present offset, the range 0 to maxOffset() and both wheel
    // deltas. When there is no target the strip stays where it is.
    auto target = sidewaysTarget(ctrl->offset(), 0, ctrl->maxOffset(), e.scrollDelta.x, e.scrollDelta.y);
    if (target) ctrl->jumpTo(*target);
  }
};

std::unique_ptr<ui::State> WheelElement::createState() const { return std::make_unique<WheelState>(); }

// ---- facet rows ----

// A chip whose look moves between unselected and selected over 120 ms.
struct FacetChipProps {
  // A plain pointer that the chip does not own; the palette has to outlive the chip.
  const app::MockPalette* palette = &app::lightPalette;
  std::string label{};
  bool selected = false;
  std::function<void()> onTap{};
};

class FacetChipElement : public ui::StatefulElement {
 public:
  explicit FacetChipElement(FacetChipProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  FacetChipProps props;
};

// One animation value drives the look: 0 is unselected, 1 is selected. Each change of the value
// calls setState(), and build() blends the colours from it.
class FacetChipState : public ui::State {
 public:
  void initState() override {
    anim_ = std::make_unique<ui::AnimationController>(async::Millis(120), root().scheduler());
    // The value is set before the listener is added, so this first assignment cannot call
    // setState() during setup. A chip created as selected starts at 1 and shows no transition.
    anim_->setValue(element<FacetChipElement>().props.selected ? 1 : 0);
    listener_ = anim_->addListener([this] { setState(); });
  }
  // Animates only when the selected flag has flipped. A parent rebuild that changes the label or
  // the callback leaves the running value alone.
  void didUpdate(const ui::Element& old) override {
    bool was = static_cast<const FacetChipElement&>(old).props.selected;
    bool now = element<FacetChipElement>().props.selected;
    if (was != now) anim_->animateTo(now ? 1 : 0);
  }
  void dispose() override {
    // The controller's listener holds this, so the controller is stopped and destroyed here,
    // before the state itself goes away.
    if (anim_) anim_->stop();
    anim_.reset();
  }
  El build(ui::BuildContext&) override {
    const auto& p = element<FacetChipElement>().props;
    const app::MockPalette& pal = *p.palette;
    double t = anim_ ? anim_->value() : (p.selected ? 1 : 0);
    // The colour follows t, but the weight follows the flag. On selection the text goes from 400
    // to 600 at once, while at t = 0.5 its colour is still halfway between ink and accentDeep.
    ui::TextStyle style = styled(metaStyle(), ui::lerp(pal.ink, pal.accentDeep, t), std::nullopt, p.selected ? 600 : 400);
    // The radius is far larger than the chip, which gives fully round ends. The selected state is
    // announced from the flag, so it does not wait for the animation.
    El chip = ui::box({.padding = {12, 6, 12, 6},
                       .decoration = {.color = ui::lerp(pal.wash, pal.accent.withOpacity(0.25), t),
                                      .borderColor = ui::lerp(pal.glassEdge, pal.accentDeep, t),
                                      .borderWidth = 1,
                                      .radius = 999},
                       .semanticRole = "chip",
                       .semanticLabel = p.label,
                       .semanticStates = p.selected ? uint32_t(ui::kSemanticSelected) : 0u,
                       .child = line(p.label, style)});
    return tapTarget(std::move(chip), p.onTap);
  }

 private:
  std::unique_ptr<ui::AnimationController> anim_;
  int listener_ = 0;
};

std::unique_ptr<ui::State> FacetChipElement::createState() const { return std::make_unique<FacetChipState>(); }

El facetChip(const app::MockPalette& pal, const std::string& label, bool selected, std::function<void()> onTap) {
  return std::make_shared<FacetChipElement>(FacetChipProps{.palette = &pal, .label = label, .selected = selected, .onTap = std::move(onTap)});
}

struct FacetRowProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::string label{};
  std::vector<std::string> options{};
  // No value means no narrowing, and the "All" chip is then the selected one.
  std::optional<std::string> value{};
  std::function<void(std::optional<std::string>)> onSelect{};
  // Changes just the text on a chip. Without it the option is shown as it is, and either way
  // onSelect receives the option itself.
  std::function<std::string(const std::string&)> labelOf{};
};

class FacetRowElement : public ui::StatefulElement {
 public:
  explicit FacetRowElement(FacetRowProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  FacetRowProps props;
};

class FacetRowState : public ui::State {
 public:
  // The controller is made once here and not in build(), so the strip keeps its scroll position
  // when a tap rebuilds the row.
  void initState() override { scroll_ = std::make_shared<ui::ScrollController>(root().scheduler()); }
  El build(ui::BuildContext&) override {
    const auto& p = element<FacetRowElement>().props;
    // With nothing to choose from the whole row takes no space, its label and "All" chip included.
    if (p.options.empty()) return ui::sized(0, 0);
    const app::MockPalette& pal = *p.palette;
    // The chips' closures keep their own copy of the callback, so a tap does not depend on the
    // props seen by this build.
    auto select = p.onSelect;
    std::vector<El> chips{facetChip(pal, "All", !p.value, [select] {
      if (select) select(std::nullopt);
    })};
    // An unset value equals no option, so while "All" is selected every other chip is unselected.
    // The option string is also the key, so two equal options in one row would share a key.
    for (const auto& o : p.options) {
      // Keyed by option, so a chip keeps its animation when the options around it change.
      chips.push_back(ui::keyed(o, facetChip(pal, p.labelOf ? p.labelOf(o) : o, p.value == o, [select, o] {
        if (select) select(o);
      })));
    }
    // The strip and the wheel wrapper below get the same controller; with two different ones the
    // wheel would not move this strip.
    El strip = ui::scrollView({.axis = ui::Axis::horizontal, .controller = scroll_, .child = ui::row(std::move(chips), 8)});
    // The label has a fixed width of 78, so the chips of rows stacked above each other start at
    // the same place.
    return ui::box({.padding = {0, 4, 0, 4},
                    .semanticRole = "facets",
                    .semanticLabel = p.label,
                    .child = ui::row({ui::box({.width = 78, .child = line(p.label, styled(metaStyle(), pal.inkMuted, std::nullopt, 700))}),
                                      ui::expanded(ui::box({.height = 34,
                                                            .child = wheelScrollsSideways({.controller = scroll_, .child = std::move(strip)})}))})});
  }

 private:
  std::shared_ptr<ui::ScrollController> scroll_;
};

std::unique_ptr<ui::State> FacetRowElement::createState() const { return std::make_unique<FacetRowState>(); }

El facetRow(FacetRowProps p) { return std::make_shared<FacetRowElement>(std::move(p)); }

// ---- the window ----

class CatalogElement : public ui::StatefulElement {
 public:
  explicit CatalogElement(CatalogOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  CatalogOverlayProps props;
};

// Shows either the course list or one course, depending on whether courseId_ is set. Courses,
// details, loading flags and errors are read from the hub on each build; nothing of them is kept
// here.
class CatalogState : public study::HubState {
 public:
  void initState() override {
    listenTo(element<CatalogElement>().props.state);
    // The load is posted to the scheduler, not started inside initState(). The window may be gone
    // by the time the callback runs, so the callback holds a weak pointer to liveness() and
    // returns once that has expired, before it touches this.
    root().scheduler().post([this, alive = std::weak_ptr<void>(liveness())] {
      if (alive.expired()) return;
      if (app::AppState* s = element<CatalogElement>().props.state) (void)s->loadCatalog();
    });
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<CatalogElement>().props;
    const app::MockPalette& pal = *p.palette;
    // detailView() and tree() dereference courseId_ without a test of their own, so this check is
    // what makes calling them valid.
    El content = courseId_ ? detailView(pal) : listView(pal);
    return study::studyPane(pal, std::move(content));
  }

 private:
  El listView(const app::MockPalette& pal) {
    const auto& p = element<CatalogElement>().props;
    std::vector<El> parts{study::headingBlock(pal, "Browse", "Explore the library",
                                              "Public courses, free with a plumo account \u2014 pick a language, class and subject."),
                          ui::sized(NAN, 16)};
    // Without a hub there is no catalogue to read, so the heading stands alone.
    if (!p.state) return ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
    const app::AppState& s = *p.state;
    // An empty catalogue offers no facets, so the rows are left out and courses() explains the
    // state instead.
    if (!s.catalog.empty()) {
      // A new language clears the class and the subject, because the options of both rows are
      // worked out from the choice so far. With "ta", a class and a subject chosen, picking "hi"
      // leaves just "hi". Keeping the old ones could filter by a class the new language lacks.
      // Picking "All" clears them too.
      parts.push_back(facetRow({.palette = &pal, .label = "Language", .options = langOptions(s.catalog), .value = choice_.lang,
                                .onSelect = [this](std::optional<std::string> v) {
                                  setState([&] {
                                    choice_.lang = std::move(v);
                                    choice_.classLevel.reset();
                                    choice_.subject.reset();
                                  });
                                },
                                .labelOf = langLabel}));
      // The class sits between the other two facets: changing it keeps the language and clears the
      // subject, whose options are worked out from it.
      parts.push_back(facetRow({.palette = &pal, .label = "Class", .options = classOptions(s.catalog, choice_),
                                .value = choice_.classLevel,
                                .onSelect = [this](std::optional<std::string> v) {
                                  setState([&] {
                                    choice_.classLevel = std::move(v);
                                    choice_.subject.reset();
                                  });
                                }}));
      // The last facet, so no other choice has to be cleared with it.
      parts.push_back(facetRow({.palette = &pal, .label = "Subject", .options = subjectOptions(s.catalog, choice_),
                                .value = choice_.subject,
                                .onSelect = [this](std::optional<std::string> v) { setState([&] { choice_.subject = std::move(v); }); }}));
      parts.push_back(ui::sized(NAN, 10));
    }
    parts.push_back(courses(pal, s));
    return ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // The order of the checks matters. Loading and error take over the area just while the catalogue
  // is empty, so a reload, even a failed one, leaves courses already fetched on screen.
  El courses(const app::MockPalette& pal, const app::AppState& s) {
    // The retry calls a method that changes the hub, so it needs this pointer; the parameter s is
    // const.
    app::AppState* state = element<CatalogElement>().props.state;
    if (s.catalogLoading && s.catalog.empty()) return study::dataArea(study::spinner(pal));
    if (s.catalogError && s.catalog.empty())
      return study::dataArea(surfaceStatus({.palette = &pal, .kind = classifySurfaceError(s.catalogError), .onRetry = [state] {
                                              if (state) (void)state->loadCatalog(true);
                                            }}));
    if (s.catalog.empty())
      return study::dataArea(surfaceStatus({.palette = &pal, .kind = SurfaceStatusKind::empty, .title = "Nothing to browse yet",
                                            .message = "Public courses will appear here as they\u2019re published."}));
    // From here on the catalogue has courses, so an empty result comes from the facets. That is
    // why its message suggests another choice and does not say that nothing is published.
    auto shown = filteredCourses(s.catalog, choice_);
    if (shown.empty())
      return study::dataArea(surfaceStatus({.palette = &pal, .kind = SurfaceStatusKind::empty, .title = "No courses match",
                                            .message = "Try a different language, class or subject."}));
    std::vector<El> cards;
    for (const auto& c : shown) {
      // Stays empty for a course without an exam type, and the row is then given no tag.
      El tag;
      if (!c.examType.empty())
        tag = ui::box({.padding = {8, 2, 8, 2},
                       .decoration = {.color = pal.accent.withOpacity(0.20), .radius = 6},
                       .child = line(c.examType, textStyle(metaStyle(), pal.accentDeep))});
      // The closure copies the course, since the filtered list is local and gone before a tap.
      cards.push_back(study::bookRow(pal, c.title, courseSubtitle(c), [this, c] { openCourse(c); }, std::move(tag)));
    }
    return study::dataArea(study::listOf(std::move(cards)));
  }

  // The id and title are set first, so the window switches to the course at once, with the title
  // known from the list. The load follows, and tree() shows a spinner until the detail is in the
  // hub.
  void openCourse(const app::DremaPublicCourse& c) {
    setState([&] {
      courseId_ = c.id;
      courseTitle_ = c.title;
    });
    if (app::AppState* s = element<CatalogElement>().props.state) (void)s->loadCatalogCourse(c.id);
  }

  // Looks the detail up afresh on each build, so it appears as soon as a build finds it in the
  // hub's map. The pointer leads into that map and is used just for the current build.
  El detailView(const app::MockPalette& pal) {
    const auto& p = element<CatalogElement>().props;
    const app::DremaPublicCourseDetail* detail = nullptr;
    if (p.state) {
      auto it = p.state->catalogCourses.find(*courseId_);
      if (it != p.state->catalogCourses.end()) detail = &it->second;
    }
    // Going back clears the course id alone. The facet choices stay, so the student returns to the
    // same narrowed list.
    El back = tapTarget(ui::box({.width = 40, .height = 40,
                                 .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                                 .semanticRole = "button", .semanticLabel = "Back",
                                 .child = ui::center(deskIcon(DeskIcon::back, 18, pal.ink))}),
                        [this] { setState([&] { courseId_.reset(); }); });
    // The title remembered from the list stands in until the detail brings its own.
    El header = ui::row({std::move(back), ui::sized(12, NAN),
                         ui::expanded(line(detail ? detail->title : courseTitle_, textStyle(headingStyle(), pal.ink)))});
    return ui::column({std::move(header), ui::sized(NAN, 14), tree(pal, detail)}, 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Draws the open course's chapters, or the reason there are none. A detail that is present wins
  // over an error, so a failed load does not hide topics already fetched.
  El tree(const app::MockPalette& pal, const app::DremaPublicCourseDetail* detail) {
    const auto& p = element<CatalogElement>().props;
    app::AppState* state = p.state;
    // Copied out of the optional, because Back may have cleared courseId_ by the time a retry
    // runs. The retry then still asks for the course it was drawn for.
    int64_t id = *courseId_;
    if (!detail && state && state->catalogCourseError)
      return study::dataArea(surfaceStatus({.palette = &pal, .kind = classifySurfaceError(state->catalogCourseError),
                                            .onRetry = [state, id] { (void)state->loadCatalogCourse(id, true); }}));
    if (!detail) return study::dataArea(study::spinner(pal));
    if (detail->chapters.empty())
      return study::dataArea(surfaceStatus({.palette = &pal, .kind = SurfaceStatusKind::empty, .title = "No topics yet",
                                            .message = "This course has no published topics."}));
    std::vector<El> rows;
    // The row closures take copies of the callback and the ids. They outlive this build, and the
    // detail they were read from belongs to the hub and may be replaced.
    auto open = p.onOpenTopic;
    int64_t courseId = detail->id;
    for (const auto& ch : detail->chapters) {
      // A chapter with an empty title is headed "Topics". The heading is drawn even when the
      // chapter has no topics.
      rows.push_back(ui::box({.padding = {2, 6, 2, 0},
                              .child = line(ch.title.empty() ? "Topics" : ch.title,
                                            styled(metaStyle(), pal.inkMuted, std::nullopt, 700))}));
      for (const auto& t : ch.topics) {
        // A topic is opened by the course id together with this item id; its title is just for
        // display.
        int64_t item = t.itemId;
        rows.push_back(study::bookRow(pal, t.title, "", [open, courseId, item] {
          if (open) open(courseId, item);
        }));
      }
    }
    return study::dataArea(study::listOf(std::move(rows)));
  }

  // Set while a course is open, unset while the list is shown.
  std::optional<int64_t> courseId_;
  // Meaningful only while courseId_ is set. Back leaves the old title here, and the next
  // openCourse() overwrites it.
  std::string courseTitle_;
  // Kept beside the course id and not inside the list view, so opening a course and coming back
  // does not lose it.
  CatalogChoice choice_;
};

std::unique_ptr<ui::State> CatalogElement::createState() const { return std::make_unique<CatalogState>(); }

}  // namespace

// FacetRowState calls this above its definition, so it relies on the declaration from an included
// header.
ui::El wheelScrollsSideways(WheelScrollsSidewaysProps p) { return std::make_shared<WheelElement>(std::move(p)); }
ui::El catalogOverlay(CatalogOverlayProps p) { return std::make_shared<CatalogElement>(std::move(p)); }

}  // namespace plumo::desk
