// The login page drawn headless: its texts and buttons, the slide text's width, the "G" mark's
// colours, the dotLottie decoder and the seven shipped slide animations.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "app/auth/dot_lottie.h"
#include "app/auth/google_g.h"
#include "app/auth/login_page.h"
#include "app/auth/login_presenter.h"
#include "app/platform/platform_utils.h"
#include "base/async/fake_scheduler.h"
#include "ui/input.h"
#include "ui/lottie.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

// Checks the login page and its artwork without a window or a real clock. Decoder tests feed
// archives built by zipOf, and the artwork tests look at rendered pixels. The page tests share a
// fixture in which show builds the page, find looks up semantic nodes and tap sends pointer
// events. A test sets pending or failureText before the tap that makes the page ask for them, and
// show must run before find or tap.
std::vector<uint8_t> zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's archive.
  std::string path = std::filesystem::temp_directory_path() / ("plumo_lottie_" + std::to_string(::getpid()) + ".zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, body] : entries) {
    // The final 0 tells libzip not to free the buffer. It does not copy it either, so entries must
    // stay alive until zip_close, which writes the archive.
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  auto bytes = readFileBytes(path);
  std::filesystem::remove(path);
  return *bytes;
}

// An entry under animations/ wins even when manifest.json comes earlier. Without one, the first
// .json is taken, so the second case yields the manifest's "m".
TEST(DotLottieTest, TakesTheFirstAnimationEntryElseTheFirstJson) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> taken;
  } cases[] = {
      {{{"manifest.json", "m"}, {"animations/a.json", "a"}, {"animations/b.json", "b"}}, "a"},
      {{{"manifest.json", "m"}, {"images/x.png", "p"}, {"other/c.json", "c"}}, "m"},
      {{{"readme.txt", "t"}, {"anim.json", "j"}}, "j"},
      {{{"readme.txt", "t"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dotLottieDecoder(zipOf(c.entries)), c.taken);
  EXPECT_EQ(dotLottieDecoder({'n', 'o', 't', ' ', 'z', 'i', 'p'}), std::nullopt);
  EXPECT_EQ(dotLottieDecoder({}), std::nullopt);
}

TEST(GoogleMarkTest, FourColoursAroundAWhiteCentre) {
  ImageSurface img(180, 180);
  cairo_t* cr = cairo_create(img.get());
  paintGoogleG(cr, 180);
  cairo_destroy(cr);
  // Image y grows downwards, so angles run clockwise from the right: -30 degrees is upper right,
  // 75 is near the bottom, 165 on the left and 255 near the top.
  auto at = [&](double degrees, double radius) {
    double a = degrees * M_PI / 180;
    return img.pixel(static_cast<int>(90 + radius * std::cos(a)), static_cast<int>(90 + radius * std::sin(a)));
  };
  double r = 0.8 * 90;
  EXPECT_EQ(at(-30, r), 0xFFEA4335u);
  EXPECT_EQ(at(75, r), 0xFFFBBC05u);
  EXPECT_EQ(at(165, r), 0xFF34A853u);
  EXPECT_EQ(at(255, r), 0xFF4285F4u);
  EXPECT_EQ(img.pixel(90, 90), 0xFFFFFFFFu);
  EXPECT_EQ(img.pixel(90 + 80, 90), 0xFFFFFFFFu);  // the bar, towards the right edge
}

TEST(LoaderAssetsTest, EverySlideAnimationOpensAndPlays) {
  std::string root = std::filesystem::path(PLUMO_SOURCE_DIR);
  for (const Slide& s : kSlides) {
    auto bytes = readFileBytes(root + "/" + s.asset);
    ASSERT_TRUE(bytes) << s.asset;
    auto json = dotLottieDecoder(*bytes);
    ASSERT_TRUE(json) << s.asset;
    auto anim = LottieAnimation::fromJson(*json, s.asset);
    ASSERT_TRUE(anim) << s.asset;
    EXPECT_NEAR(double(anim->duration().count()), 3000, 40) << s.asset;  // a 3 s loop
    EXPECT_GT(anim->frameCount(), 1u) << s.asset;
    // Something is drawn, and it moves.
    cairo_surface_t* first = anim->render(0, 128, 128);
    // Copied out before the second render, so the comparison does not depend on what that call
    // does to the first surface. At 4 bytes per pixel this is 65536 bytes.
    std::vector<uint8_t> a(cairo_image_surface_get_data(first), cairo_image_surface_get_data(first) + 128 * 128 * 4);
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](uint8_t v) { return v != 0; })) << s.asset;
    // One second is about a third of the way through the loop, well away from the point where it
    // returns to its first frame.
    cairo_surface_t* later = anim->render(anim->frameAt(async::Millis(1000)), 128, 128);
    std::vector<uint8_t> b(cairo_image_surface_get_data(later), cairo_image_surface_get_data(later) + 128 * 128 * 4);
    EXPECT_NE(a, b) << s.asset;
  }
}

class PageTest : public ::testing::Test {
 protected:
  // Can be called again within a test to replace the page at another size. The flush must come
  // last, as find reads the tree it leaves behind.
  void show(Size size) {
    root.resize(size);
    LoginPageProps props;
    props.signIn = [this] {
      ++signIns;
      if (pending) {
        auto [task, done] = async::makePending<bool>();
        // Holding the completer keeps the sign-in open, so the page stays in its waiting state.
        held = done;
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(task);
      }
      return async::ready(false);
    };
    props.failureText = [this] { return failureText; };
    props.onDone = [this] { ++dones; };
    props.assetRoot = PLUMO_SOURCE_DIR;
    root.setContent(loginPage(std::move(props)));
    root.flush();
  }
  // Returns a copy of the first node whose role and label both match exactly, so its rect can
  // still be used after later flushes.
  std::optional<SemanticNode> find(const std::string& role, const std::string& label) {
    for (const auto& s : root.semantics()) {
      if (s.role == role && s.label == label) return s;
    }
    return std::nullopt;
  }
  void tap(const Rect& r) {
    Point c{r.x + r.width / 2, r.y + r.height / 2};
    root.dispatchPointer({.phase = PointerPhase::down, .position = c});
    root.dispatchPointer({.phase = PointerPhase::up, .position = c});
    // Runs the work the tap made due before flushing, so that its effects show in the next find.
    clock.runDue();
    root.flush();
  }

  // Declared before root, which is built from it and, as members are destroyed in reverse order,
  // goes away first.
  async::FakeScheduler clock;
  UiRoot root{clock};
  int signIns = 0, dones = 0;
  bool pending = false;  // the sign-in never answers
  std::optional<async::Completer<bool>> held;
  std::string failureText;
};

TEST_F(PageTest, ShowsTheFirstSlideAndBothButtons) {
  show({1280, 800});
  EXPECT_TRUE(find("text", "Your AI Maths & Science Tutor"));
  EXPECT_TRUE(find("button", "Sign in with Google"));
  EXPECT_TRUE(find("button", "Continue as Guest"));
  EXPECT_TRUE(find("text", "plumo"));
  EXPECT_TRUE(find("link", "Plumo"));
  // Selection is part of the role string, so a search for plain "button" would not match this dot.
  EXPECT_TRUE(find("button selected", "Slide 1"));
  auto guest = find("button", "Continue as Guest");
  tap(guest->rect);
  EXPECT_EQ(dones, 1);
}

// The fixture's sign-in answers false and failureText is empty, so the general sentence appears
// and onDone is not called.
TEST_F(PageTest, AFailedSignInShowsItsSentence) {
  show({1280, 800});
  tap(find("button", "Sign in with Google")->rect);
  EXPECT_EQ(signIns, 1);
  EXPECT_TRUE(find("text", "Sign-in failed. Please try again."));
  EXPECT_EQ(dones, 0);
}

TEST_F(PageTest, ASignInThatCouldNotStartSaysWhy) {
  failureText = "Google sign-in is not set up in this copy of plumo.";
  show({1280, 800});
  tap(find("button", "Sign in with Google")->rect);
  EXPECT_TRUE(find("text", failureText));
  EXPECT_FALSE(find("text", "Sign-in failed. Please try again."));
}

TEST_F(PageTest, WhileSigningInTheStudentCanStopWaiting) {
  pending = true;
  show({1280, 800});
  tap(find("button", "Sign in with Google")->rect);
  auto stop = find("button", "Stop waiting");
  ASSERT_TRUE(stop) << root.semanticDump();
  EXPECT_TRUE(find("button", "Signing in\u2026"));
  // The completer is still unanswered here, so the sign-in button must come back through the tap
  // alone.
  tap(stop->rect);
  EXPECT_TRUE(find("button", "Sign in with Google"));
  EXPECT_FALSE(find("button", "Stop waiting"));
}

// At 700 the text fills the window less 32 on both sides: 700 - 64 = 636. At 720 that sum would
// give 656, but 620 is expected, and the same at 1280.
TEST_F(PageTest, SlideTextIs636WideAt700And620At720) {
  for (auto [window, width] : {std::pair{700.0, 636.0}, {720.0, 620.0}, {1280.0, 620.0}}) {
    show({window, 800});
    auto box = find("group", "slide text");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->rect.width, width) << window;
    EXPECT_EQ(box->rect.x, 32);
  }
}

TEST_F(PageTest, TappingADotShowsItsSlide) {
  show({1280, 800});
  tap(find("button", "Slide 4")->rect);
  // Moves the fake clock on by 400 ms without real waiting, so work due in that time has run
  // before the page is checked.
  clock.advance(async::Millis(400));
  root.flush();
  EXPECT_TRUE(find("text", "Animated Whiteboard Explanations"));
  EXPECT_TRUE(find("button selected", "Slide 4"));
}

}  // namespace
}  // namespace plumo::app
