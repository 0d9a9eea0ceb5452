// The login page's logic, apart from any display: the seven-slide carousel with its 400 ms fade
// and 250 ms dots, and the two buttons. Timers and animations run on the scheduler it is given.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "ui/animation.h"
#include "ui/geometry.h"

namespace plumo::app {

struct Slide {
  const char* asset;  // path under the app's folder, "assets/loaders/…"
  const char* title;
  const char* text;
  int ms;  // how long it is shown
};
extern const std::array<Slide, 7> kSlides;

inline constexpr const char* kSigningIn = "Signing in…";
inline constexpr const char* kSignInFailed = "Sign-in failed. Please try again.";
inline constexpr const char* kStopWaiting = "Stop waiting";

class LoginPresenter {
 public:
  static constexpr async::Millis kFade{400};
  static constexpr async::Millis kDots{250};

  struct Hooks {
    std::function<async::Task<bool>()> signIn;  // the hub's Google sign-in
    std::function<void()> done;                 // leaves the page
    std::function<void()> changed;              // something shown changed
    std::function<std::string()> failureText;   // why the last sign-in failed; empty: the general sentence
  };
  LoginPresenter(Hooks hooks, async::Scheduler& scheduler = async::appScheduler());
  ~LoginPresenter();

  // The page opened: full opacity, the first display time starts.
  void open();
  // The page closed: nothing it started calls back any more.
  void close();

  int slide() const { return slide_; }
  double fade() const { return fade_ ? fade_->value() : 1.0; }
  bool busy() const { return busy_; }
  const std::string& error() const { return error_; }
  std::string googleLabel() const { return busy_ ? kSigningIn : "Sign in with Google"; }
  // Width and fill of dot i as the 250 ms move from the last slide to this one has reached.
  double dotWidth(int i) const;
  ui::Color dotColor(int i) const;

  void jumpTo(int i);
  void onGoogle();
  // The page stops waiting for the sign-in in flight: the button is ready again and that
  // sign-in's result, whenever it comes, is not shown.
  void stopWaiting();
  void onGuest();

  // The slide text's width: the window less 64 px below 720 px, else 620.
  static double slideTextWidth(double windowWidth) { return windowWidth < 720 ? windowWidth - 64 : 620; }

 private:
  void scheduleNext();
  async::Task<void> advance();
  async::Task<void> show(int i);
  // Completes true when the fade reached target, false when another run took over.
  async::Task<bool> fadeTo(double target);
  void settleFade(bool reached);
  async::Task<void> signIn();
  void setSlide(int i);
  void changed();

  Hooks hooks_;
  async::Scheduler& scheduler_;
  std::unique_ptr<ui::AnimationController> fade_;
  std::unique_ptr<ui::AnimationController> dots_;
  async::Timer advanceTimer_;
  int slide_ = 0;
  int previousSlide_ = 0;
  std::optional<async::Completer<bool>> pendingFade_;
  bool busy_ = false;
  int attempt_ = 0;  // the sign-in whose result the page still waits for
  bool open_ = false;
  std::string error_;
  async::Liveness life_;
};

}  // namespace plumo::app
