// The tutor session's share of AppState: the conversation, the pending prompt, the connection
// wait and the whiteboard-chunk chain (AppStateRuvo, AppStateRuvoEvents and AppStateCapture's
// fields). AppState inherits these; its operations live in app_state_ruvo*.cpp and
// app_state_capture.cpp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "app/state/stroke_model.h"
#include "engine/bridge/records.h"
#include "tutor/client/ruvo_audio.h"
#include "tutor/client/tutor_audio.h"

namespace plumo::app {

struct ChatMessage {
  std::string text;
  bool isUser = false;
  double at = 0;  // epoch milliseconds
  std::vector<std::string> captions;
  std::optional<double> boardFromMs, boardToMs;
  int clipFrom = 0, clipTo = 0;
  std::optional<std::string> inkFile;
  bool isAttachment = false;

  static ChatMessage line(std::string text, bool isUser, double at) {
    ChatMessage m;
    m.text = std::move(text);
    m.isUser = isUser;
    m.at = at;
    return m;
  }
};

struct RuvoPrompt {
  std::string promptId;
  std::string kind = "quiz";
  std::string question;
  std::vector<std::string> choices;  // never empty

  static std::optional<RuvoPrompt> tryParse(const std::string& text);
};

struct BeatCheckResult {
  bool correct = false;
  std::optional<std::string> resume;
};

// One pending connection attempt: every waiter is released by the first completion.
class ConnectWaiter {
 public:
  async::Task<bool> wait();
  void complete(bool connected);
  bool completed() const { return done_; }

 private:
  bool done_ = false;
  bool result_ = false;
  std::vector<async::Completer<bool>> waiters_;
};

// Whiteboard chunks load strictly one after another, in arrival order; a reset drops the loads
// not yet started.
class BoardChain {
 public:
  using Step = std::function<async::Task<void>()>;
  void append(Step step);
  void reset();
  bool idle() const { return !running_ && queue_.empty(); }

 private:
  async::Task<void> run();
  std::vector<Step> queue_;
  bool running_ = false;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

struct ContextBox {
  double x = 0, y = 0, w = 0, h = 0;
};
using CaptureCanvas = std::function<async::Task<std::optional<std::vector<uint8_t>>>(
    StrokeList newStrokes, std::vector<bridge::RecognitionDto> recognised, std::optional<std::string> model,
    std::vector<ContextBox> diagrams, int pageIdx)>;

struct RuvoState {
  explicit RuvoState(async::Scheduler& s)
      : contextCaptureTimer(s), promptRevealTimer(s), promptSpeechTimer(s), settleTimer(s) {}

  bool micOpen = false;
  bool ruvoUnreachable = false;
  std::optional<std::string> ruvoEndpoint;
  std::shared_ptr<ConnectWaiter> connectWaiter;
  std::vector<ChatMessage> chat;
  std::optional<RuvoPrompt> prompt;
  bool promptRevealed = false;
  std::optional<std::string> learningChoice;
  std::optional<std::string> transportError;
  std::optional<BeatCheckResult> beatCheck;
  std::vector<std::string> turnTexts;
  int turnTextsSeen = 0;
  bool turnFolded = false;
  bool chatBoardRecording = false;
  bool labRecording = false;
  bool voiceNote = false;
  bool micHeardNothing = false;
  std::set<std::string> sentAnchors;
  std::optional<std::string> continuedSessionId;
  std::optional<std::string> ruvoSessionId;
  std::string narrationLine;
  std::function<void(const std::string&)> onTranscript;
  std::function<void()> onTurnOver;
  std::vector<std::function<void()>> afterSpeechCallbacks;
  BoardChain boardChain;
  // Set by the notebook canvas while it is shown: the context packet of a page's new strokes.
  CaptureCanvas captureCanvas;
  std::unique_ptr<tutor::TutorAudio> audio;
  tutor::RuvoAudio* ruvoAudio = nullptr;  // the audio above once init made it (its countdown)
  // The microphone the tutor audio records with; the composition root fills it before init.
  tutor::MicDeps ruvoMicDeps;
  // Where events come from; the engine's queue unless a test feeds its own.
  std::function<std::optional<bridge::RuvoEventDto>()> pollRuvoEvent;

  async::Timer contextCaptureTimer;
  async::Timer promptRevealTimer;
  async::Timer promptSpeechTimer;
  async::Timer settleTimer;
};

std::string trimmedText(const std::string& s);
// Reading time of a caption: three words a second, 2000 to 30000 ms.
async::Millis readingTime(const std::string& text);
bool ruvoSaidIsNew(const std::vector<ChatMessage>& chat, const std::string& text,
                   const std::vector<std::string>& turnTexts);
void foldTurnIntoCaption(std::vector<ChatMessage>& chat);
std::optional<std::string> ruvoTurnOverReason(const std::string& action);
std::string ruvoTurnTranscript(const std::vector<std::string>& lines);

}  // namespace plumo::app
