// AppState: the one change-notifying application state. Screens hold it by reference, read its
// fields and change it only through its operations. Its behaviour is split by feature: the core
// (this header's class, app_state.cpp) and the extensions AppState<Feature>, one source file each
// (app_state_strokes.cpp, app_state_pages.cpp, ...). Everything runs on the UI thread; operations
// interleave only at their waits for the engine. Page lists are replaced, never changed in place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "app/export/export_outline.h"
#include "app/state/account_fields.h"
#include "app/state/app_state_canvas.h"
#include "app/state/canvas_fields.h"
#include "app/state/capture_fields.h"
#include "app/drema/drema_client.h"
#include "app/model/app_state_flags.h"
#include "app/model/app_state_library.h"
#include "app/state/app_state_oscal.h"
#include "app/state/app_state_settings.h"
#include "app/state/page_order.h"
#include "app/state/script_fields.h"
#include "app/state/ruvo_fields.h"
#include "app/state/board_session_fields.h"
#include "tutor/client/engine_ruvo_transport.h"
#include "app/state/app_state_wake.h"
#include "app/state/anchored_ink.h"
#include "app/state/desk_fields.h"
#include "app/state/keys_fields.h"
#include "app/model/stroke_model.h"
#include "app/state/sync_fields.h"
#include "lab/records/lab_student.h"
#include "lab/records/lesson_recording.h"
#include "tutor/marks/tutor_marks.h"
#include "tutor/wake/wake_word.h"
#include "engine/bridge/records.h"
#include "lab/records/recognition_eval.h"

namespace plumo::app {

class Preferences;

// Counts storage writes in flight so a notebook is closed only after they have landed.
class WriteTracker {
 public:
  void begin() { ++pending_; }
  void end();
  bool idle() const { return pending_ == 0; }
  async::Task<void> idleTask();

 private:
  int pending_ = 0;
  std::vector<async::Completer<void>> waiters_;
};

// Keeps one notebook switch (or delete, reload) at a time.
class SerialGate {
 public:
  async::Task<void> enter();
  void leave();

 private:
  bool busy_ = false;
  std::vector<async::Completer<void>> waiters_;
};

// Canvas, recognition and tutor services the hub calls; each is optional until its subsystem
// installs it.
struct StrokeHooks {
  // Shape snap of a finished stroke's points (none: keep the hand-drawn points).
  std::function<std::optional<std::vector<SP>>(const std::vector<SP>&)> snapOnPage;
  struct Erased {
    std::vector<int> positions;
    StrokeList pieces;
  };
  std::function<Erased(const StrokeList&, const std::vector<SP>&)> eraseFromPage;
  std::function<void(int page, const std::vector<int32_t>& ids)> noteEdit;
  // Another notebook is open (or the open one reloaded); pages were moved or deleted (old index
  // -> new index, -1 for a deleted page).
  std::function<void()> notebookSwitched;
  std::function<void(const std::function<int(int)>& remap)> pagesRenumbered;
  std::function<void(int page)> scheduleContextCapture;
  // Ink read as text on the device (the recognition's, installed by the composition root).
  std::function<async::Task<std::string>(std::vector<CommittedStroke> strokes)> readInkText;
  // The boxes of a page's diagram segments, in segment order (installed by the composition root);
  // throws when the page cannot be segmented.
  std::function<std::vector<ContextRegion>(const StrokeList& page)> diagramRegions;
  // The ink outline the PDF export traces (the canvas's, installed by the composition root).
  StrokeOutliner outlineForExport;
};

struct SnapRevert {
  std::vector<SP> handDrawn;
  int page = 0;
  int32_t id = 0;
};
struct SnapHint {
  double x = 0, y = 0;
  int page = 0;
};

class AppState : public AccountFields, public DeskFields, public KeysFields, public ScriptFields,
                 public RuvoFields, public BoardSessionFields, public SyncFields,
                 public CaptureFields {
 public:
  explicit AppState(async::Scheduler& scheduler = async::appScheduler());
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- change notification ----
  using Listener = std::function<void()>;
  int addListener(Listener l);
  void removeListener(int token);
  void notifyListeners();

  // ---- start-up ----
  async::Task<void> init(std::string dataDirectory);

  // ---- fields (core) ----
  std::optional<std::string> ruvoSurface;
  bool surfaceSwitch = false;
  BrushConfig brush;
  std::vector<bridge::NotebookMetaDto> notebooks;
  std::optional<bridge::NotebookMetaDto> currentNotebook;
  // What failed while no notebook store is open after a switch (the notebook asked for, then the
  // one open before it); empty while a notebook is open.
  std::vector<NotebookOpenFailure> notebookOpenFailures;
  int pageCount = 1;
  int currentPage = 0;
  std::map<int, int> inkRevealCounts;
  std::map<int, StrokeList> strokesByPage;
  std::optional<SnapRevert> pendingSnapRevert;
  std::optional<SnapHint> snapHint;
  bool mathReadingReady = false;
  bool mathReadingBusy = false;
  int mathReadingReceived = 0;
  int mathReadingTotal = 0;
  int64_t mathReadingSize = 0;
  std::optional<std::string> mathReadingError;
  bool recognitionDebug = false;
  std::map<int, std::vector<bridge::RecognitionDto>> recognisedRowsByPage;
  std::map<int, std::string> recognitionModelByPage;
  std::map<int, std::vector<PageFlag>> flagsByPage;
  std::vector<StrokeEdit> undoStack;
  std::vector<StrokeEdit> redoStack;
  bool isSaving = false;
  // Strokes whose save failed and waits for a retry; the save indicator shows this.
  int unsavedStrokes = 0;
  DrawCommands drawCmds;
  // The pictures of board image commands, for the whole process.
  tutor::OscalImageCache boardImages;
  bool frameLoopArmed = false;
  std::optional<async::Millis> lastFrameAt;
  std::string dataDir;
  std::optional<bridge::UserInfoDto> user;
  std::optional<std::string> profileName;
  std::optional<std::string> profileGoal;
  std::optional<std::string> syncDeviceId;
  bool ruvoConnected = false;
  bool ruvoConnecting = false;
  bool ruvoSpeaking = false;
  std::string voiceGender = "female";
  std::string ruvoLanguage = "en";
  RuvoReplyMode replyMode = RuvoReplyMode::subtitle;
  bool rememberLastPage = true;
  bool touchDrawDefault = false;
  bool perfOverlay = false;
  ThemeMode themeMode = ThemeMode::system;
  ThemeAccent accent = ThemeAccent::marigold;
  std::optional<std::string> dremaToken;
  std::vector<bridge::PendingDecisionDto> pendingDecisions;
  std::optional<std::chrono::system_clock::time_point> lastInkAt;
  std::map<int, int> contextSentCounts;
  bool canvasOverlayActive = false;
  // The open canvas's lent hooks and its listeners' values.
  PenPositionValue penPosition;
  std::function<bool()> canvasEscape;
  std::optional<AuthoringActivity> authoringActivity;
  std::string subtitleText;
  bool subtitleVisible = false;
  async::Millis subtitleDuration{4000};
  bool clipPlaying = false;
  std::optional<async::Millis> lastAudioChange;
  int settleTicks = 0;
  int boardStepsInTurn = 0;
  std::map<int, std::string> stepVoiceovers;
  std::map<int, int> stepDurations;
  bool whiteboardVisible = false;
  bool whiteboardCollapsed = false;
  double whiteboardWidthFraction = 0.5;
  BoardMode boardMode = BoardMode::practice;
  std::map<int, std::vector<tutor::BoardSession>> boardSessionsByPage;
  std::map<int, std::vector<ScriptOnPage>> scriptsByPage;
  std::optional<int> boardPage;
  std::optional<tutor::BoardSession> openedSession;
  bool liveBoard = false;
  bool boardChunkLoaded = false;
  int boardGeneration = 0;
  double ruvoPanelHeight = 0.0;
  std::vector<TutorMark> tutorMarks;
  std::map<std::string, async::Timer> tutorMarkTimers;  // fade timer per mark anchor
  // The recognition evaluation run (AppStateRecognitionEval): its prompts (none: no run), the
  // prompt being written, the prompts done, the strokes saved for the current one, and its start
  // (microseconds since the epoch).
  std::optional<std::vector<lab::EvalPrompt>> evalSession;
  int evalPromptIndex = 0;
  std::vector<lab::EvalCaptureItem> evalItems;
  std::vector<int32_t> evalStrokeIds;
  std::optional<int64_t> evalStartedAt;
  Preferences* preferences = nullptr;

  StrokeHooks strokeHooks;
  // The recognition service (and what it is made with), made on first use by whoever installed
  // it; the hub knows it only through strokeHooks.
  std::shared_ptr<void> recognition;
  WbcEngineHooks wbcEngine;

  // ---- core operations ----
  void setBrush(BrushConfig config);
  void setCanvasOverlayActive(bool active);
  void setWhiteboardWidthFrac(double fraction);
  void setRuvoPanelHeight(double height);
  void setVoiceGender(const std::string& gender);
  void hideSubtitle();
  void showSubtitle(const std::string& text, async::Millis duration);
  std::string displayName() const;
  // localOnly while there is no sync engine.
  SyncStatus syncStatusFor(const std::string& notebookId) const;
  bool agentSpeakingSteady() const;
  // Runs onSettled after six quiet 250 ms ticks in a row; tutor audio puts the count back.
  void afterTurnSettles(std::function<void()> onSettled);
  void cancelTurnSettle();
  void noteBoardStep();
  void rememberStepVoiceover(int step, const std::string& voiceover, int durationMs);
  void signOut();
  void hideWhiteboard();
  void collapseWhiteboard();
  void revealWhiteboard();
  bool oscalDrawing() const;
  double nowMillis() const { return scheduler_.epochMillis(); }
  async::Scheduler& scheduler() { return scheduler_; }
  // Writes a notebook switch waits for (recognition rows count as well as strokes).
  std::shared_ptr<WriteTracker> writeTracker() const { return writes_; }

  // ---- AppStateScriptRun, AppStateMathReading, AppStateAuthoringServer (script_fields.h) ----
  // None when the script will not run; the log line says why.
  async::Task<std::optional<ScriptRun>> runnableScript(ScriptOnPage script);
  async::Task<ScriptRun> compiledScript(ScriptOnPage script);
  async::Task<std::vector<uint8_t>> compileAndKeep(ScriptOnPage script);
  void installScriptEngine();
  async::Task<void> refreshMathReading();
  async::Task<bool> fetchMathReading();
  async::Task<void> clearMathReading();
  std::optional<std::string> authoringEndpoint() const;
  bool authoringServerRunning() const;

  // ---- AppStateStrokes ----
  async::Task<void> addCommittedStroke(int page, CommittedStroke stroke);
  async::Task<void> addCommittedStrokes(int page, std::vector<CommittedStroke> strokes);
  async::Task<void> addStrokes(int page, StrokeList strokes, bool record = true);
  async::Task<void> removeStrokesAt(int page, std::vector<int> positions, bool record = true);
  async::Task<void> moveStrokesAt(int page, std::vector<int> positions, double dx, double dy);
  async::Task<void> eraseWith(int page, std::vector<SP> eraserPath);
  async::Task<void> undo();
  async::Task<void> redo();
  async::Task<void> revertSnap();
  bool canUndo() const { return !undoStack.empty(); }
  bool canRedo() const { return !redoStack.empty(); }
  std::optional<SnapHint> takeSnapHint();
  void markDocumentChanged();
  void markSaving();
  void markNotebookDirty();
  void noteInkChanged(int page, const std::vector<int32_t>& ids);
  void noteEvalStroke(int32_t id);
  StrokeList revealedStrokes(int page) const;
  void cancelInkReveals();
  async::Task<void> refreshRecognitionDebug(int page);
  async::Task<void> ensureRecognisedRows(int page);
  void toggleRecognitionDebug();
  // Conversion between the stroke and its stored record.
  static bridge::RawStrokeDto strokeToDto(const CommittedStroke& stroke);
  static CommittedStroke strokeDtoToCommitted(const bridge::RawStrokeDto& dto);
  // Stores one stroke (unsaved until it returns), returning its row id.
  async::Task<int32_t> saveStrokeToStorage(int page, StrokeRef stroke);
  // Tries the stroke saves and deletes that failed again.
  async::Task<void> retryUnsavedStrokes();

  // ---- AppStateRecognitionEval ----
  // Starts a run of these prompts; false (and nothing changes) while one runs or with no prompts.
  bool startRecognitionEval(std::vector<lab::EvalPrompt> prompts);
  void nextEvalPrompt(bool skip = false);
  void previousEvalPrompt();
  // The written file's path, or none.
  async::Task<std::optional<std::string>> finishRecognitionEval();
  std::string evalDir() const { return dataDir + "/eval"; }

  // ---- AppStateMarks ----
  void addTutorMark(TutorMark mark);
  // Without an anchor every mark goes.
  void clearTutorMarks(std::optional<std::string> anchor = std::nullopt);

  // ---- AppStatePages ----
  async::Task<void> loadPage(int page);
  async::Task<void> addPage();
  async::Task<void> duplicatePage(int page);
  async::Task<void> deletePage(int page);
  async::Task<void> reorderPage(int from, int to);
  async::Task<void> openBlankPage();
  int recallLastPage() const;
  static std::string lastPageKey(const std::string& notebookId) { return "nb_last_page_" + notebookId; }

  // ---- AppStateFlags / AppStateScripts ----
  std::vector<PageFlag> currentPageFlags() const;
  async::Task<void> loadPageFlags(int page);
  async::Task<void> addPageFlag(PageFlag flag);
  async::Task<void> removePageFlag(int position);
  std::vector<ScriptOnPage> scriptsOnPage(int page) const;
  std::vector<ScriptOnPage> currentPageScripts() const { return scriptsOnPage(currentPage); }
  async::Task<void> loadPageScripts(int page);

  // ---- AppStateOscal ----
  void startOscalFrameLoop(FrameSource source, FrameDone done);
  void resumeOscalTicker();
  void pauseOscalTicker();
  void stopOscal();
  bool oscalTickerRunning() const { return boardTicker_.active(); }
  async::Task<void> loadOscalChunk(std::vector<uint8_t> bytes, std::string shaping);
  bool boardHasContent() const;
  bool whiteboardOccupiesASide(bool portrait) const;
  double whiteboardInset(bool portrait, double width) const;

  // ---- AppStateLibrary ----
  async::Task<void> openLibrary(std::string folder);
  async::Task<void> refreshLibrary(bool syncCurrent = false);
  async::Task<void> createNotebook(uint32_t color, std::string name, std::string subject);
  async::Task<void> openNotebook(bridge::NotebookMetaDto notebook);
  async::Task<void> setNotebookColor(std::string id, uint32_t color);
  async::Task<void> renameNotebook(std::string id, std::string name);
  async::Task<bridge::NotebookMetaDto> duplicateNotebook(std::string id);
  async::Task<void> deleteNotebook(std::string id);
  async::Task<void> closeForMigration();
  async::Task<void> refreshPendingDecisions();
  async::Task<void> resolvePageDecision(std::string pageUuid, bool keep);
  async::Task<void> reloadOpenDocument();
  std::string notebookNameFor(const std::string& id) const;
  std::optional<bridge::NotebookMetaDto> metaForNotebook(const std::string& id) const;
  std::optional<std::vector<uint8_t>> bytesForNotebook(const std::string& id) const;
  std::vector<std::string> syncableNotebookIds() const;
  async::Task<std::string> importNotebook(IncomingNotebook incoming);
  bool canImportNotebook() const { return true; }

  // ---- AppStateAccount ----
  std::vector<DremaGoal> goals;
  bool isGuest() const;
  async::Task<bool> signInWithGoogle();
  // Switches notebook sync off (never on); nothing while there is no sync engine.
  void refreshSyncEnabled();
  // The first goal marked primary, else the first goal.
  std::optional<DremaGoal> primaryGoal() const;
  // No goal loaded, and the profile goal is blank or one of the two note-taking goals.
  bool isNotesMode() const;
  // Notifications neither seen nor dismissed; localOnly and 0 while there is no sync engine.
  int unreadNotifications() const;
  SyncStatus overallSyncStatus() const;
  int syncPendingCount() const;

  // ---- AppStateDrema: the learning service and its token ----
  // The one client, made at first use and kept for the life of the state.
  DremaClient& drema();
  // True when a usable Drema token is held or was just obtained.
  async::Task<bool> ensureDremaAuth(bool retryNow = false);
  async::Millis dremaBackoff() const { return dremaBackoff_; }
  // The last token exchange failed for want of a connection, not of a sign-in.
  bool dremaUnreachable() const { return dremaUnreachable_; }
  size_t dremaRequestsInFlight() const { return dremaClient_ ? dremaClient_->requestsInFlight() : 0; }

  // ---- AppStateSettings ----
  void loadSettings();
  void setRuvoLanguage(const std::string& code);
  void setReplyMode(RuvoReplyMode mode);
  void cycleReplyMode();
  void setRememberLastPage(bool on);
  void setTouchDrawDefault(bool on);
  void setThemeMode(ThemeMode mode);
  void setAccent(ThemeAccent accent);
  void setPerfOverlay(bool on);
  async::Task<void> saveOnboardingProfile(std::string goal, std::string name, std::string stage);
  // True when the account already holds a complete profile, now taken over locally.
  async::Task<bool> adoptRemoteProfile(async::Millis timeout = async::Millis(4000));

  // ---- Desk data (fields in desk_fields.h): app_state_desk, _plans, _lessons, _papers, _todos ----
  async::Task<void> loadGoals(bool force = false);
  async::Task<void> reloadGoals() { return loadGoals(true); }
  async::Task<void> setPrimaryGoal(int64_t goalId);
  async::Task<std::optional<int64_t>> resolveCourseId();
  std::string noCourseReason() const;
  async::Task<void> loadStudyDashboard(bool force = false);
  async::Task<void> reloadStudyDashboard() { return loadStudyDashboard(true); }
  async::Task<void> loadNotifications(bool force = false);
  async::Task<void> reloadNotifications() { return loadNotifications(true); }
  void logJournal(std::string eventType, std::string refType, std::optional<Json> refId = std::nullopt);
  async::Task<void> closeDay(int64_t goalId, int64_t effort, std::string slipped, std::string stuck);
  std::vector<GoalTask> todayAcrossGoals() const;
  async::Task<bool> hasCourseForGoal();
  async::Task<void> loadGoalDashboards(bool force = false);
  async::Task<bool> addGoal(std::string goal, std::optional<std::string> examDate = std::nullopt);
  async::Task<void> removeGoal(int64_t goalId);
  async::Task<void> setGoalAvailability(int64_t goalId, std::vector<std::string> blackouts, int64_t weekdayMins,
                                        int64_t weekendMins);
  async::Task<void> setGoalDate(int64_t goalId, std::optional<std::string> examDate);
  void markNotificationsSeen();
  void dismissNotification(const std::string& id);
  async::Task<bool> buildCustomPlan(std::string title, std::string description, std::optional<std::string> examDate,
                                    std::optional<std::vector<uint8_t>> fileBytes, std::optional<std::string> fileType,
                                    int64_t goalId = 0);
  async::Task<bool> refineCustomPlan(int64_t goalId, uint64_t courseId, std::string instruction);
  async::Task<std::optional<DremaStudyPlan>> previewPlan(int64_t goalId, DremaDeclared declared);
  async::Task<bool> acceptPlan(int64_t goalId, DremaDeclared declared);
  async::Task<void> loadToday(int64_t goalId, std::optional<int64_t> budgetMins = std::nullopt);
  async::Task<void> proposeRevision(int64_t goalId, std::string instruction);
  async::Task<bool> applyRevision(int64_t goalId);
  async::Task<void> declineRevision(int64_t goalId);
  void clearRevision();
  async::Task<void> loadPace(int64_t goalId);
  async::Task<void> loadMastery(int64_t goalId);
  async::Task<void> loadWeekReview(int64_t goalId, std::optional<std::string> weekOf = std::nullopt);
  async::Task<void> loadCatalog(bool force = false);
  async::Task<void> loadCatalogCourse(int64_t courseId, bool force = false);
  async::Task<void> searchEncyclopedia(std::string query);
  void setLessonTarget(int64_t topicId);
  void setEncyclopediaLessonTarget(int64_t courseId, int64_t itemId);
  async::Task<std::optional<int64_t>> lessonCourseId();
  async::Task<void> loadLesson(std::optional<int64_t> itemId, bool force = false);
  async::Task<void> reloadLesson() { return loadLesson(lessonItemId, true); }
  async::Task<void> loadSyllabus(bool force = false);
  async::Task<void> reloadSyllabus() { return loadSyllabus(true); }
  async::Task<void> loadDiagnostic(bool force = false);
  async::Task<void> reloadDiagnostic() { return loadDiagnostic(true); }
  async::Task<void> loadDiagnosticHistory();
  bool diagnosticTaken() const;
  async::Task<void> loadExamQuestions(bool force = false, std::optional<std::string> subject = std::nullopt);
  async::Task<void> reloadExamQuestions(std::optional<std::string> subject) { return loadExamQuestions(true, subject); }
  async::Task<void> loadLessonTrack(std::optional<int64_t> itemId = std::nullopt);
  async::Task<std::optional<DremaLessonBoard>> fetchLessonBoard(std::optional<int64_t> itemId = std::nullopt,
                                                                std::optional<std::string> voice = std::nullopt);
  async::Task<bool> openLessonEdition(std::string language);
  async::Task<bool> markLessonComplete();
  // The placement check's answers as (position, choice), sent in this order (the order first answered).
  async::Task<void> gradeDiagnostic(std::vector<DremaQuestion> questions, std::vector<std::pair<int, int64_t>> answers);
  async::Task<std::optional<DremaGradeResult>> gradePaper(DremaAnswers answers, std::optional<std::string> subject);
  async::Task<void> loadPapers(std::string exam = "", std::string subject = "", std::optional<int64_t> year = std::nullopt,
                               bool force = false);
  async::Task<void> reloadPapers(std::string exam = "", std::string subject = "", std::optional<int64_t> year = std::nullopt) {
    return loadPapers(std::move(exam), std::move(subject), year, true);
  }
  async::Task<void> loadCoachQuestions(std::string subject = "", std::string topic = "", bool force = false);
  async::Task<void> reloadCoachQuestions(std::string subject = "", std::string topic = "") {
    return loadCoachQuestions(std::move(subject), std::move(topic), true);
  }
  async::Task<std::optional<DremaGradeItem>> gradeCoachAnswer(int64_t questionId, int64_t choice);
  async::Task<void> recordCoachReview(DremaQuestion question, QuestionOutcome outcome,
                                      std::optional<AttemptConfidence> confidence, std::optional<bool> correct);
  void logCoachOutcome(const DremaQuestion& question, QuestionOutcome outcome);
  void forwardCoachContext(const DremaQuestion& question, const QuestionAttempt& attempt);
  async::Task<std::optional<DremaPaper>> openPaper(int64_t paperId, std::string mode,
                                                   std::optional<int64_t> resumeAttemptId = std::nullopt);
  async::Task<std::optional<DremaPaper>> openAttemptForReview(int64_t paperId, int64_t attemptId);
  async::Task<void> saveAttemptProgress(Json annotations, DremaAnswers answers);
  async::Task<std::optional<DremaAttempt>> submitTrackedAttempt(DremaAnswers answers, Json annotations);
  async::Task<void> loadPaperAttempts(int64_t paperId);
  async::Task<bool> deletePaperAttempt(int64_t attemptId);
  void endPaperAttempt();
  void startCoachFromMock(std::vector<DremaQuestion> questions);
  void startCoachFromReviews();
  async::Task<void> loadDueReviews();
  void loadTodos();
  void addTodo(const std::string& text);
  void toggleTodo(int index);
  void removeTodo(int index);
  void loadLessonMarks();
  async::Task<void> toggleLessonMark(StudentMark mark);
  void saveLessonInk(int64_t itemId, const std::vector<AnchoredInk>& ink);
  std::vector<AnchoredInk> loadLessonInk(int64_t itemId) const;

  // ---- AppStateWake ----
  bool wakeEnabled = false;
  bool wakePaused = false;
  bool inChatMode = false;  // kept for change detection only
  bool micOpen = false;
  std::unique_ptr<tutor::WakeWord> wakeWord;
  AppLifecycle* lifecycleSource = nullptr;  // none: AppLifecycle::instance()
  void loadWakeSetting();
  void initWake();
  async::Task<void> setWakeEnabled(bool enabled);
  async::Task<void> setWakePaused(bool paused);
  async::Task<void> setInChatMode(bool chat);
  async::Task<void> syncWakeListening();
  async::Task<bool> ruvoStartTalking();

  // ---- AppStateBoardSessions, AppStateAvatar (board_session_fields.h) ----
  async::Task<void> loadPageSessions(int page);
  void noteBoardFrame(double elapsedMs);
  void beginBoardRecording(int page, const std::string& title);
  std::string openingStudentLine() const;
  async::Task<void> endBoardRecording();
  async::Task<void> saveBoardSession();
  void scheduleBoardSessionSave();
  async::Task<void> openBoardSession(int page, int index);
  void closeStoredSession();
  void restartStoredSession();
  async::Task<void> deleteBoardSession(int page, int index);
  async::Task<bool> continueBoardSession(int page, int index);
  // Fills an empty conversation with a tutor session's turns from the learning service.
  async::Task<void> restoreTranscript(std::string sessionId);
  void beginChatBoardRecording(const std::string& title);
  void endChatBoardRecording();
  void noteChatNarration(const std::vector<uint8_t>& oggOpus, int durationMs);
  std::optional<tutor::BoardSession> snapshotChatBoard();
  void addChatBoardMessage(double fromMs, double toMs);
  void addChatPictureMessage(std::optional<std::string> inkFile, const std::string& text);
  void noteTutorSessionId(const std::string& id);
  void stopBoardClips();
  void loadAvatarSetting();
  // The shipped catalogue unless one is given.
  async::Task<void> loadAvatars(std::optional<std::vector<tutor::AvatarSpec>> catalogue = std::nullopt);
  async::Task<void> setAvatar(std::string id);
  const tutor::AvatarSpec* avatar() const;
  tutor::AvatarState avatarState() const;
  void startAvatarGreeting();

  // ---- AppStateKeys (fields in KeysFields) ----
  async::Task<void> loadKeys();
  void buildPairing();
  // A master key change cut short (a stop before its rewrap finished) is completed.
  async::Task<void> finishMasterKeyChange();
  // ---- AppStateSync (fields in SyncFields) ----
  void buildSyncEngine();
  // Sync on while a Drema token is held and the library is open, first making a master key when
  // there is none (sync stays off when it cannot be stored).
  async::Task<void> enableSyncIfReady();
  void forgetContested(const std::string& pageUuid);
  // The open notebook's bytes are the engine's image of it; another's are its file.
  async::Task<std::optional<std::vector<uint8_t>>> snapshotForSync(std::string id);
  // Replaces the file with `merged`, folding in ink saved since `basis` was read; the bytes
  // written, none when nothing was.
  async::Task<std::optional<std::vector<uint8_t>>> writeMergedNotebook(std::string id, std::vector<uint8_t> merged,
                                                                       std::vector<uint8_t> basis);
  // ---- AppStateLab: the whiteboard lab's recordings and its simulated student ----
  std::string labRecordingName;            // the topic of the running recording
  std::vector<lab::WbStepRec> labSteps;    // recorded so far, in arrival order
  std::shared_ptr<lab::LabStudent> labStudent;
  bool labStudentBusy = false;             // a reply is being produced
  int labStudentTurns = 0;                 // replies sent in this recording
  // How long the student waits for each answer (a setting, so tests wait less).
  std::chrono::milliseconds labStudentTimeout{20'000};
  int labRecordingGeneration = 0;          // raised by each recording start, so late replies stay out of the next
  std::string labDir() const;
  std::string labOutDir() const;
  std::string labRecordingsDir() const;
  async::Task<std::vector<lab::LessonRecording>> loadLabRecordings();
  async::Task<void> deleteLabRecording(std::string id);
  async::Task<void> saveLabRecording(lab::LessonRecording recording);
  async::Task<bool> captureLesson(std::string topic);
  void beginLabRecording(std::string topic);
  async::Task<std::optional<lab::LessonRecording>> finishLabRecording();
  async::Task<void> labStudentAnswerPrompt();
  void labAutoAnswerPrompt();
  async::Task<void> labStudentReplyTo(std::string text);
  // The prompt answer of the lab's own rule: an explaining choice, else the second after a
  // working-together first, else the first.
  static int labAutoChoice(const std::vector<std::string>& choices);
  // ---- coach: the last tutor connection attempt found no one signed in (no token to connect with) ----
  bool ruvoMustSignIn = false;
  // ---- AppStateRuvo, AppStateRuvoEvents, AppStateCapture: the tutor session (ruvo_fields.h) ----
  async::Task<bool> ruvoConnectAwait(bool greet = false);
  async::Task<void> ruvoConnect(bool greet = false);
  void ruvoDisconnect();
  void clearSessionUi();
  // Sends the typed line (spoken lines come back as transcripts).
  void ruvoSendText(const std::string& text);
  void answerPrompt(int index);
  void ruvoToggleMic();
  // The turn-closing countdown's tap: more time, and "keep_listening" to the tutor.
  void micExtendTurn();
  async::Task<void> awaitAgentIdle(async::Millis grace = async::Millis(6000));
  void ruvoSendBeatCheck(const DremaBeatCheck& check);
  void ruvoMarkPassageAsk();
  void onRuvoTurnOver();
  // The tutor is working on the student's last line.
  bool ruvoThinking() const;
  void setRuvoSurface(std::optional<std::string> surface);
  void ruvoSurfaceQuietly(std::optional<std::string> surface);
  void setVoiceNote(bool on);
  // ---- AppStateCapture: photos for the tutor, scans into ink (capture_fields.h) ----
  async::Task<void> capturePhotoForRuvo(std::vector<uint8_t> jpeg);
  // True when a packet was sent.
  async::Task<bool> attachPhotoToChat(std::vector<uint8_t> jpeg);
  async::Task<void> capturePhotoVector(std::vector<uint8_t> jpeg);
  // The scratch pad's picture as one region, with the text of its question.
  void sendLessonContext(int width, int height, const std::string& text, const std::vector<uint8_t>& png);
  void sendLessonText(const std::string& text);
  void sendPassageContext(const std::string& blockId, const std::vector<MarginNote>& marginNotes,
                          const std::vector<PassageMark>& marks, const std::string& paragraph,
                          const std::string& selected);
  async::Task<std::string> readInkText(std::vector<CommittedStroke> strokes);
  // A figure or an experiment the student selected in a lesson (app_state_lesson_context.cpp).
  void sendFigureContext(const std::string& blockId, const std::string& caption,
                         const std::optional<std::vector<uint8_t>>& png = std::nullopt);
  void sendExperimentContext(const std::string& blockId, const ExperimentContext& experiment);
  void ruvoSendAnchors(const std::map<std::string, std::string>& blocks);
  void scheduleContextCapture(int page);
  async::Task<void> captureAndSendContext(int page);
  void drainRuvoEvents();
  void handleRuvoEvent(const bridge::RuvoEventDto& event);
  void sendVoiceGenderPrefs();

 private:
  // ---- coach: whether the last tutor connection went with a sign-in token ----
  bool lastConnectHadToken_ = false;
  template <class T>
  auto guard(async::Task<T>&& t) {
    return life_.guard(std::move(t));
  }
  // Stroke saving with the id swapped into whatever list holds the stroke.
  async::Task<std::optional<int32_t>> saveAndSwap(int page, StrokeRef stroke);
  // Saves in order; on a failure the rest of the batch is queued for the retry with it.
  async::Task<std::vector<int32_t>> saveBatch(int page, StrokeList strokes);
  bool swapStoredId(int page, const StrokeRef& stroke, int32_t id);
  void forgetRemovedUnsaved(const StrokeList& removed);
  async::Task<void> deleteStrokeRow(int32_t id);
  // A failed delete waits for the retry; the error goes on to the caller.
  async::Task<void> deleteRowOrQueue(int32_t id);
  // removeStrokesAt then addStrokes, unrecorded; both run whatever the first one meets.
  async::Task<void> removeThenAdd(int page, std::vector<int> positions, StrokeList added);
  // Applies the inverse of an edit and appends the edit that takes it back to `inverses`.
  async::Task<void> reverse(StrokeEdit edit, std::vector<StrokeEdit>& inverses);
  void pushEdit(StrokeEdit edit);
  void stampCurrentPage();
  async::Task<void> stampPage(int page);
  void armRetry();
  async::Task<void> persistPageFlags(int page);
  void rememberCurrentPage();
  void remapAfterDelete(int page);
  void remapAfterMove(int from, int to);
  void resetForNotebookSwitch();
  async::Task<void> openNotebookUnlocked(bridge::NotebookMetaDto notebook);
  // None once it is open again, else the engine's reason.
  async::Task<std::optional<std::string>> reopenAfterFailedSwitch(bridge::NotebookMetaDto previous);
  // The page a stroke save goes to once page deletes, moves and loads of its page have landed;
  // none when the stroke is on no page any more.
  async::Task<std::optional<int>> pageForSave(int page, StrokeRef stroke);
  async::Task<void> loadStrokesOf(int page, int generation);
  async::Task<void> reloadOpenDocumentUnlocked();
  // Lands every write; throws UnsavedInkError while strokes still fail to save after one more try.
  async::Task<void> flushWrites();
  // The same where the notebook goes away (deleted, moved): what will not save is left behind.
  async::Task<void> flushWritesLeavingUnsaved();
  async::Task<void> seedDefaultLibrary();
  void signalRuvoNotebookSwitch(const bridge::NotebookMetaDto& notebook);
  void tick();
  void fadeTutorMarks(std::string anchor);
  void logMissing(const std::string& what);
  async::Task<bool> reexchangeDremaToken();
  async::Task<bool> coalescedExchange();
  async::Task<bool> runDremaExchange();
  async::Task<bool> exchangeDremaToken();
  async::Task<void> syncWakeListeningNow();
  async::Task<void> onWakeFired();
  // Desk data helpers.
  void loadNotifState();
  std::vector<DremaNotification> generalNotifications() const;
  void syncPrimaryGoal();
  void storeTodos();
  async::Task<void> beginTrackedAttempt(int64_t paperId, std::optional<int64_t> resumeAttemptId, int visit);
  async::Task<void> runAutosaves();
  async::Task<void> loadBankQuestions(std::optional<std::string> subject);
  // AppStateRuvo, AppStateRuvoEvents, AppStateCapture
  const tutor::EngineRuvoTransport* transport();
  ChatMessage message(std::string text, bool isUser) const;
  async::Task<std::optional<std::string>> guestAuth();
  async::Task<bool> awaitConnect(async::Millis timeout);
  void clearPromptReveal();
  void armPromptReveal();
  void promptSpeechStarted();
  void promptSpeechStopped();
  void revealPrompt();
  void drainAfterSpeech();
  async::Task<void> forwardDremaIdentity();
  void installRuvoAudioHooks();
  void noteRuvoSaid(const std::string& text);
  void handleControl(const std::string& action);
  // Notifies even inside a drain of tutor events.
  void notifyNow();
  async::Task<void> chainBoardChunk(async::Task<void> previous, uint32_t step, std::vector<uint8_t> wbc);
  async::Task<void> startMicLogged();

  async::Scheduler& scheduler_;
  async::Liveness life_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
  async::Timer savingTimer_;
  async::Timer retryTimer_;
  async::Timer frameStopTimer_;
  async::PeriodicTimer boardTicker_;
  async::PeriodicTimer ruvoPoller_;
  async::Timer subtitleTimer_;
  async::PeriodicTimer turnSettleTimer_;
  std::vector<int> voiceoverOrder_;  // steps of stepVoiceovers, oldest first
  async::Millis frameClockStart_{0};
  FrameSource frameSource_;
  FrameDone frameDone_;
  std::shared_ptr<WriteTracker> writes_ = std::make_shared<WriteTracker>();
  SerialGate switchGate_;
  std::shared_ptr<PageOrder> pageOrder_ = std::make_shared<PageOrder>();
  // Strokes handed to storage that have no id yet, and those of them the student removed
  // meanwhile (their row is deleted as soon as its id arrives).
  std::set<StrokeRef> unsaved_;
  std::set<StrokeRef> removedUnsaved_;
  std::vector<StrokeRef> retryQueue_;
  std::vector<int32_t> deleteRetry_;  // rows of removed strokes whose delete failed
  // Pages whose script slot holds text that is not a flag list (until the next flag write).
  std::set<int> unreadableFlagPages_;
  std::set<std::string> missingLogged_;
  // Raised by every notebook switch; a page load that started under an older one is dropped.
  int notebookGeneration_ = 0;
  // The learning service: its client, the exchange in flight (the callers waiting on it), the
  // back-off after failed exchanges (monotonic clock), and a count of sign-outs so an exchange
  // that outlives one keeps nothing.
  std::unique_ptr<DremaClient> dremaClient_;
  std::optional<std::vector<async::Completer<bool>>> dremaExchange_;
  std::optional<async::Millis> dremaRetryAt_;
  async::Millis dremaBackoff_{0};
  bool dremaUnreachable_ = false;
  int signOuts_ = 0;
  SerialGate wakeGate_;
  AppLifecycle* lifecycleOwner_ = nullptr;
  int lifecycleToken_ = 0;
};

// A failure that means the service no longer accepts the credential (401 or 403).
bool dremaCredentialIsDead(const std::exception_ptr& error);
// No reply arrived at all: refused, unresolved or timed out.
bool isTransportFailure(const std::exception_ptr& error);

}  // namespace plumo::app
