// A lesson's whiteboard: the controller loads the board's steps (compiled chunks, one byte record
// each) into its own whiteboard engine and renders the frame at the lesson time the canvas gives
// it; the view paints that frame on the 1024 × 768 board, scaled to its width.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/async/task.h"
#include "script_vm/hosts/wbc_engine.h"
#include "tutor/whiteboard/draw_cmd.h"
#include "ui/element.h"

namespace plumo::desk {

class LessonBoardController {
 public:
  static constexpr double kBoardWidth = 1024, kBoardHeight = 768;

  LessonBoardController();
  ~LessonBoardController();
  LessonBoardController(const LessonBoardController&) = delete;
  LessonBoardController& operator=(const LessonBoardController&) = delete;

  // Completes when every step is loaded; a step that fails is logged and skipped. A load that a
  // newer load or dispose overtook ends without touching the engine or telling anyone.
  async::Task<void> load(std::vector<std::vector<uint8_t>> steps);
  void renderAt(int ms);
  void dispose();

  bool loaded() const { return loaded_; }
  bool hasBoard() const { return hasBoard_; }
  const std::vector<tutor::DrawCmd>& commands() const { return commands_; }
  script::WbcEngine& engine() { return *engine_; }

  int addListener(std::function<void()> fn);
  void removeListener(int id);

 private:
  void notify();
  std::unique_ptr<script::WbcEngine> engine_;
  bool loaded_ = false;
  bool hasBoard_ = false;
  bool disposed_ = false;
  uint64_t generation_ = 0;
  std::vector<tutor::DrawCmd> commands_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 1;
};

class LessonBoardViewState;

// Takes the full width W and the height 768 × W / 1024; repaints when the controller notifies.
class LessonBoardView : public ui::StatefulOf<LessonBoardViewState> {
 public:
  explicit LessonBoardView(std::shared_ptr<LessonBoardController> controller) : controller(std::move(controller)) {}
  std::shared_ptr<LessonBoardController> controller;
};

class LessonBoardViewState : public ui::State {
 public:
  void initState() override;
  void didUpdate(const ui::Element& old) override;
  void dispose() override;
  ui::El build(ui::BuildContext& ctx) override;

 private:
  void listen();
  std::weak_ptr<LessonBoardController> listening_;
  int listener_ = 0;
};

}  // namespace plumo::desk
