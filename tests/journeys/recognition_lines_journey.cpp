// Lines of words written in the real window at pen speed, read back from the notebook's stored
// recognition rows: the whole path from the pointer through the canvas, the stored strokes, the
// page's segmentation and the text reader. The lines are the held-out ones (fonts and texts the
// reader never saw, traced to pen paths) and the journeys' own print letters; the figures print.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/canvas/recognition/reading_score.h"
#include "tests/canvas/recognition/written_lines.h"
#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

using RecognitionLines = Journey;

struct Line {
  std::string text, font;
  std::vector<Path> strokes;  // page units, the line's left top near (40, 40)
};

// The first `perFont` held-out lines of each font.
std::vector<Line> heldOutLines(size_t perFont) {
  std::vector<Line> out;
  std::map<std::string, size_t> taken;
  for (auto& l : plumo::test::writtenLines())
    if (taken[l.font]++ < perFont) out.push_back({l.text, l.font, std::move(l.strokes)});
  return out;
}

Line printed(const std::string& text) { return {text, "print", printedText(text, 40, 40, 24)}; }

// The reading of the strokes with these ids: the text rows holding only them, left to right.
std::string readingOf(const std::vector<storage::StoredSegment>& rows, const std::set<int64_t>& ids) {
  std::vector<const storage::StoredSegment*> own;
  for (const auto& r : rows)
    if (!r.strokeIds.empty() &&
        std::all_of(r.strokeIds.begin(), r.strokeIds.end(), [&](int64_t id) { return ids.contains(id); }))
      own.push_back(&r);
  std::sort(own.begin(), own.end(), [](auto* a, auto* b) { return a->x < b->x; });
  std::string joined;
  for (auto* r : own) joined += (joined.empty() ? "" : " ") + r->text;
  return joined;
}

bool covers(const std::vector<storage::StoredSegment>& rows, const std::vector<StrokeRow>& strokes) {
  std::set<int64_t> read;
  for (const auto& r : rows) read.insert(r.strokeIds.begin(), r.strokeIds.end());
  return std::all_of(strokes.begin(), strokes.end(), [&](const StrokeRow& s) { return read.contains(s.id); });
}

void openRail(Journey& j) {
  if (!j.a11y->waitFor(nameStarts("", "Add page"), 500ms)) j.tap(named("page tab", "Pages"), "the pages rail");
}

// A returning student's start, on to the notebook's page (the desk's card, whatever its role).
void openScratchpad(Journey& j) {
  plumo::xtest::seedReturningStudent(j.dataDir);
  j.launch();
  j.tap([](const Node& n) { return n.name == "Scratchpad" && n.has("click"); }, "the desk's notebook card");
  bool page = false;
  for (auto end = std::chrono::steady_clock::now() + 20s; !page && std::chrono::steady_clock::now() < end;)
    page = plumo::xtest::pageShown(j.shot("page"));
  ASSERT_TRUE(page) << "the ruled page is not on screen";
}

TEST_F(RecognitionLines, HeldOutLinesWrittenInTheWindowReadWordForWord) {
  openScratchpad(*this);
  if (HasFatalFailure()) return;
  std::vector<Line> lines{printed("cat sun dog"), printed("the cat sat on a log"), printed("hello net ten code")};
  for (auto& l : heldOutLines(3)) lines.push_back(std::move(l));
  constexpr size_t kPerPage = 6;
  constexpr double kPitch = 60;  // clear of the next line, whose ascenders reach 46 units up
  plumo::test::ReadingScore all;
  std::map<std::string, plumo::test::ReadingScore> byFont;
  size_t drawnBefore = 0;
  for (size_t first = 0; first < lines.size(); first += kPerPage) {
    if (first > 0) {
      openRail(*this);
      tap(nameStarts("", "Add page"), "Add page");
      const size_t pages = first / kPerPage + 1;
      waitForFile([&](const NotebookContents& n) { return n.pages.size() == pages; }, "a new page");
      tap(named("page tab", "Pages"), "the pages rail, closed");
    }
    const size_t last = std::min(lines.size(), first + kPerPage);
    std::vector<size_t> strokeCounts;
    for (size_t i = first; i < last; ++i) {
      const double dy = 30 + kPitch * static_cast<double>(i - first);
      for (const Path& p : lines[i].strokes) {
        Path screen;
        for (const Point& q : p) screen.push_back(onPage(q.x + 40, q.y + dy));
        hands->draw(screen);
      }
      strokeCounts.push_back(lines[i].strokes.size());
    }
    size_t drawn = drawnBefore;
    for (size_t n : strokeCounts) drawn += n;
    NotebookContents c = waitForFile([&](const NotebookContents& n) { return n.strokes.size() == drawn; },
                                     std::to_string(drawn) + " strokes", "", 30s);
    ASSERT_EQ(c.strokes.size(), drawn);
    const int64_t page = c.pages.back();
    const std::vector<StrokeRow> onPageRows = c.on(page);
    std::optional<std::vector<storage::StoredSegment>> rows;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      rows = recognitionRows(notebookFile(), page);
      if (rows && covers(*rows, onPageRows)) break;
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(rows) << "no recognition rows stored for the page";
    // The stored strokes in writing order: each line's share, one after another.
    size_t at = 0;
    for (size_t i = first; i < last; ++i) {
      std::set<int64_t> ids;
      for (size_t k = 0; k < strokeCounts[i - first] && at < onPageRows.size(); ++k) ids.insert(onPageRows[at++].id);
      const std::string got = readingOf(*rows, ids);
      all.add(lines[i].text, got);
      byFont[lines[i].font].add(lines[i].text, got);
      if (got != lines[i].text) std::cout << "  " << lines[i].font << ": \"" << lines[i].text << "\" -> \"" << got << "\"\n";
    }
    drawnBefore = drawn;
  }
  for (const auto& [font, score] : byFont) std::cout << font << ": " << score.summary() << "\n";
  std::cout << "through the window: " << all.summary() << std::endl;
  // Before the reader read word groups, lines lost their spaces and hardly a word read right.
  EXPECT_GE(all.spacesRight(), 0.8);
  EXPECT_GE(all.wordAccuracy(), 0.4);
}

}  // namespace
}  // namespace plumo::journey
