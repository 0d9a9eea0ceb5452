// The learn window (searches as the student types, 250 ms after the last edit, and offers the
// tutor) and the encyclopedia window (searches on submit). Both show the hub's one search state.
#include "app/state/app_state.h"
#include "base/async/scheduler.h"
#include "desk/study/study_parts.h"
#include "desk/study/study_windows.h"
#include "desk/tokens/surface_status.h"
#include "ui/input.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using ui::El;
using study::line;
using study::textStyle;

// Each edit starts the wait again: edits at 0, 100 and 200 ms lead to one search at about 450 ms.
constexpr async::Millis kDebounce{250};

// Shared by both windows. The clear button is decided at build time from the controller's text, so
// the owner must rebuild on each edit or the button will lag behind the typing.
El searchField(const app::MockPalette& pal, const std::shared_ptr<ui::TextFieldController>& controller,
               const std::string& hint, std::function<void()> onClear) {
  std::vector<El> parts{deskIcon(DeskIcon::search, 18, pal.inkMuted), ui::sized(10, NAN),
                        ui::expanded(ui::textField({.controller = controller, .placeholder = hint, .autofocus = true,
                                                    .style = textStyle(bodyStyle(), pal.ink)}))};
  if (!controller->text().empty()) {
    El clear = ui::box({.width = 28, .height = 28, .semanticRole = "button", .semanticLabel = "Clear",
                        .child = ui::center(deskIcon(DeskIcon::close, 16, pal.inkMuted))});
    parts.push_back(tapTarget(std::move(clear), std::move(onClear)));
  }
  return ui::box({.padding = {12, 6, 8, 6},
                  .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14},
                  .child = ui::row(std::move(parts))});
}

// Both windows share the results area but word an empty result differently, so they pass their
// texts in.
struct EmptyTexts {
  std::string title, message;
};

// The order of the checks matters. Existing results win over both the spinner and the error, so a
// new search or a failed one keeps the old list on screen. The empty message appears only when
// nothing is running and nothing failed.
El resultsArea(const app::MockPalette& pal, const app::AppState& s, const EmptyTexts& empty, std::function<void()> retry,
               const std::function<void(const app::DremaEncyclopediaResult&)>& onOpen) {
  const auto& results = s.encyclopediaResults;
  if (s.encyclopediaSearching && results.empty()) return study::dataArea(study::spinner(pal));
  if (s.encyclopediaError && results.empty())
    return study::dataArea(
        surfaceStatus({.palette = &pal, .kind = classifySurfaceError(s.encyclopediaError), .onRetry = std::move(retry)}));
  if (results.empty())
    return study::dataArea(
        surfaceStatus({.palette = &pal, .kind = SurfaceStatusKind::empty, .title = empty.title, .message = empty.message}));
  std::vector<El> rows;
  for (const auto& r : results) {
    // The handler copies the callback and the result, because the list in the app state may be
    // replaced while the row is still on screen.
    rows.push_back(study::bookRow(pal, r.title, resultSubtitle(r), [onOpen, r] {
      if (onOpen) onOpen(r);
    }));
  }
  return study::dataArea(study::listOf(std::move(rows)));
}

// ---- learn ----

class LearnElement : public ui::StatefulElement {
 public:
  explicit LearnElement(LearnOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  LearnOverlayProps props;
};

// The typed text and the timer belong to this window; the query, results and error belong to the
// app state, which the encyclopedia window uses as well.
class LearnState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<LearnElement>().props;
    // Starts from the shared query, so a search made earlier shows up again. The text is set
    // before the handlers are attached, so this prefill can't set off a delayed search.
    if (p.state) field_->setText(p.state->encyclopediaQuery);
    field_->onChanged = [this](const std::string&) { onChanged(); };
    field_->onSubmitted = [this](const std::string&) {
      debounce_.reset();
      search();
    };
    listenTo(p.state);
    debounce_ = std::make_unique<async::Timer>(root().scheduler());
    // Runs after initState and only if the window is still open. A blank field sends nothing, so
    // the window opens on its prompt.
    root().scheduler().post([this, alive = std::weak_ptr<void>(liveness())] {
      if (alive.expired()) return;
      if (!app::trimmed(field_->text()).empty()) search();
    });
  }
  void dispose() override {
    // The timer and both handlers refer to this state, so they are released before the base class
    // is torn down.
    debounce_.reset();
    field_->onChanged = nullptr;
    field_->onSubmitted = nullptr;
    study::HubState::dispose();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<LearnElement>().props;
    const app::MockPalette& pal = *p.palette;
    // Trimmed once here, so a field of blanks gets the prompt and no tutor row.
    std::string topic = app::trimmed(field_->text());
    std::vector<El> parts{study::headingBlock(pal, "Your desk", "What do you want to learn?",
                                              "Search the library, or let Ruvo explain any topic live."),
                          ui::sized(NAN, 18), searchField(pal, field_, "e.g. Newton\u2019s laws, Cell division\u2026", [this] { clear(); }),
                          ui::sized(NAN, 14)};
    if (p.state) {
      // The same empty list means two things: nothing asked yet, or nothing found. The field's
      // text decides which wording is used.
      EmptyTexts empty = topic.empty() ? EmptyTexts{"Search a topic", "Type what you want to learn."}
                                       : EmptyTexts{"Nothing in the library", "Ruvo can still explain it \u2014 see below."};
      parts.push_back(resultsArea(pal, *p.state, empty, [this] { search(); }, p.onOpenResult));
    }
    // Offered for any topic that isn't blank, whether or not the library found something, and even
    // without an app state.
    if (!topic.empty()) {
      parts.push_back(ui::sized(NAN, 12));
      El row = ui::box({.padding = {14, 12, 14, 12},
                        .decoration = {.color = pal.accent.withOpacity(pal.isDark ? 0.16 : 0.10),
                                       .borderColor = pal.accent.withOpacity(0.5),
                                       .borderWidth = 1,
                                       .radius = 12},
                        .semanticRole = "button",
                        .semanticLabel = askRuvoText(topic),
                        .child = ui::row({studyIcon(StudyIcon::sparkle, 18, pal.accentDeep), ui::sized(10, NAN),
                                          ui::expanded(line(askRuvoText(topic), textStyle(labelStyle(), pal.ink))),
                                          deskIcon(DeskIcon::arrowRight, 18, pal.accentDeep)})});
      // Callback and topic are copied, so the tap asks for exactly the topic the row shows.
      auto ask = p.onAsk;
      parts.push_back(tapTarget(std::move(row), [ask, topic] {
        if (ask) ask(topic);
      }));
    }
    return study::studyPane(pal, ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch));
  }

 private:
  void onChanged() {
    // The redraw doesn't wait for the search, because the clear button, the tutor row and the
    // empty text follow what is typed.
    setState();
    debounce_->cancel();
    debounce_->start(kDebounce, [this] { search(); });
  }
  // Reads the field when it runs, not when it was scheduled, so a delayed search uses the latest
  // text. Without an app state it does nothing.
  void search() {
    if (app::AppState* s = element<LearnElement>().props.state) (void)s->searchEncyclopedia(app::trimmed(field_->text()));
  }
  void clear() {
    field_->setText("");
    debounce_->cancel();
    // Sends the empty query at once, so the shared results follow the cleared field without the
    // typing delay.
    search();
    setState();
  }

  std::shared_ptr<ui::TextFieldController> field_ = std::make_shared<ui::TextFieldController>();
  std::unique_ptr<async::Timer> debounce_;
};

std::unique_ptr<ui::State> LearnElement::createState() const { return std::make_unique<LearnState>(); }

// ---- encyclopedia ----

class EncyclopediaElement : public ui::StatefulElement {
 public:
  explicit EncyclopediaElement(EncyclopediaOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  EncyclopediaOverlayProps props;
};

// Typing only redraws this window; a request goes out on submit, clear, retry or, if needed, at
// opening. So there is no timer to manage.
class EncyclopediaState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<EncyclopediaElement>().props;
    // The shared query carries over from the learn window, and is set before the handlers are
    // attached.
    if (p.state) field_->setText(p.state->encyclopediaQuery);
    field_->onChanged = [this](const std::string&) { setState(); };
    field_->onSubmitted = [this](const std::string&) { search(); };
    listenTo(p.state);
    root().scheduler().post([this, alive = std::weak_ptr<void>(liveness())] {
      if (alive.expired()) return;
      app::AppState* s = element<EncyclopediaElement>().props.state;
      // Unlike the learn window, this one also searches with an empty query, so it can open on a
      // list. It leaves results that are already there, or a search already running, alone.
      if (s && s->encyclopediaResults.empty() && !s->encyclopediaSearching) (void)s->searchEncyclopedia(field_->text());
    });
  }
  void dispose() override {
    // Both handlers hold a bare this, while the controller is shared with the field element.
    field_->onChanged = nullptr;
    field_->onSubmitted = nullptr;
    study::HubState::dispose();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<EncyclopediaElement>().props;
    const app::MockPalette& pal = *p.palette;
    std::string query = app::trimmed(field_->text());
    std::vector<El> parts{study::headingBlock(pal, "Encyclopedia", "Look up any topic",
                                              "Reference topics, free with a plumo account \u2014 across every subject."),
                          ui::sized(NAN, 18),
                          searchField(pal, field_, "e.g. Kinematics, Chemical Bonding\u2026",
                                      [this] {
                                        // The field is emptied first because search reads its text
                                        // from there. The redraw then removes the clear button.
                                        field_->setText("");
                                        search();
                                        setState();
                                      }),
                          ui::sized(NAN, 14)};
    if (p.state) {
      // A blank query that finds nothing speaks of the encyclopedia as a whole; any other text
      // suggests another word.
      EmptyTexts empty{"No topics found", query.empty() ? "The encyclopedia is still filling up." : "Try a different word."};
      parts.push_back(resultsArea(pal, *p.state, empty, [this] { search(); }, p.onOpenResult));
    }
    return study::studyPane(pal, ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch));
  }

 private:
  // Trims the text, so blanks around a word don't change the query.
  void search() {
    if (app::AppState* s = element<EncyclopediaElement>().props.state) (void)s->searchEncyclopedia(app::trimmed(field_->text()));
  }
  std::shared_ptr<ui::TextFieldController> field_ = std::make_shared<ui::TextFieldController>();
};

std::unique_ptr<ui::State> EncyclopediaElement::createState() const { return std::make_unique<EncyclopediaState>(); }

}  // namespace

ui::El learnOverlay(LearnOverlayProps p) { return std::make_shared<LearnElement>(std::move(p)); }
ui::El encyclopediaOverlay(EncyclopediaOverlayProps p) { return std::make_shared<EncyclopediaElement>(std::move(p)); }

}  // namespace plumo::desk
