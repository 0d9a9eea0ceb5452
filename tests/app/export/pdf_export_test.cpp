// PDF export checked with poppler and qpdf: pages, title, paper, blank ink-only pages, no eraser
// ink, highlighter under the pen, opacity as fill alpha; the export's answers, file names and log
// line; and a failing write that keeps the old file.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/notebook/notebook_export.h"
#include "app/export/pdf_document.h"
#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "tests/app/state/state_fixture.h"
#include "velmara/export_outline.h"

namespace plumo::app {
namespace {

namespace fs = std::filesystem;
using test::run;

// Returns only what the command wrote to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a caller has to judge by the text. Errors are seen only if the
// command itself redirects them, as the qpdf check does with 2>&1.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

// Gives each test its own temporary folder, where write() puts PDFs and render() puts page images.
// Both draw names from the one counter, so a first write and render give 1.pdf and render2.png and
// nothing is overwritten. The surfaces belong to the fixture until TearDown.
class Pdf : public ::testing::Test {
 protected:
  Pdf() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/plumo_pdf_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Pdf() override {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string write(const std::vector<StrokeList>& pages, bool withPaper, const std::string& title = "Maths") {
    auto bytes = notebookToPdf(withPaper, pages, title, velmara::canvasExportOutliner());
    std::string path = dir + "/" + std::to_string(++files) + ".pdf";
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before an
    // outside tool opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The page at 144 dpi: two pixels a point.
  cairo_surface_t* render(const std::string& pdf, int page = 1) {
    // No extension here: with -singlefile pdftoppm adds ".png" itself, and the load below has to
    // add the same.
    std::string out = dir + "/render" + std::to_string(++files);
    shell("pdftoppm -r 144 -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + pdf +
          " " + out);
    images.push_back(cairo_image_surface_create_from_png((out + ".png").c_str()));
    return images.back();
  }
  // Takes pixels, not points: a point (350, 300) is read at (700, 600). The top byte is masked off
  // because cairo leaves it undefined for images without alpha. Coordinates are not checked
  // against the surface's size.
  static uint32_t pixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0x00FFFFFFu;
  }
  void TearDown() override {
    for (auto* s : images) cairo_surface_destroy(s);
  }
  std::string dir;
  int files = 0;
  std::vector<cairo_surface_t*> images;
};

// Builds 21 evenly spaced points with both ends included, each with the same third value w. From x
// 100 to 300 they lie 10 apart.
StrokeRef line(double x0, double y0, double x1, double y1, uint32_t color, BrushTool tool = BrushTool::pen,
               double opacity = 1.0, double w = 6) {
  CommittedStroke s;
  for (int i = 0; i <= 20; ++i) {
    const double t = i / 20.0;
    s.points.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, w});
  }
  s.color = color;
  s.tool = tool;
  s.opacity = opacity;
  return makeStroke(std::move(s));
}

TEST_F(Pdf, OnePagePerNotebookPageTitledWithTheName) {
  // pdfinfo pads its labels into a column, so the expected strings must keep the exact run of
  // spaces.
  std::string info = shell("pdfinfo " + write({{}, {}, {line(100, 100, 300, 100, 0xFF000000)}}, true, "Physics"));
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Physics"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       768 x 1024 pts"), std::string::npos) << info;
  EXPECT_NE(shell("qpdf --check " + write({{}}, false) + " 2>&1").find("No syntax or stream encoding errors"),
            std::string::npos);
}

TEST_F(Pdf, PaperHasItsFillThirtyNineRulesAndTheMargin) {
  cairo_surface_t* page = render(write({{}}, true));
  ASSERT_EQ(cairo_image_surface_get_width(page), 1536);
  ASSERT_EQ(cairo_image_surface_get_height(page), 2048);
  int rules = 0;
  // The last rule is at 39 * 26 = 1014; the next, 1040, would be past the page's 1024. Each rule
  // is read at twice its y, and the paper 8 pixels, or 4 points, below it.
  for (int y = 26; y < 1024; y += 26) {
    EXPECT_EQ(pixel(page, 600, 2 * y), 0xDCD2BEu) << "rule at " << y;
    EXPECT_EQ(pixel(page, 600, 2 * y + 8), 0xF1EBDDu) << "paper below " << y;
    ++rules;
  }
  EXPECT_EQ(rules, 39);
  EXPECT_EQ(pixel(page, 600, 2 * 13), 0xF1EBDDu);
  // Row 80 is y 40, between the rules at 26 and 52, so only the margin can colour it. Pixel 124 is
  // x 62, already past the margin.
  EXPECT_EQ(pixel(page, 116, 2 * 40), 0xCBA69Cu);  // margin at x 58, 1.5 wide
  EXPECT_EQ(pixel(page, 124, 2 * 40), 0xF1EBDDu);
}

TEST_F(Pdf, InkOnlyLeavesAnEmptyPageBlankAndDrawsNoEraserInk) {
  std::string pdf = write({{}, {line(100, 200, 600, 200, 0xFF000000, BrushTool::eraser)}}, false);
  for (int p = 1; p <= 2; ++p) {
    cairo_surface_t* page = render(pdf, p);
    int marked = 0;
    // Reading every third pixel is enough: the eraser stroke would run from pixel 200 to 1200
    // across, so any mark three rows thick is hit.
    for (int y = 0; y < 2048; y += 3)
      for (int x = 0; x < 1536; x += 3) marked += pixel(page, x, y) != 0xFFFFFFu;
    EXPECT_EQ(marked, 0) << "page " << p;
  }
}

// The strokes cross at point (350, 300). The highlighter comes second in the list and is opaque,
// so drawing in list order would leave yellow there; black shows that the pen was painted after
// it. Pixel row 460 is y 230, well above the pen line.
TEST_F(Pdf, ALaterHighlighterLiesUnderThePen) {
  cairo_surface_t* page = render(write({{line(100, 300, 600, 300, 0xFF000000),
                                          line(350, 200, 350, 400, 0xFFFFD400, BrushTool::highlighter, 1.0, 14)}},
                                        false));
  EXPECT_EQ(pixel(page, 700, 600), 0x000000u);  // where they cross
  EXPECT_EQ(pixel(page, 700, 460), 0xFFD400u);  // highlighter alone
}

TEST_F(Pdf, OpacityGoesIntoTheFillAlpha) {
  const std::string half = write({{line(100, 300, 600, 300, 0xFFFF0000, BrushTool::pen, 0.5)}}, false);
  const std::string full = write({{line(100, 300, 600, 300, 0xFFFF0000)}}, false);
  // The qdf form is uncompressed and has no object streams, so the graphics state entries can be
  // found by a plain text search.
  shell("qpdf --qdf --object-streams=disable " + half + " " + dir + "/half.qdf");
  shell("qpdf --qdf --object-streams=disable " + full + " " + dir + "/full.qdf");
  std::stringstream h, f;
  h << std::ifstream(dir + "/half.qdf").rdbuf();
  f << std::ifstream(dir + "/full.qdf").rdbuf();
  EXPECT_NE(h.str().find("/ca 0.5"), std::string::npos);
  // Cairo's page state always carries "/ca 1"; opaque ink adds no fill alpha below it.
  EXPECT_EQ(f.str().find("/ca 0"), std::string::npos);
  // Red at half alpha over white keeps red at 255, while green becomes 0.5 * 0 + 0.5 * 255 =
  // 127.5. The margin of 3 allows for rounding in the renderer.
  const uint32_t p = pixel(render(half), 700, 600);
  EXPECT_EQ(p >> 16, 0xFFu);
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 128, 3);
}

// Slashes, colons, stars and question marks each become a hyphen, runs of blanks shrink to one
// space and the ends are trimmed. A name of dots alone leaves nothing usable and falls back to
// "Notebook".
TEST(ExportNames, AreFileSafe) {
  EXPECT_EQ(suggestedPdfName("Maths: Ch 1/2", true), "Maths- Ch 1-2.pdf");
  EXPECT_EQ(suggestedPdfName("Maths: Ch 1/2", false), "Maths- Ch 1-2 (ink only).pdf");
  EXPECT_EQ(suggestedPdfName("...", true), "Notebook.pdf");
  EXPECT_EQ(fileSafe("  a \t  b*?  "), "a b--");
}

TEST(ExportWrite, AFailingWriteKeepsTheOldBytesAndNoTemporaryFile) {
  char tmpl[] = "/tmp/plumo_pdfw_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/notes.pdf";
  std::ofstream(path) << "old bytes";
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an error
  // that can become the expected exception.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the process may raise it again afterwards. The 100000 bytes
  // written below are far over it.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(writeFileAtomically(path, std::string(100000, 'x')), std::runtime_error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  std::stringstream kept;
  kept << std::ifstream(path).rdbuf();
  EXPECT_EQ(kept.str(), "old bytes");
  // The one entry is notes.pdf; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

class Export : public test::StateTest {
 protected:
  Export() {
    openLibrary();
    velmara::installExportOutliner(state);
  }
  std::vector<std::string> logged;
  // Called after the set-up steps so that their log lines are not counted. The sink holds this
  // fixture, so it must be reset before the test ends.
  void capture() {
    Log::setSink([this](const LogRecord& r) { logged.push_back(r.toLine()); });
  }
};

TEST_F(Export, AnswersSavedCancelledOrFailedAndLogsOnlyTheFailure) {
  run(state.addCommittedStroke(0, test::lineAt(100)));
  run(state.addPage());
  run(state.addCommittedStroke(1, test::lineAt(200)));
  run(state.openNotebook(*state.currentNotebook));  // page 0 is no longer in memory
  std::vector<uint8_t> written;
  std::string suggested;
  SaveBytes saving = [&](std::vector<uint8_t> bytes, std::string, std::string name)
      -> async::Task<std::optional<std::string>> {
    written = std::move(bytes);
    suggested = std::move(name);
    co_return std::optional<std::string>(dir + "/out.pdf");
  };
  capture();
  auto saved = run(exportNotebookAsPdf(state, false, saving));
  EXPECT_EQ(saved.kind, ExportOutcome::Kind::saved);
  EXPECT_EQ(saved.path, dir + "/out.pdf");
  EXPECT_EQ(suggested, "Scratchpad (ink only).pdf");
  std::ofstream(dir + "/out.pdf", std::ios::binary).write(reinterpret_cast<const char*>(written.data()),
                                                          static_cast<std::streamsize>(written.size()));
  EXPECT_NE(shell("pdfinfo " + dir + "/out.pdf").find("Pages:           2"), std::string::npos);

  SaveBytes cancelling = [](std::vector<uint8_t>, std::string, std::string) -> async::Task<std::optional<std::string>> {
    co_return std::nullopt;
  };
  EXPECT_EQ(run(exportNotebookAsPdf(state, true, cancelling)).kind, ExportOutcome::Kind::cancelled);
  EXPECT_TRUE(logged.empty());

  SaveBytes failing = [](std::vector<uint8_t>, std::string, std::string) -> async::Task<std::optional<std::string>> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error arrives through the task as a real failed save would.
    throw std::runtime_error("disk full");
    co_return std::nullopt;
  };
  EXPECT_EQ(run(exportNotebookAsPdf(state, true, failing)).kind, ExportOutcome::Kind::failed);
  // Reset before the ASSERT, which leaves the test at once on failure and would otherwise skip
  // this step.
  Log::resetSink();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("WRN [Export] could not write the notebook as a PDF err=disk full"), std::string::npos)
      << logged[0];
}

}  // namespace
}  // namespace plumo::app
