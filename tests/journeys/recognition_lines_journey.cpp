// Lines of words written in the real window at pen speed, read back from the notebook's stored
// recognition rows: the whole path from the pointer through the canvas, the stored strokes, the
// page's segmentation and the text reader. The lines are the held-out ones (fonts and texts the
// reader never saw, traced to pen paths) and the journeys' own print letters, written as the prompts
// of the app's evaluation capture ("--eval-prompts"): each line's strokes are the ones its capture
// item names. The figures print.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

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

// The prompts file of the lines, for the app's evaluation capture.
std::string promptsFile(const std::string& dir, const std::vector<Line>& lines) {
  nlohmann::json prompts = nlohmann::json::array();
  for (size_t i = 0; i < lines.size(); ++i)
    prompts.push_back({{"promptId", "line" + std::to_string(i + 1)}, {"expected", lines[i].text}, {"kind", "sentence"}});
  const std::string path = dir + "/written-lines.json";
  std::ofstream(path) << prompts.dump(1);
  return path;
}

// A returning student's start with an evaluation run of the prompts, on to the notebook's page.
void openScratchpad(Journey& j, const std::string& prompts) {
  plumo::xtest::seedReturningStudent(j.dataDir);
  j.launch({"--eval-prompts", prompts});
  j.tap([](const Node& n) { return n.name == "Scratchpad" && n.has("click"); }, "the desk's notebook card");
  bool page = false;
  for (auto end = std::chrono::steady_clock::now() + 20s; !page && std::chrono::steady_clock::now() < end;)
    page = plumo::xtest::pageShown(j.shot("page"));
  ASSERT_TRUE(page) << "the ruled page is not on screen";
  j.need(named("push button", "Skip"), "the evaluation's prompt bar");
}

// The prompt bar's button of that name, once it can be pressed ("Next" only once the prompt has ink).
std::function<bool(const Node&)> barButton(std::string name) {
  return [name = std::move(name)](const Node& n) { return n.name == name && n.has("click"); };
}

// The capture file the finished run wrote; null when none is there.
nlohmann::json capture(const std::string& dataDir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dataDir + "/eval", ec))
    if (e.path().extension() == ".json") return nlohmann::json::parse(std::ifstream(e.path()), nullptr, false);
  return nullptr;
}

TEST_F(RecognitionLines, HeldOutLinesWrittenInTheWindowReadWordForWord) {
  std::vector<Line> lines{printed("cat sun dog"), printed("the cat sat on a log"), printed("hello net ten code")};
  for (auto& l : heldOutLines(3)) lines.push_back(std::move(l));
  openScratchpad(*this, promptsFile(home, lines));
  if (HasFatalFailure()) return;
  constexpr size_t kPerPage = 6;
  constexpr double kPitch = 60;  // clear of the next line, whose ascenders reach 46 units up
  size_t drawn = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && i % kPerPage == 0) {
      openRail(*this);
      tap(nameStarts("", "Add page"), "Add page");
      const size_t pages = i / kPerPage + 1;
      waitForFile([&](const NotebookContents& n) { return n.pages.size() == pages; }, "a new page");
      tap(named("page tab", "Pages"), "the pages rail, closed");
    }
    // Below the prompt bar, which lies over the page's top.
    const double dy = 60 + kPitch * static_cast<double>(i % kPerPage);
    for (const Path& p : lines[i].strokes) {
      Path screen;
      for (const Point& q : p) screen.push_back(onPage(q.x + 40, q.y + dy));
      hands->draw(screen);
    }
    drawn += lines[i].strokes.size();
    waitForFile([&](const NotebookContents& n) { return n.strokes.size() == drawn; },
                std::to_string(drawn) + " strokes", "", 30s);
    tap(barButton("Next"), "Next after " + lines[i].text);
  }
  tap(barButton("Finish"), "Finish");
  nlohmann::json doc;
  for (auto end = std::chrono::steady_clock::now() + 10s; doc.is_null() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    doc = capture(dataDir);
  }
  ASSERT_FALSE(doc.is_null()) << "no capture file under " << dataDir << "/eval";
  ASSERT_EQ(doc["items"].size(), lines.size());
  NotebookContents c = waitForFile([&](const NotebookContents& n) { return n.strokes.size() == drawn; }, "the strokes");
  // Every page's rows once each of its strokes has been read.
  std::map<int, std::vector<storage::StoredSegment>> rowsOf;
  for (const auto& item : doc["items"]) {
    const int pageIdx = item["pageIdx"].get<int>();
    if (rowsOf.contains(pageIdx)) continue;
    ASSERT_LT(static_cast<size_t>(pageIdx), c.pages.size());
    const int64_t page = c.pages[static_cast<size_t>(pageIdx)];
    std::optional<std::vector<storage::StoredSegment>> rows;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      rows = recognitionRows(notebookFile(), page);
      if (rows && covers(*rows, c.on(page))) break;
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(rows) << "no recognition rows stored for page " << pageIdx;
    rowsOf[pageIdx] = *rows;
  }
  plumo::test::ReadingScore all;
  std::map<std::string, plumo::test::ReadingScore> byFont;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& item = doc["items"][i];
    ASSERT_EQ(item["expected"], lines[i].text);
    const auto idList = item["strokeIds"].get<std::vector<int64_t>>();
    ASSERT_EQ(idList.size(), lines[i].strokes.size()) << lines[i].text;
    const std::string got = readingOf(rowsOf[item["pageIdx"].get<int>()], {idList.begin(), idList.end()});
    all.add(lines[i].text, got);
    byFont[lines[i].font].add(lines[i].text, got);
    if (got != lines[i].text) std::cout << "  " << lines[i].font << ": \"" << lines[i].text << "\" -> \"" << got << "\"\n";
    // Every stroke written is in a stored row, whatever route the page gave it; a line with no
    // row of its own tells which rows hold its strokes.
    std::set<int64_t> unread(idList.begin(), idList.end());
    for (const auto& r : rowsOf[item["pageIdx"].get<int>()]) {
      const auto mine = std::count_if(r.strokeIds.begin(), r.strokeIds.end(),
                                      [&](int64_t id) { return std::count(idList.begin(), idList.end(), id) > 0; });
      for (int64_t id : r.strokeIds) unread.erase(id);
      if (got.empty() && mine > 0)
        std::cout << "    a row of kind " << r.kind << " \"" << r.text << "\" holds " << mine << " of its "
                  << r.strokeIds.size() << " strokes\n";
    }
    EXPECT_TRUE(unread.empty()) << unread.size() << " of the " << idList.size() << " strokes of \"" << lines[i].text
                                << "\" are in no row";
  }
  for (const auto& [font, score] : byFont) std::cout << font << ": " << score.summary() << "\n";
  std::cout << "through the window: " << all.summary() << std::endl;
  // Before the reader read word groups, lines lost their spaces and hardly a word read right.
  EXPECT_GE(all.spacesRight(), 0.8);
  EXPECT_GE(all.wordAccuracy(), 0.4);
}

}  // namespace
}  // namespace plumo::journey
