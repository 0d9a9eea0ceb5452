// Page numbers across the bridge on the real engine: a stroke saved around a page delete or move
// lands on the page that holds it, loads of one page share one storage load, and a failed switch
// leaves the previous notebook open.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/bridge/engine_lib.h"
#include "app/log/log.h"
#include "app/notebook/notebook_actions.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

// Runs page deletes, moves, loads and a notebook switch against the real engine, then looks for
// known strokes both in the hub's memory and in the stored rows. A stroke is recognised by the y
// of its first point, so each scenario draws at heights of its own and holdsLineAt tells which
// page a stroke ended on. Operations that must overlap are all asked for before the first of them
// is waited for.
bool holdsLineAt(const std::vector<bridge::RawStrokeDto>& rows, double y) {
  for (const auto& r : rows)
    if (!r.points.empty() && std::abs(r.points.front().y - y) < 0.01) return true;
  return false;
}

// The 0.01 tolerance is far below the spacing of the lines compared, such as 500 and 501 in
// successive rounds.
bool holdsLineAt(const StrokeList& list, double y) {
  for (const auto& s : list)
    if (!s->points.empty() && std::abs(s->points.front().y - y) < 0.01) return true;
  return false;
}

class PageOrderTest : public StateTest {
 protected:
  PageOrderTest() { openLibrary(); }
  // A new notebook of four pages, each with one stroke, all loaded.
  void freshNotebook(int n) {
    run(state.createNotebook(0xFF52B788, "Order " + std::to_string(n), ""));
    while (state.pageCount < 4) run(state.addPage());
    for (int p = 0; p < 4; ++p) {
      run(state.loadPage(p));
      // Heights 100 to 103 mark the original pages and stay clear of the 500 and up used by the
      // rounds.
      run(state.addCommittedStroke(p, lineAt(100 + p)));
    }
  }
};

TEST_F(PageOrderTest, AStrokeSavedAroundAPageChangeLandsOnThePageHoldingIt) {
  enum class Op { deleteFirst, moveFirstToLast };
  struct Case {
    const char* what;
    Op op;
    bool strokeFirst;  // the save is handed over before the page change is asked for
  } cases[] = {{"delete 1, stroke first", Op::deleteFirst, true},
               {"move 0 to 3, stroke first", Op::moveFirstToLast, true},
               {"delete 1, stroke while it waits", Op::deleteFirst, false},
               {"move 0 to 3, stroke while it waits", Op::moveFirstToLast, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshNotebook(n++);
    for (int round = 0; round < 50; ++round) {
      // A delete leaves three pages, so the next round tops up to four; a move keeps four.
      if (state.pageCount < 4) run(state.addPage());
      run(state.loadPage(2));
      // Moves rotate the pages, so the page at number 2 in round 0 is there again in round 4 and
      // still holds y 500. A height per round keeps the old strokes from satisfying the checks.
      const double y = 500 + round;
      auto pageChange = [&] { return c.op == Op::deleteFirst ? state.deletePage(1) : state.reorderPage(0, 3); };
      // Both start as finished tasks so that either branch can assign them in its own order.
      async::Task<void> save = async::ready(), change = async::ready();
      if (c.strokeFirst) {
        save = state.addCommittedStroke(2, lineAt(y));
        change = pageChange();
      } else {
        change = pageChange();
        save = state.addCommittedStroke(2, lineAt(y));
      }
      // Waiting starts only now, with both operations under way, because waiting earlier would
      // remove the overlap being tested.
      run(std::move(save));
      run(std::move(change));
      // Old page 2 is page 1 after either change.
      ASSERT_TRUE(holdsLineAt(strokes(1), y)) << "round " << round;
      ASSERT_TRUE(holdsLineAt(rows(1), y)) << "round " << round;
      // A save still using number 2 would put the stroke on former page 3, which has that number
      // after either change.
      for (int p = 0; p < state.pageCount; ++p) {
        if (p != 1) {
          ASSERT_FALSE(holdsLineAt(rows(p), y)) << "round " << round << " page " << p;
        }
      }
    }
  }
}

std::vector<int32_t> calls;
void* realPrimary = nullptr;
// Notes the function number and forwards the call unchanged, so the engine still does the work. It
// is installed as a plain function pointer, which cannot capture, hence the globals; `realPrimary`
// must be set before it is installed.
void recordPrimary(int32_t fn, int64_t port, uint8_t* msg, int32_t capacity, int32_t length) {
  calls.push_back(fn);
  reinterpret_cast<void (*)(int32_t, int64_t, uint8_t*, int32_t, int32_t)>(realPrimary)(fn, port, msg, capacity,
                                                                                         length);
}

TEST_F(PageOrderTest, LoadsOfOnePageShareOneStorageLoadAndKeepAStrokeCommittedMeanwhile) {
  freshNotebook(0);
  auto nb = *state.currentNotebook;
  run(state.openNotebook(nb));  // page 2 is no longer in memory
  // Were the page still in memory, the loads below would not show whether storage is read once.
  ASSERT_EQ(state.strokesByPage.count(2), 0u);
  auto& lib = EngineLib::instance().library();
  realPrimary = lib.symbol("bridge_dispatcher_primary");
  lib.replaceSymbol("bridge_dispatcher_primary", reinterpret_cast<void*>(&recordPrimary));
  calls.clear();
  auto first = state.loadPage(2);
  auto second = state.loadPage(2);
  auto stroke = state.addCommittedStroke(2, lineAt(700));
  EXPECT_TRUE(holdsLineAt(strokes(2), 700));  // shown at once
  run(std::move(first));
  run(std::move(second));
  run(std::move(stroke));
  lib.replaceSymbol("bridge_dispatcher_primary", realPrimary);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), static_cast<int32_t>(bridge::Fn::storage_load_strokes)), 1);
  // The line at 102 from freshNotebook and the new one at 700.
  ASSERT_EQ(strokes(2).size(), 2u);
  EXPECT_TRUE(holdsLineAt(StrokeList{strokes(2).back()}, 700));  // after the loaded stroke
  EXPECT_EQ(rows(2).size(), 2u);                                 // stored once
  run(state.undo());
  EXPECT_EQ(strokes(2).size(), 1u);
  EXPECT_EQ(rows(2).size(), 1u);
}

TEST_F(PageOrderTest, ASwitchToAFileThatIsNoDatabaseKeepsThePreviousNotebookOpen) {
  run(state.addCommittedStroke(0, lineAt(120)));
  const auto previous = *state.currentNotebook;
  // Copies a valid record and changes only id and path, so the file's content is what makes the
  // open fail.
  bridge::NotebookMetaDto broken = previous;
  broken.id = "broken";
  broken.path = dir + "/broken.plumo";
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the open.
  std::ofstream(broken.path) << std::string(8192, 'x');
  std::vector<std::string> lines;
  // The sink refers to the local `lines`, so it has to be reset before this test returns.
  Log::setSink([&](const LogRecord& r) { lines.push_back(r.toLine()); });
  run(openNotebookFromMenu(state, broken));
  Log::resetSink();
  ASSERT_TRUE(state.currentNotebook);
  EXPECT_EQ(state.currentNotebook->id, previous.id);
  EXPECT_TRUE(holdsLineAt(strokes(0), 120));
  run(state.addCommittedStroke(0, lineAt(340)));
  EXPECT_TRUE(holdsLineAt(rows(0), 340));  // still saving into the previous notebook
  bool warned = false;
  for (const auto& l : lines) warned = warned || l.find("WRN [Library]") != std::string::npos;
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace plumo::app::test
