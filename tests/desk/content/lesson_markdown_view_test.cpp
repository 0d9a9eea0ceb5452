// The Markdown lesson view headless, with its video card playing from a fake server.
#include "desk/content/lesson_markdown_view.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/semantics.h"
#include "tests/ui/media/media_fixture.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

struct MarkdownViewTest : ::testing::Test {
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  ui::UiRoot& show(LessonMarkdownProps p) {
    root.resize({800, 1200});
    root.setContent(lessonMarkdown(std::move(p)));
    root.flush();
    return root;
  }
};

TEST_F(MarkdownViewTest, RendersTheDialect) {
  auto& r = show({.markdown = "# Title\n\nplain words\nmore words\n- one\n1. two\n* three\n> quoted\n$$\\foo$$"});
  for (const char* s : {"Title", "plain words more words", "•", "1.", "one", "two", "three", "quoted", "\\foo"})
    EXPECT_TRUE(test::shows(r, s)) << s;
}

TEST_F(MarkdownViewTest, PosterTapPlaysOnceAndFramesPaint) {
  std::string webm = ui::test::testWebm();
  ASSERT_GT(webm.size(), 100u);
  ui::test::MediaServer server({{"/clip.webm", {webm, "video/webm"}}});
  int plays = 0;
  auto& r = show({.markdown = "@video[](" + server.url("/clip.webm") + ")", .onVideoPlay = [&] { ++plays; }});
  auto title = test::find(r, "text", "Video");
  ASSERT_TRUE(title);
  test::tap(r, *title);
  EXPECT_EQ(plays, 1);
  EXPECT_FALSE(test::shows(r, "Video"));
  ASSERT_TRUE(test::find(r, "button", "Pause"));
  // The 16:9 card across 800 is 450 high; a frame of the test pattern lights its middle.
  ASSERT_TRUE(ui::test::pumpUntil([&] {
    r.flush();
    auto image = r.render();
    return (image->pixel(400, 150) & 0x00FFFFFF) != 0;
  }));
  // Tapping the picture again starts nothing new.
  test::pointerAt(r, ui::PointerPhase::down, {400, 150});
  test::pointerAt(r, ui::PointerPhase::up, {400, 150});
  r.flush();
  EXPECT_EQ(plays, 1);
}

}  // namespace
}  // namespace plumo::desk
