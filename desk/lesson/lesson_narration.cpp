/*
 * Supplies the texts and decisions around narration, and builds the player on demand.
 * LessonNarration::toggle() runs prepare() while there is no player. It gets the track through the
 * hooks, asks about the edition if the languages differ, picks a voice and creates the
 * LessonPlayer, which toggle() then starts. Leaving prepare() without a player is a normal
 * outcome, for instance after switching to another edition. BeatChecks works apart from this: it
 * is fed beat ids and remembers the last one and the checks already given.
 */
#include "desk/lesson/lesson_narration.h"

#include <algorithm>

#include "app/drema/drema_json.h"
#include "app/log/log.h"

namespace plumo::desk {

using app::trimmed;

namespace {

// Lowers ASCII letters only, independent of the locale; other bytes, including UTF-8 sequences,
// pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

}  // namespace

std::string langName(const std::string& code) {
  if (code == "en") return "English";
  if (code == "ta") return "Tamil";
  if (code == "hi") return "Hindi";
  return code;
}

std::optional<std::string> voiceForLanguage(const std::vector<std::string>& voices, const std::string& language) {
  if (voices.empty()) return std::nullopt;
  for (const auto& v : voices) {
    std::string n = lower(v);
    auto contains = [&n](const char* s) { return n.find(s) != std::string::npos; };
    // The order of the voices decides among several that fit. For "en", the voices "ta_a", "en_b",
    // "en_c" give "en_b"; for "hi" none of them fits, so the fallback below gives "ta_a".
    bool fits = language == "ta"   ? contains("ta_") || contains("tamil")
                : language == "hi" ? contains("hi_") || contains("hindi")
                                   : !contains("ta_") && !contains("hi_");
    if (fits) return v;
  }
  return voices.front();
}

bool isLangMismatch(const std::string& trackLanguage, const std::string& tutorLanguage) {
  // An empty track language means unknown and counts as no mismatch, so the edition question is
  // not asked for it.
  return !trackLanguage.empty() && trackLanguage != tutorLanguage;
}

LanguagePrompt languagePrompt(const std::string& trackLanguage, const std::string& tutorLanguage) {
  std::string p = langName(tutorLanguage), l = langName(trackLanguage);
  return {"View in " + p + "?",
          "This textbook is in " + l + ", so the lesson — including the narration — plays in " + l +
              ". You've set your language to " + p + ". Open the " + p + " edition of this book instead?",
          "Continue in " + l, "View " + p};
}

std::string noEditionText(const std::string& trackLanguage, const std::string& tutorLanguage) {
  return "No " + langName(tutorLanguage) + " edition available — continuing in " + langName(trackLanguage) + ".";
}

std::map<std::string, std::string> resolveSentenceHighlights(const app::DremaLesson& lesson,
                                                             const std::map<std::string, int64_t>& sentences) {
  std::map<std::string, std::string> out;
  if (sentences.empty() || lesson.anchors.anchors.empty()) return out;
  for (const auto& [id, n] : sentences) {
    const app::DremaAnchor* a = lesson.anchors[id];
    if (!a) continue;
    // Anchors that are absent and sentences without text are left out of the map, so each entry in
    // it has something to highlight.
    if (auto text = a->sentenceText(n); text && !text->empty()) out[id] = *text;
  }
  return out;
}

std::string narrationContext(const app::DremaLesson* lesson, const std::optional<std::string>& beatId) {
  if (!lesson || !beatId) return "";
  std::vector<app::DremaBeat> beats = lesson->beats();
  auto it = std::find_if(beats.begin(), beats.end(), [&](const app::DremaBeat& b) { return b.beatId == *beatId; });
  if (it == beats.end()) return "";
  size_t i = static_cast<size_t>(it - beats.begin());
  std::string title;
  if (beats[i].focus && !beats[i].focus->empty())
    if (const app::DremaAnchor* a = lesson->anchors[*beats[i].focus]) title = trimmed(a->sectionTitle);
  std::string t = "[Live Textbook — currently narrating]";
  if (!title.empty()) t += "\nSection: " + title;
  // The unsigned index must not go below zero, hence the test before subtracting. Beat 1 lists
  // beats 0 and 1; beat 5 lists 3, 4 and 5, with the arrow on 5.
  for (size_t j = i >= 2 ? i - 2 : 0; j <= i; ++j) t += "\n" + std::string(j == i ? "→ " : "  ") + beats[j].say;
  if (beats[i].concept_ && !beats[i].concept_->empty()) t += "\n(concept: " + *beats[i].concept_ + ")";
  return t;
}

std::optional<app::DremaBeatCheck> BeatChecks::onBeat(const std::optional<std::string>& beatId,
                                                      const LessonPlayer& player) {
  // The same beat reported again is no change, so callers may report on every position update.
  if (beatId == last_) return std::nullopt;
  // The last beat is updated before the other tests, so a seek back also becomes the new point of
  // comparison.
  std::optional<std::string> previous = std::exchange(last_, beatId);
  if (!previous || checked_.count(*previous)) return std::nullopt;
  // Only narration moving on passes a beat: a seek or a check's resume to an earlier beat would
  // otherwise start the check of a beat the student has not heard yet.
  auto order = [&player](const std::optional<std::string>& id) -> int {
    if (!id) return -1;
    const auto& beats = player.lesson().beats();
    for (size_t i = 0; i < beats.size(); ++i)
      if (beats[i].beatId == *id) return static_cast<int>(i);
    return -1;
  };
  // Going from beat 0 to beat 1 passes beat 0, while going from beat 2 to beat 0 passes nothing.
  // An unknown id has order -1 and so never counts as forward.
  if (beatId && order(beatId) <= order(previous)) return std::nullopt;
  auto check = player.checkForBeat(*previous);
  if (!check || check->ask.empty()) return std::nullopt;
  // Recorded only when a check is handed out, so each beat's check is returned at most once by
  // this object.
  checked_.insert(*previous);
  return check;
}

async::Task<void> LessonNarration::toggle() {
  // Set across the awaits in prepare(), this flag makes a second press return at once instead of
  // building another player.
  if (preparing_) co_return;
  if (!player_) {
    preparing_ = true;
    try {
      co_await life_.guard(prepare());
    } catch (const async::TaskCancelled&) {
      // Cancellation goes straight up, without touching the members or hooks below; other
      // exceptions are logged and end the preparation.
      throw;
    } catch (const std::exception& e) {
      app::printLine(std::string("[lesson] narration could not start: ") + e.what());
    }
    preparing_ = false;
    if (!player_) {
      if (h_.rebuild) h_.rebuild();
      co_return;
    }
  }
  player_->toggle();
  if (h_.rebuild) h_.rebuild();
}

async::Task<void> LessonNarration::prepare() {
  std::optional<int64_t> item = h_.itemId();
  const app::DremaLesson* track = h_.track();
  if (!track || !item || track->curriculumItemId != *item) {
    co_await life_.guard(h_.loadTrack(item));
    track = h_.track();
    // The load may have failed or brought another item's track; narrating that would not match the
    // lesson on screen.
    if (!track || !item || track->curriculumItemId != *item) co_return;
  }
  std::string trackLang = track->lang;
  std::string tutorLang = h_.tutorLanguage();
  if (!langPrompted_ && isLangMismatch(trackLang, tutorLang)) {
    // Set before the question is asked, so it comes up once per object whatever the answer.
    langPrompted_ = true;
    bool yes = co_await life_.guard(h_.ask(languagePrompt(trackLang, tutorLang)));
    if (yes) {
      bool switched = co_await life_.guard(h_.openEdition(tutorLang));
      if (switched) co_return;
      h_.snack(noEditionText(trackLang, tutorLang), kNoEditionSnack);
    }
    // The pointer is fetched again because the app's track may have changed while the question was
    // open.
    track = h_.track();
    if (!track) co_return;
  }
  std::optional<std::string> voice = voiceForLanguage(track->voices, tutorLang);
  h_.setVoice(voice);
  async::Scheduler& sched = h_.scheduler ? *h_.scheduler : async::appScheduler();
  player_ = std::make_unique<LessonPlayer>(*track, voice, h_.media, sched);
  if (h_.playerCreated) h_.playerCreated(*player_);
}

void LessonNarration::dispose() {
  // Revoked before the player is disposed. The destructor calls this too, so a second call must do
  // no harm.
  life_.revoke();
  if (player_) player_->dispose();
}

}  // namespace plumo::desk
