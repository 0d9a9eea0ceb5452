// Pairing against a fake sync service on 127.0.0.1 with the real engine's crypto and the fake
// clock driving the 2 s poll: the handshake's requests, what each poll answer does, and two
// controllers (two devices) on one fake.
#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/platform/base64.h"
#include "app/sync/dek_rewrap.h"
#include "app/sync/pairing.h"
#include "base/async/fake_scheduler.h"
#include "tests/app/sync/sync_fixture.h"
#include "tests/support/fake_sync_service.h"

namespace plumo::app::test {
namespace {

using plumo::test::FakeSyncService;
using Json = nlohmann::json;

// One device: its own secure store file, keys, client and controller on the shared fake.
struct Device {
  // The hooks and the client's callback capture this, so a Device must stay at the address where
  // it was built.
  Device(FakeSyncService& fake, async::FakeScheduler& clock, const std::string& dir)
      : store(makeFileSecureStore(dir)), keys(*store), deviceKeys(*store) {
    // The device id is passed as a callback, not a value, because it does not exist yet.
    // onDeviceRegistered fills deviceId during startPairing(), and later requests pick it up from
    // there.
    client = std::make_unique<SyncClient>(
        fake.url(), "/api/v1/sync", [] { return std::string("tok"); }, [this] { return deviceId; }, http);
    PairingHooks hooks;
    hooks.onDeviceRegistered = [this](const std::string& id) { deviceId = id; };
    // Answers in one of three ways: a task that stays pending, one that is done at once, or a real
    // rewrap of the data keys in prefs. The call is counted first, so a test can see it even when
    // the task does not end.
    hooks.onMasterKeyReceived = [this](std::optional<KeyBytes> previous, KeyBytes key) -> async::Task<void> {
      ++received;
      // Moved out, so a Device can hold back one rewrap, not two.
      if (holdRewrap) return std::move(held.first);
      if (prefs == nullptr) return async::ready();
      return rewrapDeks(*prefs, std::move(previous), std::move(key));
    };
    hooks.onPaired = [this] { ++paired; };
    controller = std::make_unique<PairingController>(*client, deviceKeys, keys, std::move(hooks), clock);
  }
  // Lets open requests finish so that no answer comes back to a destroyed controller. The
  // controller is then dropped by hand because deviceId, held and the counters are declared after
  // it: they would otherwise be destroyed first, while its hooks still refer to them.
  ~Device() {
    waitFor([&] { return client->requestsInFlight() == 0; });
    controller.reset();
  }

  // Comes first because keys and deviceKeys are built from it.
  std::unique_ptr<SecureStore> store;
  KeyManager keys;
  DeviceKeys deviceKeys;
  HttpClient http;
  std::unique_ptr<SyncClient> client;
  std::unique_ptr<PairingController> controller;
  std::optional<std::string> deviceId;
  Preferences* prefs = nullptr;
  bool holdRewrap = false;
  // The completer stays here and is not used, which keeps the task from finishing.
  std::pair<async::Task<void>, async::Completer<void>> held = async::makePending<void>();
  int received = 0;
  int paired = 0;
};

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override { bindEngine(); }
  // Moves the fake clock one poll on and waits for the poll's request to be answered.
  void poll(Device& d, PairingController* other = nullptr) {
    // other stands in for d's own controller but shares d's client. The hold flag and its counter
    // are still taken from d.
    PairingController& controller = other != nullptr ? *other : *d.controller;
    // Counted before the clock moves, since advance() may already send the request.
    size_t before = fake.count("GET /key-wraps/me");
    clock.advance(PairingController::kPollPeriod);
    ASSERT_TRUE(waitFor([&] {
      // Seeing the request is not enough, as its answer is handled later, so this waits for
      // collecting() to turn false. A held rewrap keeps the collection from ending, and there the
      // hook's call is the sign to go on.
      return fake.count("GET /key-wraps/me") > before && (d.holdRewrap ? d.received > 0 : !controller.collecting());
    }));
  }
  std::string printedDuring(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
  // Counts over the whole log, which keeps growing, so callers compare with a count taken earlier.
  size_t deletes() {
    size_t n = 0;
    for (const auto& s : fake.log()) n += s.method == "DELETE";
    return n;
  }

  // The service and the clock are built before the devices and outlive them, because each
  // controller uses both.
  FakeSyncService fake;
  async::FakeScheduler clock;
  // Separate directories, as two devices in one would share a secrets.json and with it their keys.
  TempDir dirA, dirB;
};

TEST_F(PairingTest, StartPairingRegistersTheDeviceAndAsksForACode) {
  Device b(fake, clock, dirB.path);
  PairingHandshake h = await(b.controller->startPairing("plumo on Linux"));
  auto log = fake.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method + " " + log[0].path, "POST /devices");
  Json reg = Json::parse(log[0].body);
  EXPECT_EQ(reg["label"], "plumo on Linux");
  EXPECT_EQ(decodeBase64Strict(reg["public_key"].get<std::string>()), b.deviceKeys.publicKey());
  EXPECT_EQ(log[1].method + " " + log[1].path, "POST /pairings");
  // The id comes from the answer to the first request, so registration has to finish before a code
  // can be asked for.
  EXPECT_EQ(Json::parse(log[1].body), (Json{{"device_id", *b.deviceId}}));
  EXPECT_EQ(h.code.size(), 6u);
  EXPECT_EQ(h.expiresAt, 1'700'000'600'000);
  // Made from this device's own public key. The approving device computes its words from the key
  // the service hands it, which lets the user compare the two.
  EXPECT_EQ(h.fingerprint, await(cryptoFingerprint(b.deviceKeys.publicKey())));
  EXPECT_TRUE(b.controller->polling());
}

// A 404 means there is no key yet and stays silent. A 500 is printed but polling goes on. A 401,
// or a key that cannot be opened, ends the polling and deletes the pairing on the service.
TEST_F(PairingTest, PollAnswersDecideWhetherPollingGoesOn) {
  struct Case {
    int status;
    std::string body;
    std::string line;
    bool polling;
  } cases[] = {
      {404, "{}", "", true},
      {500, "<html>oops</html>", "[Pairing] collect: SyncException(500 unknown: HTTP 500)\n", true},
      {401, "{\"code\":\"expired\",\"message\":\"Sign in again.\"}",
       "[Pairing] collect: SyncException(401 expired: Sign in again.)\n", false},
      {200, "{\"wrapped_master\":\"" + encodeBase64(KeyBytes(80, 3)) + "\"}",
       "[Pairing] could not open the sealed key: could not open the sealed key — wrong device, or corrupt\n", false},
  };
  for (const Case& c : cases) {
    // All rounds use the same directory, so later ones find the device secret that the first one
    // stored.
    Device b(fake, clock, dirB.path);
    await(b.controller->startPairing("plumo on Linux"));
    // The log carries over from earlier rounds, so just a rise in this count proves a new DELETE.
    size_t deletesBefore = deletes();
    fake.script("GET /key-wraps/me", c.status, c.body);
    std::string out = printedDuring([&] { poll(b); });
    EXPECT_EQ(out, c.line) << c.status;
    EXPECT_EQ(b.controller->polling(), c.polling) << c.status;
    if (!c.polling) {
      // The DELETE is sent without the poll waiting for it, so it may arrive a little later.
      ASSERT_TRUE(waitFor([&] { return deletes() > deletesBefore; }));
      EXPECT_EQ(fake.log().back().path, "/pairings/" + *b.deviceId);
    } else {
      // Checks that another request really goes out, not merely that polling() says so.
      poll(b);  // and the next tick asks again
    }
    EXPECT_FALSE(b.keys.key().has_value());
    // After a 404 or 500 the polling is still on. It is stopped here because the next round moves
    // the same clock.
    b.controller->cancel();
  }
}

TEST_F(PairingTest, ACodeIsClaimedWithoutSurroundingSpace) {
  Device a(fake, clock, dirA.path);
  // The label is sent as JSON null, which is what brings up the "Unnamed device" text below.
  fake.script("POST /pairings/claim", 200,
              Json{{"device_id", "dev9"}, {"label", nullptr}, {"public_key", encodeBase64(KeyBytes(32, 4))}}.dump());
  PairingApproval approval = await(a.controller->lookUpCode(" 123456 "));
  EXPECT_EQ(Json::parse(fake.log().back().body), (Json{{"code", "123456"}}));
  EXPECT_EQ(approval.target.label, "Unnamed device");
  EXPECT_EQ(approval.fingerprint, await(cryptoFingerprint(KeyBytes(32, 4))));
}

TEST_F(PairingTest, AKeylessDeviceCannotApproveAndSendsNothing) {
  Device a(fake, clock, dirA.path);
  await(a.keys.load());
  // Built by hand instead of through lookUpCode(), which would send a request and spoil the check
  // for an empty log.
  PairingApproval approval{{"dev9", "x", KeyBytes(32, 4)}, "w"};
  EXPECT_EQ(failureOf(a.controller->approvePairing(approval)),
            "this device has no master key to share — it is not paired itself");
  EXPECT_TRUE(fake.log().empty());
}

// B holds data keys wrapped under a master key of its own; A's key replaces it.
class TwoDevicesTest : public PairingTest {
 protected:
  void SetUp() override {
    // Goes first: it binds the engine, which the crypto calls below rely on.
    PairingTest::SetUp();
    prefs = &freshPreferences(dirB.path);
    await(a.keys.load());
    await(a.keys.adopt(keyA));
    await(b.keys.load());
    // B had no key before this, so no previous entry is stored. One that shows up later comes from
    // the pairing.
    await(b.keys.adopt(keyB));
    for (const char* id : {"n1", "n2"}) {
      KeyBytes dek = await(cryptoGenerateKey());
      // The plain data keys are kept so a test can prove that a rewrap changed the wrapping and
      // not the key inside.
      deks[id] = dek;
      prefs->setString(std::string("sync:") + id + ":wrapped_dek", encodeBase64(await(cryptoEncrypt(keyB, dek))));
    }
    prefs->setString("sync:n1:server_id", "s1");  // only n1 is on the service
    b.prefs = prefs;
  }
  void TearDown() override { Preferences::resetForTests(); }
  // Comparing the result with deks shows which master key the stored entry is wrapped under. The
  // entry must exist, as the optional is dereferenced unchecked.
  KeyBytes dekOf(const char* id, const KeyBytes& key) {
    return await(cryptoDecrypt(key, decodeBase64Strict(*prefs->getString(std::string("sync:") + id + ":wrapped_dek"))));
  }
  // B starts, A claims B's code and approves; returns (B's words, A's words).
  std::pair<std::string, std::string> handshake() {
    // The code goes from B to A, and A's approval leaves the wrapped key on the service. B has not
    // collected it when this returns; that takes a poll().
    PairingHandshake h = await(b.controller->startPairing("plumo on Linux"));
    PairingApproval approval = await(a.controller->lookUpCode(h.code));
    await(a.controller->approvePairing(approval));
    return {h.fingerprint, approval.fingerprint};
  }

  Preferences* prefs = nullptr;
  KeyBytes keyA = KeyBytes(32, 0xA1);
  KeyBytes keyB = KeyBytes(32, 0xB2);
  std::map<std::string, KeyBytes> deks;
  Device a{fake, clock, dirA.path};
  Device b{fake, clock, dirB.path};
};

TEST_F(TwoDevicesTest, TheNewDeviceTakesTheKeyAndRewrapsItsDataKeys) {
  auto [wordsB, wordsA] = handshake();
  // B's words come from its own key and A's from the key the service returned, so equal words mean
  // the same key reached A.
  EXPECT_EQ(wordsB, wordsA);
  poll(b);
  ASSERT_TRUE(waitFor([&] { return b.paired > 0; }));
  EXPECT_EQ(b.keys.masterKey(), keyA);
  EXPECT_EQ(b.store->read(kMasterKeyEntry), encodeBase64(keyA));
  // keyB was stored as the previous key during the change. It is gone once both data keys are
  // under keyA.
  EXPECT_FALSE(b.store->read(kPreviousMasterKeyEntry).has_value());
  EXPECT_EQ(dekOf("n1", keyA), deks["n1"]);
  EXPECT_EQ(dekOf("n2", keyA), deks["n2"]);
  // n1 has a server id, so its newly wrapped key must be sent to the service again. n2 has none
  // and gets no flag.
  EXPECT_EQ(prefs->getBool("sync:n1:dek_republish"), true);
  EXPECT_FALSE(prefs->getBool("sync:n2:dek_republish").has_value());
  EXPECT_FALSE(b.controller->polling());
  size_t polls = fake.count("GET /key-wraps/me");
  // Five poll periods of 2 s. A timer left running would add requests here.
  clock.advance(async::Millis(10'000));
  EXPECT_EQ(fake.count("GET /key-wraps/me"), polls);
  EXPECT_EQ(b.paired, 1);
  EXPECT_EQ(b.received, 1);
}

TEST_F(TwoDevicesTest, AKeyThatCannotBeStoredRewrapsNothing) {
  std::string before1 = *prefs->getString("sync:n1:wrapped_dek");
  std::string before2 = *prefs->getString("sync:n2:wrapped_dek");
  // Reads pass through, so the manager below loads keyB, but the write of the received key will
  // fail.
  FailingWrites failing(*b.store);
  KeyManager failingKeys(failing);
  await(failingKeys.load());
  // B's controller on the failing store.
  PairingHooks hooks;
  int received = 0;
  // The id has to land in b.deviceId, because b.client, which this controller uses, reads it
  // there.
  hooks.onDeviceRegistered = [&](const std::string& id) { b.deviceId = id; };
  hooks.onMasterKeyReceived = [&](std::optional<KeyBytes> previous, KeyBytes key) {
    ++received;
    return rewrapDeks(*prefs, std::move(previous), std::move(key));
  };
  // Uses B's client and device keys, so to the service it is B. B's own controller stays idle
  // throughout.
  PairingController controller(*b.client, b.deviceKeys, failingKeys, std::move(hooks), clock);
  PairingHandshake h = await(controller.startPairing("plumo on Linux"));
  await(a.controller->approvePairing(await(a.controller->lookUpCode(h.code))));
  std::string out = printedDuring([&] { poll(b, &controller); });
  // The part after the colon is the store's error: the seal did open, but the key could not be
  // kept.
  EXPECT_EQ(out, "[Pairing] could not open the sealed key: disk full\n");
  // The key is stored before the hook runs, so a failed store stops the change here. Rewrapping
  // first would leave data keys under a key that is lost at the next start.
  EXPECT_EQ(received, 0);
  EXPECT_EQ(failingKeys.masterKey(), keyB);
  EXPECT_EQ(*prefs->getString("sync:n1:wrapped_dek"), before1);
  EXPECT_EQ(*prefs->getString("sync:n2:wrapped_dek"), before2);
  EXPECT_FALSE(controller.polling());
  // The local controller is destroyed before b, so the wait in b's destructor would come too late
  // for its requests.
  waitFor([&] { return b.client->requestsInFlight() == 0; });
}

TEST_F(TwoDevicesTest, AStopRightAfterTheKeyIsStoredIsFinishedAtTheNextStart) {
  // Set before the handshake, as the hook looks at it when the key arrives.
  b.holdRewrap = true;  // the rewrap never ends: the app stops here
  handshake();
  poll(b);
  ASSERT_TRUE(waitFor([&] { return b.received == 1; }));
  // Both keys are stored while the rewrap is open. Whichever of them a data key is wrapped under,
  // it can still be opened after a stop.
  EXPECT_EQ(b.store->read(kMasterKeyEntry), encodeBase64(keyA));
  EXPECT_EQ(b.store->read(kPreviousMasterKeyEntry), encodeBase64(keyB));
  // One data key was already rewrapped before the stop.
  KeyBytes rewrapped = await(cryptoEncrypt(keyA, deks["n2"]));
  prefs->setString("sync:n2:wrapped_dek", encodeBase64(rewrapped));

  KeyManager restarted(*b.store);
  await(restarted.load());
  // n1 is still under keyB and has to be rewrapped, while n2 is already under keyA. The two
  // together are what a stop halfway leaves behind.
  std::string out = printedDuring([&] { await(finishInterruptedRewrap(restarted, *prefs)); });
  EXPECT_EQ(out, "[KeyManager] a master key change did not finish; rewrapping the data keys again\n");
  EXPECT_EQ(dekOf("n1", keyA), deks["n1"]);
  EXPECT_EQ(*prefs->getString("sync:n2:wrapped_dek"), encodeBase64(rewrapped));  // left as it was
  // The old key goes once nothing depends on it. Its entry is also what marks a change as
  // unfinished, so leaving it would start the rewrap again.
  EXPECT_FALSE(b.store->read(kPreviousMasterKeyEntry).has_value());
  EXPECT_FALSE(restarted.previousKey().has_value());
}

}  // namespace
}  // namespace plumo::app::test
