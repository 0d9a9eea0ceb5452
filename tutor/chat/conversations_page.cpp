/*
 * Builds the conversations page as an element tree: thread rail or sheet, header, transcript and
 * composer row. PageState owns the composer, the text field and the scroll position, and redraws
 * when the app state, the threads or the composer report a change. Text travels both ways between
 * field and composer through the hooks set in initState, while sending, photos, voice notes and
 * the pad go through the composer. Pictures load in coroutines that write into a map the
 * transcript reads. Work that runs later checks the page's liveness first, since the page may be
 * gone by then.
 */
#include "tutor/chat/conversations_page.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "tutor/chat/chat_threads.h"
#include "app/log/log.h"
#include "app/screens/mode_switch.h"
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "app/state/state_tasks.h"
#include "tutor/chat/board_card.h"
#include "tutor/chat/chat_composer.h"
#include "tutor/chat/conversation_rules.h"
#include "tutor/panel/avatar_view.h"
#include "tutor/panel/panel_hub.h"
#include "tutor/panel/panel_look.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::app {

namespace {

using tutor::PanelIcon;
using ui::El;

constexpr double kBubbleMax = 520;
constexpr double kPictureMax = 320;
constexpr double kFace = 34;
// The paper's margin line, this far into the conversation's side of the page.
constexpr double kMarginLine = 58;

ui::TextStyle style(double size, int weight, ui::Color color) { return tutor::panelStyle(size, weight, color); }

// The write pad: its picture boundary's key, its height, and the ratio its picture is made at.
constexpr const char* kWritePadKey = "chat-write-pad";
constexpr double kWritePadHeight = 180;
// At this ratio a pad 600 points wide and 180 high gives a picture of 900 by 270 pixels.
constexpr double kWritePadRatio = 1.5;

// Wraps a finished value in a task, because the composer's rasterisePad hook hands back a task
// while the page draws its picture at once. The bytes come by value so that the coroutine owns
// them.
async::Task<std::optional<std::vector<uint8_t>>> readyBytes(std::optional<std::vector<uint8_t>> bytes) { co_return bytes; }

// The icon is drawn at 20 in the middle of a 36 square, so the button is larger than its picture.
// Callers show an on or off state through the colour alone.
El iconButton(const MockPalette&, PanelIcon icon, const std::string& label, std::function<void()> onTap,
              ui::Color color) {
  return tutor::tapTarget("button", label, std::move(onTap),
                          ui::box({.width = 36, .height = 36, .alignment = ui::Alignment::center(),
                                   .child = tutor::panelIcon(icon, 20, color)}),
                          label);
}

// A part that redraws with a looping clock: `draw` gets the clock's 0..1 value. Back and forth
// with `reverse`, else restarting from 0.
struct LoopProps {
  async::Millis period{1000};
  bool reverse = false;
  // Called on each build, so at least once for every tick of the clock. What it captures must stay
  // valid for as long as the loop is shown.
  std::function<El(double)> draw;
};
// Declared ahead because the element names its state type in its base class, while the state reads
// the element's props.
class LoopState;
class LoopElement : public ui::StatefulOf<LoopState> {
 public:
  explicit LoopElement(LoopProps p) : props(std::move(p)) {}
  LoopProps props;
};
// Keeps a clock running for as long as the element is shown. Period and direction are read once,
// in initState, but draw is looked up at every build.
class LoopState : public ui::State {
 public:
  void initState() override {
    const LoopProps& p = element<LoopElement>().props;
    clock_ = std::make_unique<ui::AnimationController>(p.period, root().scheduler());
    // Each tick rebuilds this small state only, so an animated row does not make the page rebuild
    // its whole transcript.
    clock_->addListener([this] { setState(); });
    clock_->repeat(p.reverse);
  }
  // The clock's listener captures this state, so the clock has to go before the state does.
  void dispose() override { clock_.reset(); }
  El build(ui::BuildContext&) override { return element<LoopElement>().props.draw(clock_->value()); }

 private:
  std::unique_ptr<ui::AnimationController> clock_;
};
El looping(LoopProps p) { return std::make_shared<LoopElement>(std::move(p)); }

// The tutor's face beside its bubbles.
El ruvoFace(const AppState& state, const MockPalette& pal, bool active) {
  // A state without an avatar leaves the spec empty, and the view is then given only the accent as
  // its fallback colour. An inactive face is held at idle whatever the tutor is doing, so only the
  // speaking bubble's face moves.
  std::optional<tutor::AvatarSpec> spec;
  if (const auto* a = state.avatar()) spec = *a;
  El view = tutor::avatarView({.spec = spec,
                               .state = active ? state.avatarState() : tutor::AvatarState::idle,
                               .fallbackColor = pal.accent});
  return ui::box({.width = kFace,
                  .height = kFace,
                  .decoration = {.color = pal.highlightFill(),
                                 .borderColor = active ? pal.accent.withOpacity(0.9) : pal.line().withOpacity(0.5),
                                 .borderWidth = active ? 2.0 : 1.0,
                                 .circle = true},
                  .semanticRole = "ruvo face",
                  .child = ui::layer({.clip = ui::Clip::oval, .child = view})});
}

// A decoded picture, painted to fit its width.
struct Picture {
  // Shared, because a painter keeps its own hold on the image and may still draw it after the map
  // entry has been replaced.
  std::shared_ptr<GdkPixbuf> image;
};
// Gives none for bytes that cannot be read as an image. The loader has to be closed before its
// last reference is dropped, on the failing path too.
std::optional<Picture> decodePicture(const std::vector<uint8_t>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<Picture> out;
  // The loader owns the pixbuf it returns, so a reference of our own is taken before the loader is
  // released. The deleter gives that reference back when the last holder lets go.
  if (p != nullptr) out = Picture{std::shared_ptr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(p)), [](GdkPixbuf* q) { g_object_unref(q); })};
  g_object_unref(loader);
  return out;
}

class PageState;

class PageElement : public ui::StatefulOf<PageState> {
 public:
  explicit PageElement(ConversationsPageProps p) : props(std::move(p)) {}
  ConversationsPageProps props;
};

class PageState : public ui::State {
 public:
  // Connects composer, field, scroll position and the two listeners. The hooks capture this page,
  // so dispose has to undo what outlives it: both listeners and the transcript handler.
  void initState() override {
    AppState& s = state();
    composer_ = std::make_unique<ChatComposer>(s, threads());
    // The page's photo function needs the root to work with, which the composer does not have, so
    // the root is passed in here. Without a function in the props the composer's own hook is left
    // as it is.
    if (auto take = element<PageElement>().props.takePhoto) composer_->takePhoto = [this, take] { return take(root()); };
    if (auto pick = element<PageElement>().props.pickImageFile) composer_->pickImageFile = pick;
    field_ = std::make_shared<ui::TextFieldController>();
    field_->onChanged = [this](const std::string& t) { composer_->text = t; };
    field_->onSubmitted = [this](const std::string&) { detach(composer_->send()); };
    composer_->changed = [this] {
      // After typing, both texts already match and the field is left alone. It is written only
      // when the composer changed the text itself, for example by adding dictated words.
      if (field_->text() != composer_->text) field_->setText(composer_->text);
      setState();
    };
    composer_->toBottom = [this] { toBottom(); };
    composer_->rasterisePad = [this] { return readyBytes(rasterisePad()); };
    scroll_ = std::make_shared<ui::ScrollController>();
    // Taken before the listener is added, so messages already in the chat when the page opens do
    // not count as new.
    seenCount_ = s.chat.size();
    stateListener_ = s.addListener([this] { onTranscriptChanged(); });
    threadsListener_ = threads().addListener([this] { setState(); });
    // The app state has a single slot for this handler. The page holds it while it lives and
    // empties it in dispose.
    s.onTranscript = [this](const std::string& words) {
      if (mounted()) composer_->dictated(words);
    };
  }

  void dispose() override {
    AppState& s = state();
    // The listeners go first, so that no change reported while the composer is being torn down
    // reaches this page.
    s.removeListener(stateListener_);
    threads().removeListener(threadsListener_);
    s.onTranscript = nullptr;
    composer_.reset();  // its voice note flag goes with it
  }

  El build(ui::BuildContext&) override {
    const auto& p = props();
    const MockPalette& pal = *p.palette;
    const double width = root().viewSize().width;
    // Decided afresh at each build, so resizing the window across the limit shows or drops the
    // rail without touching railHidden_.
    const bool rail = showsThreadRail(width, p.compact, railHidden_);
    std::vector<El> column;
    if (!p.compact) column.push_back(header(pal, rail));
    // The transcript takes the height left by the other parts. When the listening row or an error
    // line appears, it shrinks and the composer row stays at the bottom.
    column.push_back(ui::expanded(transcript(pal)));
    if (state().micOpen) column.push_back(listeningRow(pal));
    if (composer_->error)
      column.push_back(ui::padding({16, 4, 16, 4}, ui::text(*composer_->error, style(12, 500, 0xFFC0392B))));
    column.push_back(composerRow(pal, width));
    El conversation = ui::flex({.axis = ui::Axis::vertical, .crossAlign = ui::CrossAlign::stretch, .children = std::move(column)});
    // The rail is frosted glass over the paper, whose margin line sits just right of it.
    El glassRail = ui::backdropBlur({.sigma = 26, .child = ui::box({.decoration = {.color = pal.surface()},
                                                                     .child = threadList(pal, true)})});
    El body = rail ? ui::row({ui::sized(kRailWidth, NAN, std::move(glassRail)),
                              ui::box({.width = 1, .decoration = {.color = pal.line()}}), ui::expanded(conversation)},
                             0, ui::MainAlign::start, ui::CrossAlign::stretch)
                   : conversation;
    // The countdown lies over everything, taking taps only on its pill.
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::fill(desk::notebookPaper(pal, (rail ? kRailWidth : 0) + kMarginLine)),
                     ui::box({.semanticRole = "conversations", .child = body}),
                     ui::fill(ui::keyed("turn-closing", tutor::buildTurnClosingOverlay(state())))}});
  }

 private:
  const ConversationsPageProps& props() const { return element<PageElement>().props; }
  AppState& state() const { return *props().state; }
  ChatThreads& threads() const { return *props().threads; }

  // Runs on every change of the app state. Only a different number of messages, or a board turn
  // that opens or closes, schedules a save and scrolls down. Other changes, such as a new
  // narration line, just redraw, so a reader who scrolled up is not pulled away by them.
  void onTranscriptChanged() {
    AppState& s = state();
    if (s.chat.size() != seenCount_ || s.boardTurnOpen != seenTurnOpen_) {
      seenCount_ = s.chat.size();
      seenTurnOpen_ = s.boardTurnOpen;
      threads().scheduleSave();
      toBottom();
    }
    setState();
  }

  void toBottom() {
    // Posted, not run at once, because the rows that change the height have not been built yet and
    // maxOffset would still be the old one. The page can go away before the task runs, hence the
    // check ahead of scroll_.
    std::weak_ptr<void> alive = liveness();
    async::appScheduler().post([this, alive] {
      if (alive.expired()) return;
      scroll_->animateTo(scroll_->maxOffset(), async::Millis(220), ui::curves::easeOutCubic);
    });
  }

  El header(const MockPalette& pal, bool rail) {
    std::vector<El> items;
    // With the rail open its own heading stands in for this button.
    if (!rail)
      items.push_back(iconButton(pal, PanelIcon::notes, "Conversations", [this] { showConversations(); }, pal.ink));
    // A goal that is missing or blank leaves the second line empty.
    std::string goal = state().profileGoal ? trimmed(*state().profileGoal) : "";
    items.push_back(ui::expanded(ui::column({ui::richText({.text = "Ruvo", .style = style(16, 700, pal.ink), .maxLines = 1}),
                                             ui::richText({.text = goal, .style = style(12, 400, pal.inkMuted), .maxLines = 1})},
                                            0, ui::MainAlign::center, ui::CrossAlign::start)));
    items.push_back(accountDot(pal));
    items.push_back(iconButton(pal, PanelIcon::textLines, "Settings", props().onSettings, pal.ink));
    items.push_back(modeSwitch({.palette = pal, .mode = AppMode::chat, .onChanged = props().onMode}));
    items.push_back(ui::sized(108, 0));
    // The bar's border runs along its bottom only.
    return ui::box({.height = 56,
                    .decoration = {.color = pal.surface()},
                    .semanticRole = "conversation header",
                    .child = ui::column({ui::expanded(ui::padding({12, 0, 0, 0}, ui::row(std::move(items), 8))),
                                         ui::box({.height = 1, .decoration = {.color = pal.line()}})},
                                        0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  // Shows a hollow ring for a guest, and otherwise the first letter of the trimmed name in upper
  // case, or "?" for a blank name. A tap runs the same handler as the settings button.
  El accountDot(const MockPalette& pal) {
    const bool guest = state().isGuest();
    const std::string name = trimmed(state().displayName());
    std::string label = guest ? "Not signed in \xE2\x80\x94 open settings to sign in" : state().displayName();
    std::string initial = name.empty() ? "?" : name.substr(0, 1);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : initial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    El dot = ui::box({.width = 30,
                      .height = 30,
                      .decoration = {.color = guest ? ui::Color(0) : pal.accent.withOpacity(0.22),
                                     .borderColor = guest ? pal.inkMuted : pal.accent,
                                     .borderWidth = 1.2,
                                     .circle = true},
                      .alignment = ui::Alignment::center(),
                      .child = ui::text(guest ? "\xE2\x97\x8B" : initial, style(13, 700, pal.ink))});
    return tutor::tapTarget("account", label, props().onSettings, std::move(dot), label);
  }

  // Where there is room for the rail, it is enough to stop hiding it. In a narrow or compact page
  // the same list opens as a bottom sheet instead. The test must agree with showsThreadRail, or
  // the button could clear the flag with no rail appearing.
  void showConversations() {
    if (root().viewSize().width >= kWideWindow && !props().compact) {
      setState([this] { railHidden_ = false; });
      return;
    }
    // The sheet reads the palette through this pointer each time it is built, so the palette must
    // live as long as the sheet is open.
    const MockPalette* pal = props().palette;
    // Measured once on opening: a window 800 high caps the sheet at 560, and a later resize does
    // not change that.
    const double cap = root().viewSize().height * 0.7;
    detach(root().overlays().showBottomSheet([this, pal, cap](ui::Closer close) {
      // Turns an action into one that closes the sheet and then acts. It is handed to threadList
      // as wrap, so the list itself need not know whether it is in a sheet.
      auto closeThen = [close](std::function<void()> then) -> std::function<void()> {
        return [close, then = std::move(then)] {
          close({});
          then();
        };
      };
      return ui::box({.maxHeight = cap, .decoration = {.color = pal->paper}, .child = threadList(*pal, false, closeThen)});
    }));
  }

  // Serves both the rail and the sheet. With side the heading gets a hide button; with wrap,
  // starting or opening a thread goes through the wrapper first.
  El threadList(const MockPalette& pal, bool side,
                std::function<std::function<void()>(std::function<void()>)> wrap = nullptr) {
    auto act = [wrap](std::function<void()> f) { return wrap ? wrap(std::move(f)) : f; };
    std::vector<El> heading = {ui::expanded(ui::text("Conversations", style(14, 700, pal.ink))),
                               iconButton(pal, PanelIcon::sparkle, "New conversation", act([this] { threads().startNew(); }),
                                          pal.ink)};
    if (side)
      heading.push_back(iconButton(pal, PanelIcon::hide, "Hide conversations",
                                   [this] { setState([this] { railHidden_ = true; }); }, pal.ink));
    std::vector<El> rows = {ui::padding({12, 8, 4, 8}, ui::row(std::move(heading), 4))};
    // Read once, so that all rows measure their age against the same moment.
    const double now = state().nowMillis();
    for (const ChatThread* t : threads().ordered()) {
      const bool active = threads().activeId && *threads().activeId == t->id;
      // The handlers keep a copy of the id, not the pointer, because the thread may have moved or
      // gone by the time of the tap. A tap goes through act and closes a sheet; a long press
      // removes the thread directly and leaves the sheet open.
      std::string id = t->id;
      std::vector<El> lines = {ui::richText({.text = t->title, .style = style(14, 700, pal.ink), .maxLines = 1})};
      std::string preview = ChatThread::previewFrom(t->messages);
      // Without a preview the row shrinks to its title line.
      if (!preview.empty()) lines.push_back(ui::richText({.text = preview, .style = style(12, 400, pal.inkMuted), .maxLines = 1}));
      El row = ui::box({.margin = {8, 2, 8, 2},
                        .padding = {10, 8, 10, 8},
                        .decoration = {.color = active ? pal.highlightFill() : ui::Color(0),
                                       .borderColor = pal.border(),
                                       .borderWidth = active ? 1.0 : 0.0,
                                       .radius = 10},
                        .semanticRole = "thread",
                        .semanticLabel = t->title,
                        .child = ui::row({ui::expanded(ui::column(std::move(lines), 2, ui::MainAlign::start, ui::CrossAlign::start)),
                                          ui::text(threadAge(now, t->updatedAt), style(11, 400, pal.inkMuted))},
                                         8)});
      // The whole row takes the pointer, not only its texts.
      El target = ui::gestures({.behavior = ui::HitBehavior::opaque,
                                .onTap = [this, act, id](ui::Point) { act([this, id] { threads().open(id); })(); },
                                .onLongPress = [this, id](ui::Point) { threads().remove(id); },
                                .child = std::move(row)});
      // Keyed by thread, so that a row keeps its identity when the order of the list changes.
      rows.push_back(ui::keyed("thread-" + id, ui::mouseRegion({.cursor = "pointer", .child = std::move(target)})));
    }
    return ui::scrollView({.child = ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  // Makes one row for each message, then at most one more for the turn in progress. An empty chat
  // shows the greeting instead, even while the tutor is thinking.
  El transcript(const MockPalette& pal) {
    AppState& s = state();
    watchForADeafMic();
    if (s.chat.empty()) return emptyState(pal);
    std::vector<El> rows;
    const ChatThread* active = threads().active();
    for (size_t i = 0; i < s.chat.size(); ++i) {
      const ChatMessage& m = s.chat[i];
      El row;
      // A card needs the active thread's board, which is read lazily and may not be there yet.
      // Without it the message falls through to the picture or text bubble below.
      if (m.boardToMs && active && active->board) {
        row = ui::padding({44, 6, 16, 6}, boardCard({.palette = &pal, .board = *active->board, .card = m, .state = &s,
                                                     .threads = &threads()}));
      } else if (m.inkFile) {
        row = pictureBubble(pal, *m.inkFile);
      } else {
        // Only the last message can be the one being spoken, and only if it is the tutor's.
        const bool speaking = !m.isUser && i + 1 == s.chat.size() && s.agentSpeakingSteady();
        row = bubble(pal, m, i, speaking);
      }
      // The key is the position, which stays the same for earlier messages when new ones are added
      // at the end.
      rows.push_back(ui::keyed("m" + std::to_string(i), std::move(row)));
    }
    // The live board wins over the thinking row, so both never show together. A turn that is open
    // but has drawn nothing yet can still show the tutor thinking.
    if (s.boardTurnOpen && !s.drawCmds.empty()) rows.push_back(ui::keyed("live", liveBoard({.palette = &pal, .state = &s, .window = root().viewSize()})));
    else if (s.ruvoThinking()) rows.push_back(ui::keyed("thinking", thinkingRow(pal)));
    return ui::scrollView({.controller = scroll_,
                           .child = ui::padding({0, 12, 0, 12}, ui::column(std::move(rows), 0, ui::MainAlign::start,
                                                                           ui::CrossAlign::stretch))});
  }

  // The audio layer closed a microphone that heard nothing at all: say so, once the frame is out.
  void watchForADeafMic() {
    static constexpr const char* kDeafMicText =
        "The microphone is on but no sound is reaching it \xE2\x80\x94 check which input your system is using";
    // An error already on show is not overwritten. Once this text is set, the same test keeps
    // later builds from queueing it again.
    if (!state().micHeardNothing || composer_->error) return;
    std::weak_ptr<void> alive = liveness();
    // This is called from within a build, so the error and the redraw it needs wait until the
    // frame is done. The flag is tested again then, as the microphone may have been reopened in
    // between.
    root().afterFrame([this, alive] {
      if (alive.expired() || !state().micHeardNothing) return;
      composer_->error = kDeafMicText;
      setState();
    });
  }

  // Picks the text in rising order of priority: the message's own text, the line being spoken, and
  // all captions when the bubble is expanded. The expanded text wins even while the tutor is
  // speaking.
  El bubble(const MockPalette& pal, const ChatMessage& m, size_t index, bool speaking) {
    const bool expanded = expanded_.count(index) > 0;
    std::string shown = m.text;
    if (speaking) {
      // Trimming only tells whether there is a line; the text shown is the untrimmed one. Without
      // a line the first caption is used, and without captions the message text.
      std::string line = trimmed(state().narrationLine);
      shown = !line.empty() ? state().narrationLine : !m.captions.empty() ? m.captions.front() : m.text;
    }
    if (expanded) {
      shown.clear();
      // Captions are parted by an empty line, with none before the first.
      for (size_t k = 0; k < m.captions.size(); ++k) shown += (k ? "\n\n" : "") + m.captions[k];
    }
    std::vector<El> inside = {ui::richText({.text = shown, .style = style(15, 400, pal.ink)})};
    // There is no toggle below two captions, so a message without captions can never be expanded
    // to an empty bubble.
    if (auto toggle = linesToggleText(m.captions.size(), expanded)) {
      inside.push_back(tutor::tapTarget("button", *toggle, [this, index] {
        setState([this, index] {
          // erase returns 0 when the index was not in the set, so one press adds it and the next
          // takes it out.
          if (!expanded_.erase(index)) expanded_.insert(index);
        });
      }, ui::text(*toggle, style(12, 600, pal.inkMuted))));
    }
    El body = ui::box({.maxWidth = kBubbleMax,
                       .padding = {14, 10, 14, 10},
                       .decoration = {.color = m.isUser ? pal.accent.withOpacity(0.14) : pal.surface(),
                                      .borderColor = m.isUser ? pal.accent.withOpacity(0.45) : pal.line(),
                                      .borderWidth = 1,
                                      .radius = 16},
                       .semanticRole = m.isUser ? "student bubble" : "tutor bubble",
                       .child = ui::column(std::move(inside), 6, ui::MainAlign::start, ui::CrossAlign::start)});
    // The spacer pushes the student's bubble to the right edge. The tutor's starts at the left,
    // after the face.
    if (m.isUser)
      return ui::padding({16, 6, 16, 6}, ui::row({ui::spacer(), ui::flexible(0, std::move(body), false)}, 0, ui::MainAlign::end));
    return ui::padding({16, 6, 16, 6}, ui::row({ruvoFace(state(), pal, speaking), ui::sized(10, 0),
                                               ui::flexible(1, std::move(body), false)},
                                              0, ui::MainAlign::start, ui::CrossAlign::start));
  }

  // The first build that meets a file starts its load, and later builds go by the map entry. A
  // load that failed is not tried again while this page lives.
  El pictureBubble(const MockPalette& pal, const std::string& file) {
    El inner;
    auto found = pictures_.find(file);
    if (found == pictures_.end()) {
      // The entry goes in before the load starts, so a rebuild in the meantime finds it and does
      // not start a second load.
      pictures_[file] = std::nullopt;
      std::weak_ptr<void> alive = liveness();
      loads_.push_back(loadPicture(file, alive));
      inner = ui::sized(kPictureMax, 90);
    } else if (!found->second) {
      inner = ui::padding({14, 10, 14, 10}, ui::text("working not found", style(13, 400, pal.inkMuted)));
    } else {
      auto image = found->second->image;
      // Pictures are made smaller but never larger: 1280 by 960 becomes 320 by 240, while 200 by
      // 100 stays as it is. The lower bound of 1 in the next line avoids a division by zero.
      const double w = std::min(kPictureMax, static_cast<double>(gdk_pixbuf_get_width(image.get())));
      const double h = w * gdk_pixbuf_get_height(image.get()) / std::max(1, gdk_pixbuf_get_width(image.get()));
      inner = ui::customPaint({.painter = [image](cairo_t* cr, ui::Size s) {
                                 // One factor serves both directions because the height was
                                 // derived from the width at the same ratio. For a picture 1280
                                 // wide shown at 320 it is 0.25.
                                 const double k = s.width / gdk_pixbuf_get_width(image.get());
                                 cairo_scale(cr, k, k);
                                 gdk_cairo_set_source_pixbuf(cr, image.get(), 0, 0);
                                 cairo_paint(cr);
                               },
                               .size = {w, h}});
    }
    El body = ui::box({.maxWidth = kPictureMax,
                       .decoration = {.color = pal.accent.withOpacity(0.14),
                                      .borderColor = pal.accent.withOpacity(0.45),
                                      .borderWidth = 1,
                                      .radius = 16},
                       .semanticRole = "picture bubble",
                       .child = ui::clipRounded(16, std::move(inner))});
    return ui::padding({16, 6, 16, 6}, ui::row({ui::spacer(), ui::flexible(0, std::move(body), false)}));
  }

  // Both parameters are taken by value, since the coroutine goes on after the caller's own
  // variables are gone.
  async::Task<void> loadPicture(std::string file, std::weak_ptr<void> alive) {
    auto bytes = co_await threads().pictureBytes(file);
    // The page may have closed during the wait, so no member may be touched before this test.
    if (alive.expired()) co_return;
    std::optional<Picture> picture;
    // Missing bytes and bytes that do not decode end the same way, as an entry without a picture.
    if (bytes) picture = decodePicture(*bytes);
    pictures_[file] = picture;
    setState();
  }

  // The face, busy: in a 48 px square inside a turning arc.
  El busyFace(const MockPalette& pal) {
    // Colour and face are copied into the closure, which runs on later ticks. The face is built
    // once and reused, so only the arc changes from tick to tick.
    const ui::Color accent = pal.accent;
    El face = ruvoFace(state(), pal, false);
    return looping({.period = async::Millis(1000), .draw = [accent, face](double t) {
                      return ui::customPaint({.painter = [accent, t](cairo_t* cr, ui::Size s) {
                                                // Half the line width is taken off, so the 3 pixel
                                                // stroke stays inside the square: 24 - 1.5 gives a
                                                // radius of 22.5. The stroke's inner edge is then at
                                                // 21, clear of the face, whose radius is 17.
                                                const double r = std::min(s.width, s.height) / 2 - 1.5;
                                                const double a = 2 * M_PI * t;
                                                cairo_save(cr);
                                                accent.apply(cr);
                                                cairo_set_line_width(cr, 3);
                                                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                                // Starts a fresh sub-path, so that cairo draws no
                                                // line from an earlier point to the start of the
                                                // arc.
                                                cairo_new_sub_path(cr);
                                                // The arc covers 252 degrees and leaves a gap of
                                                // 108, which is what makes the turning visible.
                                                cairo_arc(cr, s.width / 2, s.height / 2, r, a, a + 1.4 * M_PI);
                                                cairo_stroke(cr);
                                                cairo_restore(cr);
                                              },
                                              .child = ui::sized(48, 48, ui::center(face))});
                    }});
  }

  El thinkingRow(const MockPalette& pal) {
    return ui::box({.padding = {16, 6, 16, 6},
                    .semanticRole = "live region",
                    .semanticLabel = "Ruvo is thinking",
                    .child = ui::row({busyFace(pal), ui::sized(10, 0),
                                      ui::text("Thinking\xE2\x80\xA6", style(14, 400, pal.inkMuted))})});
  }

  // The palette is captured by reference and read on every tick, so it must outlive this row.
  El listeningRow(const MockPalette& pal) {
    return ui::padding({16, 4, 16, 4},
                       ui::row({looping({.period = async::Millis(900), .reverse = true, .draw = [&pal](double t) {
                                          // The circle's opacity swings between 0.14 and 0.36,
                                          // easing at both ends. With reverse set it fades back
                                          // down instead of jumping.
                                          const double o = 0.14 + 0.22 * ui::curves::easeInOut(t);
                                          return ui::box({.width = 26, .height = 26,
                                                          .decoration = {.color = pal.accent.withOpacity(o), .circle = true},
                                                          .alignment = ui::Alignment::center(),
                                                          .child = tutor::panelIcon(PanelIcon::mic, 14, pal.accentDeep)});
                                        }}),
                                ui::sized(8, 0),
                                ui::expanded(ui::text("Listening\xE2\x80\xA6 speak, then pause", style(13, 400, pal.ink))),
                                desk::ghostButton({.label = "Stop", .onPressed = [this] { state().ruvoToggleMic(); }, .palette = &pal})}));
  }

  // The column sits at the bottom left, near the composer. The chips wrap onto further lines when
  // the page is too narrow for them.
  El emptyState(const MockPalette& pal) {
    std::vector<El> chips;
    for (const auto& c : props().chips) chips.push_back(desk::ghostButton({.label = c.label, .onPressed = c.action, .palette = &pal}));
    // The greeting starts right of the margin line, as writing on ruled paper does.
    return ui::box({.padding = {kMarginLine + 16, 0, 24, 44},
                    .alignment = ui::Alignment::bottomLeft(),
                    .child = ui::column({ui::text("What are you working on?", style(24, 700, pal.ink)), ui::sized(0, 8),
                                         ui::text("Ask me anything, or pick up where you left off.", style(14, 400, pal.inkMuted)),
                                         ui::sized(0, 16), ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)})},
                                        0, ui::MainAlign::end, ui::CrossAlign::start)});
  }

  El composerRow(const MockPalette& pal, double width) {
    std::vector<El> items;
    ChatComposer& c = *composer_;
    // Goes by the width alone, so a compact page in a wide window has the four buttons although it
    // has no rail. Below the limit one button opens a sheet with the same four actions; an action
    // added here has to be added to openAttachSheet as well.
    if (width >= kWideWindow) {
      items.push_back(iconButton(pal, PanelIcon::notes, "Picture of your working", [this] { detach(composer_->photoFromFile()); },
                                 pal.inkMuted));
      items.push_back(iconButton(pal, PanelIcon::camera, "Photo of your working", [this] { detach(composer_->photoFromCamera()); },
                                 pal.inkMuted));
      items.push_back(iconButton(pal, PanelIcon::mic, "Voice note", [this] { detach(composer_->voiceNote()); }, pal.inkMuted));
      items.push_back(iconButton(pal, PanelIcon::textLines, c.padOpen ? "Close the writepad" : "Write instead of typing",
                                 [this] { composer_->togglePad(); }, c.padOpen ? pal.accent : pal.inkMuted));
    } else {
      items.push_back(iconButton(pal, PanelIcon::expand, "Attach", [this] { openAttachSheet(); }, pal.inkMuted));
    }
    items.push_back(ui::expanded(ui::textField({.controller = field_, .placeholder = "Ask Ruvo\xE2\x80\xA6",
                                                .style = style(15, 400, pal.ink)})));
    // The opacity only dims the button. It is the test in the handler that ignores a tap while a
    // message is being sent.
    items.push_back(ui::opacity(c.sending ? 0.4 : 1.0,
                                iconButton(pal, PanelIcon::send, "Send", [this] {
                                  if (!composer_->sending) detach(composer_->send());
                                }, pal.accentDeep)));
    El row = ui::padding({6, 4, 6, 4}, ui::row(std::move(items), 4));
    El inside = row;
    // The pad needs both the open flag and a builder in the props. Its stroke count is reported to
    // the composer, which cannot see the drawing itself.
    if (c.padOpen && props().writePad) {
      // Closing the pad removes it with its strokes: a reopened pad starts empty.
      El pad = props().writePad(pal, kWritePadKey, [this](size_t strokes) { composer_->padStrokes(strokes); });
      inside = ui::column({ui::sized(NAN, kWritePadHeight, std::move(pad)), ui::box({.height = 1, .decoration = {.color = pal.line()}}),
                           row},
                          0, ui::MainAlign::start, ui::CrossAlign::stretch);
    }
    // The box and the clip inside it must use the same radius, or the pad and the buttons would
    // show past the rounded border.
    return ui::box({.margin = {14, 4, 14, 12},
                    .decoration = {.color = pal.isDark ? ui::Color(0xFF1F2229) : ui::Color(0xFFFCFCFD),
                                   .borderColor = pal.line(),
                                   .borderWidth = 1,
                                   .radius = c.padOpen ? 20.0 : 24.0},
                    .semanticRole = "composer",
                    .child = ui::clipRounded(c.padOpen ? 20.0 : 24.0, inside)});
  }

  void openAttachSheet() {
    const MockPalette* pal = props().palette;
    struct Choice {
      PanelIcon icon;
      const char* title;
      const char* note;
      std::function<void()> run;
    };
    std::vector<Choice> choices = {
        {PanelIcon::notes, "Picture of your working", "from a file", [this] { detach(composer_->photoFromFile()); }},
        {PanelIcon::camera, "Photo of your working", "camera", [this] { detach(composer_->photoFromCamera()); }},
        {PanelIcon::mic, "Voice note", "recorded, transcribed", [this] { detach(composer_->voiceNote()); }},
        {PanelIcon::textLines, "Writepad", "write instead of typing", [this] { composer_->togglePad(); }},
    };
    // The choices are captured by value because the sheet can be built again long after this
    // method has returned.
    detach(root().overlays().showBottomSheet([pal, choices](ui::Closer close) {
      std::vector<El> rows;
      for (const auto& ch : choices) {
        // Each handler needs its own copy of the action, as ch is only a reference to the current
        // item of the loop.
        auto run = ch.run;
        rows.push_back(tutor::tapTarget("button", ch.title, [close, run] {
          // The sheet is told to close before the action starts, as with the thread sheet.
          close({});
          run();
        }, ui::padding({16, 10, 16, 10}, ui::row({tutor::panelIcon(ch.icon, 20, pal->ink), ui::sized(12, 0),
                                                  ui::expanded(ui::text(ch.title, style(14, 500, pal->ink))),
                                                  ui::text(ch.note, style(12, 400, pal->inkMuted))}))));
      }
      rows.push_back(ui::sized(0, 8));
      return ui::box({.decoration = {.color = pal->paper}, .child = ui::column(std::move(rows))});
    }));
  }

  // The pad's picture for the thread: its repaint boundary drawn afresh at 1.5 pixels a point.
  std::optional<std::vector<uint8_t>> rasterisePad() {
    // Each failed step throws and ends in the handler below, so the composer gets none and the log
    // says why.
    try {
      // The search starts at this page's own node, which exists only while the page is mounted.
      ui::Node* pad = mounted() ? ui::findByKey(&context().node(), kWritePadKey) : nullptr;
      const ui::LayerProps* layer = pad ? ui::layerPropsOf(*pad) : nullptr;
      // The builder in the props must put the key it is given on a repaint boundary; a key on any
      // other node is refused here.
      if (!layer || !layer->repaintBoundary) throw std::runtime_error("the pad is not on screen");
      if (pad->size.width < 1 || pad->size.height < 1) throw std::runtime_error("the pad has no size");
      // The children, not the boundary's cached picture, so the ink is drawn at the higher ratio.
      std::optional<std::vector<uint8_t>> png = ui::boundaryPng(*pad, kWritePadRatio);
      if (!png) throw std::runtime_error("no PNG was produced");
      return png;
    } catch (const std::exception& e) {
      printLine(std::string("[chat] could not rasterise the pad: ") + e.what());
    }
    return std::nullopt;
  }

  std::unique_ptr<ChatComposer> composer_;
  std::shared_ptr<ui::TextFieldController> field_;
  std::shared_ptr<ui::ScrollController> scroll_;
  // The message count and turn flag at the last change that was acted on; onTranscriptChanged
  // compares the app state with them.
  size_t seenCount_ = 0;
  bool seenTurnOpen_ = false;
  // Set by the rail's hide button and cleared by showConversations. It lives only as long as this
  // page.
  bool railHidden_ = false;
  int stateListener_ = 0;
  int threadsListener_ = 0;
  // Positions in the chat of the bubbles that show all their captions.
  std::set<size_t> expanded_;
  // By file name. That an entry exists means its load was started; the value is what came of it.
  std::map<std::string, std::optional<Picture>> pictures_;
  // Holds the started loads until the page goes, so that a running coroutine keeps an owner.
  std::vector<async::Task<void>> loads_;
};

}  // namespace

// State, threads and palette are used through pointers without a null test, so they must be set
// and outlive the page. The two photo functions and the pad builder may be left out.
ui::El conversationsPage(ConversationsPageProps p) { return std::make_shared<PageElement>(std::move(p)); }

}  // namespace plumo::app
