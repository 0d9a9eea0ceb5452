// The "Storage" row: where the library lives, and moving it to another folder or back. A move,
// once the open notebook is closed, runs to its end whether or not the row is still shown: the
// folder is stored and the restart dialog goes on the root's overlays, so the app never stays on
// a library whose files have gone.
#include "app/library/library_move.h"
#include "app/platform/platform_utils.h"
#include "app/platform/relaunch.h"
#include "app/state/app_state.h"
#include "desk/settings/settings_overlays.h"
#include "desk/settings/settings_parts.h"
#include "desk/settings/settings_texts.h"
#include "ui/layout.h"

namespace plumo::desk {
namespace {

using settings::textLine;
using ui::El;

// What a move needs once it has started; nothing of the row.
struct MoveJob {
  // All three pointers are borrowed and are read again after the awaits in runMove, so the state,
  // the root and the palette must outlive the move, not just the row that began it.
  app::AppState* state = nullptr;
  ui::UiRoot* root = nullptr;
  const app::MockPalette* palette = nullptr;
  // Copies taken when the move starts, so the closing message can still name the old folder and
  // the new one after the row or its props have changed.
  std::string from, to, defaultDir;
  bool back = false;
  std::function<void()> relaunch;
  std::function<void(std::string)> status;  // reaches the row while it is shown
};

// The message and the relaunch hook come by value because this coroutine uses them across an
// await; the root and the palette come by reference and must stay alive until the dialog is
// answered.
async::Task<void> restartNow(ui::UiRoot& root, const app::MockPalette& pal, std::string message, std::function<void()> relaunch) {
  settings::ConfirmDialog dialog{.title = "plumo needs to restart", .text = restartText(message), .noLabel = "",
                                 .yesLabel = "Restart now", .dismissable = false};
  async::Task<bool> answer = settings::askDialog(root, pal, std::move(dialog));
  // The answer is awaited but never read: whatever closes the dialog leads to the relaunch below.
  co_await std::move(answer);
  // A hook given in the props takes the place of the real relaunch; app::relaunchApp runs only
  // when that hook is empty.
  if (relaunch) {
    relaunch();
  } else {
    app::relaunchApp();
  }
}

// The job is taken by value so that its strings and callbacks live in the coroutine's frame after
// start() has returned. Neither await here is tied to the row's liveness, unlike those in pick(),
// so hiding the row cancels nothing.
async::Task<void> runMove(MoveJob job) {
  app::AppState* state = job.state;
  // The controller is a local of the coroutine and so stays alive across the await on its own
  // move. Its restart hook is left empty because the dialog is shown further down, once the
  // message is known. The preferences are dereferenced without a check here: start() has already
  // made it.
  app::LibraryMoveController move(*state->preferences, job.from, job.defaultDir,
                                  {.closeForMigration = [state] { return state->closeForMigration(); }, .restart = {}});
  app::MigrationProgress progress;
  // On the way back progress stays empty, so the row keeps the text that reset() gave it.
  // Otherwise each report replaces the status, as in "Moving notebook 3 of 12…" for done 3 and
  // total 12.
  if (!job.back) {
    auto status = job.status;
    progress = [status](size_t done, size_t total) {
      status("Moving notebook " + std::to_string(done) + " of " + std::to_string(total) + "…");
    };
  }
  async::Task<app::LibraryMoveOutcome> moving = move.move(job.to, std::move(progress));
  app::LibraryMoveOutcome outcome = co_await std::move(moving);
  std::string message;
  // This case comes first because the move itself has no error to report, so the two message
  // functions below, which are given only its result, could not tell that something failed
  // afterwards. An error in the result itself goes on to them, whichever the direction.
  if (!outcome.restarted && !outcome.result.error && outcome.error) {
    message = *outcome.error;  // moved, but the folder could not be stored
  } else if (job.back) {
    message = moveBackMessage(outcome.result, job.from);
  } else {
    message = moveMessage(outcome.result, job.to, job.from);
  }
  // Reached for a failed result as well as a good one, which is why start() can leave busy_ set
  // for good.
  async::Task<void> restart = restartNow(*job.root, *job.palette, std::move(message), job.relaunch);
  co_await std::move(restart);
}

class LocationElement : public ui::StatefulElement {
 public:
  explicit LocationElement(NotebookLocationRowProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  NotebookLocationRowProps props;
};

class LocationState : public ui::State {
 public:
  El build(ui::BuildContext&) override {
    const auto& p = props();
    const app::MockPalette& pal = *p.palette;
    ui::TextStyle link = styled(bodyStyle(), pal.accentDeep, std::nullopt, 600);
    std::vector<El> row{ui::expanded(ui::column({textLine("Where notebooks are kept", styled(bodyStyle(), pal.ink), 1),
                                                 ui::sized(NAN, 2), textLine(p.currentDir, styled(metaStyle(), pal.inkMuted), 2)},
                                                0, ui::MainAlign::start, ui::CrossAlign::stretch))};
    // The way back is offered only while the library is in a folder of the user's choosing. While
    // a move runs, both links keep their place but get an empty callback.
    if (p.isCustom) {
      row.push_back(settings::textLink("Default", link, busy_ ? std::function<void()>{} : [this] { (void)reset(); }));
    }
    row.push_back(settings::textLink(busy_ ? "Working…" : "Change…", link, busy_ ? std::function<void()>{} : [this] { (void)pick(); }));
    std::vector<El> parts{ui::row(std::move(row))};
    if (status_) {
      parts.push_back(ui::sized(NAN, 6));
      parts.push_back(ui::box({.semanticRole = "status", .semanticLabel = *status_,
                               .child = textLine(*status_, styled(metaStyle(), pal.inkMuted))}));
    }
    return ui::box({.padding = {16, 13, 16, 13},
                    .child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

 private:
  const NotebookLocationRowProps& props() const { return element<LocationElement>().props; }

  void setStatus(std::string s) {
    status_ = std::move(s);
    setState();
  }

  // Picks a folder, checks it, asks about synced folders and only then starts the move. Each early
  // return comes before start(), so busy_ is still false and the links can be used again.
  async::Task<void> pick() {
    if (busy_) co_return;
    async::Task<std::optional<std::string>> picking = app::pickFolder("Where should plumo keep your notebooks?");
    // Guarded by the row's liveness: if the row goes while the folder picker is open, the
    // coroutine is cancelled here and never reaches props() on a state that is gone.
    std::optional<std::string> chosen = co_await std::move(picking).guardedBy(liveness());
    if (!chosen) co_return;
    const std::string current = props().currentDir;
    // A problem ends the attempt with its explanation in the status line; nothing has been moved
    // or stored yet.
    if (auto problem = app::checkLocation(*chosen, current)) {
      setStatus(locationProblemText(*problem));
      co_return;
    }
    // A synced folder is a warning, not a refusal: the user may still go on with it.
    if (auto service = app::syncedFolderIn(*chosen)) {
      settings::ConfirmDialog dialog{.title = syncedFolderTitle(*service),
                                     .text = syncedFolderText(*service, *chosen),
                                     .noLabel = "Choose another",
                                     .yesLabel = "Use it anyway"};
      async::Task<bool> asking = settings::askDialog(root(), *props().palette, std::move(dialog));
      bool yes = co_await std::move(asking).guardedBy(liveness());
      // busy_ is read again because it was not set while the question was open, so another move
      // may have begun in the meantime.
      if (!yes || busy_) co_return;
    }
    start(*chosen, false, "Moving your notebooks…");
  }

  async::Task<void> reset() {
    if (busy_) co_return;
    start(props().defaultDir, true, "Moving your notebooks back…");
    co_return;
  }

  // Both directions meet here. Without a state or preferences nothing happens, and the return
  // comes before busy_ is set so that the links don't lock with no move behind them.
  void start(std::string to, bool back, std::string status) {
    const auto& p = props();
    if (!p.state || !p.state->preferences) return;
    busy_ = true;  // never cleared: every outcome ends in the restart dialog
    // Comes after busy_ is set, so the rebuild it asks for shows the status and the disabled links
    // together.
    setStatus(std::move(status));
    // The move can outlast the row, so its status callback holds a weak reference and tests it
    // before touching this. Capturing this alone would leave later progress reports writing to a
    // destroyed state.
    auto alive = std::weak_ptr<void>(liveness());
    (void)runMove({.state = p.state,
                   .root = &root(),
                   .palette = p.palette,
                   .from = p.currentDir,
                   .to = std::move(to),
                   .defaultDir = p.defaultDir,
                   .back = back,
                   .relaunch = p.relaunch,
                   .status = [this, alive](std::string s) {
                     if (!alive.expired()) setStatus(std::move(s));
                   }});
  }

  bool busy_ = false;
  // Empty until there is something to tell; build() then leaves out the status line and the gap
  // above it.
  std::optional<std::string> status_;
};

std::unique_ptr<ui::State> LocationElement::createState() const { return std::make_unique<LocationState>(); }

}  // namespace

ui::El notebookLocationRow(NotebookLocationRowProps p) { return std::make_shared<LocationElement>(std::move(p)); }

}  // namespace plumo::desk
