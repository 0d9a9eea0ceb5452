/*
 * Draws the panel from a snapshot of the hub and sends taps back through the hub's functions. A
 * build takes one snapshot, passes it to the bubble column, the controls and the avatar, and then
 * posts a task that reports the height of the finished row. Changes in connection and speech are
 * found by comparing the snapshot with values kept from the previous build. Hub notices, animation
 * ticks and changed view flags lead to the next build. Posted or awaited work that returns to the
 * state carries a weak liveness token, because the panel may be disposed in the meantime.
 */
#include "tutor/panel/ai_panel.h"

#include <cmath>
#include <memory>

#include "app/screens/palette.h"
#include "tutor/panel/avatar_view.h"
#include "tutor/panel/panel_look.h"
#include "tutor/panel/subtitle_bar.h"
#include "tutor/panel/tutor_bubbles.h"
#include "base/text/trim.h"
#include "canvas/widgets/dock_layout.h"
#include "tutor/whiteboard/caption_slot.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::tutor {
namespace {

using ui::El;

// Ties the row made in build() to the node whose height reportHeightAfterFrame() looks up.
constexpr const char* kRowKey = "ai-panel-row";
constexpr double kItemGap = 8;
constexpr double kBadgeSize = 26;

// Takes the pointer over the whole child, so taps on a bubble never reach the page beneath.
El absorbing(El child) {
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
  g.child = std::move(child);
  return ui::gestures(std::move(g));
}

struct RoundLook {
  ui::Color fill;
  ui::Color icon;
};

El roundControl(const app::MockPalette& pal, PanelIcon icon, RoundLook look, std::string tip,
                std::function<void()> onTap, double size = 38) {
  El disc = ui::box({.width = size,
                     .height = size,
                     .decoration = {.color = look.fill, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                     .alignment = ui::Alignment::center(),
                     .child = panelIcon(icon, size * 0.47, look.icon)});
  return tapTarget("button", tip, std::move(onTap), std::move(disc), tip);
}

RoundLook activeLook(const app::MockPalette& pal, bool active) {
  return active ? RoundLook{pal.accent, onAccent(pal)} : RoundLook{panelRaisedFill(pal), pal.ink};
}

// A small spinner: three quarters of a ring.
El spinner(ui::Color color) {
  ui::CustomPaintProps p;
  p.size = {12, 12};
  p.painter = [color](cairo_t* cr, ui::Size s) {
    color.apply(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_sub_path(cr);
    // The radius is 5 in a 12-wide box; half the 1.6 line adds 0.8, so the ring stays inside the
    // edge at 6.
    cairo_arc(cr, s.width / 2, s.height / 2, s.width / 2 - 1, 0, 1.5 * M_PI);
    cairo_stroke(cr);
  };
  return ui::customPaint(std::move(p));
}

El statusChip(const app::MockPalette& pal, const std::string& text, El lead) {
  ui::BoxProps b;
  b.padding = {12, 7, 12, 7};
  b.decoration = ui::Decoration{.color = panelSurface(pal), .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14};
  b.semanticRole = "status";
  b.semanticLabel = text;
  b.child = ui::flex({.mainSize = ui::MainSize::min,
                      .spacing = 7,
                      .children = {std::move(lead), ui::text(text, panelStyle(12.5, 500, pal.ink))}});
  return ui::box(std::move(b));
}

El dot(ui::Color c) { return ui::box({.width = 8, .height = 8, .decoration = {.color = c, .circle = true}}); }

const char* replyTooltip(app::RuvoReplyMode m) {
  switch (m) {
    case app::RuvoReplyMode::text: return "Replies: text";
    case app::RuvoReplyMode::subtitle: return "Replies: subtitle";
    case app::RuvoReplyMode::off: return "Replies: off";
  }
  return "";
}

PanelIcon replyIcon(app::RuvoReplyMode m) {
  switch (m) {
    case app::RuvoReplyMode::text: return PanelIcon::notes;
    case app::RuvoReplyMode::subtitle: return PanelIcon::caption;
    case app::RuvoReplyMode::off: return PanelIcon::notesOff;
  }
  return PanelIcon::notes;
}

class AiPanelState;

// Holds only the props; the state reads them through element<AiPanel>() and keeps no copy.
class AiPanel : public ui::StatefulOf<AiPanelState> {
 public:
  explicit AiPanel(AiPanelProps p) : props(std::move(p)) {}
  AiPanelProps props;
};

class AiPanelState : public ui::State {
 public:
  void initState() override {
    async::Scheduler& s = root().scheduler();
    statusTimer_ = std::make_unique<async::Timer>(s);
    appear_ = std::make_unique<ui::AnimationController>(async::Millis(220), s);
    glow_ = std::make_unique<ui::AnimationController>(async::Millis(250), s);
    // Both controllers rebuild the panel as they run, because build() and avatar() read their
    // values directly.
    appearListener_ = appear_->addListener([this] { setState(); });
    glowListener_ = glow_->addListener([this] { setState(); });
    appear_->forward();
    // Submitting from the field takes the same path as the Send button. The argument is ignored
    // because send() reads the controller itself.
    input_->onSubmitted = [this](const std::string&) { (void)send(); };
    if (hub().listen) unlisten_ = hub().listen([this] { setState(); });
  }

  // Undoes what initState() set up. The timer must be cancelled because its callback uses this
  // without a liveness check, and onSubmitted must be cleared because a suspended send() can keep
  // the controller alive longer than the panel.
  void dispose() override {
    if (unlisten_) unlisten_();
    statusTimer_->cancel();
    input_->onSubmitted = nullptr;
    appear_->removeListener(appearListener_);
    glow_->removeListener(glowListener_);
    // The published height goes back to 0 once the panel is gone.
    if (auto set = hub().setPanelHeight) root().scheduler().post([set] { set(0); });
  }

  El build(ui::BuildContext& ctx) override {
    // One snapshot serves the whole build, so the column, controls and avatar agree with each
    // other. Without a reader the defaults show a disconnected panel.
    const PanelView v = hub().read ? hub().read() : PanelView{};
    const app::MockPalette& pal = app::PlumoTheme::of(ctx);
    const ui::Size screen = root().viewSize();
    // A square screen counts as portrait.
    const bool portrait = !(screen.width > screen.height);
    const double inset = hub().whiteboardInset ? hub().whiteboardInset(portrait, screen.width) : 0;
    noteConnection(v.connected);
    noteSpeaking(v.speaking);

    El row = ui::keyed(kRowKey, ui::flex({.crossAlign = ui::CrossAlign::end,
                                          .mainSize = ui::MainSize::min,
                                          .spacing = 10,
                                          .children = {column(v, pal, bubbleColumnWidth(inset, screen.width)),
                                                       controls(v, pal), avatar(v, pal)}}));
    // The row fades in while rising 18 units: at t = 0.5 it is half opaque and 9 below its place.
    const double t = appear_->curved(ui::curves::easeOutCubic);
    El shown = ui::opacity(t, ui::transform(ui::Matrix::translation(0, 18 * (1 - t)), std::move(row)));
    reportHeightAfterFrame();
    ui::PositionedProps place{.bottom = kPanelEdgeGap, .child = std::move(shown)};
    if (element<AiPanel>().props.onLeft) {
      place.left = kPanelEdgeGap;
    } else {
      place.right = kPanelEdgeGap;
    }
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = {ui::positioned(std::move(place))}});
  }

 private:
  // A reference into the element's props. Coroutines copy the hub before they suspend, so they do
  // not depend on the panel still being there.
  const PanelHub& hub() const { return element<AiPanel>().props.hub; }

  // ---- derived values ----

  static bool busy(const PanelView& v) { return v.speaking || v.subtitleVisible; }
  // Searches from the newest message back and returns a copy, since the transcript belongs to the
  // hub.
  static std::optional<std::string> lastTutorText(const PanelView& v) {
    if (!v.chat) return std::nullopt;
    for (auto it = v.chat->rbegin(); it != v.chat->rend(); ++it)
      if (!it->isUser) return it->text;
    return std::nullopt;
  }
  // A visible subtitle wins over the transcript; a hidden or empty one falls back to the last
  // message of the tutor.
  static std::optional<std::string> tutorLine(const PanelView& v) {
    if (v.subtitleVisible && !v.subtitleText.empty()) return v.subtitleText;
    return lastTutorText(v);
  }

  // ---- the bubble column ----

  El column(const PanelView& v, const app::MockPalette& pal, double width) {
    // A revealed prompt takes the place of the tutor bubble and the last-said chip below.
    const bool revealed = v.prompt && v.promptRevealed;
    std::vector<El> items;
    // Each item brings its own gap below it, so an absent item leaves no empty space.
    auto add = [&](const char* key, El item) {
      items.push_back(ui::keyed(key, ui::padding({0, 0, 0, kItemGap}, absorbing(std::move(item)))));
    };
    if (revealed) {
      // Copied into the callback, which runs on a later tap, after this call has returned.
      std::function<void(int)> answer = hub().answerPrompt;
      add("prompt", ruvoPromptCard({.palette = &pal, .prompt = *v.prompt, .onPick = [answer](int i) {
                                      if (answer) answer(i);
                                    }}));
    }
    const std::optional<std::string> line = tutorLine(v);
    // The bubble belongs to text replies only; in the other modes the line can appear as a
    // subtitle or as the chip further down.
    const bool bubbleShown = v.connected && !revealed && v.replyMode == app::RuvoReplyMode::text && line;
    if (bubbleShown) add("tutor", tutorBubble(pal, *line, v.speaking));
    // captionSlot() decides where the line goes, and the panel draws it only when the answer is
    // the panel. panelShown is simply true because this code runs as part of the panel.
    const bool subtitleShown = captionSlot({.line = v.subtitleText,
                                            .lineShowing = v.subtitleVisible,
                                            .subtitleReplies = v.replyMode == app::RuvoReplyMode::subtitle,
                                            .whiteboardShown = v.whiteboardShown,
                                            .promptRevealed = revealed,
                                            .panelShown = true}) == CaptionSlot::panel;
    if (subtitleShown) {
      add("subtitle", subtitleBar({.text = v.subtitleText, .visible = true, .duration = v.subtitleDuration,
                                   .maxWidth = width}));
    }
    const std::optional<std::string> last = lastTutorText(v);
    // The fallback when neither the bubble nor the subtitle is drawn: with replies off and no
    // caption here, the tutor's last line remains reachable as a chip. Its open state lives in
    // lastSaidOpen_, so it outlasts rebuilds.
    if (v.connected && !revealed && !bubbleShown && !subtitleShown && last) {
      add("lastsaid", lastSaidChip(pal, *last, lastSaidOpen_, v.speaking, [this] {
            setState([this] { lastSaidOpen_ = !lastSaidOpen_; });
          }));
    }
    // An attempt in progress takes precedence over a stored status, so at most one status chip is
    // shown.
    if (connecting_) {
      add("status", statusChip(pal, kConnectingText, spinner(pal.inkMuted)));
    } else if (status_) {
      // The colour is picked by comparing the text itself, so flashStatus() has to be given these
      // constants: red for failure, teal for connected, muted for anything else.
      ui::Color c = *status_ == kCouldNotReach ? ui::Color(kCallRed) : *status_ == kConnectedText ? pal.teal : pal.inkMuted;
      add("status", statusChip(pal, *status_, dot(c)));
    }
    const std::optional<std::string> mine = v.chat ? studentsLastLine(*v.chat) : std::nullopt;
    const bool lastIsMine = v.chat && !v.chat->empty() && v.chat->back().isUser;
    // The student's line stays while it is the newest message or while the tutor is busy. After
    // [student, tutor] it shows only as long as speech or a subtitle lasts.
    if (v.connected && mine && (busy(v) || lastIsMine)) add("question", myQuestionBubble(pal, *mine));
    if (typing_) {
      add("input", inputBubble(pal));
    } else {
      add("keyboard", roundControl(pal, PanelIcon::keyboard, activeLook(pal, false), "Type to Ruvo",
                                   [this] { setState([this] { typing_ = true; }); }, 40));
    }
    ui::BoxProps box;
    box.width = width;
    box.semanticRole = "bubble column";
    box.child = ui::flex({.axis = ui::Axis::vertical,
                          .crossAlign = ui::CrossAlign::end,
                          .mainSize = ui::MainSize::min,
                          .children = std::move(items)});
    return ui::box(std::move(box));
  }

  // The controller belongs to the state, not to this bubble, so text typed before hiding is still
  // there when the field returns.
  El inputBubble(const app::MockPalette& pal) {
    ui::TextFieldProps field;
    field.controller = input_;
    field.placeholder = "Type to Ruvo\u2026";
    field.autofocus = true;
    field.style = panelStyle(13.5, 400, pal.ink);
    ui::BoxProps b;
    b.padding = {6, 6, 6, 6};
    b.decoration = ui::Decoration{.color = panelSurface(pal), .borderColor = pal.glassEdge, .borderWidth = 1,
                                  .radius = 22, .shadow = kSoftShadow};
    b.child = ui::row({roundControl(pal, PanelIcon::hide, activeLook(pal, false), "Hide",
                                    [this] { setState([this] { typing_ = false; }); }, 30),
                       ui::expanded(ui::textField(std::move(field))),
                       roundControl(pal, PanelIcon::send, activeLook(pal, true), "Send", [this] { (void)send(); }, 30)},
                      6);
    return ui::box(std::move(b));
  }

  // ---- the control cluster ----

  El controls(const PanelView& v, const app::MockPalette& pal) {
    std::vector<El> cluster;
    if (v.connected && hub().showPage)
      cluster.push_back(ui::keyed("camera", roundControl(pal, PanelIcon::camera, activeLook(pal, false), "Show Ruvo the page",
                                                         [this] { showPage(); })));
    if (v.connected) {
      El mic;
      // While an open microphone is about to close, the countdown replaces the button, and its
      // action is extendTurn instead of toggleMic.
      if (v.micOpen && v.closing.active) {
        mic = micClosingHudButton(v.closing.remainingMs, hub().extendTurn);
      } else {
        mic = roundControl(pal, v.micOpen ? PanelIcon::mic : PanelIcon::micOff, activeLook(pal, v.micOpen),
                           v.micOpen ? "Mute" : "Unmute", hub().toggleMic);
      }
      // The key follows the same condition as the choice above, so the countdown and the plain
      // button are told apart as different items.
      cluster.push_back(ui::keyed(v.micOpen && v.closing.active ? "countdown" : "mic", std::move(mic)));
    }
    // Both looks share one handler; talk() asks the hub again at the tap, so a snapshot gone stale
    // does not decide between calling and hanging up.
    El call = v.connected ? roundControl(pal, PanelIcon::endCall, {kCallRed, 0xFFFFFFFF}, "End call", [this] { talk(); })
                          : roundControl(pal, PanelIcon::call, {pal.teal, 0xFFFFFFFF}, "Talk to Ruvo", [this] { talk(); });
    cluster.push_back(ui::keyed("call", std::move(call)));
    return ui::flex({.axis = ui::Axis::vertical, .mainSize = ui::MainSize::min, .spacing = 8, .children = std::move(cluster)});
  }

  // ---- the avatar ----

  El avatar(const PanelView& v, const app::MockPalette& pal) {
    // g runs from 0 when silent to 1 when speaking and drives border, shadow colour and shadow
    // size together. At 0.5 the border is 2 wide and the last shadow value is 8.
    const double g = glow_->value();
    ui::Decoration face{.color = pal.accent,
                        .borderColor = ui::lerp(pal.glassEdge, pal.accent, g),
                        .borderWidth = ui::lerp(1.5, 2.5, g),
                        .circle = true,
                        .shadow = ui::Shadow{ui::lerp(ui::Color(0x1F000000), pal.accent.withOpacity(0.5), g), {0, 0},
                                             ui::lerp(12, 20, g) / 2}};
    // The oval clip wraps only the avatar view. The badges are siblings in the stack below, so the
    // circle does not cut them off.
    El circle = ui::box(
        {.width = kAvatarSize,
         .height = kAvatarSize,
         .decoration = face,
         .semanticRole = "avatar",
         .child = ui::layer({.clip = ui::Clip::oval,
                             .child = tutor::avatarView({.spec = v.avatar,
                                                         .state = v.avatarState,
                                                         .fallbackColor = pal.accent,
                                                         .scrub = v.avatarScrub})})});
    const bool off = v.replyMode == app::RuvoReplyMode::off;
    El close = roundControl(pal, PanelIcon::close, activeLook(pal, false), "Close", element<AiPanel>().props.onClose,
                            kBadgeSize);
    // Tooltip and icon describe the current mode, not the one a tap leads to; the badge is lit
    // unless replies are off.
    El mode = roundControl(pal, replyIcon(v.replyMode), activeLook(pal, !off), replyTooltip(v.replyMode),
                           hub().cycleReplyMode, kBadgeSize);
    std::vector<El> layers{circle, ui::positioned({.top = 0, .right = 0, .child = close}),
                           ui::positioned({.right = 0, .bottom = 0, .child = mode})};
    // The expand badge exists only when the host supplies an action for it.
    if (const auto& open = element<AiPanel>().props.onOpenTutor)
      layers.push_back(ui::positioned(
          {.left = 0, .top = 0,
           .child = roundControl(pal, PanelIcon::expand, activeLook(pal, false), "Open Ruvo", open, kBadgeSize)}));
    return ui::sized(kAvatarSize, kAvatarSize, ui::stack(std::move(layers)));
  }

  // ---- operations ----

  async::Task<bool> ensureConnected(bool greet) {
    // A copy, because the coroutine may resume after the panel and its props are gone.
    PanelHub h = hub();
    if (h.read && h.read().connected) co_return true;
    // An earlier flash must not run out in the middle of this attempt and reset the status.
    statusTimer_->cancel();
    setState([this] {
      connecting_ = true;
      status_.reset();
    });
    std::weak_ptr<void> alive = liveness();
    bool ok = false;
    try {
      // A hub without connectAwait counts as a failed attempt and ends in the same message as a
      // refused or throwing one.
      async::Task<bool> attempt = h.connectAwait ? h.connectAwait(greet) : async::ready(false);
      ok = co_await std::move(attempt).guardedBy(alive);
    } catch (const std::exception&) {
      ok = false;
    }
    // Nothing between the await and this check touches a member, since the state may have been
    // disposed while waiting. Keep it ahead of any use of this.
    if (alive.expired()) co_return ok;
    setState([this] { connecting_ = false; });
    // Only failure is announced here; success is announced by noteConnection() once a snapshot
    // shows the change.
    if (!ok) flashStatus(kCouldNotReach, kFailureFlash);
    co_return ok;
  }

  void showPage() {
    if (hub().showPage) (void)hub().showPage(root());
  }

  void talk() {
    if (hub().read && hub().read().connected) {
      if (hub().disconnect) hub().disconnect();
      return;
    }
    if (connecting_) return;  // a second tap while connecting starts no second attempt
    (void)ensureConnected(true);
  }

  // Sends the text as it stood at submission, connecting first if needed. It passes greet as
  // false, where the call button passes true. Blank input does nothing and opens no connection.
  async::Task<void> send() {
    const std::string text = plumo::trimmed(input_->text());
    if (text.empty()) co_return;
    PanelHub h = hub();
    // Shared ownership and the hub copy let the lines after the await work without touching this.
    std::shared_ptr<ui::TextFieldController> input = input_;
    std::weak_ptr<void> alive = liveness();
    async::Task<bool> connected = ensureConnected(false);
    const bool ok = co_await std::move(connected).guardedBy(alive);
    // On failure the field keeps its text, so the student can send it again.
    if (!ok) co_return;
    if (h.sendText) h.sendText(text);
    input->setText("");
  }

  // Shows a text for a limited time. The running timer is cancelled first so the new text gets its
  // full span: if "Disconnected" appears at 0 ms and "Connected" at 1500 ms, the old 2200 ms timer
  // would remove the second after 700 ms.
  void flashStatus(std::string text, async::Millis duration) {
    statusTimer_->cancel();
    setState([this, text = std::move(text)] { status_ = text; });
    statusTimer_->start(duration, [this] { setState([this] { status_.reset(); }); });
  }

  // The first build only records the value, so opening the panel during a call flashes nothing.
  void noteConnection(bool connected) {
    if (lastConnected_ && *lastConnected_ != connected) {
      std::weak_ptr<void> alive = liveness();
      // Posted because this runs inside build(), where flashStatus() would call setState() in the
      // middle of building.
      root().scheduler().post([this, alive, connected] {
        if (!alive.expired()) flashStatus(connected ? kConnectedText : kDisconnectedText, kStatusFlash);
      });
    }
    lastConnected_ = connected;
  }

  // Acts on changes only. The glow's own ticks cause builds that come back here, and without the
  // early return each would start the animation again. The stored value begins as false, so a
  // panel opened during speech starts to glow.
  void noteSpeaking(bool speaking) {
    if (lastSpeaking_ == speaking) return;
    lastSpeaking_ = speaking;
    glow_->animateTo(speaking ? 1 : 0);
  }

  // Called from build(), before the new row has been laid out, so the measurement is posted for
  // later.
  void reportHeightAfterFrame() {
    auto set = hub().setPanelHeight;
    if (!set) return;
    std::weak_ptr<void> alive = liveness();
    root().scheduler().post([this, alive, set] {
      if (alive.expired()) return;
      ui::Node* row = ui::findByKey(&context().node(), kRowKey);
      // A row without height is not reported; the value 0 is left to dispose(), where it means the
      // panel is gone.
      if (row && row->size.height > 0) set(row->size.height);
    });
  }

  // Shared because send() holds on to it across its await.
  std::shared_ptr<ui::TextFieldController> input_ = std::make_shared<ui::TextFieldController>();
  bool connecting_ = false;
  bool typing_ = false;
  bool lastSaidOpen_ = false;
  std::optional<std::string> status_;
  std::unique_ptr<async::Timer> statusTimer_;
  // Empty until the first build, which sets "not seen yet" apart from "disconnected".
  std::optional<bool> lastConnected_;
  bool lastSpeaking_ = false;
  std::unique_ptr<ui::AnimationController> appear_, glow_;
  int appearListener_ = 0, glowListener_ = 0;
  std::function<void()> unlisten_;
};

}  // namespace

// Takes the 190 for controls and avatar off the panel's width: a panel of 500 leaves 310 for the
// bubbles.
double bubbleColumnWidth(double inset, double screenWidth) {
  return canvas::ruvoPanelWidth(inset, screenWidth) - kPanelControlsWidth;
}

std::optional<std::string> studentsLastLine(const std::vector<app::ChatMessage>& chat) {
  for (auto it = chat.rbegin(); it != chat.rend(); ++it) {
    if (!it->isUser) continue;
    std::string text = it->text;
    // Works on a copy, so the transcript keeps its marker. The first occurrence is removed
    // wherever it stands in the text.
    if (size_t at = text.find(app::kSpokenMarker); at != std::string::npos) text.erase(at, app::kSpokenMarker.size());
    return text;
  }
  return std::nullopt;
}

El aiPanel(AiPanelProps p) { return std::make_shared<AiPanel>(std::move(p)); }

}  // namespace plumo::tutor
