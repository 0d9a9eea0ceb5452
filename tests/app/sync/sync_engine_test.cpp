// The sync engine on a real state (real engine, real notebook files, fake clock) against the fake
// sync service: debounced pushes, merges that keep ink saved meanwhile, and safe file replacement.
#include <glib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/platform/base64.h"
#include "app/platform/data_dir.h"
#include "app/sync/notebook_file.h"
#include "app/sync/sync_engine.h"
#include "tests/app/state/state_fixture.h"
#include "tests/support/fake_sync_service.h"

namespace plumo::app::test {
namespace {

using plumo::test::FakeSyncService;
using namespace std::chrono_literals;

// Gives each test an open library with a notebook called Physics, a held master key and a sync
// engine that talks to an in-process fake service. The engine is built but not enabled, so a test
// picks its own moment to call enable(). Time for the debounce comes from the fake clock, while
// HTTP requests take real time and have to be waited for with settle() or untilHeld().
class SyncEngineTest : public StateTest {
 protected:
  SyncEngineTest() {
    ServiceBases bases = serviceBases();
    bases.learningService = fake.url();
    setServiceBases(bases);
    openLibrary();
    state.dataDir = dir;
    run(state.loadKeys());
    state.buildPairing();
    state.buildSyncEngine();
    // The key is 32 bytes of value 7. dek() and the tests that wrap DEKs by hand build the same
    // key again, so a change here has to be made there too.
    run(state.keyManager->adopt(KeyBytes(32, 7)));
    state.dremaToken = "tok";
    run(state.createNotebook(0xFF6C8EF5, "Physics", ""));
    id = state.currentNotebook->id;
  }
  // Disabling comes first so that no new push starts, then the wait lets open requests finish. The
  // fake service is a member of this class and is destroyed before the base class's state, so a
  // request still running after this body would lose its server.
  ~SyncEngineTest() override {
    if (state.syncEngine) state.syncEngine->disable();
    runUntil([&] { return state.syncHttp->inFlight() == 0; });
  }
  SyncEngine& engine() { return *state.syncEngine; }
  // What another thread changes (a held request) wakes no main-loop wait: poll for it, bounded.
  void untilHeld(const std::string& route) {
    // The deadline uses real time because the request travels on another thread, which the fake
    // clock does not drive. A failed ASSERT leaves only this helper, and the calling test carries
    // on.
    auto deadline = std::chrono::steady_clock::now() + 4s;  // the fake lets go after 5 s
    while (!fake.held(route)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << route << " never arrived";
      g_main_context_iteration(g_main_context_default(), FALSE);
      g_usleep(500);
    }
  }
  // Watches pushes of the Physics notebook and the catch-up pass. A push of another notebook is
  // not waited for.
  void settle() { runUntil([&] { return !engine().inFlight(id) && !engine().catchingUp(); }); }
  // Pushes without waiting for the debounce, then waits until nothing is in flight for the
  // notebook.
  void pushNow() {
    run(engine().syncNow(id));
    settle();
  }
  // Valid only after a first push has stored the server id, because the preference is dereferenced
  // unchecked. dek() has the same precondition for the wrapped key.
  std::string serverId() { return *state.preferences->getString("sync:" + id + ":server_id"); }
  // Unwraps the notebook's DEK from the preferences with the fixture's master key, so tests can
  // read and forge what the service stores.
  KeyBytes dek() {
    auto wrapped = decodeBase64Strict(*state.preferences->getString("sync:" + id + ":wrapped_dek"));
    return run(cryptoDecrypt(KeyBytes(32, 7), wrapped));
  }
  // The service's copy, opened with the notebook's DEK, written to a file to count its strokes.
  size_t strokesOnService() {
    auto n = fake.notebook(serverId());
    std::vector<uint8_t> cipher(n->ciphertext.begin(), n->ciphertext.end());
    auto plain = run(cryptoDecrypt(dek(), cipher));
    std::string path = dir + "/service-copy.db";
    writeFileBytes(path, plain);
    return countStrokes(path);
  }
  // Returns 0 when the file cannot be read as well as when it has no strokes, so a zero alone does
  // not show that the file exists.
  static size_t countStrokes(const std::string& path) {
    auto bytes = readNotebookBytes(path);
    if (!bytes) return 0;
    // Stroke rows are objects of type 3; count them with the engine's own reader of a snapshot.
    std::string copy = path + ".count";
    // The query runs on a copy, so SQLite never opens the live notebook file a second time beside
    // the engine.
    writeFileBytes(copy, *bytes);
    sqlite3* db = nullptr;
    sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM objects WHERE type = 3", -1, &st, nullptr);
    size_t n = sqlite3_step(st) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(st, 0)) : 0;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  // Another device's version of the service copy: this notebook with `extra` more strokes.
  void anotherDeviceAdds(int extra) {
    // Builds the other version by opening a copy of the snapshot in the engine's storage, saving
    // strokes there and taking a new snapshot. The result is encrypted under the same DEK, so this
    // device is able to open and merge it. It also scripts a 412 for the next PUT, but the test
    // itself must script the GET that serves replacedBody.
    auto bytes = *run(state.snapshotForSync(id));
    std::string other = dir + "/other.db";
    writeFileBytes(other, bytes);
    run(storageOpen(other));
    for (int k = 0; k < extra; ++k) run(storageSaveStroke(0, AppState::strokeToDto(lineAt(400 + 10 * k)), 1.0, "other"));
    auto theirs = run(storageSnapshot());
    // storageOpen() above pointed the engine's storage at the other file. Without this reload,
    // later strokes would be saved into that file instead of the notebook.
    run(state.reloadOpenDocument());
    auto cipher = run(cryptoEncrypt(dek(), theirs));
    std::string sid = serverId();
    fake.script("PUT /notebooks/" + sid, 412, R"({"code":"precondition_failed"})");
    replacedBody = std::string(cipher.begin(), cipher.end());
  }

  FakeSyncService fake;
  // Stays the id of Physics even after a test creates and opens another notebook.
  std::string id;
  // Ciphertext of the other device's version, filled by anotherDeviceAdds().
  std::string replacedBody;
};

// Covers the 5 s debounce, the first upload by POST, and the split between a changed body (PUT)
// and a changed name (PATCH).
TEST_F(SyncEngineTest, MarksDebounceIntoOnePushThenPutsWithTheEtag) {
  engine().markDirty(id);  // disabled
  EXPECT_EQ(engine().statusFor(id), SyncStatus::localOnly);
  engine().enable(false);
  // An empty id must add no upload, which the single POST counted below confirms.
  engine().markDirty("");
  engine().markDirty(id);
  EXPECT_EQ(engine().statusFor(id), SyncStatus::dirty);
  clock.advance(3s);
  // The second mark at 3 s restarts the wait. At 3 s + 4.999 s nothing has been sent, and the last
  // millisecond brings the push at 8 s instead of 5 s.
  engine().markDirty(id);
  clock.advance(4999ms);
  EXPECT_EQ(fake.count("POST /notebooks"), 0u);
  clock.advance(1ms);
  settle();
  EXPECT_EQ(fake.count("POST /notebooks"), 1u);
  EXPECT_EQ(engine().statusFor(id), SyncStatus::synced);

  // The metadata is JSON encrypted under the DEK and then base64 encoded. The colour appears in
  // decimal: 0xFF6C8EF5 is 4285304565.
  auto meta = fake.notebook(serverId())->encryptedMeta;
  auto plain = run(cryptoDecrypt(dek(), decodeBase64Strict(meta)));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), R"({"name":"Physics","color":4285304565,"subject":""})");

  run(state.addCommittedStroke(0, lineAt(50)));
  clock.advance(5s);
  settle();
  auto log = fake.log();
  ASSERT_EQ(log.back().method, "PUT");
  // The PUT carries the etag received for the first upload, so the service can refuse it if the
  // copy has changed since.
  EXPECT_EQ(log.back().header("If-Match"), "e1");
  // A new stroke leaves the metadata as it was, so no PATCH goes out until the rename below.
  EXPECT_EQ(fake.count("PATCH /notebooks/*"), 0u);
  run(state.renameNotebook(id, "Physics II"));
  clock.advance(5s);
  settle();
  EXPECT_EQ(fake.count("PATCH /notebooks/*"), 1u);
  EXPECT_EQ(strokesOnService(), 1u);
}

TEST_F(SyncEngineTest, RefusalsBecomeStatuses) {
  engine().enable(false);
  pushNow();
  std::string sid = serverId();
  // A newer copy under a DEK this device does not hold cannot be merged.
  fake.script("PUT /notebooks/" + sid, 412, R"({"code":"precondition_failed"})");
  // These bytes do not decrypt under the DEK, so the merge that follows the 412 has to stop and
  // report a conflict.
  fake.script("GET /notebooks/" + sid, 200, "garbage");
  testing::internal::CaptureStdout();
  pushNow();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine().statusFor(id), SyncStatus::conflict);
  EXPECT_NE(out.find("[Sync] " + id + ": cannot merge what cannot be opened: "), std::string::npos) << out;
  size_t puts = fake.count("PUT /notebooks/*");
  pushNow();  // conflict: only with force
  EXPECT_EQ(fake.count("PUT /notebooks/*"), puts);
  // Both status codes lead to tooLarge. The pushes are forced because the notebook is still in
  // conflict in the first round, where an unforced push sends nothing.
  for (int status : {409, 413}) {
    fake.script("PUT /notebooks/" + sid, status, R"({"code":"too_large"})");
    run(engine().syncNow(id, true));
    EXPECT_EQ(engine().statusFor(id), SyncStatus::tooLarge);
  }
  EXPECT_EQ(engine().aggregateStatus(), SyncStatus::tooLarge);
  // A notebook refused for its size does not count as pending.
  EXPECT_EQ(engine().pendingCount(), 0);
}

// Holds the download in the middle of a merge and saves a stroke meanwhile. The expected 4 strokes
// are 1 drawn before the first push, 2 from the other device and 1 saved during the wait. They
// must appear in memory, in the file and on the service.
TEST_F(SyncEngineTest, StrokeSavedWhileTheMergeWaitsIsKept) {
  engine().enable(false);
  run(state.addCommittedStroke(0, lineAt(50)));
  pushNow();
  anotherDeviceAdds(2);
  std::string sid = serverId();
  fake.script("GET /notebooks/" + sid, 200, replacedBody, {{"ETag", "e9"}});
  fake.hold("GET /notebooks/" + sid);
  // The push is started but not awaited, so the test can act while it is stopped at the held GET.
  auto push = engine().syncNow(id);
  untilHeld("GET /notebooks/" + sid);
  run(state.addCommittedStroke(0, lineAt(300)));  // saved while the merge waits
  fake.release("GET /notebooks/" + sid);
  run(std::move(push));
  settle();
  EXPECT_EQ(engine().statusFor(id), SyncStatus::dirty);  // marked while the push ran
  EXPECT_EQ(state.strokesByPage[0].size(), 4u);
  // countStrokes() reads the bytes of the notebook file, so the engine's latest writes are brought
  // into it first.
  run(storageCheckpoint());
  EXPECT_EQ(countStrokes(state.currentNotebook->path), 4u);
  EXPECT_EQ(strokesOnService(), 4u);
}

TEST_F(SyncEngineTest, ChangeDuringAPushRidesTheNext) {
  engine().enable(false);
  pushNow();
  std::string sid = serverId();
  run(state.addCommittedStroke(0, lineAt(50)));
  fake.hold("PUT /notebooks/" + sid);
  // Fires the debounced push that the stroke above scheduled. Its body is fixed before the second
  // stroke is drawn.
  clock.advance(5s);
  untilHeld("PUT /notebooks/" + sid);
  run(state.addCommittedStroke(0, lineAt(90)));
  fake.release("PUT /notebooks/" + sid);
  settle();
  // The finished push must not clear the mark set while it ran, or the second stroke would wait
  // for some later edit. The service has 1 stroke now and 2 after the next 5 s.
  EXPECT_EQ(engine().statusFor(id), SyncStatus::dirty);
  EXPECT_EQ(strokesOnService(), 1u);
  clock.advance(5s);
  settle();
  EXPECT_EQ(engine().statusFor(id), SyncStatus::synced);
  EXPECT_EQ(strokesOnService(), 2u);
}

TEST_F(SyncEngineTest, AChangeMadeASecondBeforeCloseIsPushedAtTheNextStart) {
  engine().enable(false);
  pushNow();
  run(state.addCommittedStroke(0, lineAt(50)));
  clock.advance(4s);
  engine().disable();  // the app closes 1 s before the push was due

  // A second state over the same library and preferences stands for the next start. It repeats the
  // fixture's wiring but adopts no key, so loadKeys() has to bring back the one stored earlier.
  AppState& next = reopened();
  next.dataDir = dir;
  run(next.loadKeys());
  next.buildPairing();
  next.buildSyncEngine();
  next.dremaToken = "tok";
  // Called without false, unlike in the other tests, so that enabling also starts a catch-up pass.
  // That pass is what finds the unsent change.
  next.syncEngine->enable();
  runUntil([&] { return !next.syncEngine->catchingUp(); });
  EXPECT_EQ(next.syncEngine->statusFor(id), SyncStatus::synced);
  EXPECT_EQ(strokesOnService(), 1u);
  EXPECT_FALSE(state.preferences->getBool("sync:" + id + ":unsent"));
  // The fixture's destructor looks after only its own state, so this engine is shut down here in
  // the same order.
  next.syncEngine->disable();
  runUntil([&] { return next.syncHttp->inFlight() == 0; });
}

TEST_F(SyncEngineTest, AFailedPushGoesUpAtTheNextCatchUpWithoutAnotherChange) {
  engine().enable(false);
  pushNow();
  run(state.addCommittedStroke(0, lineAt(50)));
  // The scripted answer serves one request. The PUT sent by the catch-up below gets the fake's
  // normal reply.
  fake.script("PUT /notebooks/" + serverId(), 500, "<html>down</html>");
  clock.advance(5s);
  settle();
  ASSERT_EQ(engine().statusFor(id), SyncStatus::failed);
  run(engine().catchUp());
  EXPECT_EQ(engine().statusFor(id), SyncStatus::synced);
  EXPECT_EQ(strokesOnService(), 1u);
  size_t puts = fake.count("PUT /notebooks/*");
  run(engine().catchUp());  // nothing left to send
  EXPECT_EQ(fake.count("PUT /notebooks/*"), puts);
}

// Offers four server notebooks: one deleted, one whose DEK is wrapped under another master key,
// one without a name, and one whose name is already taken. Only the last two are imported.
TEST_F(SyncEngineTest, PullCountsWrongKeysAndNamesImports) {
  engine().enable(false);
  // Seals metadata as the service stores it: JSON encrypted under the DEK, then base64.
  auto meta = [&](const std::string& json, const KeyBytes& dek) {
    return encodeBase64(run(cryptoEncrypt(dek, std::vector<uint8_t>(json.begin(), json.end()))));
  };
  KeyBytes dek(32, 3);
  auto body = run(state.snapshotForSync(id));
  std::string cipher;
  auto c = run(cryptoEncrypt(dek, *body));
  cipher.assign(c.begin(), c.end());
  // The same DEK is wrapped twice, under the held key (bytes of 7) and under a foreign one (bytes
  // of 8), so only the wrapping decides whether an import works.
  std::string sealedHere = encodeBase64(run(cryptoEncrypt(KeyBytes(32, 7), dek)));
  std::string sealedElsewhere = encodeBase64(run(cryptoEncrypt(KeyBytes(32, 8), dek)));
  fake.addNotebook(cipher, sealedHere, meta(R"({"name":"Physics"})", dek), 5);  // deleted
  std::string other = fake.addNotebook(cipher, sealedElsewhere, meta("{}", dek));
  fake.addNotebook(cipher, sealedHere, meta(R"({"color":1})", dek));
  // Takes the first free suffix locally. The imported "Physics" then finds both "Physics" and
  // "Physics 2" in use and becomes "Physics 3".
  run(state.createNotebook(0xFF6C8EF5, "Physics 2", ""));
  fake.addNotebook(cipher, sealedHere, meta(R"({"name":"Physics"})", dek));
  testing::internal::CaptureStdout();
  int imported = run(engine().pullMissing());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(imported, 2);
  EXPECT_EQ(engine().wrongKeyImports(), 1);
  EXPECT_EQ(engine().failedImports(), 0);
  EXPECT_NE(out.find("[Sync] " + other + ": WrongKeyException(" + other + "): encrypted under another master key"),
            std::string::npos) << out;
  std::vector<std::string> names;
  for (const auto& m : state.notebooks) names.push_back(m.name);
  // The metadata with only a colour falls back to the name "Notebook".
  EXPECT_NE(std::find(names.begin(), names.end(), "Notebook"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Physics 3"), names.end());
  // The wrong-key notebook is offered again.
  run(engine().pullMissing());
  // Still 1 after a second pass, so the count describes the latest pass and does not add up.
  EXPECT_EQ(engine().wrongKeyImports(), 1);
}

TEST_F(SyncEngineTest, AnImportKeepsItsOwnIdNameAndColourWhenTheLibraryOpensAgain) {
  run(state.addCommittedStroke(0, lineAt(50)));
  // Bytes that carry this library's own notebook id, as a copy sent back by the service does.
  auto bytes = *run(state.snapshotForSync(id));
  std::string copy = run(state.importNotebook({bytes, "Physics", 0xFF52B788, "Science"}));
  ASSERT_NE(copy, id);
  // A crash in the middle of an import left its scratch file behind.
  std::string left = libraryDir + "/notebooks/left.plumo";
  writeFileBytes(left, bytes);
  // The preference records the path of an import's scratch file, so opening the library can delete
  // a leftover and then forget it.
  state.preferences->setString("sync_import_scratch:left", left);

  AppState& again = reopened();
  // Physics, the import and the notebook the library makes for itself. The leftover file must not
  // turn up as a fourth.
  ASSERT_EQ(again.notebooks.size(), 3u);
  auto original = again.metaForNotebook(id);
  auto imported = again.metaForNotebook(copy);
  ASSERT_TRUE(original && imported);
  EXPECT_EQ(original->name, "Physics");
  EXPECT_EQ(imported->name, "Physics 2");
  EXPECT_EQ(imported->color, 0xFF52B788u);
  EXPECT_EQ(imported->subject, "Science");
  EXPECT_EQ(countStrokes(imported->path), 1u);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(state.preferences->getString("sync_import_scratch:left"));
}

TEST_F(SyncEngineTest, AnImportThatFailsHalfwayLeavesNothingBehind) {
  const size_t before = state.notebooks.size();
  // 5000 bytes of 'x' are not a notebook database, so the import throws after it has begun. The
  // checks below cover the three places where it could leave traces: library entries, notebook
  // files and scratch preferences.
  EXPECT_ANY_THROW(run(state.importNotebook({std::vector<uint8_t>(5000, 'x'), "Physics", std::nullopt, ""})));
  EXPECT_EQ(run(libraryList()).size(), before);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(libraryDir + "/notebooks")) files += e.path().extension() == ".plumo";
  EXPECT_EQ(files, before);
  // rfind() with position 0 returns 0 exactly when the key starts with the prefix.
  for (const auto& key : state.preferences->keys()) EXPECT_NE(key.rfind("sync_import_scratch:", 0), 0u) << key;
}

TEST_F(SyncEngineTest, StatusesAggregateAndCount) {
  engine().enable(false);
  EXPECT_EQ(engine().aggregateStatus(), SyncStatus::localOnly);
  pushNow();
  run(state.createNotebook(0xFF6C8EF5, "Maths", ""));
  std::string maths = state.currentNotebook->id;
  engine().markDirty(maths);
  EXPECT_EQ(engine().aggregateStatus(), SyncStatus::dirty);  // {synced, dirty}
  EXPECT_EQ(engine().pendingCount(), 1);

  // Maths has never been uploaded, so its push is a POST, while Physics already has a server copy
  // and goes by PUT.
  fake.script("POST /notebooks", 500, "<html>down</html>");
  run(engine().syncNow(maths));
  EXPECT_EQ(engine().statusFor(maths), SyncStatus::failed);
  fake.script("PUT /notebooks/" + serverId(), 412, R"({"code":"precondition_failed"})");
  fake.script("GET /notebooks/" + serverId(), 200, "garbage");
  run(engine().syncNow(id));
  EXPECT_EQ(engine().aggregateStatus(), SyncStatus::conflict);  // {failed, conflict}
  // With one notebook failed and one in conflict, only one of them counts as pending.
  EXPECT_EQ(engine().pendingCount(), 1);
  EXPECT_EQ(engine().conflictedIds(), std::vector<std::string>{id});
  engine().disable();
  EXPECT_EQ(engine().aggregateStatus(), SyncStatus::localOnly);
}

TEST_F(SyncEngineTest, QuotaIsNearlyFullFromFourFifths) {
  engine().enable(false);
  struct Case {
    const char* used;
    const char* limit;
    // The threshold includes its edge: 800 of 1000 is nearly full and 799 is not. A limit of 0
    // never counts as nearly full, even with 5 used.
    bool nearlyFull;
  } cases[] = {{"800", "1000", true}, {"799", "1000", false}, {"0", "0", false}, {"5", "0", false}};
  for (const auto& c : cases) {
    fake.script("GET /notebooks", 200, R"({"notebooks":[]})",
                {{"x-sync-quota-used", c.used}, {"x-sync-quota-limit", c.limit}});
    run(engine().pullMissing());
    EXPECT_EQ(engine().quotaNearlyFull(), c.nearlyFull) << c.used << " of " << c.limit;
  }
  // The loop ends with the flag false, so it is raised again to make the reset by disable()
  // visible.
  fake.script("GET /notebooks", 200, R"({"notebooks":[]})", {{"x-sync-quota-used", "900"}, {"x-sync-quota-limit", "1000"}});
  run(engine().pullMissing());
  EXPECT_TRUE(engine().quotaNearlyFull());
  engine().disable();
  EXPECT_FALSE(engine().quotaNearlyFull());
}

TEST_F(SyncEngineTest, NoFileIsLocalOnlyAndSendsNothing) {
  engine().enable(false);
  run(state.createNotebook(0xFF6C8EF5, "Maths", ""));  // Physics is no longer the open one
  // Physics has to be closed before its file is removed, so this case differs from the open
  // notebook's case further down.
  std::filesystem::remove(state.metaForNotebook(id)->path);
  for (const std::string& which : {id, std::string("not-in-the-library")}) {
    run(engine().syncNow(which));
    EXPECT_EQ(engine().statusFor(which), SyncStatus::localOnly) << which;
  }
  // The open notebook's file gone from under it: no file, no copy.
  std::filesystem::remove(state.currentNotebook->path);
  run(engine().syncNow(state.currentNotebook->id));
  EXPECT_EQ(engine().statusFor(state.currentNotebook->id), SyncStatus::localOnly);
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(SyncEngineTest, ConflictsSettleEitherWay) {
  engine().enable(false);
  run(state.addCommittedStroke(0, lineAt(50)));
  pushNow();
  const std::string sid = serverId();
  // Brings the notebook into conflict again each time: the PUT is refused and the newer copy
  // cannot be opened. A failed ASSERT in here leaves only the lambda.
  auto conflict = [&] {
    fake.script("PUT /notebooks/" + sid, 412, R"({"code":"precondition_failed"})");
    fake.script("GET /notebooks/" + sid, 200, "garbage");
    run(engine().syncNow(id, true));
    ASSERT_EQ(engine().statusFor(id), SyncStatus::conflict);
  };
  size_t seen = fake.log().size();
  run(engine().resolveConflict(id, ConflictChoice::keepMine));  // not in conflict: nothing
  EXPECT_EQ(fake.log().size(), seen);

  conflict();
  run(engine().resolveConflict(id, ConflictChoice::keepMine));
  EXPECT_EQ(engine().statusFor(id), SyncStatus::synced);
  auto put = fake.log().back();
  EXPECT_EQ(put.method, "PUT");
  // Keeping the local copy sends no If-Match, since a stale etag would be refused again. The etag
  // of the reply is then stored for later pushes.
  EXPECT_EQ(put.header("If-Match"), "");  // over the newer copy
  EXPECT_EQ(state.preferences->getString("sync:" + id + ":etag"), fake.notebook(sid)->etag);

  conflict();
  // An empty list hides the server copy from the first attempt, which must fail and leave the
  // conflict in place. The second attempt gets the real list.
  fake.script("GET /notebooks", 200, R"({"notebooks":[]})");
  testing::internal::CaptureStdout();
  run(engine().resolveConflict(id, ConflictChoice::useCloud));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Sync] use-cloud failed: "), std::string::npos) << out;
  EXPECT_EQ(engine().statusFor(id), SyncStatus::conflict);

  run(engine().resolveConflict(id, ConflictChoice::useCloud));
  // The server id now leads to a newly imported notebook. It is named "Physics 2" because the old
  // copy keeps its name in the library.
  auto chosen = state.preferences->getString("sync:server:" + sid);
  ASSERT_TRUE(chosen);
  ASSERT_NE(*chosen, id);
  EXPECT_EQ(engine().statusFor(*chosen), SyncStatus::synced);
  EXPECT_EQ(state.preferences->getString("sync:" + *chosen + ":server_id"), sid);
  EXPECT_EQ(state.metaForNotebook(*chosen)->name, "Physics 2");
  // The old copy stays here only: no keys of its own, never uploaded again.
  EXPECT_EQ(engine().statusFor(id), SyncStatus::localOnly);
  for (const auto& key : state.preferences->keys()) EXPECT_NE(key.rfind("sync:" + id + ":", 0), 0u) << key;
  size_t puts = fake.count("PUT /notebooks/*");
  engine().markDirty(id);
  clock.advance(5s);
  run(engine().pushPending());  // uploads the seeded notebook only
  settle();
  EXPECT_EQ(fake.count("PUT /notebooks/*"), puts);
  // The service holds the original notebook and the library's seeded one. A third would mean that
  // the old copy had been uploaded as new.
  EXPECT_EQ(fake.notebooks().size(), 2u);
  EXPECT_EQ(reopened().notebooks.size(), 3u);
}

TEST_F(SyncEngineTest, DekRepublishSendsTheWrappingOnceAndDropsStaleFlags) {
  engine().enable(false);
  pushNow();
  const std::string sid = serverId();
  const std::string flag = "sync:" + id + ":dek_republish";
  state.preferences->setBool(flag, true);
  // A flag with nothing behind it is dropped without a request, so the PATCH count below stays at
  // 1.
  state.preferences->setBool("sync:ghost:dek_republish", true);  // no server id, DEK or library entry
  fake.script("PATCH /notebooks/" + sid, 500, "<html>down</html>");
  testing::internal::CaptureStdout();
  run(engine().republishDeks());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Sync] " + id + ": could not republish the DEK: SyncException(500 unknown: HTTP 500)"),
            std::string::npos) << out;
  // A failed PATCH keeps the flag, so the next call tries again. Success clears it, and the third
  // call sends nothing, leaving the count at 2.
  EXPECT_TRUE(state.preferences->getBool(flag));
  EXPECT_FALSE(state.preferences->getBool("sync:ghost:dek_republish"));
  EXPECT_EQ(fake.count("PATCH /notebooks/*"), 1u);

  run(engine().republishDeks());
  EXPECT_FALSE(state.preferences->getBool(flag));
  auto patch = nlohmann::json::parse(fake.log().back().body);
  EXPECT_EQ(patch["wrapped_dek"], *state.preferences->getString("sync:" + id + ":wrapped_dek"));
  // The etag after the PATCH has to be stored, or the next PUT would send an outdated If-Match.
  EXPECT_EQ(state.preferences->getString("sync:" + id + ":etag"), fake.notebook(sid)->etag);
  run(engine().republishDeks());
  EXPECT_EQ(fake.count("PATCH /notebooks/*"), 2u);
}

TEST_F(SyncEngineTest, RewrapMovesEveryDekToTheNewKeyWhileSyncIsOff) {
  engine().enable(false);
  pushNow();
  KeyBytes before = dek();
  engine().disable();
  // Valid base64, but not a DEK sealed under the held key, so decoding works and decryption fails.
  // This one entry must not stop the others from being rewrapped.
  state.preferences->setString("sync:broken:wrapped_dek", encodeBase64(KeyBytes(60, 1)));
  testing::internal::CaptureStdout();
  run(engine().rewrapDeksForNewMasterKey(KeyBytes(32, 9)));
  std::string out = testing::internal::GetCapturedStdout();
  auto wrapped = decodeBase64Strict(*state.preferences->getString("sync:" + id + ":wrapped_dek"));
  // The DEK itself is unchanged and only its wrapping moves to the new key, so the body on the
  // service stays readable without a new upload.
  EXPECT_EQ(run(cryptoDecrypt(KeyBytes(32, 9), wrapped)), before);
  // With sync off the new wrapping cannot be sent, so the flag leaves it for republishDeks().
  EXPECT_TRUE(state.preferences->getBool("sync:" + id + ":dek_republish"));
  EXPECT_EQ(engine().statusFor("broken"), SyncStatus::failed);
  EXPECT_NE(out.find("[Sync] broken: DEK did not open under the old key: "), std::string::npos) << out;
  EXPECT_FALSE(state.preferences->getBool("sync:broken:dek_republish"));
}

// Makes a write fail partway with a file size limit, then checks how a write-ahead log beside the
// notebook decides whether the file may be replaced.
TEST(NotebookFile, ACutWriteKeepsTheOldFileAndALiveLogRefuses) {
  char tmpl[] = "/tmp/plumo_nbfile_XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/n.db";
  std::vector<uint8_t> old(1000, 1), fresh(200000, 2);
  writeFileAtomically(path, old);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // The limit lies between the old 1000 bytes and the new 200000, so the write breaks off in the
  // middle. With SIGXFSZ ignored, it returns an error instead of ending the process. Only the soft
  // limit is lowered, which allows it to be raised again afterwards.
  small.rlim_cur = 50000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(replaceNotebookFile(path, fresh), std::runtime_error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(readNotebookBytes(path), old);
  // One directory entry means that the failed write left no temporary file beside the notebook.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  // A log with content may hold changes not yet in the main file, so the replacement returns false
  // and touches nothing.
  writeFileBytes(path + "-wal", std::vector<uint8_t>(10, 0));
  EXPECT_FALSE(replaceNotebookFile(path, fresh));
  EXPECT_EQ(readNotebookBytes(path), old);
  // An empty log holds no changes, so the replacement goes ahead and removes it. A log left in
  // place would otherwise sit beside a database it does not belong to.
  writeFileBytes(path + "-wal", {});
  writeFileBytes(path + "-shm", {});
  EXPECT_TRUE(replaceNotebookFile(path, fresh));
  EXPECT_EQ(readNotebookBytes(path), fresh);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plumo::app::test
