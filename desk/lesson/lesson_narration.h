// The narration rules of the lesson screen: the voice for a language, the edition question and its
// texts, the beat checks that narration passes, the sentence texts it highlights and the summary
// the tutor gets. `LessonNarration` starts narration at the first press of play: one press at a
// time, so a screen never has a second player sounding unseen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/drema/lesson_records.h"
#include "base/async/liveness.h"
#include "base/async/task.h"
#include "desk/lesson/lesson_player.h"

namespace plumo::desk {

// "en" → "English", "ta" → "Tamil", "hi" → "Hindi"; any other code as it is.
std::string langName(const std::string& code);
// The first voice fitting the language ("ta_"/"tamil", "hi_"/"hindi", else neither "ta_" nor "hi_"),
// else the first voice; none without voices.
std::optional<std::string> voiceForLanguage(const std::vector<std::string>& voices, const std::string& language);
bool isLangMismatch(const std::string& trackLanguage, const std::string& tutorLanguage);

struct LanguagePrompt {
  std::string title;     // "View in Tamil?"
  std::string text;
  std::string noLabel;   // "Continue in English"
  std::string yesLabel;  // "View Tamil"
};
LanguagePrompt languagePrompt(const std::string& trackLanguage, const std::string& tutorLanguage);
// "No Tamil edition available — continuing in English."
std::string noEditionText(const std::string& trackLanguage, const std::string& tutorLanguage);
inline constexpr async::Millis kNoEditionSnack{3000};

// Anchor id → the text of its numbered sentence, for the sentences the narration names.
std::map<std::string, std::string> resolveSentenceHighlights(const app::DremaLesson& lesson,
                                                             const std::map<std::string, int64_t>& sentences);

// "[Live Textbook — currently narrating]" with the section and the current beat after up to two before it.
std::string narrationContext(const app::DremaLesson* lesson, const std::optional<std::string>& beatId);

// Which beat check to start as narration moves on: a beat's check once per screen, once narration has
// moved forward past that beat. Seeking back starts none; the last beat's never starts.
class BeatChecks {
 public:
  std::optional<app::DremaBeatCheck> onBeat(const std::optional<std::string>& beatId, const LessonPlayer& player);
  const std::set<std::string>& checked() const { return checked_; }

 private:
  std::optional<std::string> last_;
  std::set<std::string> checked_;
};

// What starting narration needs of the screen and the app state.
struct NarrationHooks {
  std::function<std::optional<int64_t>()> itemId;
  std::function<const app::DremaLesson*()> track;  // the app's lesson track, none when absent
  std::function<async::Task<void>(std::optional<int64_t>)> loadTrack;
  std::function<std::string()> tutorLanguage;
  // The edition question: true for "View …".
  std::function<async::Task<bool>(LanguagePrompt)> ask;
  std::function<async::Task<bool>(std::string)> openEdition;
  std::function<void(std::string, async::Millis)> snack;
  std::function<void(std::optional<std::string>)> setVoice;
  std::function<void(LessonPlayer&)> playerCreated;  // listen, load the board
  std::function<void()> rebuild;
  LessonMediaPlayerFactory media;
  async::Scheduler* scheduler = nullptr;
};

class LessonNarration {
 public:
  explicit LessonNarration(NarrationHooks hooks) : h_(std::move(hooks)) {}
  ~LessonNarration() { dispose(); }

  // The play button: prepares narration at the first press, then plays or pauses. A press while
  // narration is being prepared starts nothing.
  async::Task<void> toggle();
  bool preparing() const { return preparing_; }
  bool langPrompted() const { return langPrompted_; }
  LessonPlayer* player() { return player_.get(); }
  const LessonPlayer* player() const { return player_.get(); }
  void dispose();

 private:
  async::Task<void> prepare();
  NarrationHooks h_;
  std::unique_ptr<LessonPlayer> player_;
  bool preparing_ = false;
  bool langPrompted_ = false;
  async::Liveness life_;
};

}  // namespace plumo::desk
