// The hub's keys and pairing on a real state: what the device registers as, what it keeps, and
// that notebook records keep the plain origin label.
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "app/bridge/engine_calls.h"
#include "app/platform/base64.h"
#include "app/platform/preferences.h"
#include "app/sync/keys.h"
#include "tests/app/state/state_fixture.h"
#include "tests/support/fake_sync_service.h"

namespace plumo::app::test {
namespace {

using plumo::test::FakeSyncService;

// Returns the distinct labels stamped on the notebook's objects, read through a connection of its
// own. A file that does not open or a query that does not prepare gives an empty set, so the
// comparison with the expected label fails.
std::set<std::string> updatedBy(const std::string& notebookPath) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(notebookPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT DISTINCT updated_by FROM object_meta", -1, &st, nullptr);
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A store whose first read fails, as a keyring that is locked or does not answer in time at start.
class FirstReadFails : public SecureStore {
 public:
  explicit FirstReadFails(std::unique_ptr<SecureStore> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> read(const std::string& key) override {
    if (!failed_) {
      // Set before the throw, so just the first read fails. Later reads and all writes reach the
      // inner store, where a key made by mistake would show.
      failed_ = true;
      throw SecureStoreError("the keyring did not answer: timed out");
    }
    return inner_->read(key);
  }
  void write(const std::string& key, const std::string& value) override { inner_->write(key, value); }
  void remove(const std::string& key) override { inner_->remove(key); }

 private:
  std::unique_ptr<SecureStore> inner_;
  bool failed_ = false;
};

class KeysStateTest : public StateTest {
 protected:
  KeysStateTest() {
    ServiceBases bases = serviceBases();
    bases.learningService = fake.url();
    setServiceBases(bases);
  }
  // fake is a member here and goes before the state in the base, so requests to it have to end
  // first. A test that built no client has nothing to wait for.
  ~KeysStateTest() override { runUntil([&] { return !state.syncClient || state.syncClient->requestsInFlight() == 0; }); }
  // Init's key and pairing steps on this test's directory.
  void startKeys(AppState& s, const std::string& dataDir) {
    s.dataDir = dataDir;
    run(s.loadKeys());
    s.buildPairing();
    run(s.finishMasterKeyChange());
  }
  // The rest of init's sync steps and a signed-in student: sync is asked to come on.
  void askForSync(AppState& s) {
    s.buildSyncEngine();
    s.dremaToken = "tok";
    run(s.enableSyncIfReady());
    // Waits for the answers, so a test can judge the requests the service has seen.
    runUntil([&] { return s.syncClient->requestsInFlight() == 0; });
  }
  // Reads through a fresh file store on the same directory, past whatever store the state was
  // given.
  std::optional<std::string> storedMasterKey() { return makeFileSecureStore(dir)->read(kMasterKeyEntry); }
  std::string registeredLabel(size_t i) {
    auto devices = fake.devices();
    // i counts from 0 and must be below the number of registered devices, as std::next does not
    // stop at the end.
    auto it = std::next(devices.begin(), static_cast<long>(i));
    return it->second.label;
  }

  FakeSyncService fake;
};

TEST_F(KeysStateTest, DevicesRegisterUnderTheirOwnTagAndKeepTheirId) {
  startKeys(state, dir);
  EXPECT_FALSE(state.canApprovePairing());
  run(state.pairing->startPairing("plumo on Linux"));
  std::string first = registeredLabel(0);
  // The tag differs between directories, so the length is checked against a four-character example
  // before the exact text is built from the stored tag.
  ASSERT_EQ(first.size(), std::string("plumo on Linux (0000)").size());
  EXPECT_EQ(first.rfind("plumo on Linux (", 0), 0u);
  EXPECT_EQ(first, "plumo on Linux (" + *state.preferences->getString("device_tag") + ")");
  EXPECT_EQ(state.preferences->getString("sync:this_device_id"), state.syncDeviceId);
  state.pairing->cancel();
  // The same directory registers again under the same tag.
  run(state.pairing->startPairing("plumo on Linux"));
  EXPECT_EQ(registeredLabel(1), first);
  state.pairing->cancel();

  // Another data directory draws its own tag.
  std::string other = dir + "/other";
  std::filesystem::create_directories(other);
  // Preferences is one shared instance, so it is reset and pointed at the other file before the
  // second state reads its tag from it.
  Preferences::resetForTests();
  Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(other + "/preferences.json");
  AppState second(clock);
  second.preferences = &Preferences::instance();
  startKeys(second, other);
  run(second.pairing->startPairing("plumo on Linux"));
  EXPECT_NE(registeredLabel(2), first);
  EXPECT_EQ(registeredLabel(2).rfind("plumo on Linux (", 0), 0u);
  EXPECT_NE(second.deviceKeys->publicKey(), state.deviceKeys->publicKey());
  second.pairing->cancel();
  // second ends with this test body, before the fixture's destructor, which waits for state alone.
  runUntil([&] { return second.syncClient->requestsInFlight() == 0; });
}

TEST_F(KeysStateTest, StrokesKeepThePlainOriginLabel) {
  startKeys(state, dir);
  run(state.pairing->startPairing("plumo on Linux"));
  state.pairing->cancel();
  openLibrary();
  run(state.addCommittedStroke(0, lineAt(100)));
  run(state.writeTracker()->idleTask());  // the page's stamp follows the stroke on its own
  run(storageCheckpoint());
  // The device is registered with its tag, but the records carry the label without it.
  EXPECT_EQ(updatedBy(state.currentNotebook->path), (std::set<std::string>{"plumo on Linux"}));
}

TEST_F(KeysStateTest, AStartAfterACutShortKeyChangeRewrapsAndDropsTheOldKey) {
  KeyBytes oldKey(32, 1), newKey(32, 2);
  KeyBytes dek = run(cryptoGenerateKey());
  // Leaves things as a cut-short change would: the notebook key is still wrapped under the old
  // master key, while the store gets the new one with the old kept as the previous entry.
  state.preferences->setString("sync:n1:wrapped_dek", encodeBase64(run(cryptoEncrypt(oldKey, dek))));
  {
    auto store = makeFileSecureStore(dir);
    KeyManager keys(*store);
    run(keys.load());
    run(keys.adopt(oldKey));
    run(keys.adopt(newKey));  // and the app stopped before the rewrap
  }
  startKeys(state, dir);
  EXPECT_TRUE(state.canApprovePairing());
  EXPECT_EQ(state.keyManager->masterKey(), newKey);
  // The same notebook key now opens with the new master key. The old one may go only after this
  // rewrap, or the notebook key would be lost.
  EXPECT_EQ(run(cryptoDecrypt(newKey, decodeBase64Strict(*state.preferences->getString("sync:n1:wrapped_dek")))), dek);
  EXPECT_FALSE(state.secureStore->read(kPreviousMasterKeyEntry).has_value());
}

TEST_F(KeysStateTest, AStoreThatDoesNotAnswerAtStartMakesNoKeyAndTheNextStartKeepsTheStoredOne) {
  const KeyBytes original(32, 4);
  {
    auto store = makeFileSecureStore(dir);
    KeyManager keys(*store);
    run(keys.load());
    run(keys.adopt(original));
  }
  state.secureStore = std::make_unique<FirstReadFails>(makeFileSecureStore(dir));
  openLibrary();
  startKeys(state, dir);
  askForSync(state);
  // A failed read is not taken for an empty store: making a key here would overwrite the original.
  // Without a key, sync stays off and sends nothing.
  EXPECT_FALSE(state.keyManager->key().has_value());
  EXPECT_FALSE(state.syncEngine->enabled());
  EXPECT_EQ(storedMasterKey(), encodeBase64(original));
  EXPECT_TRUE(fake.log().empty());

  AppState& next = reopened();
  startKeys(next, dir);
  askForSync(next);
  EXPECT_EQ(next.keyManager->key(), original);
  EXPECT_TRUE(next.syncEngine->enabled());
  next.syncEngine->disable();
  runUntil([&] { return next.syncHttp->inFlight() == 0; });
}

TEST_F(KeysStateTest, AKeylessDeviceOfAnAccountWithNotebooksOnTheServiceIsSentToLinkingInsteadOfMakingAKey) {
  fake.addNotebook("sealed", encodeBase64(KeyBytes(72, 1)), encodeBase64(KeyBytes(60, 2)));  // under a key held elsewhere
  openLibrary();
  startKeys(state, dir);
  askForSync(state);
  EXPECT_FALSE(state.keyManager->key().has_value());
  EXPECT_FALSE(storedMasterKey().has_value());
  EXPECT_FALSE(state.syncEngine->enabled());
  // A key made here could not open the notebook sealed elsewhere, so the device asks for linking
  // and uploads nothing.
  EXPECT_TRUE(state.syncNeedsLinking);
  EXPECT_EQ(fake.count("POST /notebooks"), 0u);

  run(state.keyManager->adopt(KeyBytes(32, 5)));  // as a pairing brings it
  // The same call can be repeated: with a key adopted it enables sync and clears the request for
  // linking.
  run(state.enableSyncIfReady());
  EXPECT_TRUE(state.syncEngine->enabled());
  EXPECT_FALSE(state.syncNeedsLinking);
  state.syncEngine->disable();
  runUntil([&] { return state.syncHttp->inFlight() == 0; });
}

}  // namespace
}  // namespace plumo::app::test
