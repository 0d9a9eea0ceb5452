/*
 * Turns what the student typed, drew or photographed into messages for the tutor. Each way of
 * sending first waits for ensureConnected(), then has the thread store write any picture, adds the
 * message through AppState and asks for a save. Failures the student should see are put in error,
 * and rebuild() has the page show them. Waits go through guard(), which is tied to life_; the
 * destructor revokes it.
 */
#include "tutor/chat/chat_composer.h"

#include "tutor/chat/chat_threads.h"
#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "app/state/app_state.h"
#include "tutor/chat/conversation_rules.h"
#include "base/text/trim.h"

namespace plumo::app {

namespace {
// How long voiceNote() waits after the toggle before it judges by micOpen whether the microphone
// opened.
constexpr async::Millis kMicGrace{600};

}  // namespace

// takePhoto gets no default, so photoFromCamera() stops after connecting until the page supplies
// one.
ChatComposer::ChatComposer(AppState& state, ChatThreads& threads) : state_(state), threads_(threads) {
  sendPhoto = [this](std::vector<uint8_t> photo) { return state_.attachPhotoToChat(std::move(photo)); };
  pickImageFile = [] { return app::pickImageFile("Picture of your working"); };
}

ChatComposer::~ChatComposer() {
  life_.revoke();
  state_.setVoiceNote(false);
}

async::Task<bool> ChatComposer::ensureConnected() {
  if (state_.ruvoConnected) co_return true;
  error.reset();
  const bool ok = co_await guard(state_.ruvoConnectAwait(false));
  if (!ok) {
    // The transport's own text ("ERR:connect:…") is for the log, where it already went.
    error = kCouldNotReachRuvo;
    rebuild();
  }
  co_return ok;
}

async::Task<void> ChatComposer::send() {
  std::string words = plumo::trimmed(text);
  // Decided before the first wait, so closing the pad while connecting does not change the
  // decision.
  const bool padInk = padOpen && padHasInk;
  // An inked pad is enough to send without words; the sending flag stops a second tap while the
  // first is still waiting.
  if ((words.empty() && !padInk) || sending) co_return;
  if (words.empty()) words = kWorkingOnlyText;
  sending = true;
  error.reset();
  rebuild();
  if (!co_await guard(ensureConnected())) {
    sending = false;  // the text stays in the field
    rebuild();
    co_return;
  }
  if (padInk && rasterisePad) {
    auto png = co_await guard(rasterisePad());
    // A pad that could not be rendered does not hold back the words.
    if (png) {
      auto name = co_await guard(threads_.attachPicture(std::move(*png), "ink"));
      state_.addChatPictureMessage(name, kPadWorkingText);
    }
  }
  state_.beginChatBoardRecording(words);
  state_.ruvoSendText(words);
  text.clear();
  sending = false;
  threads_.scheduleSave();
  if (toBottom) toBottom();
  rebuild();
}

async::Task<void> ChatComposer::photoFromFile() {
  if (!co_await guard(ensureConnected()) || !pickImageFile) co_return;
  std::optional<std::vector<uint8_t>> bytes;
  try {
    bytes = co_await guard(pickImageFile());
  } catch (const async::TaskCancelled&) {
    // Passed on untouched, because the handler below writes to members and calls rebuild().
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[chat] file picker failed: ") + e.what());
    error = "Couldn't open the file picker";
    rebuild();
    co_return;
  }
  co_await guard(attachPhoto(std::move(bytes)));
}

async::Task<void> ChatComposer::photoFromCamera() {
  if (!co_await guard(ensureConnected()) || !takePhoto) co_return;
  auto bytes = co_await guard(takePhoto());
  co_await guard(attachPhoto(std::move(bytes)));
}

async::Task<void> ChatComposer::attachPhoto(std::optional<std::vector<uint8_t>> bytes) {
  if (!bytes) co_return;
  // Sends a copy, since the bytes are still needed for the picture file written below.
  const bool sent = sendPhoto && co_await guard(sendPhoto(*bytes));
  if (!sent) {
    error = "Couldn't read that photo";
    rebuild();
    co_return;
  }
  auto name = co_await guard(threads_.attachPicture(std::move(*bytes), "photo"));
  state_.addChatPictureMessage(name, kPhotoWorkingText);
  threads_.scheduleSave();
  if (toBottom) toBottom();
  rebuild();
}

async::Task<void> ChatComposer::voiceNote() {
  // With the microphone already open, another toggle is avoided.
  if (!co_await guard(ensureConnected()) || state_.micOpen) co_return;
  state_.setVoiceNote(true);  // stays on until the page goes
  state_.ruvoToggleMic();
  // The timer resolves this pending task, so the coroutine waits 600 ms without blocking the
  // thread.
  auto [wait, done] = async::makePending<void>();
  async::Timer grace(state_.scheduler());
  grace.start(kMicGrace, [d = std::make_shared<async::Completer<void>>(std::move(done))] { d->resolve(); });
  co_await guard(std::move(wait));
  if (!state_.micOpen) {
    error = "Couldn't open the microphone";
    rebuild();
  }
}

void ChatComposer::togglePad() {
  padOpen = !padOpen;
  // A reopened pad starts empty, so it must not be sent as the student's working.
  if (!padOpen) padHasInk = false;
  rebuild();
}

void ChatComposer::padStrokes(size_t count) {
  const bool ink = count > 0;
  // Only the change between none and some matters: counts 1, 2, 3 cause a single rebuild.
  if (ink == padHasInk) return;
  padHasInk = ink;
  rebuild();
}

void ChatComposer::dictated(const std::string& words) {
  text = withDictation(text, words);
  rebuild();
}

}  // namespace plumo::app
