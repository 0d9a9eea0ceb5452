/*
 * Runs the lab's work as coroutines and keeps the results in fields for a view to draw. The usual
 * path sets busy and status, calls changed, awaits app state or the controller through
 * life_.guard, then stores the outcome and calls changed again. Since the model may be disposed
 * during a wait, the methods check disposed_ before going on. select, show and scrub keep the
 * frame, position and report in step, and errors end in fail, which shows them as status.
 */
#include "lab/whiteboard_lab_model.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/state/app_state.h"
#include "base/text/trim.h"

namespace plumo::lab {

namespace {

// One const validator, built on first use and shared by all models.
const WhiteboardValidator& validator() {
  static const WhiteboardValidator v;
  return v;
}

bool hasIssues(const LabRunResult& r) { return r.paintThrew || !r.loadErrors.empty() || !r.report.issues.empty(); }

}  // namespace

WhiteboardLabModel::WhiteboardLabModel(app::AppState& state) : state_(state) {}

WhiteboardLabModel::~WhiteboardLabModel() { dispose(); }

// Runs once even though both the view and the destructor call it. disposed_ is set first, so
// changed stays silent from here on, and then guarded waits are revoked and the controller is
// unloaded.
void WhiteboardLabModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  life_.revoke();
  controller.unload();
}

const std::vector<std::string>& WhiteboardLabModel::presetTopics() {
  static const std::vector<std::string> topics = {
      "Teach me the quadratic formula with a worked example",
      "Explain Newton's second law with a free-body diagram",
      "Show how photosynthesis works with a labelled diagram",
      "Derive the area of a circle",
      "Explain the water cycle step by step",
      "Walk me through solving a system of two linear equations",
      "Explain the Pythagorean theorem with a proof sketch",
      "Show the structure of an animal cell with labels",
      "Explain supply and demand with a graph",
      "Teach me how binary numbers work",
      "Explain the phases of the moon",
      "Show how to balance a simple chemical equation",
  };
  return topics;
}

// Counts characters rather than bytes, so the cut cannot split a UTF-8 sequence; the topic must be
// valid UTF-8. "Teach me how binary numbers work" has 32 and stays whole, while "Teach me the
// quadratic formula with a worked example" is cut after 34, at "wit…".
std::string WhiteboardLabModel::chipLabel(const std::string& topic) {
  constexpr glong kMax = 34;
  if (g_utf8_strlen(topic.c_str(), static_cast<gssize>(topic.size())) <= kMax) return topic;
  const char* end = g_utf8_offset_to_pointer(topic.c_str(), kMax);
  return topic.substr(0, static_cast<size_t>(end - topic.c_str())) + "\xE2\x80\xA6";
}

std::string WhiteboardLabModel::seconds(double ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1fs", ms / 1000);
  return buf;
}

// A paint failure hides everything else. Load errors and issues are counted apart, so two snippets
// that failed to load with no issues found read "2 load error(s), clean".
std::string WhiteboardLabModel::summary(const LabRunResult& r) {
  if (r.paintThrew) return "PAINT THREW: " + r.paintError.value_or("");
  std::string out;
  if (!r.loadErrors.empty()) out = std::to_string(r.loadErrors.size()) + " load error(s), ";
  out += r.report.issues.empty() ? std::string("clean") : std::to_string(r.report.issues.size()) + " issue(s)";
  return out;
}

bool WhiteboardLabModel::recording() const { return state_.labRecording; }

std::optional<std::string> WhiteboardLabModel::recordingLine() const {
  if (!state_.labRecording) return std::nullopt;
  return "Recording \xE2\x80\x9C" + state_.labRecordingName + "\xE2\x80\x9D \xE2\x80\x94 " +
         std::to_string(state_.labSteps.size()) + " step(s) so far";
}

// Keeps the order of report->issues with one line each, because the view looks up the severity by
// the same index.
std::vector<std::string> WhiteboardLabModel::issueLines() const {
  if (!report) return {};
  if (report->issues.empty())
    return {"No issues at this frame (" + std::to_string(report->cmdCount) + " draw cmds)."};
  std::vector<std::string> out;
  for (const auto& i : report->issues) out.push_back(std::string(issueKindName(i.kind)) + ": " + i.message);
  return out;
}

void WhiteboardLabModel::changed() {
  if (!disposed_ && onChange) onChange();
}

void WhiteboardLabModel::fail(const std::exception& e) {
  busy = false;
  status = std::string("\xE2\x9A\xA0 ") + e.what();
  changed();
}

std::string WhiteboardLabModel::outDir() const { return state_.dataDir.empty() ? std::string() : state_.labOutDir(); }

// The old list stays until the new one has arrived, so a failed load leaves it on screen.
// Cancellation has its own handler so that it is passed on instead of being shown as an error.
async::Task<void> WhiteboardLabModel::refresh() {
  try {
    auto list = co_await life_.guard(state_.loadLabRecordings());
    if (disposed_) co_return;
    recordings = std::move(list);
    changed();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    fail(e);
  }
}

// d is the length in seconds, and 10 stands in when it is not positive. For d = 12 the frame is
// taken at 13000 ms, one second past the end, while the slider sits at 12000 of 12000.
void WhiteboardLabModel::show(LessonRecording recording, double d) {
  const double D = d > 0 ? d : 10;
  // Fetched before any field changes, so if it throws the previous selection stays whole and
  // select reports the error.
  auto frame = controller.frameAtMs(D * 1000 + 1000);
  busy = false;
  selected = std::move(recording);
  totalMs = positionMs = D * 1000;
  currentFrame = std::move(frame);
  report = validator().validate(currentFrame);
  const auto& errors = controller.loadErrors();
  if (errors.empty())
    status.reset();
  else
    status = "\xE2\x9A\xA0 " + std::to_string(errors.size()) + " snippet(s) failed to compile: " + errors.front();
  changed();
}

async::Task<void> WhiteboardLabModel::select(LessonRecording recording) {
  // Numbers each selection so that a late load can tell it was overtaken. If A takes 1 and B takes
  // 2 while A still loads, A finds 1 != 2 on return and leaves the board to B, whether it
  // succeeded or failed.
  const int mine = ++selection_;
  busy = true;
  status = "Loading " + recording.id + "\xE2\x80\xA6";
  changed();
  try {
    double d = co_await life_.guard(controller.loadRecording(recording));
    // A newer selection owns the board (and clears busy when it ends).
    if (disposed_ || mine != selection_) co_return;
    show(std::move(recording), d);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!disposed_ && mine == selection_) fail(e);
  }
}

// Takes ms as it comes; the slider limits it to 0 through totalMs. The report is made anew because
// issues belong to a single frame.
void WhiteboardLabModel::scrub(double ms) {
  auto frame = controller.frameAtMs(ms);
  positionMs = ms;
  currentFrame = std::move(frame);
  report = validator().validate(currentFrame);
  changed();
}

async::Task<void> WhiteboardLabModel::exportSelected() {
  if (!selected) co_return;
  busy = true;
  changed();
  try {
    auto result = co_await life_.guard(controller.runAndExport(*selected, outDir()));
    if (disposed_) co_return;
    busy = false;
    status = result.pngPath ? "Exported \xE2\x86\x92 " + *result.pngPath + "  \xC2\xB7  " + summary(result)
                            : "Rendered (no disk on this platform). " + summary(result);
    changed();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!disposed_) fail(e);
  }
}

async::Task<void> WhiteboardLabModel::exportAll() {
  if (recordings.empty()) co_return;
  busy = true;
  status = "Exporting " + std::to_string(recordings.size()) + " recordings\xE2\x80\xA6";
  changed();
  try {
    // A copy, because a refresh or deletion during one of the waits can replace recordings while
    // the loop is running.
    const auto all = recordings;
    int withIssues = 0;
    for (const auto& r : all) {
      auto result = co_await life_.guard(controller.runAndExport(r, outDir()));
      if (hasIssues(result)) ++withIssues;
    }
    // The exports used the same controller that scrub reads from, so the selected recording is
    // loaded again before the slider is used.
    if (selected) co_await life_.guard(controller.loadRecording(*selected));
    if (disposed_) co_return;
    busy = false;
    status = "Exported " + std::to_string(all.size()) + " to " + state_.labOutDir() + " \xE2\x80\x94 " +
             std::to_string(withIssues) + " with issues.";
    changed();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!disposed_) fail(e);
  }
}

async::Task<void> WhiteboardLabModel::startCapture(std::string topic) {
  const std::string t = plumo::trimmed(topic);
  // Trimming comes first, so a topic of spaces counts as empty. The busy check keeps a second tap
  // from starting another capture while the first one connects.
  if (t.empty() || busy) co_return;
  busy = true;
  status = "Connecting to Ruvo\xE2\x80\xA6";
  changed();
  try {
    const bool ok = co_await life_.guard(state_.captureLesson(t));
    if (disposed_) co_return;
    busy = false;
    status = ok ? "Recording \xE2\x80\x94 let the lesson draw, then Finish & save." : kTutorUnavailable;
    changed();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!disposed_) fail(e);
  }
}

async::Task<void> WhiteboardLabModel::finishCapture() {
  busy = true;
  changed();
  std::optional<LessonRecording> saved;
  try {
    saved = co_await life_.guard(state_.finishLabRecording());
    if (disposed_) co_return;
    // Awaited before the status is set, so the list is reloaded by the time the "Saved" line
    // appears. saved is empty when no steps were captured, and then nothing is selected.
    co_await refresh();
    if (disposed_) co_return;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!disposed_) fail(e);
    co_return;
  }
  busy = false;
  status = saved ? "Saved " + saved->id + " (" + std::to_string(saved->steps.size()) + " steps)."
                 : std::string("Nothing captured \xE2\x80\x94 no whiteboard steps arrived.");
  changed();
  if (saved) {
    [[maybe_unused]] auto selecting = select(*saved);  // runs on; its first step shows "Loading …"
  }
}

async::Task<void> WhiteboardLabModel::deleteRecording(std::string id) {
  try {
    co_await life_.guard(state_.deleteLabRecording(id));
    if (disposed_) co_return;
    // Checked after the wait, against what is selected by then. The board is emptied only if it
    // shows the deleted recording, and changed runs before refresh so that it disappears without
    // waiting for the list.
    if (selected && selected->id == id) {
      selected.reset();
      currentFrame.clear();
      report.reset();
      positionMs = totalMs = 0;
    }
    changed();
    co_await refresh();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!disposed_) fail(e);
  }
}

}  // namespace plumo::lab
