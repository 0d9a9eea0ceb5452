/*
 * Loads a lesson's board steps into a script engine and paints the frames it yields. The
 * controller's load and renderAt notify listeners; the view state answers by rebuilding, and build
 * hands the painter a copy of the current commands. A generation counter and the disposed flag
 * decide whether a load may continue after its await. The view state holds its controller weakly
 * for listening and moves the listener when the element brings another controller.
 */
#include "desk/lesson_board/lesson_board.h"

#include <cmath>

#include "app/log/log.h"
#include "canvas/painting/oscal_painter.h"
#include "ui/layout.h"
#include "ui/paint.h"

namespace plumo::desk {

LessonBoardController::LessonBoardController() : engine_(std::make_unique<script::WbcEngine>()) {}

LessonBoardController::~LessonBoardController() { dispose(); }

async::Task<void> LessonBoardController::load(std::vector<std::vector<uint8_t>> steps) {
  // Each load takes its own number; a newer load or dispose raises the counter, which the older
  // one notices after its await.
  uint64_t generation = ++generation_;
  engine_->unload();
  // Reset before the await, so renderAt does nothing until the new steps are in.
  loaded_ = hasBoard_ = false;
  commands_.clear();
  std::erase_if(steps, [](const auto& s) { return s.empty(); });
  if (!steps.empty()) {
    co_await engine_->loadFromAssets();
    if (disposed_ || generation != generation_) co_return;
    for (const auto& step : steps) {
      // Caught per step, so the remaining steps still load and the board counts as loaded.
      try {
        engine_->loadChunkBytes(step);
      } catch (const std::exception& e) {
        app::Log::w("LessonBoard", std::string("chunk: ") + e.what());
      }
    }
    loaded_ = hasBoard_ = true;
  }
  // Also reached when no non-empty step was given, so listeners learn that there is no board.
  notify();
}

void LessonBoardController::renderAt(int ms) {
  if (!loaded_ || disposed_) return;
  commands_ = engine_->frame(static_cast<double>(ms));
  notify();
}

void LessonBoardController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  engine_->unload();
  loaded_ = false;
  listeners_.clear();
}

int LessonBoardController::addListener(std::function<void()> fn) {
  // Real ids start at 1, so 0 means not registered and removing it has no effect.
  if (disposed_) return 0;
  listeners_[nextListener_] = std::move(fn);
  return nextListener_++;
}

void LessonBoardController::removeListener(int id) { listeners_.erase(id); }

void LessonBoardController::notify() {
  auto copy = listeners_;  // a listener may remove itself
  for (auto& [id, fn] : copy) fn();
}

void LessonBoardViewState::initState() { listen(); }

void LessonBoardViewState::didUpdate(const ui::Element&) {
  // A rebuild with the same controller keeps the existing registration.
  if (listening_.lock() != element<LessonBoardView>().controller) listen();
}

void LessonBoardViewState::dispose() {
  // If the controller is already gone, its listener map went with it and nothing needs removing.
  if (auto c = listening_.lock()) c->removeListener(listener_);
  listening_.reset();
}

void LessonBoardViewState::listen() {
  // Drops the old registration first, so at most one controller calls this state.
  dispose();
  const auto& c = element<LessonBoardView>().controller;
  if (!c) return;
  listener_ = c->addListener([this] { setState(); });
  listening_ = c;
}

ui::El LessonBoardViewState::build(ui::BuildContext&) {
  auto controller = element<LessonBoardView>().controller;
  // The painter shares ownership of this copy, so a later renderAt replacing the controller's
  // commands cannot change or free what it draws.
  auto commands = std::make_shared<std::vector<tutor::DrawCmd>>(controller ? controller->commands()
                                                                           : std::vector<tutor::DrawCmd>{});
  ui::El painted = ui::customPaint({.painter = [commands](cairo_t* cr, ui::Size s) {
    ui::Color(canvas::kPaperWhite).apply(cr);
    cairo_rectangle(cr, 0, 0, s.width, s.height);
    cairo_fill(cr);
    canvas::OscalPainter painter{.commands = commands.get(),
                                 .boardWidth = LessonBoardController::kBoardWidth,
                                 .boardHeight = LessonBoardController::kBoardHeight,
                                 .onNeedImage = [](const std::string&) {},
                                 .inked = false,
                                 .leftInset = 0};
    painter.paint(cr, s);
  }});
  // width W, height 768 × W / 1024
  return ui::layer({.clip = ui::Clip::rect,
                    .child = ui::aspect(LessonBoardController::kBoardWidth / LessonBoardController::kBoardHeight,
                                        painted)});
}

}  // namespace plumo::desk
