/*
 * Turns the app's state into the values the tutor screens draw and the callbacks they call.
 * Changes to the hub, the pen position or the audio's countdown arrive through listenTo, so that a
 * screen can take a fresh snapshot with its read function. Actions travel the other way through
 * lambdas holding a raw pointer to the state, so the state must outlive the elements, their
 * listeners and a running photo task. The caption and the prompt card do not subscribe here: they
 * show what the state held when the host built them.
 */
#include "tutor/panel/panel_hub.h"

#include <memory>

#include "app/screens/palette.h"
#include "app/state/app_state.h"
#include "tutor/panel/closing_countdown.h"
#include "tutor/panel/subtitle_bar.h"
#include "tutor/panel/tutor_bubbles.h"
#include "tutor/whiteboard/caption_slot.h"
#include "ui/layout.h"

namespace plumo::tutor {
namespace {

// Listens to the hub and to the tutor audio's countdown; the returned call removes both.
std::function<void()> listenTo(app::AppState& state, std::function<void()> changed) {
  const int hubToken = state.addListener(changed);
  RuvoAudio* audio = state.audio.get();
  // Without audio there is no countdown to follow; the 0 is a placeholder that the removal below
  // never uses, because it tests the pointer first.
  const int closingToken = audio ? audio->closing.addListener(changed) : 0;
  const int penToken = state.penPosition.addListener(changed);  // the watching avatar follows the pen
  return [&state, audio, hubToken, closingToken, penToken] {
    state.removeListener(hubToken);
    state.penPosition.removeListener(penToken);
    // The state may have dropped or replaced its audio since the listener was added. Comparing the
    // pointers first means the old object is not touched once the state no longer holds it.
    if (audio && audio == state.audio.get()) audio->closing.removeListener(closingToken);
  };
}

// The camera page, then its photo to the tutor. A coroutine of its own, so what it needs lives in its
// frame and not in the panel that may be gone when the page closes.
async::Task<void> photoToTutor(app::AppState& state, TakePhoto takePhoto, ui::UiRoot& root) {
  // A photo comes back only from a page the student used; a closed camera page sends nothing.
  auto photo = co_await takePhoto(root);
  if (photo) co_await state.capturePhotoForRuvo(std::move(*photo));
}

TurnClosing closingOf(const app::AppState& state) {
  return state.audio ? state.audio->closing.value() : TurnClosing::inactive();
}

// The prompt card in the palette of the theme it is laid under.
class ThemedPromptCard : public ui::StatelessElement {
 public:
  ThemedPromptCard(app::AppState& state, app::RuvoPrompt prompt) : state(&state), prompt(std::move(prompt)) {}
  // The palette is looked up at build time because buildPagePromptCard has no build context, and
  // so no theme, when it creates the card.
  ui::El build(ui::BuildContext& ctx) const override {
    // The callback captures the state pointer rather than this element, so a tap still works if
    // the card has been replaced by then.
    app::AppState* s = state;
    return ruvoPromptCard(
        {.palette = &app::PlumoTheme::of(ctx), .prompt = prompt, .onPick = [s](int i) { s->answerPrompt(i); }});
  }
  app::AppState* state;
  app::RuvoPrompt prompt;
};

}  // namespace

// A snapshot by value except for the chat, which stays a pointer into the state: it shows later
// messages and is valid only while the state lives.
PanelView panelViewOf(const app::AppState& state) {
  PanelView v;
  v.connected = state.ruvoConnected;
  v.speaking = state.ruvoSpeaking;
  v.micOpen = state.micOpen;
  v.prompt = state.prompt;
  v.promptRevealed = state.promptRevealed;
  v.replyMode = state.replyMode;
  v.subtitleText = state.subtitleText;
  v.subtitleDuration = state.subtitleDuration;
  v.subtitleVisible = state.subtitleVisible;
  v.whiteboardShown = state.whiteboardVisible;
  v.chat = &state.chat;
  v.closing = closingOf(state);
  if (const tutor::AvatarSpec* a = state.avatar()) v.avatar = *a;
  v.avatarState = state.avatarState();
  std::optional<std::pair<double, double>> pen;
  if (const auto& p = state.penPosition.value()) pen = std::pair{p->x, p->y};
  // Uses the avatarState set just above, so that assignment has to come first. Without a pen
  // position the anchor is worked out from an empty optional.
  v.avatarScrub = tutor::avatarWatchAnchor(v.avatarState, pen);
  return v;
}

PanelHub panelHubFor(app::AppState& state, TakePhoto takePhoto) {
  app::AppState* s = &state;
  PanelHub h;
  h.read = [s] { return panelViewOf(*s); };
  h.listen = [s](std::function<void()> changed) { return listenTo(*s, std::move(changed)); };
  h.connectAwait = [s](bool greet) { return s->ruvoConnectAwait(greet); };
  h.disconnect = [s] { s->ruvoDisconnect(); };
  h.sendText = [s](std::string text) { s->ruvoSendText(text); };
  h.toggleMic = [s] { s->ruvoToggleMic(); };
  h.answerPrompt = [s](int index) { s->answerPrompt(index); };
  h.extendTurn = [s] { s->micExtendTurn(); };
  h.cycleReplyMode = [s] { s->cycleReplyMode(); };
  h.whiteboardInset = [s](bool portrait, double width) { return s->whiteboardInset(portrait, width); };
  h.setPanelHeight = [s](double height) { s->setRuvoPanelHeight(height); };
  // An empty takePhoto leaves showPage unset, which is how the panel knows to offer no camera
  // control. Each call hands the coroutine its own copy of takePhoto.
  if (takePhoto)
    h.showPage = [s, takePhoto = std::move(takePhoto)](ui::UiRoot& root) { return photoToTutor(*s, takePhoto, root); };
  return h;
}

ui::El buildAiPanel(app::AppState& state, std::function<void()> onClose, bool onLeft, TakePhoto takePhoto) {
  return aiPanel({.hub = panelHubFor(state, std::move(takePhoto)), .onClose = std::move(onClose), .onLeft = onLeft});
}

ui::El buildTurnClosingOverlay(app::AppState& state) {
  app::AppState* s = &state;
  ClosingSource source;
  source.read = [s] { return closingOf(*s); };
  source.listen = [s](std::function<void()> changed) { return listenTo(*s, std::move(changed)); };
  source.extendTurn = [s] { s->micExtendTurn(); };
  return turnClosingOverlay(std::move(source));
}

ui::El buildPageCaption(const app::AppState& state, bool tutorOpen, double maxWidth) {
  // The flag alone is not enough: a prompt must also be pending, as in buildPagePromptCard, so the
  // caption and the card agree on when a prompt is showing.
  const bool revealed = state.prompt && state.promptRevealed;
  const CaptionSlot slot = captionSlot({.line = state.subtitleText,
                                        .lineShowing = state.subtitleVisible,
                                        .subtitleReplies = state.replyMode == app::RuvoReplyMode::subtitle,
                                        .whiteboardShown = state.whiteboardVisible,
                                        .promptRevealed = revealed,
                                        .panelShown = tutorOpen});
  // The bar is returned even when the slot is not the page, with visible false, so that it stays
  // in place and can fade out instead of vanishing.
  return subtitleBar({.text = state.subtitleText,
                      .visible = slot == CaptionSlot::page,
                      .duration = state.subtitleDuration,
                      .maxWidth = maxWidth});
}

ui::El buildPagePromptCard(app::AppState& state, bool tutorOpen) {
  if (tutorOpen || !state.prompt || !state.promptRevealed) return nullptr;
  // The card gets its own copy of the prompt, so it can still be drawn after the state has cleared
  // its own.
  return std::make_shared<ThemedPromptCard>(state, *state.prompt);
}

}  // namespace plumo::tutor
