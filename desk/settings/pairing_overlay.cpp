// Linking a device: the asking side shows a code with its countdown and safety words; the
// approving side takes the code, shows the other device's words and seals the key to it. One
// request runs at a time.
#include <type_traits>

#include "app/sync/pairing.h"
#include "base/text/trim.h"
#include "desk/settings/settings_overlays.h"
#include "desk/settings/settings_parts.h"
#include "desk/settings/settings_texts.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/paint.h"

namespace plumo::desk {
namespace {

using settings::textLine;
using ui::El;

class PairingElement : public ui::StatefulElement {
 public:
  explicit PairingElement(PairingOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  PairingOverlayProps props;
};

// Keeps the first six ASCII digits and drops everything else, so a pasted "12 34-5678" becomes
// "123456". Bytes of multi-byte characters fall outside the range and are dropped as well.
std::string digitsOnly(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9' && out.size() < 6) out += c;
  }
  return out;
}

// Holds both sides of the exchange. Asking goes from requestCode() to handshake_ and the
// countdown; approving goes from lookUp() to approval_, then from approve() to approved_. The body
// shown follows from which of these are set, and busy_ is shared by all three requests.
class PairingState : public ui::State {
 public:
  void initState() override {
    field_->onChanged = [this](const std::string& t) {
      std::string kept = digitsOnly(t);
      // Written back only when something was dropped. If setText reports a change of its own, the
      // second pass finds the text already filtered and stops there, so the two cannot call each
      // other without end.
      if (kept != t) field_->setText(kept);
    };
    // Submitting the field does the same as the Continue button; lookUp() itself turns it away
    // while a request is running.
    field_->onSubmitted = [this](const std::string&) { (void)lookUp(); };
    // The asking side needs no input, so its code is requested at once. The approving side waits
    // for the user to type one.
    if (!p().approving) (void)requestCode();
  }
  // The field's controller is shared and may outlive this state, and its handlers capture this, so
  // they are taken off here. Dropping the timer ends the countdown's ticks.
  void dispose() override {
    countdown_.reset();
    field_->onChanged = nullptr;
    field_->onSubmitted = nullptr;
  }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    std::vector<El> parts{eyebrow(p().approving ? "Link a device" : "Link this device", pal), ui::sized(NAN, 14)};
    // Success is tested first, so it replaces the approving body; after that the side decides. An
    // error is added beneath whichever body is shown.
    parts.push_back(approved_ ? approvedBody(pal) : p().approving ? approvingBody(pal) : askingBody(pal));
    if (error_) {
      parts.push_back(ui::sized(NAN, 12));
      parts.push_back(textLine(*error_, styled(metaStyle(), pal.accentDeep)));
    }
    parts.push_back(ui::sized(NAN, 14));
    parts.push_back(ui::row({ui::spacer(), settings::textLink(approved_ ? "Done" : "Not now", styled(bodyStyle(), pal.inkMuted),
                                                              [this] { close(); })}));
    return settings::centredPane(ui::maxWidth(460, glassPane({.palette = &pal,
                                                              .child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch),
                                                              .insets = ui::Insets::all(24),
                                                              .width = 460})));
  }

 private:
  const PairingOverlayProps& p() const { return element<PairingElement>().props; }
  // The handshake must be tested as well, because remaining_ is also 0 before any code has
  // arrived.
  bool expired() const { return handshake_ && remaining_ == 0; }

  // Used by both "Not now" and "Done". The controller is cancelled first and the owner told
  // afterwards, since the owner may take the pane away in response.
  void close() {
    if (p().controller) p().controller->cancel();
    if (p().onClose) p().onClose();
  }

  El askingBody(const app::MockPalette& pal) {
    std::vector<El> rows{textLine("Open plumo on a device you already use, go to Settings → Devices → Link a device, and "
                                  "enter this code.",
                                  styled(bodyStyle(), pal.ink))};
    // The spinner is for the first request only. When a new code is requested after expiry, the
    // old one stays on screen, dimmed, until its successor replaces it.
    if (busy_ && !handshake_) {
      rows.push_back(ui::sized(NAN, 16));
      rows.push_back(ui::center(settings::smallSpinner(pal)));
    }
    if (handshake_) {
      // Tabular figures give every digit the same width. An expired code is dimmed rather than
      // removed, and the semantic role below says the same to those who can't see the dimming.
      ui::TextStyle code{.family = "Inter, DejaVu Sans", .weight = 700, .size = 40, .letterSpacing = 2,
                         .color = expired() ? pal.inkMuted.withOpacity(0.45) : pal.ink, .tabularFigures = true};
      rows.push_back(ui::sized(NAN, 16));
      rows.push_back(ui::box({.semanticRole = expired() ? "code expired" : "code",
                              .semanticLabel = spacedCode(handshake_->code),
                              .child = textLine(spacedCode(handshake_->code), code, 1, ui::TextAlign::center)}));
      rows.push_back(ui::sized(NAN, 10));
      // The code only lets the other device find this request; these words are what the two people
      // or screens compare before the link is approved.
      rows.push_back(textLine("Safety words for this device: " + handshake_->fingerprint, styled(bodyStyle(), pal.ink), 0,
                              ui::TextAlign::center));
      rows.push_back(ui::sized(NAN, 6));
      rows.push_back(textLine("The other device will show the same two words before it links. If they don’t match, stop.",
                              styled(metaStyle(), pal.inkMuted), 0, ui::TextAlign::center));
      rows.push_back(ui::sized(NAN, 12));
      // The countdown and the retry pill share one place: the pill appears when the time has run
      // out.
      if (expired()) {
        rows.push_back(ui::center(retryCode(pal)));
      } else {
        // remaining_ is in milliseconds. Urgency changes the colour, the weight and the semantic
        // role together, so it doesn't rest on colour alone.
        bool urgent = countdownUrgent(remaining_);
        ui::TextStyle st = styled(metaStyle(), urgent ? pal.accentDeep : pal.inkMuted, std::nullopt, urgent ? 600 : 400);
        std::string t = "This code expires in " + countdownText(remaining_) + ".";
        rows.push_back(ui::box({.semanticRole = urgent ? "countdown urgent" : "countdown", .semanticLabel = t,
                                .child = textLine(t, st, 1, ui::TextAlign::center)}));
      }
    }
    return ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El retryCode(const app::MockPalette& pal) {
    El pill = ui::box({.padding = {16, 9, 16, 9},
                       .decoration = {.color = settings::accentTint(pal), .radius = 20},
                       .semanticRole = "button",
                       .semanticLabel = "That code expired — get a new one",
                       .child = textLine("That code expired — get a new one", styled(metaStyle(), pal.accentDeep, std::nullopt, 700), 1)});
    // A second tap while the request is running does nothing, because requestCode() returns early
    // on busy_.
    return tapTarget(std::move(pill), [this] { (void)requestCode(); });
  }

  El approvingBody(const app::MockPalette& pal) {
    std::vector<El> rows;
    // The step is chosen by approval_, which only a successful look-up sets and nothing here
    // clears. Once the other device is found, the code field does not come back in this pane.
    if (!approval_) {
      rows.push_back(textLine("Enter the code shown on the device you want to link.", styled(bodyStyle(), pal.ink)));
      rows.push_back(ui::sized(NAN, 14));
      ui::TextStyle digits{.family = "Inter, DejaVu Sans", .weight = 700, .size = 28, .letterSpacing = 6, .color = pal.ink};
      rows.push_back(ui::box({.padding = {12, 6, 12, 6},
                              .decoration = {.color = pal.wash, .radius = 12},
                              .child = ui::textField({.controller = field_, .placeholder = "000000", .autofocus = true,
                                                      .height = 48, .style = digits})}));
      rows.push_back(ui::sized(NAN, 14));
      // While busy the action is an empty function, which primaryButton() turns into a greyed bar
      // that takes no taps.
      rows.push_back(primaryButton(pal, busy_ ? "Checking…" : "Continue", busy_ ? std::function<void()>{} : [this] { (void)lookUp(); }));
    } else {
      rows.push_back(textLine("This device wants to sync your notebooks.", styled(bodyStyle(), pal.ink)));
      rows.push_back(ui::sized(NAN, 12));
      rows.push_back(ui::box({.padding = ui::Insets::all(14),
                              .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                              .child = ui::column({textLine(approval_->target.label, styled(headingStyle(), pal.ink, 15.0), 1),
                                                   ui::sized(NAN, 4),
                                                   textLine(approval_->fingerprint, styled(bodyStyle(), pal.accentDeep, std::nullopt, 600))},
                                                  0, ui::MainAlign::start, ui::CrossAlign::stretch)}));
      rows.push_back(ui::sized(NAN, 10));
      rows.push_back(textLine("Check these words match what the other device is showing. If they don’t, stop — that isn’t "
                              "your device.",
                              styled(metaStyle(), pal.inkMuted)));
      rows.push_back(ui::sized(NAN, 14));
      // The only place that calls approve(), so the other device's label and words have been put
      // on screen before the user can link it.
      rows.push_back(primaryButton(pal, busy_ ? "Linking…" : "Link device", busy_ ? std::function<void()>{} : [this] { (void)approve(); }));
    }
    return ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El approvedBody(const app::MockPalette& pal) {
    // The tick is placed by fractions of the box. At the 20 by 20 used below, the disc has radius
    // 10 and the tick runs from (5.6, 10.4) through (8.8, 13.6) to (14.4, 7.2).
    El check = ui::customPaint({.painter = [c = pal.teal](cairo_t* cr, ui::Size s) {
      double r = std::min(s.width, s.height) / 2;
      cairo_arc(cr, s.width / 2, s.height / 2, r, 0, 6.283185307);
      c.apply(cr);
      // Filling also clears the path, so the stroke below draws the tick alone and does not
      // outline the disc.
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, s.width * 0.28, s.height * 0.52);
      cairo_line_to(cr, s.width * 0.44, s.height * 0.68);
      cairo_line_to(cr, s.width * 0.72, s.height * 0.36);
      cairo_stroke(cr);
    }});
    return ui::column({ui::row({ui::sized(20, 20, std::move(check)), ui::sized(8, NAN),
                                textLine("Linked", styled(headingStyle(), pal.ink, 16.0), 1)}),
                       ui::sized(NAN, 8), textLine("Your notebooks will appear there shortly.", styled(bodyStyle(), pal.ink))},
                      0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Whether an action is given decides everything at once: colours, the disabled semantic state
  // and whether a tap is taken. Callers disable the button by passing an empty function.
  El primaryButton(const app::MockPalette& pal, const std::string& label, std::function<void()> action) {
    bool on = static_cast<bool>(action);
    El bar = ui::box({.padding = {16, 12, 16, 12},
                      .decoration = {.color = on ? pal.accent : pal.wash, .radius = 12},
                      .semanticRole = "button",
                      .semanticLabel = label,
                      .semanticStates = on ? 0u : static_cast<uint32_t>(ui::kSemanticDisabled),
                      .child = textLine(label, styled(headingStyle(), on ? ui::Color(0xFFFFFFFF) : pal.inkMuted, 15.0), 1,
                                        ui::TextAlign::center)});
    if (!on) return bar;
    return tapTarget(std::move(bar), std::move(action));
  }

  // Called when the pane opens on the asking side and again from the retry pill. Without a
  // controller it does nothing.
  async::Task<void> requestCode() {
    app::PairingController* c = p().controller;
    if (!c || busy_) co_return;  // one request at a time
    busy_ = true;
    // Cleared before the rebuild so that an earlier failure is not shown beside a new attempt.
    error_.reset();
    setState();
    // The lambda runs only if the request succeeds. After a failure handshake_ keeps what it had,
    // and so does the countdown.
    co_await settle(c->startPairing(p().deviceLabel), [this](app::PairingHandshake h) {
      handshake_ = std::move(h);
      // Lowered before the countdown starts, because its first step already asks for a rebuild.
      busy_ = false;
      startCountdown();
    });
    // Needed for the failure path, where the lambda never ran: settle() keeps the error and
    // returns normally. A cancellation throws past this line instead.
    busy_ = false;
    setState();
  }

  // Awaits one request and keeps its answer; a failure becomes the pane's error. Cancelled (the
  // pane went meanwhile) goes on up, so nothing of the pane is touched after.
  template <class T, class Keep>
  async::Task<void> settle(async::Task<T> asking, Keep keep) {
    try {
      // A request that yields nothing has no value to hold or pass on, so keep is then called
      // without an argument.
      if constexpr (std::is_void_v<T>) {
        co_await std::move(asking).guardedBy(liveness());
        keep();
      } else {
        T answer = co_await std::move(asking).guardedBy(liveness());
        keep(std::move(answer));
      }
    } catch (const async::TaskCancelled&) {
      // This handler must stand before the catch-all, which would otherwise treat the cancellation
      // as a failure and write error_ into a pane that is gone.
      throw;
    } catch (...) {
      // No rebuild is asked for here; each caller does so after lowering busy_. Anything thrown by
      // keep itself also ends up here.
      error_ = pairingReadable(std::current_exception());
    }
  }

  // Assigning a new timer destroys the previous one, so a retry never leaves two countdowns
  // running.
  void startCountdown() {
    countdown_ = std::make_unique<async::PeriodicTimer>(root().scheduler());
    // The timer holds its own copy of this step, so the step tests the pane's liveness before it
    // touches a member.
    auto step = [this, alive = std::weak_ptr<void>(liveness())] {
      if (alive.expired() || !handshake_) return;
      int64_t now = static_cast<int64_t>(root().scheduler().epochMillis());
      // Worked out from the clock at each tick, not counted down, so late ticks add no drift. With
      // 1500 ms left the next ticks give 500 and then 0, as the value below zero is clamped.
      remaining_ = std::max<int64_t>(0, handshake_->expiresAt - now);
      setState();
      if (remaining_ == 0 && countdown_) countdown_->cancel();
    };
    // Run once directly so that the right time shows at once and not a second later. If the code
    // has already expired by then, the timer is never started.
    step();
    if (remaining_ > 0) countdown_->start(async::Millis(1000), step);
  }

  async::Task<void> lookUp() {
    app::PairingController* c = p().controller;
    if (!c || busy_) co_return;  // one request at a time
    std::string code = plumo::trimmed(field_->text());
    // The field's filter lets only digits through, so the length is all that is left to check.
    // "12345" is turned down here without sending a request.
    if (code.size() != 6) {
      error_ = "That code is six digits.";
      setState();
      co_return;
    }
    busy_ = true;
    error_.reset();
    setState();
    // Success moves the pane on to the safety words. After a failure approval_ stays empty, so the
    // field remains with its text for another try.
    co_await settle(c->lookUpCode(code), [this](app::PairingApproval a) { approval_ = std::move(a); });
    busy_ = false;
    setState();
  }

  async::Task<void> approve() {
    app::PairingController* c = p().controller;
    // There must be a looked-up device to approve; what is sent is the same approval_ whose label
    // and words are on screen.
    if (!c || !approval_ || busy_) co_return;
    busy_ = true;
    setState();
    // approved_ is set only when the request ends without an exception, so a failure keeps the
    // words and the button in place under the error.
    co_await settle(c->approvePairing(*approval_), [this] { approved_ = true; });
    busy_ = false;
    setState();
  }

  // Owned by the state, so the typed text survives the rebuilds that recreate the text field
  // around it.
  std::shared_ptr<ui::TextFieldController> field_ = std::make_shared<ui::TextFieldController>();
  std::optional<app::PairingHandshake> handshake_;
  std::optional<app::PairingApproval> approval_;
  std::optional<std::string> error_;
  // One flag for all the requests: each checks it before starting, sets it before its await and
  // lowers it once settle() has returned.
  bool busy_ = false;
  bool approved_ = false;
  std::unique_ptr<async::PeriodicTimer> countdown_;
  // Milliseconds until the shown code expires, never negative; it means something only while
  // handshake_ is set.
  int64_t remaining_ = 0;
};

std::unique_ptr<ui::State> PairingElement::createState() const { return std::make_unique<PairingState>(); }

}  // namespace

ui::El pairingOverlay(PairingOverlayProps p) { return std::make_shared<PairingElement>(std::move(p)); }

}  // namespace plumo::desk
