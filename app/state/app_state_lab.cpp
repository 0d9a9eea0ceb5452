// AppStateLab: the whiteboard lab's share of the hub. Lesson recordings under "<data>/lab/recordings"
// (listed newest first, unreadable files skipped, written atomically, named only by valid ids),
// the recording of a live tutor lesson, and the simulated student that answers for the student
// while it runs.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {

namespace {

// The count is per recording: with 11 replies sent one more is allowed, with 12
// labStudentReplyTo() returns at once. beginLabRecording() sets it back to 0.
constexpr int kMaxStudentReplies = 12;

// The parameter is unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Plain substring search, case-sensitive, so the text must be lowered first. "just" is also found
// inside "adjust".
bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

// True for an empty string as well, since all_of holds on an empty range.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

std::string AppState::labDir() const { return dataDir + "/lab"; }
std::string AppState::labOutDir() const { return labDir() + "/out"; }
std::string AppState::labRecordingsDir() const { return labDir() + "/recordings"; }

async::Task<std::vector<lab::LessonRecording>> AppState::loadLabRecordings() {
  std::vector<lab::LessonRecording> out;
  if (dataDir.empty()) co_return out;
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads keep a missing folder from throwing: ec is set, the loop ends at once
  // and the result is empty.
  for (fs::directory_iterator it(labRecordingsDir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Folder order is unspecified. Sorting by path first, and then stably by time, keeps recordings
  // with the same createdAtMs in path order.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto bytes = readFileBytes(f.string());
    if (!bytes) continue;
    auto r = lab::LessonRecording::tryParse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (r) out.push_back(std::move(*r));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAtMs > b.createdAtMs; });
  co_return out;
}

// The id becomes part of a path, so it is checked first. A bad id returns quietly here, while
// saveLabRecording() throws; a file that cannot be removed is ignored too.
async::Task<void> AppState::deleteLabRecording(std::string id) {
  if (dataDir.empty() || !lab::isRecordingId(id)) co_return;
  std::error_code ignored;
  std::filesystem::remove(labRecordingsDir() + "/" + id + ".json", ignored);
}

async::Task<void> AppState::saveLabRecording(lab::LessonRecording recording) {
  if (dataDir.empty()) co_return;
  if (!lab::isRecordingId(recording.id)) throw lab::RecordingFormatError("not a recording id: refusing to save");
  writeFileAtomically(labRecordingsDir() + "/" + recording.id + ".json", recording.toJsonString());
}

// Starts from a fresh connection and returns false, with no recording begun, if that fails. The
// recording is opened before the topic is sent, so that it is already running when the tutor
// answers.
async::Task<bool> AppState::captureLesson(std::string topic) {
  if (ruvoConnected) {
    ruvoDisconnect();
    // The pause applies only after a disconnect; with no connection open the connect follows at
    // once.
    co_await guard(async::delay(async::Millis(350), scheduler_));
  }
  const bool connected = co_await guard(ruvoConnectAwait(false));
  if (!connected) co_return false;
  stopOscal();
  beginLabRecording(topic);
  ruvoSendText(topic);
  co_return true;
}

// Resets everything a recording collects. The new generation number is what makes answers still on
// their way for an earlier recording count as late.
void AppState::beginLabRecording(std::string topic) {
  labRecordingName = std::move(topic);
  labSteps.clear();
  labStudentTurns = 0;
  // Must be cleared here: a reply left over from the previous recording sees another generation
  // and no longer touches the flag.
  labStudentBusy = false;
  ++labRecordingGeneration;
  // Disposed explicitly because a waiting answer holds its own shared_ptr, so the reset alone need
  // not destroy the student.
  if (labStudent) labStudent->dispose();
  labStudent.reset();
  // Without a key labStudent stays null: prompts are then answered by labAutoAnswerPrompt(), and
  // labStudentReplyTo() sends nothing.
  if (auto key = lab::geminiApiKey())
    labStudent = std::make_shared<lab::LabStudent>(*key, labStudentTimeout, lab::hostedModelBase(), scheduler_);
  labRecording = true;
  notifyListeners();
}

// With no steps there is nothing to save: the recording closes and the result is nullopt.
async::Task<std::optional<lab::LessonRecording>> AppState::finishLabRecording() {
  if (labSteps.empty()) {
    labRecording = false;
    notifyListeners();
    co_return std::nullopt;
  }
  lab::LessonRecording r;
  // At 1700000000000 ms the id is "lesson_1700000000000", which is also the file's name without
  // ".json".
  r.id = "lesson_" + std::to_string(lab::clampedInt64(scheduler_.epochMillis()));
  r.topic = labRecordingName;
  r.createdAtMs = lab::clampedInt64(scheduler_.epochMillis());
  // Copied, not moved, because labSteps must still be whole if the save below throws.
  r.steps = labSteps;
  // A failed write passes on with the recording still open and its steps kept, so finishing
  // again saves them.
  co_await saveLabRecording(r);
  labRecording = false;
  labSteps.clear();
  labRecordingName.clear();
  if (labStudent) labStudent->dispose();
  labStudent.reset();
  notifyListeners();
  co_return r;
}

// The first choice that offers an explanation wins. Failing that, a first choice about working
// together is passed over for the second: {"Work on it together", "Give a hint"} gives 1. Anything
// else gives 0, also for an empty list, so callers check for that.
int AppState::labAutoChoice(const std::vector<std::string>& choices) {
  for (size_t i = 0; i < choices.size(); ++i)
    if (containsAny(lower(choices[i]), {"explain", "show me", "just"})) return static_cast<int>(i);
  if (choices.size() >= 2 && containsAny(lower(choices[0]), {"together", "step", "work through"})) return 1;
  return 0;
}

void AppState::labAutoAnswerPrompt() {
  if (!prompt || prompt->choices.empty()) return;
  answerPrompt(labAutoChoice(prompt->choices));
}

async::Task<void> AppState::labStudentAnswerPrompt() {
  if (!prompt) co_return;
  // A copy, since prompt may be answered or replaced during the wait; it is compared with the
  // current one afterwards.
  const RuvoPrompt asked = *prompt;
  // These prompts are answered by the fixed rule and are not put to the simulated student.
  if (asked.promptId == kLearningStylePrompt || asked.kind == "setting") {
    labAutoAnswerPrompt();
    co_return;
  }
  // Our own shared_ptr keeps the student alive through the wait, even if the recording ends and
  // labStudent is reset.
  auto student = labStudent;
  if (!student || !student->available()) {
    labAutoAnswerPrompt();
    co_return;
  }
  const int generation = labRecordingGeneration;
  int chosen = 0;
  bool failed = false;
  try {
    chosen = co_await guard(student->chooseOption(asked.choices, asked.question, labRecordingName));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    // Only noted here, so that the fallback answer passes the same lateness check as a real one.
    failed = true;
  }
  // Late answers: only for the same recording and the same prompt, still pending.
  if (!labRecording || generation != labRecordingGeneration || !prompt || !(*prompt == asked)) co_return;
  if (failed)
    labAutoAnswerPrompt();
  else
    answerPrompt(chosen);
}

// One reply at a time: text that arrives while one is being made is skipped, not queued.
async::Task<void> AppState::labStudentReplyTo(std::string text) {
  if (!labRecording) co_return;
  auto student = labStudent;
  if (!student || !student->available() || labStudentBusy || labStudentTurns >= kMaxStudentReplies || blank(text))
    co_return;
  const int generation = labRecordingGeneration;
  labStudentBusy = true;
  std::string reply;
  try {
    reply = co_await guard(student->reply(text, labRecordingName));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    reply.clear();
  }
  // After a new recording has begun the flag belongs to that one, which may have its own reply
  // under way.
  if (generation == labRecordingGeneration) labStudentBusy = false;
  // A failed or empty reply is not sent and does not count towards the limit.
  if (labRecording && generation == labRecordingGeneration && !reply.empty()) {
    ++labStudentTurns;
    ruvoSendText(reply);
  }
}

}  // namespace plumo::app
