/*
 * Runs the carousel as a chain: the timer calls advance(), show() fades out, swaps the slide and
 * fades in, then arms the timer again. A jump enters the same chain at show(). One pending fade is
 * shared by all runs, and replacing it ends the older one. Sign-ins are numbered so that a late
 * result can be told from the current one, and life_ cuts off whatever is still waiting when the
 * page closes.
 */
#include "app/auth/login_presenter.h"

namespace plumo::app {

const std::array<Slide, 7> kSlides = {{
    {"assets/loaders/math-teacher-near-the-blackboard.lottie", "Your AI Maths & Science Tutor",
     "Ask any question and Ruvo explains it step-by-step — in a clear, friendly voice.", 5500},
    {"assets/loaders/student-doing-homework-at-desk.lottie", "Practice with Instant Feedback",
     "Write your answers in the notebook — Ruvo reads your work and helps you improve.", 5000},
    {"assets/loaders/school-science-project.lottie", "Explore Science Together",
     "From forces and circuits to cells and chemistry — concepts come alive on the whiteboard.", 5000},
    {"assets/loaders/graphic-designer-s-workspace.lottie", "Animated Whiteboard Explanations",
     "Ruvo draws diagrams and writes equations in real time as it teaches.", 6700},
    {"assets/loaders/collaborative-file-organization.lottie", "Your Notes, Your Canvas",
     "Write, draw, and organise your work across unlimited pages.", 5000},
    {"assets/loaders/waiting-for-upload-or-download.lottie", "Learn at Your Own Pace",
     "Pause, rewind, and ask again — your session always goes at your speed.", 6000},
    {"assets/loaders/page-is-under-construction.lottie", "Always Getting Better",
     "New topics, animations, and features added regularly — just for you.", 4500},
}};

namespace {

constexpr double kDot = 8;
constexpr double kPill = 24;
constexpr ui::Color kDotOn = 0xFF1F2A44;
constexpr ui::Color kDotOff = 0x521F2A44;

}  // namespace

LoginPresenter::LoginPresenter(Hooks hooks, async::Scheduler& scheduler)
    : hooks_(std::move(hooks)), scheduler_(scheduler), advanceTimer_(scheduler) {}

LoginPresenter::~LoginPresenter() { close(); }

void LoginPresenter::open() {
  if (open_) return;
  open_ = true;
  fade_ = std::make_unique<ui::AnimationController>(kFade, scheduler_);
  // Set before the listener is added, so opening does not report a change.
  fade_->setValue(1.0);
  fade_->addListener([this] { changed(); });
  fade_->onStatus = [this](ui::AnimationStatus status) {
    bool ended = status == ui::AnimationStatus::completed || status == ui::AnimationStatus::dismissed;
    // The animating() test ignores an end reported while another run is already under way.
    if (ended && !fade_->animating()) settleFade(true);
  };
  dots_ = std::make_unique<ui::AnimationController>(kDots, scheduler_);
  dots_->setValue(1.0);
  dots_->addListener([this] { changed(); });
  scheduleNext();
}

void LoginPresenter::close() {
  if (!open_) return;
  open_ = false;
  advanceTimer_.cancel();
  // Revoked before the fade is settled and the controllers are reset, because show() would use
  // them after its awaits.
  life_.revoke();  // fades and a sign-in in flight end without a word
  settleFade(false);
  fade_.reset();
  dots_.reset();
}

void LoginPresenter::changed() {
  if (open_ && hooks_.changed) hooks_.changed();
}

void LoginPresenter::scheduleNext() {
  advanceTimer_.cancel();
  advanceTimer_.start(async::Millis(kSlides[static_cast<size_t>(slide_)].ms), life_.bind([this] { (void)advance(); }));
}

async::Task<void> LoginPresenter::advance() {
  // The last slide wraps to the first: (6 + 1) % 7 = 0.
  co_await show((slide_ + 1) % static_cast<int>(kSlides.size()));
}

void LoginPresenter::jumpTo(int i) {
  // slide_ changes only after the fade-out, so tapping the outgoing slide's dot during it is
  // ignored and the change goes on.
  if (!open_ || i == slide_ || i < 0 || i >= static_cast<int>(kSlides.size())) return;
  advanceTimer_.cancel();
  (void)show(i);
}

// Fade out, show slide i, fade in, and time it; a jump meanwhile takes over.
async::Task<void> LoginPresenter::show(int i) {
  bool out = co_await life_.guard(fadeTo(0.0));
  // False means a newer run owns the fade; leaving here, before scheduleNext(), keeps a single
  // chain alive.
  if (!out) co_return;
  setSlide(i);
  bool in = co_await life_.guard(fadeTo(1.0));
  if (!in) co_return;
  scheduleNext();
}

async::Task<bool> LoginPresenter::fadeTo(double target) {
  settleFade(false);  // the run it replaces
  auto [task, done] = async::makePending<bool>();
  // Stored before animateTo() so that an end reported during that call finds it.
  pendingFade_ = done;
  fade_->animateTo(target, kFade);
  return std::move(task);
}

void LoginPresenter::settleFade(bool reached) {
  if (!pendingFade_) return;
  auto waiting = *pendingFade_;
  // Cleared before resolving, since the resumed waiter may start a new fade and store its own
  // completer.
  pendingFade_.reset();
  waiting.resolve(reached);
}

void LoginPresenter::setSlide(int i) {
  previousSlide_ = slide_;
  slide_ = i;
  dots_->setValue(0.0);
  dots_->animateTo(1.0, kDots, ui::curves::easeInOut);
  changed();
}

// Going from slide 0 to 1, at t = 0.5 both dots are 16 wide and the rest stay 8. Before the first
// change both indices are 0, so dot 0 holds at 24.
double LoginPresenter::dotWidth(int i) const {
  double t = dots_ ? dots_->curved(ui::curves::easeInOut) : 1.0;
  double from = i == previousSlide_ ? kPill : kDot;
  double to = i == slide_ ? kPill : kDot;
  return ui::lerp(from, to, t);
}

ui::Color LoginPresenter::dotColor(int i) const {
  double t = dots_ ? dots_->curved(ui::curves::easeInOut) : 1.0;
  ui::Color from = i == previousSlide_ ? kDotOn : kDotOff;
  ui::Color to = i == slide_ ? kDotOn : kDotOff;
  return ui::lerp(from, to, t);
}

void LoginPresenter::onGoogle() {
  if (!open_ || busy_) return;
  (void)signIn();
}

async::Task<void> LoginPresenter::signIn() {
  busy_ = true;
  // If attempt 1 is stopped the counter becomes 2, and a new press makes it 3; when 1 finally
  // answers it no longer matches and is dropped.
  int attempt = ++attempt_;
  error_.clear();
  changed();
  bool ok = false;
  try {
    ok = co_await life_.guard(hooks_.signIn());
  } catch (const async::TaskCancelled&) {
    // Caught ahead of std::exception so that a cancellation is not shown as a failed sign-in.
    throw;
  } catch (const std::exception&) {
    ok = false;  // the hub prints why
  }
  if (!open_ || attempt != attempt_) co_return;
  if (ok) {
    busy_ = false;
    // The hook may close the page, so nothing is touched after it.
    if (hooks_.done) hooks_.done();
    co_return;
  }
  busy_ = false;
  std::string why = hooks_.failureText ? hooks_.failureText() : std::string();
  error_ = why.empty() ? kSignInFailed : why;
  changed();
}

void LoginPresenter::stopWaiting() {
  if (!open_ || !busy_) return;
  ++attempt_;
  busy_ = false;
  changed();
}

void LoginPresenter::onGuest() {
  if (open_ && hooks_.done) hooks_.done();
}

}  // namespace plumo::app
