// The tutor session's share of the state hub: the conversation, the tutor's pending prompt, the
// connection wait, the microphone flags and what the session reports. AppState derives from
// RuvoFields; its operations are AppState's (app_state_ruvo*.cpp, app_state_capture*.cpp).
// Screens read these fields and change them only through those operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tutor/client/ruvo_audio.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "engine/bridge/records.h"

namespace plumo::app {

// One message of the tutor conversation.
struct ChatMessage {
  std::string text;
  bool isUser = false;
  double at = 0;  // epoch milliseconds
  // The tutor lines folded into this message during a board turn.
  std::vector<std::string> captions;
  // A board card's range on the board's timeline.
  std::optional<double> boardFromMs;
  std::optional<double> boardToMs;
  double boardStartMs = 0;  // where the card's session begins on a board continued over sessions
  int clipFrom = 0;
  int clipTo = 0;
  std::optional<std::string> inkFile;
  bool isAttachment = false;
};

// Spoken lines are stored with this marker before the words.
inline constexpr std::string_view kSpokenMarker = "\xF0\x9F\x8E\xA4 ";  // "🎤 "

// A multiple-choice question the tutor puts to the student. `choices` is never empty.
struct RuvoPrompt {
  std::string promptId;  // "" when the tutor gave none
  std::string kind = "quiz";
  std::string question;
  std::vector<std::string> choices;
  bool operator==(const RuvoPrompt&) const = default;
  // None unless an object whose "type" is "prompt" with a non-empty "choices" list.
  static std::optional<RuvoPrompt> tryParse(std::string_view text);
};
inline constexpr std::string_view kLearningStylePrompt = "learning_style";

// The outcome of a lesson's comprehension check.
struct BeatCheckResult {
  bool correct = false;
  std::optional<std::string> resume;
  bool operator==(const BeatCheckResult&) const = default;
};

// A box of ink in page units, for the diagram regions of a context packet.
struct ContextRegion {
  double x = 0, y = 0, w = 0, h = 0;
};

// What the canvas is given to build a page's context packet, besides the strokes.
struct ContextCaptureInput {
  std::vector<bridge::RecognitionDto> recognised;
  std::optional<std::string> model;
  std::vector<ContextRegion> diagrams;
  int pageIdx = 0;
};

// A phrase the student marked in a passage.
struct PassageMark {
  bool highlight = false;  // else underlined
  std::string phrase;
};
// An experiment as the student has it set, for the tutor: its title and one reading per control
// (as the experiment view formats them; range empty when the control has none).
struct ExperimentReading {
  std::string label;
  std::string reading;
  std::string range;
};
struct ExperimentContext {
  std::string title;
  std::vector<ExperimentReading> controls;
};
// A handwritten margin note beside a passage: side ("left", "right") and its reading.
struct MarginNote {
  std::string side;
  std::string text;
};

struct CommittedStroke;
// The canvas's context packet for new strokes (none: nothing to send).
using CaptureCanvas = std::function<async::Task<std::optional<std::vector<uint8_t>>>(
    std::vector<CommittedStroke> strokes, ContextCaptureInput input)>;

// The wait for a connection that any number of callers share; the first completion wins.
class ConnectWaiter {
 public:
  async::Task<bool> wait();
  void complete(bool connected);
  bool completed() const { return completed_; }

 private:
  std::vector<async::Completer<bool>> waiters_;
  bool completed_ = false;
  bool value_ = false;
};

struct RuvoFields {
  explicit RuvoFields(async::Scheduler& scheduler);

  // ---- connection ----
  std::optional<std::string> ruvoEndpoint;  // the tutor service address last connected to
  // The pending wait for a connection; completed by the connected (true) or disconnected (false) event.
  std::optional<ConnectWaiter> connectWaiter;
  bool ruvoUnreachable = false;  // the last connect wait saw no connection within 12 s
  // Last "ERR:" or "DISC:" control from the transport.
  std::optional<std::string> transportError;
  std::optional<std::string> tutorSessionId;      // announced by the tutor
  std::optional<std::string> continuedSessionId;  // to resume on the next connection

  // ---- conversation ----
  std::vector<ChatMessage> chat;
  std::vector<std::string> turnTexts;  // the tutor's lines of the current turn
  int turnTextsSeen = 0;               // how many of them were reported at the last turn-over
  bool turnFolded = false;
  bool chatBoardRecording = false;
  std::string narrationLine;  // last line spoken with a clip
  std::vector<std::function<void()>> afterSpeechCallbacks;
  // The conversation store's: told when the tutor's turn is over.
  std::function<void()> onTurnOver;
  // The conversations page's: receives dictated text.
  std::function<void(const std::string&)> onTranscript;

  // ---- prompt ----
  std::optional<RuvoPrompt> prompt;
  bool promptRevealed = false;
  std::optional<std::string> promptText;  // the answer to the "learning_style" prompt

  // ---- microphone ----
  bool voiceNote = false;        // the microphone dictates into the conversations page
  bool micHeardNothing = false;  // the last microphone turn heard only silence

  // ---- lesson and context ----
  std::optional<BeatCheckResult> beatCheck;
  std::set<std::string> sentAnchors;  // anchor blocks sent in this connection
  // Set by the notebook canvas while it is shown.
  CaptureCanvas captureCanvas;
  bool labRecording = false;
  // The tail of the serial chain of whiteboard chunk loads (stopOscal starts a fresh one).
  async::Task<void> boardChain = async::ready();

  // ---- tutor audio ----
  // Made with the state; started by init. Tests may swap it before init.
  std::unique_ptr<tutor::RuvoAudio> audio;

 protected:
  async::Timer promptRevealTimer_;
  async::Timer promptStopTimer_;
  async::Timer settleTimer_;
  async::Timer contextCaptureTimer_;
  bool transportReady_ = false;  // init's tutor steps ran
  bool deferNotify_ = false;
  bool notifyPending_ = false;
};

}  // namespace plumo::app
