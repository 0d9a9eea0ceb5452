// Lines of words as a student writes them, through the page's segmentation and the text reader on
// the shipped models: fonts the reader never saw (pen paths traced from handwriting fonts, texts of
// the held-out books); and a page of lines and a sum through the hub, routed and stored.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "tests/canvas/recognition/reading_score.h"
#include "tests/canvas/recognition/written_lines.h"
#include "tests/canvas/recognition/recognition_fixture.h"
#include "tests/journeys/print_letters.h"
#include "velmara/recognition_hookup.h"

namespace plumo::canvas::test {
namespace {

namespace fs = std::filesystem;
using app::test::run;

using plumo::test::writtenLines;

app::StrokeList strokesOf(const std::vector<std::vector<journey::Point>>& paths) {
  app::StrokeList out;
  int32_t id = 1;
  for (const auto& path : paths) {
    std::vector<app::SP> pts;
    for (const auto& p : path) pts.push_back({p.x, p.y, 1.0});
    auto s = app::test::penStroke(std::move(pts));
    s.id = id++;
    out.push_back(app::makeStroke(std::move(s)));
  }
  return out;
}

class WrittenLines : public RecognitionTest {
 protected:
  WrittenLines() {
    const fs::path shipped = fs::path(PLUMO_SOURCE_DIR) / "assets" / "models";
    for (const char* name : {"tessary-text-ctc-v0.1.0.onnx", "tessary-text-ctc-v0.1.0.charset.txt",
                             "tessary-charlm-order6-v0.1.0.json"})
      fs::copy_file(shipped / name, assets / "models" / name, fs::copy_options::overwrite_existing);
  }
  // The page's segments read one by one, joined with single blanks.
  std::string read(const app::StrokeList& strokes) {
    std::string joined;
    for (InkSegment& segment : segmentPage(strokes)) {
      auto r = run(ctc_.recognise(segment, strokes));
      if (r) joined += (joined.empty() ? "" : " ") + r->text;
    }
    return joined;
  }
  CtcTextRecogniser ctc_{ctcAssets()};
};

TEST_F(WrittenLines, LinesInUnseenFontsReadWordForWordWithTheirSpaces) {
  const auto lines = writtenLines();
  ASSERT_EQ(lines.size(), 60u);
  plumo::test::ReadingScore all;
  std::map<std::string, plumo::test::ReadingScore> byFont;
  for (const auto& line : lines) {
    const app::StrokeList strokes = strokesOf(line.strokes);
    const std::string got = read(strokes);
    all.add(line.text, got);
    byFont[line.font].add(line.text, got);
    if (got != line.text) std::cout << "  " << line.font << ": \"" << line.text << "\" -> \"" << got << "\"\n";
  }
  for (const auto& [font, score] : byFont) std::cout << font << ": " << score.summary() << "\n";
  std::cout << "all: " << all.summary() << std::endl;
  // Read whole, a line came back as one run of letters: no spaces right, under 1 % of words. The
  // model trained on jittery ink read 42.5 % of words, 25.6 % of characters wrong; the one trained on
  // steady ink in 24 handwriting fonts 65.1 %, 14.6 % and 90 % of spaces; the shipped one, trained
  // in 167, reads 86.6 %, 4.3 % and 95 %.
  EXPECT_GE(all.spacesRight(), 0.88);
  EXPECT_GE(all.wordAccuracy(), 0.78);
  EXPECT_LE(all.charErrorRate(), 0.08);
}

// A held-out line that an earlier segment router took for maths, written through the hub with
// maths reading off: every one of its strokes is in a stored text row.
TEST_F(WrittenLines, ALineTakenForMathsIsReadAsTextWithMathsReadingOff) {
  const fs::path shipped = fs::path(PLUMO_SOURCE_DIR) / "assets" / "models";
  fs::copy_file(shipped / "tessary-router-v0.1.0.onnx", assets / "models" / "tessary-router-v0.1.0.onnx");
  app::installRecognition(state, DeviceSignals{8, 16.0, true});
  const auto lines = writtenLines();
  const auto& line = lines.at(38);
  ASSERT_EQ(line.text, "for stranger and take");
  for (const auto& path : line.strokes) {
    std::vector<app::SP> pts;
    for (const auto& p : path) pts.push_back({p.x, p.y, 1.0});
    commit(0, app::test::penStroke(std::move(pts)));
  }
  settle();
  auto r = record();
  ASSERT_TRUE(r);
  std::set<int32_t> read;
  for (const auto& row : r->recognitions) {
    EXPECT_EQ(row.kind, 0) << row.text;
    read.insert(row.strokeIds.begin(), row.strokeIds.end());
  }
  for (const auto& s : state.strokesByPage[0]) EXPECT_TRUE(read.contains(*s->id)) << *s->id;
}

// Three lines of words and a sum on one page, written through the hub: the stored rows route the
// lines to the text reader and the sum to the maths reader (the shipped models and routers), and
// hold each one's reading; the tutor's reading of the same ink is the same.
TEST_F(WrittenLines, APageOfLinesAndASumStoresTextAndMathsRows) {
  // Lines the reader reads right alone (a Kalam, a Kalam and an Indie Flower line).
  constexpr size_t kLineA = 17, kLineB = 20, kLineC = 47;
  const fs::path shipped = fs::path(PLUMO_SOURCE_DIR) / "assets" / "models";
  fs::copy_file(shipped / "tessary-router-v0.1.0.onnx", assets / "models" / "tessary-router-v0.1.0.onnx");
  fs::create_directories(support / "tessary-mathdigits");
  fs::copy(shipped / "tessary-mathdigits-v0.1.0", support / "tessary-mathdigits", fs::copy_options::recursive);
  app::installRecognition(state, DeviceSignals{8, 16.0, true});
  const auto lines = writtenLines();
  const std::vector<size_t> picked{kLineA, kLineB, kLineC};
  std::vector<size_t> counts;
  auto write = [&](const std::vector<std::vector<journey::Point>>& paths, double dy) {
    for (const auto& path : paths) {
      std::vector<app::SP> pts;
      for (const auto& p : path) pts.push_back({p.x, p.y + dy, 1.0});
      commit(0, app::test::penStroke(std::move(pts)));
    }
    counts.push_back(paths.size());
  };
  for (size_t k = 0; k < picked.size(); ++k) write(lines[picked[k]].strokes, 80.0 * static_cast<double>(k));
  write(journey::printedText("2+3=5", 60, 300, 24), 0);
  // The ids the notebook gave the strokes, one group per line and one for the sum.
  std::vector<std::vector<int32_t>> idsOf;
  size_t at = 0;
  for (size_t n : counts) {
    auto& ids = idsOf.emplace_back();
    for (size_t k = 0; k < n; ++k) ids.push_back(*state.strokesByPage[0][at++]->id);
  }
  settle();
  auto r = record();
  ASSERT_TRUE(r);
  std::map<std::vector<int32_t>, std::pair<int, std::string>> rows;
  for (const auto& row : r->recognitions) rows[row.strokeIds] = {row.kind, row.text};
  ASSERT_EQ(rows.size(), 4u);
  for (size_t k = 0; k < picked.size(); ++k) {
    ASSERT_TRUE(rows.contains(idsOf[k])) << lines[picked[k]].text;
    EXPECT_EQ(rows[idsOf[k]], (std::pair<int, std::string>{0, lines[picked[k]].text}));
  }
  ASSERT_TRUE(rows.contains(idsOf[3]));
  EXPECT_EQ(rows[idsOf[3]], (std::pair<int, std::string>{1, "2+3=5"}));
  // What the tutor is given for the same ink: the stored readings, the sum read as maths.
  std::vector<app::CommittedStroke> ink;
  for (const auto& s : state.strokesByPage[0]) ink.push_back(*s);
  std::string joined;
  for (size_t k = 0; k < picked.size(); ++k) joined += lines[picked[k]].text + " ";
  EXPECT_EQ(run(state.readInkText(ink)), joined + "2+3=5");
}

}  // namespace
}  // namespace plumo::canvas::test
