// A figure in the live lesson reaching the tutor: one without a caption goes with the picture the
// student sees, as PNG. Real engine, the fake tutor on 127.0.0.1, fake clock.
#include <gtest/gtest.h>

#include "app/platform/base64.h"
#include "desk/lesson/lesson_canvas.h"
#include "tests/app/state/ruvo_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using Json = nlohmann::json;

struct LessonFigureTest : app::test::RuvoStateTest {
  std::unique_ptr<ui::UiRoot> root;
  ~LessonFigureTest() override { root.reset(); }
};

TEST_F(LessonFigureTest, AFigureWithoutACaptionIsSentWithItsPictureAsPng) {
  openLibrary();
  serve();
  start();
  // The address cannot be fetched: the picture is the placeholder the student sees.
  Json doc{{"blocks", Json::array({{{"id", "f1"},
                                    {"type", "image"},
                                    {"data", {{"file", {{"url", "http://127.0.0.1:9/fig.png"}}}, {"caption", ""}}}}})}};
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({1000, 1000});
  root->setContent(lessonCanvas({.appState = &state, .itemId = 42, .document = doc, .markdown = std::string(""),
                                 .title = std::string(""), .onBack = [] {},
                                 .media = [] { return std::unique_ptr<LessonMediaPlayer>(); },
                                 .typingInTextField = [] { return false; }}));
  root->flush();
  ASSERT_NO_FATAL_FAILURE(connect());
  root->flush();
  auto figure = test::find(*root, "text", "Image");  // the failed picture's placeholder
  ASSERT_TRUE(figure) << root->semanticDump();
  test::tap(*root, *figure);
  root->flush();
  auto sentFigure = [&]() -> std::optional<Json> {
    for (const auto& p : packets()) {
      if (p.rfind("ctx:", 0) != 0 || p.find("selected a figure") == std::string::npos) continue;
      return Json::parse(p.substr(4));
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pump([&] { return sentFigure().has_value(); }));
  Json packet = *sentFigure();
  ASSERT_TRUE(packet.contains("image")) << packet["text"];
  std::vector<uint8_t> png = app::decodeBase64Strict(packet["image"].get<std::string>());
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

}  // namespace
}  // namespace plumo::desk
