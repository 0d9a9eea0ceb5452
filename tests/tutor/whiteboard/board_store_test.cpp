// A board session through the real engine and a real notebook file: saved, read back after the
// notebook is reopened, decoded equal, and painted to the same pixels as before it was saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "base/async/main_context.h"
#include "canvas/painting/oscal_painter.h"
#include "tutor/whiteboard/board_session.h"

namespace plumo::tutor {
namespace {

// Stores one board session in a notebook database under a temporary directory, closes and reopens
// the notebook, and decodes what comes back. The result is compared twice: as a value against the
// session that was saved, and as PNG bytes against a painting made before the save. run waits for
// an engine task to finish and hands on its result, so opening, saving, closing and loading follow
// each other strictly.
template <class T>
T run(async::Task<T>&& task) {
  return async::runUntilDone(task);
}

struct Png {
  std::vector<unsigned char> bytes;
  bool operator==(const Png&) const = default;
};

Png render(const std::vector<DrawCmd>& cmds) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 384);
  cairo_t* cr = cairo_create(s);
  canvas::OscalPainter{.commands = &cmds}.paint(cr, {512, 384});
  cairo_destroy(cr);
  Png png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* out, const unsigned char* data, unsigned int n) {
        auto& b = static_cast<Png*>(out)->bytes;
        // cairo may hand over the image in several pieces, so each is appended. The lambda
        // captures nothing because cairo takes a plain C function pointer; the Png travels through
        // the closure argument instead.
        b.insert(b.end(), data, data + n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  return png;
}

TEST(BoardStore, SessionSurvivesTheNotebookAndPaintsTheSame) {
  app::EngineLib::configure(app::EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
  run(app::EngineLib::instance().init());
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/plumo_board_store_XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string notebook = dir + "/notebook.db";

  BoardSession s;
  s.remoteId = "ruvo-42";
  // The time lies a quarter of a second past a whole second, so a round trip that dropped
  // fractions would fail the equality below.
  s.startedAt = BoardTime(std::chrono::microseconds(1'766'000'000'250'000));
  s.title = "Angles";
  s.cmds = std::make_shared<const std::vector<TimedCmd>>(pairCommandsWithTimings(
      {DrawCmd_Rect{0, 0, 1024, 768, "#10202A", true}, DrawCmd_Circle{300, 300, 120, "#FFD166", false, 5},
       DrawCmd_Line{100, 600, 900, 600, "rgba(255, 255, 255, 0.8)", 3, 12, 6},
       DrawCmd_GradientPath{{{"M", {0.1, 0.2}}, {"L", {1, 0}}, {"L", {1, 1}}, {"Z", {}}}, 600, 200, 200, 200,
                            {"linear", 600, 200, 800, 400, {{0, "#EF476F"}, {1, "#118AB2"}}}}},
      {0, 400, 900}));
  s.clips = std::make_shared<const std::vector<BoardClip>>(std::vector<BoardClip>{{400, {}, "chat_clip_a", 1200}});
  Png before = render(s.drawCmds());

  run(app::storageOpen(notebook));
  int32_t id = run(app::storageSaveBoardSession(0, s.encode(), 1'766'000'000'000.0, app::kOriginLabel));
  app::storageClose();

  run(app::storageOpen(notebook));
  auto rows = run(app::storageLoadBoardSessions(0));
  app::storageClose();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  auto back = BoardSession::decode(rows[0].json, rows[0].id);
  ASSERT_TRUE(back.has_value());
  // The id comes from the database and s was built without one, so it is copied in before
  // comparing.
  EXPECT_EQ(*back, s.copyWith(id));
  EXPECT_TRUE(render(back->drawCmds()) == before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plumo::tutor
