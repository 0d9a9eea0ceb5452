/*
 * Builds the shell as a stack of layers: paper, the notebook or chat page for the current mode,
 * then, while the controller's window stack is not empty, a blank cover and the current window,
 * with small overlays last. The controller holds the mode and the windows; panel callbacks go to
 * it, and it is given setState for its changes, so that build runs again and picks the layers
 * afresh. Changes in the state hub cause a rebuild through a listener. Work posted to the
 * scheduler first checks that the shell is still alive.
 */
#include "velmara/shell/home_shell.h"

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/notebook/notebook_dialogs.h"
#include "app/platform/method_channels.h"
#include "tutor/chat/chat_threads.h"
#include "app/screens/mode_switch.h"
#include "app/state/state_tasks.h"
#include "tutor/chat/conversations_page.h"
#include "app/screens/palette.h"
#include "app/screens/window_buttons.h"
#include "app/state/app_state.h"
#include "desk/exam/scratch_pad.h"
#include "desk/panels/dashboard.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/semantic_tree.h"
#include "ui/text.h"
#include "velmara/shell/frame_graph.h"
#include "velmara/shell/shell_controller.h"
#include "velmara/shell/wake_indicator.h"

namespace plumo::canvas {
namespace {

using ui::El;

// The chat mode's suggestions, each opening a desk window.
constexpr std::pair<const char*, const char*> kChatChips[] = {
    {"What's due today?", "todos"}, {"Open my syllabus", "syllabus"}, {"Practise questions", "coach"}, {"My goals", "goals"}};

// Rebuilds the shell when the space it is laid out in changes size: the element layer lays out
// again on a resize without rebuilding, and the desk's layout follows the window's width.
struct ResizeWatchProps {
  std::function<void()> onResize;
  El child;
};
class ResizeWatchNode : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    ui::Size s = ui::Node::layout(c);
    // The first layout only records the size, so appearing is not a resize. After that, going from
    // 800 by 600 to 1024 by 600 calls onResize once, and further layouts at the same size stay
    // silent.
    if (last_ && !(*last_ == s)) {
      if (const auto& f = ui::propsOf<ResizeWatchProps>(*this).onResize) f();
    }
    last_ = s;
    return s;
  }

 private:
  std::optional<ui::Size> last_;
};
El resizeWatch(ResizeWatchProps p) { return ui::makeElement<ResizeWatchProps, ResizeWatchNode>(std::move(p)); }

class HomeShellState;

class HomeShellElement : public ui::StatefulOf<HomeShellState> {
 public:
  explicit HomeShellElement(HomeShellProps p) : props(std::move(p)) {}
  HomeShellProps props;
};

class HomeShellState : public ui::State {
 public:
  void initState() override {
    const auto& p = props();
    ctl_ = std::make_unique<HomeShellController>(p.state, p.hooks, p.showOnboarding);
    // The controller's changes run inside setState, so each one asks for a rebuild; a change made
    // around it would not show until something else caused one.
    ctl_->update = [this](const std::function<void()>& fn) { setState(fn); };
    ctl_->saveMode = p.saveMode;
    // Text may arrive from a task that ends late. The overlays are reached through root(), so once
    // the shell is no longer mounted the message is dropped.
    ctl_->showSnackBar = [this](std::string text, async::Millis duration) {
      if (mounted()) root().overlays().showSnackBar(std::move(text), duration);
    };
    // The lambda holds this table for the shell's life, so canShow answers from the factories
    // given at start, while currentWindow looks them up in the props at each build.
    auto table = p.factories ? p.factories : defaultPanelFactories();
    ctl_->canShow = [table](const std::string& window) { return table->count(window) > 0; };
    if (p.state) listener_ = p.state->addListener([this] { setState(); });
    if (p.state) {
      // One conversation store for the shell's life, read at start.
      threads_ = std::make_unique<app::ChatThreads>(*p.state);
      // The task is held in a member, so it is kept as long as the shell state and not just for
      // this call.
      loadThreads_ = threads_->load();
    }
    // The stored mode is read once, after the first frame, when the screen's size is known.
    std::weak_ptr<void> alive = liveness();
    async::appScheduler().post([this, alive] {
      // The posted function holds a bare this. The token expires with the state, so a shell taken
      // down before its first frame is not touched.
      if (alive.expired()) return;
      const auto& load = props().loadMode;
      ui::Size screen = root().viewSize();
      // The mode is applied before the start window is opened, so the window comes on top of
      // whatever the stored mode set up. A loader in the props takes the place of the app's stored
      // mode.
      ctl_->applyStoredMode(load ? load() : app::loadAppMode(), {screen.width, screen.height});
      if (const auto& start = props().startWindow) {
        auto table = props().factories ? props().factories : defaultPanelFactories();
        if (table->count(*start)) {
          ctl_->open(*start);
        } else {
          // An unknown name is only logged, and the shell stays as the stored mode left it.
          app::printLine("[shell] unknown window " + *start);
        }
      }
    });
  }

  void dispose() override {
    // The listener captures this, so it has to be gone before the state is destroyed; otherwise
    // the next change in the hub would call setState on a dead object.
    if (props().state && listener_) props().state->removeListener(listener_);
    if (threads_) {
      // Writes are synchronous: the document is on disk before the shell goes.
      app::detach(threads_->save());
      threads_->dispose();
    }
    ctl_->dispose();
  }

  El build(ui::BuildContext& ctx) override {
    const auto& p = props();
    const app::MockPalette& palette = app::PlumoTheme::of(ctx);
    // The size is read anew at each build and passed down to the window and the desk, which is why
    // a resize has to cause a rebuild.
    const ui::Size screen = root().viewSize();
    // Besides adding the window layers, this tells the page underneath that it is covered: the
    // notebook through its covered field, the conversations page through compact.
    const bool covered = !ctl_->stack().empty();
    std::vector<El> layers;
    layers.push_back(ui::fill(ui::box({.decoration = {.color = palette.paper}})));
    const bool inChat = ctl_->mode() == app::AppMode::chat;
    // The hub is told only of a change, not at every build. The flag is set before the call, so a
    // rebuild set off by that call finds nothing left to report. It starts false, so a shell that
    // starts in app mode reports nothing.
    if (p.state && inChat != inChatMode_) {
      inChatMode_ = inChat;
      app::detach(p.state->setInChatMode(inChat));
    }
    // The conversation store exists only with a state hub; a shell without one gets the plain page
    // with the mode switch and suggestions.
    if (inChat && threads_) {
      layers.push_back(ui::fill(conversationPage(palette, covered)));
    } else if (inChat) {
      layers.push_back(ui::fill(conversations(palette)));
    } else {
      // A copy, since the element's props are const; the covered flag and the three window
      // callbacks are filled in for this build.
      NotebookViewProps notebook = p.notebook;
      notebook.covered = covered;
      notebook.onDesk = [this] { ctl_->open("desk"); };
      notebook.onPreferences = [this] { ctl_->open("preferences"); };
      notebook.onTutorWindow = [this] { ctl_->open("tutor"); };
      layers.push_back(ui::fill(notebookView(std::move(notebook))));
    }
    if (covered) {
      // A blank page so no ink shows through the window.
      ui::CustomPaintProps blank;
      // The scale is the layer's width over the page width, so the blank page spans the full width
      // at any window size.
      blank.painter = [](cairo_t* cr, ui::Size s) {
        PagePainter{nullptr, nullptr, nullptr, s.width / kPageWidth, app::BrushConfig{}, true}.paint(cr, s.width,
                                                                                                     s.height);
      };
      // The absorbing layer keeps presses that miss the window from reaching the notebook or chat
      // page below, which is still in the stack.
      layers.push_back(ui::fill(ui::box({.semanticRole = ui::kCoverRole,
                                         .child = ui::absorbPointer(ui::customPaint(std::move(blank)))})));
      // The drag strip comes after the window and so lies above it; in the other order the
      // window's panel would be over the strip and could take its presses.
      layers.push_back(currentWindow(palette, screen));
      layers.push_back(dragStrip());
    }
    // Added after the window layers, so the indicator stays visible over an open window as well.
    if (p.state) {
      layers.push_back(ui::positioned({.left = 12, .bottom = 12, .child = wakeIndicator(*p.state, [this] {
                                         ctl_->open("preferences");
                                       })}));
    }
    if (perfOverlay()) layers.push_back(frameGraph());
    // The canvas takes the focus in app mode and keys bubble up to here; chat mode has nothing
    // that takes it, so the shell takes it itself (a new node, so it is focused when it appears).
    const bool chat = ctl_->mode() == app::AppMode::chat;
    ui::FocusProps keys;
    keys.focusable = chat;
    keys.autofocus = chat;
    keys.onKey = [this](const ui::KeyEvent& e) { return onKey(e); };
    std::weak_ptr<void> alive = liveness();
    keys.child = resizeWatch({.onResize =
                                  [this, alive] {
                                    // The node calls this from layout, and the token guards
                                    // against a call that comes after the state is gone.
                                    if (!alive.expired()) setState();
                                  },
                              .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)})});
    return ui::keyed(chat ? "shell-chat" : "shell-app", ui::focusable(std::move(keys)));
  }

 private:
  const HomeShellProps& props() const { return element<HomeShellElement>().props; }

  // With a hub its flag decides, and the local one is not looked at.
  bool perfOverlay() const { return props().state ? props().state->perfOverlay : perfOverlay_; }

  bool onKey(const ui::KeyEvent& e) {
    // Only presses are handled; a release is reported as unhandled, so it can go on to others.
    if (!e.down) return false;
    const bool ctrlShift = (e.modifiers & ui::kCtrl) && (e.modifiers & ui::kShift);
    // Both letters are accepted because Shift, which the shortcut needs, normally turns the key
    // value into the capital.
    if ((e.keyval == 'd' || e.keyval == 'D') && ctrlShift) {
      if (props().state) {
        props().state->setPerfOverlay(!props().state->perfOverlay);
      } else {
        // Without a hub there is no listener to bring a rebuild, so the local flag has to change
        // inside setState.
        setState([this] { perfOverlay_ = !perfOverlay_; });
      }
      return true;
    }
    // A held Escape closes one thing, not one per auto-repeat.
    if (e.keyval == ui::kKeyEscape && !e.repeat) return escape();
    return false;
  }

  // A route above the shell first, then the top window, then the canvas.
  bool escape() {
    // Each branch returns after closing one thing. With a modal over an open window, the first
    // press dismisses the modal and leaves the window; the next press goes to the window.
    if (root().navigator().canPop()) {
      root().navigator().pop();
      return true;
    }
    if (root().overlays().modalOnTop()) {
      root().overlays().dismissTop();
      return true;
    }
    if (!ctl_->stack().empty()) {
      ctl_->back();
      return true;
    }
    const auto& canvasEscape = props().canvasEscape;
    // False when there is no handler or when the canvas had nothing to do, so the key then counts
    // as unhandled.
    return canvasEscape && canvasEscape();
  }

  // The strip along the top by which the frameless window is dragged.
  El dragStrip() {
    ui::ListenerProps press;
    press.behavior = ui::HitBehavior::opaque;
    press.onDown = [this](const ui::PointerEvent&) {
      // A drag function in the props replaces the call to the platform's window manager channel.
      if (props().startWindowDrag) {
        props().startWindowDrag();
      } else {
        app::MethodChannels::instance().invoke(app::kWindowManagerChannel, "startDragging");
      }
    };
    press.child = ui::box({.semanticRole = "dragStrip"});
    // The strip leaves 72 free at each side, so in a window 1000 wide it runs from 72 to 928. It
    // is opaque to pointers, so controls of a window in that part of the top 30 would not be
    // reached.
    return ui::positioned({.left = 72, .top = 0, .right = 72, .height = 30, .child = ui::pointerListener(std::move(press))});
  }

  El currentWindow(const app::MockPalette& palette, ui::Size screen) {
    const std::string window = ctl_->window();
    El panel;
    if (window == "desk") {
      // The desk is built here from the controller and the hooks; the other windows come from the
      // factory table.
      panel = deskWindow(palette, screen);
    } else if (ctl_->hasSubject(window)) {
      PanelProps props = panelProps(window, palette);
      auto factories = this->props().factories ? this->props().factories : defaultPanelFactories();
      auto it = factories->find(window);
      // The panel stays empty if the window has no subject, no entry in the table or an empty
      // factory. The frame is made in each case, with its way back.
      if (it != factories->end() && it->second) panel = it->second(props);
    }
    return framedWindow(window, palette, screen, std::move(panel), [this] { ctl_->back(); });
  }

  PanelProps panelProps(const std::string& window, const app::MockPalette& palette) {
    const DeskHooks& hooks = props().hooks;
    PanelProps p;
    p.window = window;
    p.palette = &palette;
    p.state = props().state;
    p.close = [this] { ctl_->back(); };
    // Closing the diagnostic goes to the desk, whatever window it was opened from.
    if (window == "diagnostic") p.close = [this] { ctl_->goTo("desk"); };
    std::optional<app::DremaGoal> primary = ctl_->primaryGoal();
    // Zero stands for no primary goal; code that must tell the two apart can test p.goal.
    p.goalId = primary ? primary->id : 0;
    p.openBlock = [this](const std::string& kind, int64_t topicId) { ctl_->openPlanBlock(kind, topicId); };
    // Without a primary goal today offers only its blocks.
    if (window == "today" && !primary) return p;
    // A "today" panel without a primary goal never gets this far, so signIn, open, goTo and the
    // rest below stay empty for it. Its factory has to test them before calling.
    p.signIn = [this](std::function<void()> followUp) { (void)ctl_->signIn(std::move(followUp)); };
    p.open = [this](const std::string& w) { ctl_->open(w); };
    p.goTo = [this](const std::string& w) { ctl_->goTo(w); };
    // The analytics window shows the goal it was opened for, which need not be the primary one.
    p.goal = window == "goalAnalytics" ? ctl_->analyticsGoal() : primary;
    p.reviseFocus = ctl_->reviseFocus();
    p.warmUp = ctl_->warmUp();
    if (window == "pairing") {
      p.deviceLabel = app::kOriginLabel;
      // Without a hub nothing can be approved, so this is false.
      p.approving = props().state && props().state->canApprovePairing();
    }
    if (window == "today") {
      p.buildPlan = [this] { ctl_->open("planProposal"); };
      p.wholePlan = p.buildPlan;
      p.somethingCameUp = [this] { ctl_->openRevise(std::nullopt); };
      p.lastWeek = [this] { ctl_->open("weekReview"); };
      int64_t goalId = p.goalId;
      auto closeDay = hooks.closeDay;
      // The hook and the goal id are captured by value: the day is closed for the goal that was
      // primary when this panel was built, even if another has become primary since.
      p.closeDay = [closeDay, goalId](std::string stuck, std::string didnt, int effort) {
        if (closeDay) closeDay(goalId, std::move(stuck), std::move(didnt), effort);
      };
    }
    p.openRevise = [this](std::optional<std::string> focus) { ctl_->openRevise(std::move(focus)); };
    p.openGoalAnalytics = [this](const app::DremaGoal& g) { ctl_->openGoalAnalytics(g); };
    // The controller's answer is dropped here and in the similar callbacks below, so the panel
    // learns of the outcome only through later rebuilds.
    p.openGoal = [this](const app::DremaGoal& g) { (void)ctl_->openGoal(g); };
    p.takeGoalCheck = [this](const app::DremaGoal& g) { (void)ctl_->takeGoalCheck(g); };
    p.openGoalTask = [this](const desk::GoalTask& t) { (void)ctl_->openGoalTask(t); };
    p.openNotebook = [this](const bridge::NotebookMetaDto& nb) { (void)ctl_->openNotebook(nb); };
    p.createNotebook = [this] { (void)ctl_->createNotebook(createSheet()); };
    p.openLesson = [this](int64_t topicId) { ctl_->openLesson(topicId); };
    p.openTopic = [this](int64_t courseId, int64_t itemId) { ctl_->openCatalogTopic(courseId, itemId); };
    p.askRuvoToExplain = [this](std::string topic) { (void)ctl_->askRuvoToExplain(std::move(topic)); };
    auto reloadCoach = hooks.reloadCoachQuestions;
    // The reload is started before the window opens, without waiting for it. With an empty hook
    // the coach simply opens with what it has.
    p.practiseSubject = [this, reloadCoach](std::string subject) {
      if (reloadCoach) reloadCoach(std::move(subject));
      ctl_->open("coach");
    };
    p.finishOnboarding = [this](std::string name, std::string stage, std::string goal) {
      (void)ctl_->finishOnboarding(std::move(name), std::move(stage), std::move(goal));
    };
    p.takePhoto = props().takePhoto;
    return p;
  }

  std::function<async::Task<bool>()> createSheet() {
    // A sheet given in the props comes first, then the app's own, which needs the hub. With
    // neither, the result is an empty function, so whoever receives it must test it before
    // calling.
    if (props().createNotebookSheet) {
      auto sheet = props().createNotebookSheet;
      return [this, sheet] { return sheet(root().overlays()); };
    }
    app::AppState* state = props().state;
    if (!state) return {};
    std::weak_ptr<void> alive = liveness();
    return [this, state, alive] {
      return app::showCreateNotebookSheet(root().overlays(), *state, [this, alive](const app::SnackBar& s) {
        // The sheet may report after the shell has gone, and the overlays can be reached only
        // through a living state.
        if (!alive.expired()) root().overlays().showSnackBar(s.text, s.duration);
      });
    };
  }

  El deskWindow(const app::MockPalette& palette, ui::Size screen) {
    app::AppState* state = props().state;
    const DeskHooks& hooks = props().hooks;
    desk::DashboardProps d;
    d.palette = &palette;
    d.state = state;
    d.windowWidth = screen.width;
    d.mode = ctl_->mode();
    // Without a hub these fields keep the defaults of the dashboard's props.
    if (state) {
      d.isGuest = state->isGuest();
      d.name = ctl_->greetingName();
      d.syncStatus = state->overallSyncStatus();
      d.pendingCount = state->syncPendingCount();
      d.unread = state->unreadNotifications();
    }
    d.notebooks = ctl_->deskNotebooks();
    // The lists are asked for at every build, so the desk shows what the hooks hold at that
    // moment; an empty hook leaves its list at the default.
    if (hooks.todayAcrossGoals) d.goalTasks = hooks.todayAcrossGoals();
    if (hooks.todos) d.todos = hooks.todos();
    d.onModeChanged = [this](app::AppMode m) { ctl_->setMode(m); };
    d.onSignIn = [this] { (void)ctl_->signIn(); };
    d.onBell = [this] { ctl_->openAlerts(); };
    d.onFind = [this] { ctl_->open("encyclopedia"); };
    d.onPreferences = [this] { ctl_->open("preferences"); };
    d.onSync = [this] { ctl_->open("sync"); };
    d.onBrowse = [this] { ctl_->open("catalog"); };
    d.onLearn = [this] { ctl_->open("learn"); };
    d.onAvatar = [this] { ctl_->open("tutor"); };
    d.onAddGoal = [this] { ctl_->open("goals"); };
    d.onChat = [this] { ctl_->setMode(app::AppMode::chat); };
    d.onBlankPage = [this] { (void)ctl_->openBlankPage(); };
    d.onToday = [this] { ctl_->open("today"); };
    d.onOpenGoalTask = [this](const desk::GoalTask& t) { (void)ctl_->openGoalTask(t); };
    d.onNotebooks = [this] { ctl_->open("notebooks"); };
    d.onOpenPapers = [this] { ctl_->open("papers"); };
    d.onWarmUp = [this](const desk::WarmUp& w) { ctl_->openWarmUp(w); };
    // After the frame the desk asks for its data; loaders holding theirs return at once.
    std::weak_ptr<void> alive = liveness();
    // Posted, because a load started here could change state in the middle of build. Every build
    // of the desk posts this again, so a loader that did not return at once when holding data
    // could go round for ever: load, rebuild, load.
    async::appScheduler().post([this, alive] {
      if (!alive.expired()) ctl_->refreshDesk();
    });
    return desk::dashboardOverlay(std::move(d));
  }

  El conversationPage(const app::MockPalette& palette, bool covered) {
    std::vector<app::ChatChip> chips;
    for (const auto& [label, window] : kChatChips) {
      std::string w = window;
      chips.push_back({label, [this, w] { ctl_->open(w); }});
    }
    // The page borrows the store through a plain pointer; the shell owns it and must keep it for
    // as long as the page is shown.
    return app::conversationsPage({.state = props().state,
                                   .threads = threads_.get(),
                                   .palette = &palette,
                                   .onMode = [this](app::AppMode m) { ctl_->setMode(m); },
                                   .chips = std::move(chips),
                                   .compact = covered,
                                   .onSettings = [this] { ctl_->open("preferences"); },
                                   .takePhoto = props().takePhoto,
                                   // Papers area: the composer's write pad is the desk's scratch pad.
                                   .writePad = [state = props().state](const app::MockPalette& pal, const std::string& key,
                                                                       std::function<void(size_t)> onStrokes) {
                                     return desk::scratchPad({.palette = &pal,
                                                              .state = state,
                                                              .paper = false,
                                                              .onChanged = [onStrokes](const app::StrokeList& s) {
                                                                // Only the number of strokes goes back to the
                                                                // composer: three strokes give 3, a cleared pad
                                                                // gives 0.
                                                                if (onStrokes) onStrokes(s.size());
                                                              },
                                                              .boundaryKey = key});
                                   }});
  }

  // Without a state hub (a bare shell): the mode switch and the four suggestions.
  El conversations(const app::MockPalette& palette) {
    std::vector<El> chips;
    for (const auto& [label, window] : kChatChips) {
      std::string w = window;
      chips.push_back(desk::ghostButton({.label = label, .onPressed = [this, w] { ctl_->open(w); }, .palette = &palette}));
    }
    return ui::box({.alignment = ui::Alignment::center(),
                    .semanticRole = "conversations",
                    .child = ui::column({app::modeSwitch({.palette = palette,
                                                          .mode = ctl_->mode(),
                                                          .onChanged = [this](app::AppMode m) { ctl_->setMode(m); }}),
                                         ui::sized(0, 24), ui::wrap({.spacing = 10, .runSpacing = 10, .children = std::move(chips)})})});
  }

  std::unique_ptr<HomeShellController> ctl_;
  // Null without a state hub; build and dispose both test for that.
  std::unique_ptr<app::ChatThreads> threads_;
  // Declared after threads_, so it is destroyed first and the task never outlasts the store it was
  // started on.
  async::Task<void> loadThreads_ = async::ready();
  bool inChatMode_ = false;
  // Zero means that no listener was added, and dispose then removes none.
  int listener_ = 0;
  bool perfOverlay_ = false;
};

}  // namespace

El homeShell(HomeShellProps p) { return std::make_shared<HomeShellElement>(std::move(p)); }

}  // namespace plumo::canvas
