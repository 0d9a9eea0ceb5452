// Maths reading out of the box: a student turns "Reading maths" on in Preferences with no model
// service to be had, then writes "2+3=5" on the page at pen speed; the page's stored rows read it
// as maths. The ink is the held-out expression of the maths reader's tests (a font it never saw).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "engine/storage/recognition_blob.h"
#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

// After the tests' headers: Xlib's macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace plumo::journey {
namespace {

namespace fs = std::filesystem;
using MathReading = Journey;

// The first held-out expression's strokes (page units, y down) and its text.
std::pair<std::string, std::vector<Path>> heldOutSum() {
  std::ifstream in(std::string(PLUMO_SOURCE_DIR) + "/tests/engine/recognition/data/heldout-maths.txt");
  std::string row;
  while (std::getline(in, row) && (row.empty() || row[0] == '#')) {
  }
  std::istringstream fields(row);
  std::string text;
  std::getline(fields, text, '\t');
  std::vector<Path> strokes;
  for (std::string field; std::getline(fields, field, '\t');) {
    Path& p = strokes.emplace_back();
    std::istringstream ps(field);
    double x = 0, y = 0;
    for (std::string pt; ps >> pt;)
      if (std::sscanf(pt.c_str(), "%lf,%lf", &x, &y) == 2) p.push_back({x, y});
  }
  return {text, strokes};
}

// The stored recognition rows of page `pageId`, read beside the running app (read-only, through the
// database's log); none while the page has no record.
std::optional<std::vector<storage::StoredSegment>> storedRows(const std::string& path, int64_t pageId) {
  sqlite3* db = nullptr;
  std::optional<std::vector<storage::StoredSegment>> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT r.bytes FROM page_recognitions r JOIN object_meta m ON r.page_uuid = m.uuid "
                           "WHERE m.object_id = ?",
                           -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(s, 1, pageId);
      if (sqlite3_step(s) == SQLITE_ROW) {
        auto decoded = storage::decode_recognition_blob(
            std::string_view(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0)));
        if (auto* rows = std::get_if<std::vector<storage::StoredSegment>>(&decoded)) out = std::move(*rows);
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

// Turns the mouse wheel down `clicks` times with the pointer at (x, y), as a student scrolls a panel.
void wheelDown(Hands& hands, Point at, int clicks) {
  hands.move(at.x, at.y);
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(hands.display(), 5, True, 0);
    XTestFakeButtonEvent(hands.display(), 5, False, 0);
    XFlush(hands.display());
    std::this_thread::sleep_for(30ms);
  }
}

TEST_F(MathReading, TurnedOnWithNoNetworkItReadsASumWrittenOnThePage) {
  plumo::xtest::seedReturningStudent(dataDir);
  // Nothing answers on this port: the model service is out of reach.
  launch({}, {{"PLUMO_MODELS_ROOT", "http://127.0.0.1:9"}});
  tap(named("push button", "Preferences"), "the desk's Preferences");
  need(anyNamed("Reading maths"), "the maths reading row");
  // The row is below the panel's fold: scroll until its Download is inside the window.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(screen->window(x, y, w, h));
  for (int i = 0; i < 20; ++i) {
    settledShot("preferences scrolled");
    auto button = a11y->waitFor(named("push button", "Download"), 2s);
    // The panel's scrolled content ends well above the window's bottom edge.
    if (button && button->y + button->height < y + h * 0.8 && button->y > y + h * 0.25) break;
    wheelDown(*hands, {x + w / 2.0, y + h / 2.0}, 2);
  }
  settledShot("preferences scrolled");
  tap(named("push button", "Download"), "the maths row's Download");
  need(anyNamed("Ready — expressions you write are read as you go"), "maths reading ready", 30s);
  const std::string installed = home + "/share/app.plumo.Shell/models/tessary-mathdigits";
  for (const char* f : {"vision.onnx", "step.onnx", "vocab.json"}) EXPECT_TRUE(fs::exists(installed + "/" + f)) << f;
  hands->key("Escape");
  gone(anyNamed("Reading maths"));

  tap([](const Node& n) { return n.name == "Scratchpad" && n.has("click") && n.role != "push button"; },
      "the desk's notebook card");
  need([&](const Node& n) { return n.name == "Scratchpad" && n.y < origin().y + 40; }, "the notebook's title");
  const auto [text, strokes] = heldOutSum();
  ASSERT_EQ(text, "2+3=5");
  // The expression a line high, as a student writes it on the ruled page.
  double minX = 1e9, minY = 1e9, maxY = -1e9;
  for (const Path& p : strokes)
    for (const Point& q : p) minX = std::min(minX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  const double k = 30.0 / (maxY - minY);
  for (const Path& p : strokes) {
    Path screen;
    for (const Point& q : p) screen.push_back(onPage(80 + (q.x - minX) * k, 120 + (q.y - minY) * k));
    hands->draw(screen);
  }
  NotebookContents c = waitForFile([&](const NotebookContents& n) { return n.strokes.size() == strokes.size(); },
                                   "the sum's strokes", "", 30s);
  ASSERT_EQ(c.strokes.size(), strokes.size());
  std::optional<std::vector<storage::StoredSegment>> rows;
  for (auto end = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < end;) {
    rows = storedRows(notebookFile(), c.pages.back());
    if (rows && !rows->empty()) break;
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(rows && !rows->empty()) << "no recognition row stored for the page";
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].kind, 1) << "read as text: " << (*rows)[0].text;
  EXPECT_EQ((*rows)[0].text, "2+3=5");
  EXPECT_EQ((*rows)[0].strokeIds.size(), strokes.size());
}

}  // namespace
}  // namespace plumo::journey
