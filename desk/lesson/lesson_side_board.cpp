/*
 * Shows the whiteboard overlay while the hub's flag is set and an empty box otherwise. A hub
 * notification rebuilds the element, and each build takes fresh inputs from a notebook model that
 * the state keeps.
 */
#include "desk/lesson/lesson_side_board.h"

#include <memory>

#include "app/state/app_state.h"
#include "canvas/page/hub_model.h"
#include "canvas/widgets/whiteboard_overlay.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

class SideBoardState;
class SideBoard : public ui::StatefulOf<SideBoardState> {
 public:
  explicit SideBoard(app::AppState& s) : state(&s) {}
  app::AppState* state;
};

class SideBoardState : public ui::State {
 public:
  void initState() override {
    listener_ = hub().addListener([this] {
      if (mounted()) setState();
    });
  }
  // The listener captures this state, so it must leave the hub before the state goes.
  void dispose() override { hub().removeListener(listener_); }

  ui::El build(ui::BuildContext&) override {
    if (!hub().whiteboardVisible) return ui::sized(0, 0);
    // Made at the first visible build, then reused through later rebuilds and hide-and-show
    // rounds.
    if (!model_) model_ = canvas::notebookModelFor(hub());
    if (!model_->whiteboard) return ui::sized(0, 0);
    canvas::WhiteboardInputs board = model_->whiteboard();
    board.host = root().viewSize();
    return canvas::whiteboardOverlay(std::move(board));
  }

 private:
  app::AppState& hub() const { return *element<SideBoard>().state; }
  int listener_ = 0;
  std::shared_ptr<canvas::NotebookModel> model_;
};

}  // namespace

ui::El lessonSideBoard(app::AppState& state) { return std::make_shared<SideBoard>(state); }

}  // namespace plumo::desk
