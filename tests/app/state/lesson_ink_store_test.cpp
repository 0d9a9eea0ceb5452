// Lesson ink in its own files beside the preferences: what older preferences held is moved out
// once, a save leaves the preferences file alone, and a write that fails halfway keeps the ink
// stored before it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform/preferences.h"
#include "tests/app/state/desk_fixture.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;

// Checks how lesson ink is kept on disk: a file for each lesson, such as lesson_ann_4.json, in a
// lesson_ink folder beside the preferences file. Tests store ink with saveLessonInk or plant it
// under an older preference key, then compare raw bytes or load it back, often through a fresh
// state. Loading is not a pure read, since it also moves planted ink out of the preferences.
class LessonInkFiles : public DeskTest {
 protected:
  // A file that cannot be opened gives an empty string and no error, so a missing ink file shows
  // up as a mismatch in the comparison.
  std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path prefsFile() { return state.preferences->filePath(); }
  fs::path inkDir() { return prefsFile().parent_path() / "lesson_ink"; }
};

// Points run x, x + 1 and so on at a fixed height, so all strokes of one call are equal. A larger
// points value makes the encoded text longer.
std::vector<AnchoredInk> strokesAt(double x, int count, int points = 2) {
  std::vector<AnchoredInk> ink(static_cast<size_t>(count));
  for (auto& one : ink)
    for (int p = 0; p < points; ++p) one.stroke.points.push_back({x + p, 2.5, 0.75});
  return ink;
}

TEST_F(LessonInkFiles, InkKeptInOlderPreferencesMovesOutOnce) {
  std::string old4 = encodeAnchoredInkList(strokesAt(1, 2));
  state.preferences->setString("lesson_ann_4", old4);
  state.preferences->setString("lesson_ann_9", encodeAnchoredInkList(strokesAt(7, 1)));
  state.preferences->setString("lesson_ann_11", R"({"p": [1, 2, 3]})");
  state.preferences->setString("local_todos", "[]");

  // Asking for lesson 4 moves the ink of lessons 9 and 11 as well, which is why local_todos is the
  // only key left.
  ASSERT_EQ(state.loadLessonInk(4).size(), 2u);
  EXPECT_EQ(state.preferences->keys(), std::vector<std::string>{"local_todos"});
  EXPECT_EQ(bytesOf(prefsFile()).find("lesson_ann"), std::string::npos);
  EXPECT_EQ(bytesOf(inkDir() / "lesson_ann_4.json"), old4) << "moved as it was stored";

  AppState& restarted = fresh();
  ASSERT_EQ(restarted.loadLessonInk(9).size(), 1u);
  EXPECT_EQ(restarted.loadLessonInk(9)[0].stroke.points[0].x, 7);
  EXPECT_TRUE(restarted.loadLessonInk(11).empty()) << "an object is still no stroke list";
}

TEST_F(LessonInkFiles, SavingInkLeavesThePreferencesFileAlone) {
  state.preferences->setString("local_todos", "[]");
  std::string before = bytesOf(prefsFile());
  state.saveLessonInk(3, strokesAt(1, 1));
  state.saveLessonInk(3, strokesAt(5, 3));
  EXPECT_EQ(bytesOf(prefsFile()), before);
  // Three strokes and not four, because a save replaces the lesson's earlier list.
  ASSERT_EQ(fresh().loadLessonInk(3).size(), 3u);
  EXPECT_EQ(fresh().loadLessonInk(3)[0].stroke.points[0].x, 5);
}

TEST_F(LessonInkFiles, AFileWinsOverAPreferenceLeftUnderItsKey) {
  state.saveLessonInk(6, strokesAt(1, 2));
  state.preferences->setString("lesson_ann_6", encodeAnchoredInkList(strokesAt(9, 1)));
  // The file holds two strokes and the preference one, so the size tells which was read. The
  // preference that lost is removed all the same.
  EXPECT_EQ(state.loadLessonInk(6).size(), 2u);
  EXPECT_EQ(state.preferences->keys(), std::vector<std::string>{});
}

// Saves reuse each unchanged stroke's text; the file must still say exactly what the list says.
TEST_F(LessonInkFiles, EachSaveStoresExactlyTheListItIsGiven) {
  auto ink = strokesAt(1, 12);
  // Shifting each first point makes the twelve strokes differ, so text reused for the wrong stroke
  // would change the file.
  for (size_t i = 0; i < ink.size(); ++i) ink[i].stroke.points[0].x += static_cast<double>(i);
  auto recoloured = ink;
  recoloured[5].stroke.color = 0xFF00FF00;
  auto moved = ink;
  moved[0].stroke.points[1].y += 0.5;
  auto anchored = ink;
  anchored[3].blockId = "b";
  auto erased = ink;
  erased.erase(erased.begin() + 2, erased.begin() + 4);
  auto undone = ink;
  undone.pop_back();
  auto reordered = ink;
  std::swap(reordered[1], reordered[9]);
  // The steps run in order on one state, so each save follows a different list: one stroke
  // changed, strokes missing, two swapped, or back to the original. Item 8 comes between saves of
  // item 3, so text reused across items would show as well.
  struct Step {
    int item;
    const std::vector<AnchoredInk>* list;
  } steps[] = {{3, &ink},        {3, &recoloured}, {3, &moved}, {3, &anchored}, {8, &erased},
               {3, &erased},     {3, &undone},     {3, &ink},   {3, &reordered}, {3, &ink}};
  for (const auto& step : steps) {
    state.saveLessonInk(step.item, *step.list);
    EXPECT_EQ(bytesOf(inkDir() / ("lesson_ann_" + std::to_string(step.item) + ".json")),
              encodeAnchoredInkList(*step.list));
  }
}

// A file size limit makes the write stop partway through, as a full disk would.
TEST_F(LessonInkFiles, AWriteThatFailsHalfwayKeepsThePreviousInk) {
  state.saveLessonInk(3, strokesAt(1, 1));
  std::string stored = bytesOf(inkDir() / "lesson_ann_3.json");
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // Going over the limit raises SIGXFSZ, whose default action ends the process. Once it is
  // ignored, the write fails with an error that the store can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  // Only the soft limit is lowered, so it can be raised again afterwards. The save below has 200
  // strokes of 20 points, and 4000 points as text are far more than 4096 bytes.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  state.saveLessonInk(3, strokesAt(2, 200, 20));
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(bytesOf(inkDir() / "lesson_ann_3.json"), stored);
  auto ink = fresh().loadLessonInk(3);
  ASSERT_EQ(ink.size(), 1u);
  EXPECT_EQ(ink[0].stroke.points[0].x, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(inkDir()), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

}  // namespace
}  // namespace plumo::app::test
