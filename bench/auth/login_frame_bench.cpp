// One frame of the login page at 1280x800 (the first slide's animation moved on one frame, the
// fade, veil, texts and buttons over it) against rlottie rendering that animation frame alone at
// the size the page draws it.
#include <benchmark/benchmark.h>

#include "app/auth/dot_lottie.h"
#include "app/auth/login_page.h"
#include "app/auth/login_presenter.h"
#include "app/platform/platform_utils.h"
#include "base/async/fake_scheduler.h"
#include "ui/lottie.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::app {
namespace {

std::shared_ptr<ui::LottieAnimation> firstSlide() {
  auto bytes = readFileBytes(std::string(PLUMO_SOURCE_DIR) + "/" + kSlides[0].asset);
  return ui::LottieAnimation::fromJson(*dotLottieDecoder(*bytes), "bench");
}

void BM_LoginFrame(benchmark::State& st) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({1280, 800});
  LoginPageProps props;
  props.signIn = [] { return async::ready(false); };
  props.assetRoot = PLUMO_SOURCE_DIR;
  root.setContent(loginPage(std::move(props)));
  root.render();
  ui::ImageSurface img(1280, 800);
  cairo_t* cr = cairo_create(img.get());
  for (auto _ : st) {
    clock.advance(async::Millis(34));  // one animation frame at 30 fps, within the first slide's time
    root.paint(cr);
    cairo_surface_flush(img.get());
  }
  cairo_destroy(cr);
}
BENCHMARK(BM_LoginFrame)->Unit(benchmark::kMillisecond)->Iterations(140);

void BM_RlottieFrameAlone(benchmark::State& st) {
  auto anim = firstSlide();
  // The page's cover fit of a 512 x 512 animation in 1280 x 800, scaled to 80 %.
  int side = static_cast<int>(512 * (1280.0 / 512) * 0.8);
  size_t frame = 0;
  for (auto _ : st) {
    frame = (frame + 1) % anim->frameCount();
    benchmark::DoNotOptimize(anim->render(frame, side, side));
  }
}
BENCHMARK(BM_RlottieFrameAlone)->Unit(benchmark::kMillisecond)->Iterations(140);

}  // namespace
}  // namespace plumo::app
