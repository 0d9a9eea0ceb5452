// The device and settings panels headless on a real state: the real engine and notebook files in a
// temporary directory, the real sync engine and pairing controller on the fake sync service
// (127.0.0.1), the fake clock.
#include <gdk/gdkkeysyms.h>
#include <glib.h>

#include <filesystem>
#include <fstream>

#include "app/library/library_location.h"
#include "app/platform/base64.h"
#include "app/platform/platform_utils.h"
#include "app/platform/preferences.h"
#include "desk/settings/settings_overlays.h"
#include "desk/settings/settings_texts.h"
#include "tests/app/state/state_fixture.h"
#include "tests/desk/semantics.h"
#include "tests/support/fake_sync_service.h"
#include "ui/focus.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using app::test::run;
using app::test::runUntil;
using plumo::test::FakeSyncService;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::find;
using test::shows;

// Runs the sync, pairing, notebook, location and preferences panels end to end. Each test mounts a
// panel in a UiRoot, taps nodes found by role and label, and reads the outcome from the semantics,
// the state, the stored preferences or the fake service's log. Replies are scripted or held before
// the action that needs them. Requests finish through the GLib main context, so a tap that starts
// one must be followed by settle(), until(), untilHeld() or runUntil() before its result is
// checked.
bool showsPart(ui::UiRoot& r, const std::string& part) {
  for (const auto& n : r.semantics())
    if (n.label.find(part) != std::string::npos) return true;
  return false;
}

// Titles come in the order of the semantic list, so comparing the whole vector checks the cards'
// order as well as their presence.
std::vector<std::string> cardTitles(ui::UiRoot& r) {
  std::vector<std::string> out;
  for (const auto& n : r.semantics())
    if (n.role == "card") out.push_back(n.label);
  return out;
}

// Answers the folder picker with the next path given (none: the student cancels).
struct AnsweringPicker : app::FolderPicker {
  // Read at each pick, so one registered picker can give a different answer for each tap.
  std::optional<std::string> answer;
  std::vector<std::string> titles;
  // Nothing in the body suspends, so a test need not run the main loop for the picker itself.
  async::Task<std::optional<std::string>> pick(std::string title) override {
    titles.push_back(title);
    co_return answer;
  }
};

class PanelsTest : public app::test::StateTest {
 protected:
  // The service base is pointed at the fake first, so nothing built afterwards can pick up an
  // earlier address. The notebook comes last and its id is kept, because a test may create another
  // one that becomes current.
  PanelsTest() {
    // Starts from the present bases so that changing one address leaves the others as they are.
    app::ServiceBases bases = app::serviceBases();
    bases.learningService = fake.url();
    app::setServiceBases(bases);
    openLibrary();
    state.dataDir = dir;
    run(state.loadKeys());
    state.buildPairing();
    state.buildSyncEngine();
    state.dremaToken = "tok";
    run(state.createNotebook(0xFF6C8EF5, "Physics", ""));
    id = state.currentNotebook->id;
    // Registered by address: the picker is a member, so the destructor has to unregister it before
    // it goes.
    app::setFolderPicker(&picker);
  }
  // The order matters. The root goes while the state and pairing controller its panel points to
  // still exist. Pairing and sync are then stopped so that they start nothing new. The last wait
  // lets running requests end, because the fake service is a member and is destroyed as soon as
  // this body returns.
  ~PanelsTest() override {
    app::setFolderPicker(nullptr);
    root.reset();
    if (state.pairing) state.pairing->cancel();
    if (state.syncEngine) state.syncEngine->disable();
    runUntil([&] { return state.syncHttp->inFlight() == 0; });
  }
  // Gives this device a master key of 32 bytes of 7. Tests that seal a notebook with the same
  // bytes make one this device can unlock; other bytes make one it cannot.
  void withKey() { run(state.keyManager->adopt(app::KeyBytes(32, 7))); }
  app::SyncEngine& engine() { return *state.syncEngine; }
  // Each call replaces the root, so nodes and field controllers found in an earlier one must not
  // be used again. The size is set before the content, so the first layout already has the right
  // width.
  ui::UiRoot& show(ui::El el, ui::Size size = {1280, 1400}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
    return *root;
  }
  // Both conditions are needed: a catch-up can be between two requests, with none in flight, and
  // still have work to do. The flush then brings the panel up to date.
  void settle() {
    runUntil([&] { return state.syncHttp->inFlight() == 0 && !engine().catchingUp(); });
    if (root) root->flush();
  }
  // Taps the first match. A missing node ends just this helper, since ASSERT returns from the
  // function it stands in; the test body carries on.
  void tapLabel(const std::string& label, const std::string& role = "button") {
    auto n = find(*root, role, label);
    ASSERT_TRUE(n) << label << "\n" << root->semanticDump();
    test::tap(*root, *n);
  }
  // Takes the last match, for a label that stands both in the panel and in a dialog over it;
  // find() would return the panel's.
  void tapLast(const std::string& label) {
    std::optional<ui::SemanticNode> last;
    for (const auto& n : root->semantics())
      if (n.role == "button" && n.label == label) last = n;
    ASSERT_TRUE(last) << label;
    test::tap(*root, *last);
  }
  // The main context until done() (the root flushed each time), at most 5 s.
  bool until(const std::function<bool()>& done) {
    // The condition is tested before the deadline, so one that already holds passes at once. The
    // loop iteration does not block, which keeps the time limit working when no event arrives; the
    // short sleep avoids spinning.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (true) {
      if (root) root->flush();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(g_main_context_default(), FALSE);
      g_usleep(200);
    }
  }
  // Another thread's hold wakes no main-loop wait: poll for it, bounded.
  void untilHeld(const std::string& route) {
    // Once this returns without failing, the request is known to be waiting at the service, so
    // whatever the test does next overlaps it. The route must have been held beforehand.
    auto deadline = std::chrono::steady_clock::now() + 4s;
    while (!fake.held(route)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << route << " never arrived";
      g_main_context_iteration(g_main_context_default(), FALSE);
      g_usleep(500);
    }
  }
  // The data key encrypted under the master key, in base64: the form in which a notebook's key is
  // handed to the service.
  std::string sealed(const app::KeyBytes& master, const app::KeyBytes& dek) {
    return app::encodeBase64(run(app::cryptoEncrypt(master, dek)));
  }
  // The notebook's content under its data key, as raw bytes in a string and not in base64, unlike
  // the sealed key and the metadata.
  std::string encrypted(const app::KeyBytes& dek, const std::vector<uint8_t>& bytes) {
    auto c = run(app::cryptoEncrypt(dek, bytes));
    return std::string(c.begin(), c.end());
  }

  FakeSyncService fake;
  AnsweringPicker picker;
  std::string id;
  std::unique_ptr<ui::UiRoot> root;
};

// ---- Sync ----

TEST_F(PanelsTest, WithoutBackupThePanelSaysSoAndOffersNoRemoval) {
  show(syncOverlay({.state = &state}));
  EXPECT_TRUE(shows(*root, "Backup is off"));
  EXPECT_TRUE(shows(*root, "Your notebooks stay on this device. Sign in to back them up."));
  EXPECT_TRUE(cardTitles(*root).empty());
  EXPECT_TRUE(shows(*root, "No devices linked yet."));
  EXPECT_TRUE(find(*root, "button", "Set up"));
  EXPECT_FALSE(find(*root, "button", "Remove"));
  // With backup off the panel does not even ask for the device list.
  EXPECT_EQ(fake.count("GET /devices"), 0u);
}

TEST_F(PanelsTest, EachCardFollowsTheEngine) {
  withKey();
  engine().enable(false);
  int linked = 0;
  show(syncOverlay({.state = &state, .onLinkDevice = [&] { ++linked; }}));
  settle();
  EXPECT_TRUE(shows(*root, "Backing up your notebooks"));
  EXPECT_TRUE(find(*root, "button", "Link a device"));

  app::KeyBytes dek(32, 3);
  auto meta = app::encodeBase64(run(app::cryptoEncrypt(dek, std::vector<uint8_t>{'{', '}'})));
  // A real snapshot, so the notebook made from it below fails because of its key and not because
  // of its content.
  auto body = *run(state.snapshotForSync(id));
  // The steps build on each other: nothing is reset between them, so each expected list repeats
  // the cards of the steps before. The lists also fix the order, with the storage card staying
  // last. The summary follows the more serious fact: a waiting upload replaces "backed up", and a
  // locked notebook replaces the waiting upload.
  struct Step {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> cards;
    std::string summary;
  } steps[] = {
      {"no other device", [] {}, {"Only this device can read your backup"},
       "Everything on this device is backed up. Only you can read it — the backup is encrypted before it leaves."},
      {"one waiting upload", [&] { engine().markDirty(id); }, {"Only this device can read your backup"},
       "1 notebook is waiting to upload."},
      {"a page two devices disagree on",
       [&] {
         state.pendingDecisions = {{"p1", 1.0, "plumo on Linux", "", bridge::PendingDecisionKind::erasuresDisagree}};
         state.notifyListeners();
       },
       {"Only this device can read your backup", "Which version of this page?"}, "1 notebook is waiting to upload."},
      {"a nearly full backup",
       [&] {
         // The quota arrives in the headers of the listing, and the empty list gives the pull
         // nothing to import. 10485760 bytes is exactly 10 MB at 1048576 bytes each, one byte
         // below the limit, so the card reads 10.0 of 10.
         fake.script("GET /notebooks", 200, R"({"notebooks":[]})",
                     {{"x-sync-quota-used", "10485760"}, {"x-sync-quota-limit", "10485761"}});
         run(engine().pullMissing());
       },
       {"Only this device can read your backup", "Which version of this page?",
        "Your backup is nearly full — 10.0 of 10 MB. Photo pages are what fill it; removing a few frees the most space."},
       "1 notebook is waiting to upload."},
      {"a notebook locked to another key",
       [&] {
         // Sealed under bytes of 8 while this device holds 7s, so the data key cannot be opened.
         fake.addNotebook(encrypted(dek, body), sealed(app::KeyBytes(32, 8), dek), meta);
         run(engine().pullMissing());
       },
       {"Only this device can read your backup", "Which version of this page?", "1 notebook was written on another device",
        "Your backup is nearly full — 10.0 of 10 MB. Photo pages are what fill it; removing a few frees the most space."},
       "Some of your notebooks were written on another device and are locked to it."},
      {"a notebook that cannot be saved here",
       [&] {
         // This key does open, but 5000 letters x are no notebook, so the failure comes when
         // saving and is counted apart from the locked one.
         fake.addNotebook(encrypted(dek, std::vector<uint8_t>(5000, 'x')), sealed(app::KeyBytes(32, 7), dek), meta);
         run(engine().pullMissing());
       },
       {"Only this device can read your backup", "Which version of this page?", "1 notebook was written on another device",
        "1 notebook couldn't be saved on this device", "Your backup is nearly full — 10.0 of 10 MB. Photo pages are what fill it; removing a few frees the most space."},
       "Some of your notebooks were written on another device and are locked to it."},
  };
  for (auto& s : steps) {
    s.make();
    // Notifying and flushing after each step makes the panel rebuild before its cards are read,
    // whether or not the step itself told the listeners.
    state.notifyListeners();
    root->flush();
    EXPECT_EQ(cardTitles(*root), s.cards) << s.what;
    EXPECT_TRUE(shows(*root, s.summary)) << s.what << "\n" << root->semanticDump();
  }
  // The contested card names this device and the unnamed one.
  EXPECT_TRUE(find(*root, "button", "Keep this device’s"));
  EXPECT_TRUE(find(*root, "button", "Keep another device’s"));
  tapLabel("Link this device");
  tapLabel("Link another device");
  // The two differently worded buttons lead to the same callback.
  EXPECT_EQ(linked, 2);

  // Plural titles, and a conflict names its notebook and settles it.
  SyncFacts f = syncFacts(state, std::vector<app::RemoteDevice>{{"a", "A", "", {}}, {"b", "B", "", {}}});
  // The counts are set by hand and the cards built directly, so the plural wording needs no
  // further imports.
  f.lockedElsewhere = 2;
  f.failedImports = 3;
  std::vector<std::string> titles;
  for (const auto& c : syncCards(f)) titles.push_back(c.title);
  // Index 0 is the page question, still pending from the steps above. With two devices in the
  // list, the card about a single device is no longer there.
  EXPECT_EQ(titles[1], "2 notebooks were written on your other devices");
  EXPECT_EQ(titles[2], "3 notebooks couldn't be saved on this device");
}

TEST_F(PanelsTest, AConflictCardKeepsThisDevicesVersion) {
  withKey();
  engine().enable(false);
  // The first sync uploads the notebook and stores its service id, which the scripted routes below
  // need.
  run(engine().syncNow(id));
  settle();
  std::string sid = *state.preferences->getString("sync:" + id + ":server_id");
  // The upload is refused because the service's copy has changed, and the copy then fetched cannot
  // be read, so the engine is left with a conflict for the student to settle.
  fake.script("PUT /notebooks/" + sid, 412, R"({"code":"precondition_failed"})");
  fake.script("GET /notebooks/" + sid, 200, "garbage");
  // A new stroke gives the second sync something to upload; that upload is what meets the refusal.
  run(state.addCommittedStroke(0, app::test::lineAt(50)));
  run(engine().syncNow(id));
  ASSERT_EQ(engine().conflictedIds(), std::vector<std::string>{id});
  show(syncOverlay({.state = &state}));
  settle();
  ASSERT_TRUE(find(*root, "card", "Physics")) << root->semanticDump();
  tapLabel("Keep this device’s");
  settle();
  EXPECT_TRUE(engine().conflictedIds().empty());
  EXPECT_FALSE(find(*root, "card", "Physics"));
  // Kept as this device's: still tied to its service copy (taking the other's unties it).
  EXPECT_NE(engine().statusFor(id), app::SyncStatus::conflict);
  EXPECT_EQ(state.preferences->getString("sync:" + id + ":server_id"), sid);
}

TEST_F(PanelsTest, AFailedRemovalReplacesTheDeviceList) {
  withKey();
  engine().enable(false);
  fake.script("GET /devices", 200,
              R"({"devices":[{"id":"d1","label":"plumo on Linux","fingerprint":"otter maple"},)"
              R"({"id":"d2","label":"Old laptop","fingerprint":"fern quartz","revoked_at":5}]})");
  show(syncOverlay({.state = &state}));
  settle();
  EXPECT_TRUE(shows(*root, "otter maple"));
  EXPECT_TRUE(shows(*root, "Removed"));
  EXPECT_TRUE(find(*root, "card", "Only this device can read your backup"));  // one active device
  fake.script("DELETE /devices/d1", 500, R"({"code":"internal"})");
  // This opens the confirmation; the request is sent by the dialog's own button.
  tapLabel("Remove");
  ASSERT_TRUE(find(*root, "dialog", "Remove plumo on Linux?"));
  tapLast("Remove");  // the dialog's, over the row's
  settle();
  EXPECT_EQ(fake.count("DELETE /devices/d1"), 1u);
  EXPECT_TRUE(shows(*root, "Could not remove that device"));
  // The error takes the place of the list, so the device's fingerprint is gone as well although
  // the device was not removed.
  EXPECT_FALSE(shows(*root, "otter maple"));
}

// ---- Pairing ----

std::shared_ptr<ui::TextFieldController> codeField(ui::UiRoot& r) {
  // Fields are placed during layout, so the flush has to come first. The first placed field is
  // returned, or null when the panel has none.
  r.flush();
  for (const auto& f : r.nativeFields().placed()) return f.props->controller;
  return nullptr;
}

TEST_F(PanelsTest, TheAskingSideCountsDownAndOffersANewCode) {
  // The code expires 247 s after the fake clock's now.
  fake.setNow(1'700'000'000'000 - 600'000 + 247'000);
  int closed = 0;
  show(pairingOverlay({.controller = state.pairing.get(), .deviceLabel = "plumo on Linux", .onClose = [&] { ++closed; }}));
  ASSERT_TRUE(until([&] { return showsPart(*root, "This code expires in"); })) << root->semanticDump();
  // A code lasts 600 s from the service's time. That time is set 353 s behind the device's clock,
  // which leaves 247 s, or 4:07.
  EXPECT_TRUE(find(*root, "countdown", "This code expires in 4:07.")) << root->semanticDump();
  // 247 - 226 leaves 21 s, the last second in the ordinary style; at 20 s the role becomes urgent.
  clock.advance(226s);
  root->flush();
  EXPECT_TRUE(find(*root, "countdown", "This code expires in 0:21."));
  clock.advance(1s);
  root->flush();
  EXPECT_TRUE(find(*root, "countdown urgent", "This code expires in 0:20."));
  clock.advance(20s);
  root->flush();
  // The expired code is recognised by its role, since its label is the code itself; the text alone
  // would also do.
  EXPECT_TRUE(showsPart(*root, "code expired") || [&] {
    for (const auto& n : root->semantics()) if (n.role == "code expired") return true;
    return false;
  }());
  // One request at a time: a second tap while the new code is on its way asks nothing more.
  fake.setNow(1'700'000'000'000 + 247'000);
  // The service's time has just been moved on by the same 247 s as the test clock, so the new code
  // has its full 600 s and reads 10:00. Holding the route keeps the first tap's request in flight
  // for the second.
  fake.hold("POST /pairings");
  tapLabel("That code expired — get a new one");
  untilHeld("POST /pairings");
  tapLabel("That code expired — get a new one");
  fake.release("POST /pairings");
  ASSERT_TRUE(until([&] { return find(*root, "countdown", "This code expires in 10:00.").has_value(); })) << root->semanticDump();
  // One request from opening the panel and one from the two taps.
  EXPECT_EQ(fake.count("POST /pairings"), 2u);
  std::string device = fake.log().back().body;
  tapLabel("Not now");
  // Closing withdraws the pairing with a request of its own; the log is complete only after it has
  // ended.
  runUntil([&] { return state.syncHttp->inFlight() == 0; });
  EXPECT_EQ(closed, 1);
  size_t deletes = 0;
  for (const auto& s : fake.log()) deletes += s.method == "DELETE" && s.path.rfind("/pairings/", 0) == 0;
  EXPECT_EQ(deletes, 1u);
  // The last logged request is that DELETE. Dropping the 10 characters of "/pairings/" leaves the
  // id, which must be one of the devices the fake knows.
  EXPECT_TRUE(fake.devices().count(fake.log().back().path.substr(10)));
}

TEST_F(PanelsTest, ACodeAlreadyPastItsExpiryShowsFadedWithTheRetryPill) {
  // This puts the service's time 100,000,000 s behind the device's clock, so a code that lasts 600
  // s has long expired when it arrives.
  fake.setNow(1'600'000'000'000);
  show(pairingOverlay({.controller = state.pairing.get(), .deviceLabel = "plumo on Linux"}));
  ASSERT_TRUE(until([&] { return find(*root, "button", "That code expired — get a new one").has_value(); })) << root->semanticDump();
  bool faded = false;
  for (const auto& n : root->semantics()) faded |= n.role == "code expired";
  EXPECT_TRUE(faded);
  EXPECT_FALSE(showsPart(*root, "This code expires in"));
}

TEST_F(PanelsTest, TheApprovingSideChecksTheCodeOneLookUpAtATime) {
  withKey();
  show(pairingOverlay({.controller = state.pairing.get(), .approving = true, .deviceLabel = "plumo on Linux"}));
  auto field = codeField(*root);
  ASSERT_TRUE(field);
  // The letter is dropped first and the rest cut to six: 123456789 becomes 123456.
  field->setText("12a3456789");
  EXPECT_EQ(field->text(), "123456");  // digits only, at most six
  field->setText("12345");
  // Five digits are refused in the panel itself, so no claim reaches the service.
  tapLabel("Continue");
  EXPECT_TRUE(shows(*root, "That code is six digits."));
  EXPECT_EQ(fake.count("POST /pairings/claim"), 0u);

  // The panel picks its own text by status; the "m" in the reply's body is not what is looked for.
  // The same field is used for each case, so a refusal must leave the form ready for another try.
  struct Case {
    int status;
    const char* text;
  } cases[] = {{404, "That code didn't match. Check the digits."},
               {410, "That code has expired. Ask the other device for a new one."},
               {403, "Sign in again to link devices."}};
  for (const auto& c : cases) {
    fake.script("POST /pairings/claim", c.status, R"({"code":"x","message":"m"})");
    field->setText("654321");
    tapLabel("Continue");
    // Each case has a different text, so one left over from the case before cannot satisfy this
    // wait.
    ASSERT_TRUE(until([&] { return shows(*root, c.text); })) << root->semanticDump();
  }
  // The quotes in the search show that the code is sent as a string, not as a number.
  EXPECT_EQ(fake.log().back().body.find("\"654321\"") != std::string::npos, true);

  // Enter during a look-up does nothing.
  fake.hold("POST /pairings/claim");
  fake.script("POST /pairings/claim", 404, R"({"code":"not_found"})");
  // Earlier cases have already made claims, so the check below compares with this count.
  size_t before = fake.count("POST /pairings/claim");
  // The spaces are dropped like any other character that is not a digit, so 111111 is what gets
  // sent.
  field->setText(" 111111 ");
  field->onSubmitted(field->text());
  untilHeld("POST /pairings/claim");
  root->flush();
  EXPECT_TRUE(find(*root, "button", "Checking…"));
  // Enter calls the field's handler directly and so does not depend on the button; the handler
  // itself must ignore it while a look-up runs.
  field->onSubmitted(field->text());
  fake.release("POST /pairings/claim");
  runUntil([&] { return state.syncHttp->inFlight() == 0; });
  root->flush();
  EXPECT_EQ(fake.count("POST /pairings/claim"), before + 1);
  EXPECT_NE(fake.log().back().body.find("\"111111\""), std::string::npos);
}

TEST_F(PanelsTest, AFailedApprovalKeepsItsTextUntilTheNextAnswer) {
  // Approving hands over the master key, so this device must have one first.
  withKey();
  // This device asks, so the fake holds a code for a registered device with a real public key.
  app::PairingHandshake asked = run(state.pairing->startPairing("Asha's tablet"));
  show(pairingOverlay({.controller = state.pairing.get(), .approving = true, .deviceLabel = "plumo on Linux"}));
  auto field = codeField(*root);
  ASSERT_TRUE(field);
  field->setText(asked.code);
  tapLabel("Continue");
  ASSERT_TRUE(until([&] { return find(*root, "button", "Link device").has_value(); })) << root->semanticDump();
  // The approving side shows the asking device's fingerprint, so the student can compare the two
  // screens.
  EXPECT_TRUE(shows(*root, asked.fingerprint));
  // The scripted failure answers the first tap alone; the second reaches the fake's normal
  // handling and succeeds.
  fake.script("POST /key-wraps", 500, R"({"code":"internal","message":"The service is down"})");
  tapLabel("Link device");
  ASSERT_TRUE(until([&] { return shows(*root, "The service is down"); })) << root->semanticDump();
  // Held so that the state between the tap and the answer can be looked at: the button has changed
  // and the old error is still there.
  fake.hold("POST /key-wraps");
  tapLabel("Link device");
  untilHeld("POST /key-wraps");
  root->flush();
  EXPECT_TRUE(find(*root, "button", "Linking…"));
  EXPECT_TRUE(shows(*root, "The service is down"));
  fake.release("POST /key-wraps");
  ASSERT_TRUE(until([&] { return shows(*root, "Linked"); })) << root->semanticDump();
  // Success does not clear the earlier error text; it stands beside the result.
  EXPECT_TRUE(shows(*root, "The service is down"));
  EXPECT_TRUE(find(*root, "button", "Done"));
  EXPECT_EQ(fake.count("POST /key-wraps"), 2u);
}

// ---- Notebooks ----

TEST_F(PanelsTest, NotebookCoversMarkTheOpenOne) {
  // A title of spaces has no letter to show, so its cover gets "?". The new notebook also becomes
  // the open one, leaving Physics as a plain cover to tap.
  run(state.createNotebook(0xFFF1E9D6, "  ", ""));
  std::string blank = state.currentNotebook->id;
  std::vector<std::string> opened;
  int created = 0;
  show(notebooksOverlay({.state = &state, .onOpen = [&](const bridge::NotebookMetaDto& n) { opened.push_back(n.id); },
                         .onNew = [&] { ++created; }}));
  EXPECT_TRUE(find(*root, "count", std::to_string(state.notebooks.size())));
  EXPECT_TRUE(shows(*root, "?"));
  EXPECT_TRUE(shows(*root, "Open now"));
  size_t open = 0;
  for (const auto& n : root->semantics()) open += n.role == "notebook open";
  EXPECT_EQ(open, 1u);
  // The open notebook has the role "notebook open", so a search for "notebook" finds just the
  // others.
  tapLabel("Physics", "notebook");
  tapLabel("New notebook");
  EXPECT_EQ(opened, std::vector<std::string>{id});
  EXPECT_EQ(created, 1);
  (void)blank;
}

// ---- Location ----

class LocationTest : public PanelsTest {
 protected:
  LocationTest() {
    // mkdtemp writes the finished name into its argument, so the template has to be a writable
    // array and not a literal.
    char tmpl[] = "/tmp/plumo_move_XXXXXX";
    target = ::mkdtemp(tmpl);
    // The target lies one level below the temporary directory, which leaves room for sibling
    // folders; the destructor removes the parent and everything in it.
    target += "/library";
    fs::create_directories(target + "/notebooks");
  }
  ~LocationTest() override { fs::remove_all(fs::path(target).parent_path()); }
  // The current and default folders are the same, so the row starts as not customised. The
  // relaunch callback counts calls in place of restarting the process.
  ui::El row() {
    return notebookLocationRow({.state = &state, .currentDir = libraryDir, .defaultDir = libraryDir, .isCustom = false,
                                .relaunch = [this] { ++restarts; }});
  }
  std::string target;
  int restarts = 0;
};

TEST_F(LocationTest, RefusedFoldersSayWhyAndChangeNothing) {
  show(row());
  // All three answers go to the same row, one after another, so each refusal must leave it usable.
  // No answer means the picker was cancelled, and no status is looked for. The trailing slash in
  // the second must not make it a different folder, and the third need not exist to be refused.
  struct Case {
    std::optional<std::string> answer;
    std::optional<std::string> status;
  } cases[] = {{std::nullopt, std::nullopt},
               {libraryDir + "/", "Your notebooks are already there."},
               {libraryDir + "/inner", "That folder is inside the one your notebooks are in now. Pick somewhere outside it."}};
  for (const auto& c : cases) {
    picker.answer = c.answer;
    tapLabel("Change…");
    root->flush();
    if (c.status) {
      EXPECT_TRUE(find(*root, "status", *c.status)) << *c.status;
    }
  }
  EXPECT_EQ(picker.titles.front(), "Where should plumo keep your notebooks?");
  // A refusal writes no preference and keeps the open notebook open.
  EXPECT_FALSE(app::readChosenLibraryDir(*state.preferences));
  EXPECT_TRUE(state.currentNotebook);
}

TEST_F(LocationTest, ASyncedFolderAsksFirstAndChooseAnotherLeavesAllAsItWas) {
  // The folder is spelt "DropBox" and the dialog says "Dropbox", so the name is recognised
  // whatever its letter case.
  std::string dropbox = fs::path(target).parent_path().string() + "/DropBox/plumo";
  fs::create_directories(dropbox);
  picker.answer = dropbox;
  show(row());
  tapLabel("Change…");
  ASSERT_TRUE(find(*root, "dialog", "Dropbox syncs this folder"));
  EXPECT_TRUE(showsPart(*root, "Dropbox can copy one while plumo is writing to it"));
  tapLabel("Choose another");
  EXPECT_EQ(root->overlays().count(), 0u);
  EXPECT_FALSE(app::readChosenLibraryDir(*state.preferences));
  EXPECT_TRUE(state.currentNotebook);
  EXPECT_TRUE(find(*root, "button", "Change…"));
}

TEST_F(LocationTest, AMoveRunsToItsEndEvenWhenTheRowIsGone) {
  auto sources = app::LibraryMigration::notebooksIn(libraryDir);
  ASSERT_EQ(sources.size(), 2u);
  // A file with the name of one of the notebooks is put in the target beforehand, so the move has
  // to rename its own and must not overwrite the stranger's.
  std::string taken = fs::path(sources[0]).filename().string();
  { std::ofstream(target + "/notebooks/" + taken) << "someone else's"; }
  picker.answer = target;
  show(row());
  tapLabel("Change…");
  // The tap returns while the move is still running, which is what lets the next step take the row
  // away in the middle of it.
  EXPECT_TRUE(find(*root, "button", "Working…"));
  // The panel closes while the notebooks move.
  root->setContent(ui::box({}));
  root->flush();
  // The dialog belongs to the root's overlays and not to the row, so it can still appear after the
  // row has gone.
  ASSERT_TRUE(until([&] { return root->overlays().count() == 1; })) << root->semanticDump();
  EXPECT_EQ(app::readChosenLibraryDir(*state.preferences), target);
  // Two moved notebooks and the file that was already there.
  EXPECT_EQ(app::LibraryMigration::notebooksIn(target).size(), 3u);
  EXPECT_TRUE(app::LibraryMigration::notebooksIn(libraryDir).empty());
  ASSERT_TRUE(find(*root, "dialog", "plumo needs to restart")) << root->semanticDump();
  std::string stem = fs::path(taken).stem().string();
  EXPECT_TRUE(showsPart(*root, "Moved 2 notebooks to " + target + "."));
  // The notebook whose name was taken gets "-2" before its extension, and the dialog names both
  // the old and the new file.
  EXPECT_TRUE(showsPart(*root, taken + " → " + stem + "-2.plumo"));
  // Neither Escape nor a tap outside closes it.
  ui::KeyEvent esc{.keyval = GDK_KEY_Escape};
  root->dispatchKey(esc);
  test::pointerAt(*root, ui::PointerPhase::down, {5, 5});
  test::pointerAt(*root, ui::PointerPhase::up, {5, 5});
  root->flush();
  EXPECT_TRUE(find(*root, "dialog", "plumo needs to restart"));
  EXPECT_EQ(restarts, 0);
  tapLabel("Restart now");
  EXPECT_EQ(restarts, 1);
}

// ---- Preferences ----

TEST_F(PanelsTest, EachSettingWritesItsKey) {
  // The window is 3000 high so that all the rows are laid out inside it and can be tapped without
  // scrolling.
  show(preferencesOverlay({.state = &state}), {1280, 3000});
  auto& prefs = *state.preferences;
  // Each case taps one control and then checks the stored value under its key. Choices are stored
  // as an index, except the language, which is stored by its code.
  struct Case {
    const char* role;
    const char* label;
    std::function<bool()> stored;
  } cases[] = {
      {"option", "Dark", [&] { return prefs.getInt("pref_theme_mode") == 2; }},
      {"swatch", "Rose", [&] { return prefs.getInt("pref_accent") == 2; }},
      {"option", "தமிழ்", [&] { return prefs.getString("pref_ruvo_lang") == "ta"; }},
      {"switch", "Say “Hey Ruvo” (beta)", [&] { return prefs.getBool("pref_wake_word") == true; }},
      {"option", "Off", [&] { return prefs.getInt("pref_reply_mode") == 2; }},
      {"switch", "Remember last page", [&] { return prefs.getBool("pref_remember_page") == false; }},
      {"switch", "Draw with touch by default", [&] { return prefs.getBool("pref_touch_default") == true; }},
  };
  for (const auto& c : cases) {
    tapLabel(c.label, c.role);
    runUntil([&] { return true; });
    EXPECT_TRUE(c.stored()) << c.label;
    auto n = find(*root, c.role, c.label);
    ASSERT_TRUE(n);
    if (std::string(c.role) == "switch") {
      // "Remember last page" starts on, so its tap turns it off; the other switches start off and
      // end up checked.
      EXPECT_EQ((n->states & ui::kSemanticChecked) != 0, c.label != std::string("Remember last page")) << c.label;
    } else {
      EXPECT_NE(n->states & ui::kSemanticSelected, 0u) << c.label;
    }
  }
  // Reading debug is not stored and flips.
  tapLabel("Show what handwriting reading found", "switch");
  EXPECT_TRUE(state.recognitionDebug);
}

TEST_F(PanelsTest, DevicesAndSyncLeadsToTheSyncPanelAndGoalsToTheGoals) {
  std::vector<std::string> opened;
  show(preferencesOverlay({.state = &state,
                           .onReminders = [&] { opened.push_back("reminders"); },
                           .onGoals = [&] { opened.push_back("goals"); },
                           .onDevices = [&] { opened.push_back("sync"); }}),
       {1280, 3000});
  tapLabel("Devices and sync");
  tapLabel("Manage");  // the first Manage is the goals'
  EXPECT_EQ(opened, (std::vector<std::string>{"sync", "goals"}));
}

// A pick fills its option and empties the old one over 150 ms, not at once.
TEST_F(PanelsTest, AChoiceFillsOverAHundredAndFiftyMilliseconds) {
  show(preferencesOverlay({.state = &state}), {1280, 3000});
  // Reads the colour from the node's own box. It uses EXPECT because ASSERT cannot stand in a
  // function that returns a value, so after a failure it goes on and returns 0 without touching a
  // null pointer.
  auto fillOf = [&](const char* label) {
    auto n = find(*root, "option", label);
    EXPECT_TRUE(n && n->source) << label;
    const ui::BoxProps* b = n && n->source ? ui::boxPropsOf(*n->source) : nullptr;
    EXPECT_TRUE(b) << label;
    return b ? b->decoration.color : ui::Color(0);
  };
  const ui::Color accent = app::lightPalette.accent;
  ASSERT_EQ(fillOf("System"), accent);
  tapLabel("Dark", "option");
  // The test clock has not moved since the tap, so the fills are still those from before it.
  EXPECT_EQ(fillOf("Dark"), ui::Color(0));
  EXPECT_EQ(fillOf("System"), accent);
  clock.advance(75ms);
  root->flush();
  ui::Color half = fillOf("Dark");
  EXPECT_NE(half, ui::Color(0));
  // Half of the 150 ms has passed, so the fill must lie strictly between empty and the accent.
  EXPECT_NE(half, accent);
  EXPECT_NE(fillOf("System"), accent);
  clock.advance(75ms);
  root->flush();
  EXPECT_EQ(fillOf("Dark"), accent);
  EXPECT_EQ(fillOf("System"), ui::Color(0));
}

// A row's end part takes what it needs, up to 60 % of the row: a small button leaves the texts
// most of the row, a wide choice stops at the cap.
TEST_F(PanelsTest, ARowsEndPartTakesAtMostSixtyPercent) {
  // The first case has a small button, so its texts keep at least 60 % of the row. The second has
  // a wide choice in a narrow window, which may take 60 % and leaves the texts 40 %.
  struct Case {
    double windowWidth;
    const char* section;
    const char* subtitle;
    double atLeast;  // of the row's width, for the texts
  } cases[] = {
      {1280, "Plan & reminders", "Schedule and nudges", 0.6},
      {420, "Tutor", "The language Ruvo speaks and replies in", 0.4},
  };
  for (const auto& c : cases) {
    show(preferencesOverlay({.state = &state}), {c.windowWidth, 3000});
    auto card = find(*root, "section", c.section);
    auto sub = find(*root, "subtitle", c.subtitle);
    ASSERT_TRUE(card && sub) << c.subtitle;
    // The card has 16 of padding on each side.
    const double row = card->rect.width - 32;
    // 12 is the gap before the end part and 0.5 allows for rounding. In a row 400 wide, a share of
    // 0.4 would ask for at least 160 - 12 - 0.5 = 147.5.
    EXPECT_GE(sub->rect.width, row * c.atLeast - 12 - 0.5) << c.subtitle;
    EXPECT_LE(sub->rect.width, row - 12) << c.subtitle;
  }
}

// A segmented choice that fits hugs its options at the row's end, the texts taking the rest; one
// that does not fit fills its 60 % and scrolls.
TEST_F(PanelsTest, ASegmentedChoiceHugsItsOptionsAtTheRowsEnd) {
  struct Case {
    double windowWidth;
    const char* section;
    const char* subtitle;
    const char* first;
    const char* last;
    bool fits;
  } cases[] = {
      {1280, "Appearance", "Match the system, or pick light / dark", "System", "Dark", true},
      {1280, "Tutor", "How Ruvo shows what it says", "Text", "Off", true},
      {360, "Tutor", "The language Ruvo speaks and replies in", "English", "हिन्दी", false},
  };
  for (const auto& c : cases) {
    show(preferencesOverlay({.state = &state}), {c.windowWidth, 3000});
    auto card = find(*root, "section", c.section);
    auto sub = find(*root, "subtitle", c.subtitle);
    auto first = find(*root, "option", c.first);
    auto last = find(*root, "option", c.last);
    ASSERT_TRUE(card && sub && first && last) << c.subtitle << "\n" << root->semanticDump();
    // Edges are taken inside the card's padding of 16, so the segment can be compared with the row
    // and not with the card.
    const double rowLeft = card->rect.x + 16, rowRight = card->rect.right() - 16, row = rowRight - rowLeft;
    // The segment: its options and 3 of inner spacing round them.
    const double segLeft = first->rect.x - 3;
    if (c.fits) {
      // The segment ends at the row's edge and the texts stop 12 before its start, so no space is
      // left unused between them.
      EXPECT_NEAR(last->rect.right() + 3, rowRight, 0.5) << c.subtitle;
      EXPECT_NEAR(sub->rect.x + sub->rect.width + 12, segLeft, 0.5) << c.subtitle << ": the texts take the rest";
      EXPECT_LT(rowRight - segLeft, row * 0.6) << c.subtitle;
    } else {
      // The segment starts exactly 60 % of the row back from its end, the cap; the last option
      // then lies beyond the row's edge and is reached by scrolling.
      EXPECT_NEAR(segLeft, rowRight - row * 0.6, 0.5) << c.subtitle;
      EXPECT_GT(last->rect.right() + 3, rowRight) << c.subtitle << ": the rest scrolls";
    }
  }
}

TEST_F(PanelsTest, TheAvatarPickerChoosesTheTutorsLook) {
  // The avatars have to be loaded before the panel is built; the test needs three because it picks
  // index 2.
  run(state.loadAvatars());
  ASSERT_GE(state.avatars.size(), 3u);
  show(preferencesOverlay({.state = &state}), {1280, 3000});
  tapLabel(state.avatars[2].name);
  EXPECT_EQ(state.avatarId, state.avatars[2].id);
  EXPECT_EQ(state.preferences->getString("pref_avatar"), state.avatars[2].id);
}

TEST_F(PanelsTest, AnUnknownLanguageReadsAsEnglishAndIsKept) {
  state.preferences->setString("pref_ruvo_lang", "fr");
  // Reads the settings again, because the value was put in the preferences behind the state's
  // back.
  state.loadSettings();
  show(preferencesOverlay({.state = &state}), {1280, 3000});
  auto english = find(*root, "option", "English");
  ASSERT_TRUE(english);
  EXPECT_NE(english->states & ui::kSemanticSelected, 0u);
  // The fallback to English is for display alone; writing it back would lose the stored choice.
  EXPECT_EQ(state.preferences->getString("pref_ruvo_lang"), "fr");
}

TEST_F(PanelsTest, ReadingMathsShowsTheDownloadAndDoesNothingWhileItRuns) {
  show(preferencesOverlay({.state = &state}), {1280, 3000});
  // The download is imitated by setting the fields directly, so nothing is fetched. One file
  // received of three means that the second is on its way.
  state.mathReadingBusy = true;
  state.mathReadingReceived = 1;
  state.mathReadingTotal = 3;
  state.notifyListeners();
  root->flush();
  EXPECT_TRUE(find(*root, "subtitle", "Downloading file 2 of 3…"));
  // While busy the button is labelled "…", and tapping it must leave the running download's
  // figures as they are.
  tapLabel("…");
  EXPECT_TRUE(state.mathReadingBusy);
  EXPECT_EQ(state.mathReadingReceived, 1);
  state.mathReadingBusy = false;
  state.mathReadingSize = 0;
  state.notifyListeners();
  root->flush();
  // Either text is right, depending on whether the reading files are already present where the
  // test runs. A size of 0 means the download text gives no figure.
  EXPECT_TRUE(find(*root, "subtitle", state.mathReadingReady ? "Ready — expressions you write are read as you go"
                                                             : "Needs a small download, once"));
}

}  // namespace
}  // namespace plumo::desk
