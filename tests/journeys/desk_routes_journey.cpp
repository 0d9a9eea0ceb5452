// Where the desk's controls lead, against the fake learning service: Preferences' Devices and sync
// and the sync chip open the sync panel, whose link opens pairing; the tutor avatar opens chat
// mode's conversations page.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/journeys/fake_drema_process.h"
#include "tests/journeys/journey.h"

namespace plumo::journey {
namespace {

namespace fs = std::filesystem;

// A signed-in Google account ("Asha G") whose token lasts until 2100.
constexpr const char* kAccountToken =
    "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1OSIsIm5hbWUiOiJBc2hhIEciLCJwcm92aWRlciI6Imdvb2dsZSIsImV4cCI6NDEwMjQ0NDgwMH0.c2ln";

class DeskRoutes : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    std::string why;
    ASSERT_TRUE(service.start(home + "/fake-drema.log", why)) << why;
  }
  void TearDown() override {
    Journey::TearDown();
    service.stop();
  }
  Env services() { return {{"PLUMO_DREMA_URL", service.url()}, {"PLUMO_GOOGLE_TOKEN_URL", service.url() + "/token"}}; }
  // A guest's desk, straight after onboarding.
  void guestDesk() {
    launch({}, services());
    onboardAsGuest("Mira", "High school", "K\u201312 subjects");
    need(nameStarts("heading", "Good "), "the desk's greeting");
  }

  FakeDremaProcess service;
};

TEST_F(DeskRoutes, DevicesAndSyncInPreferencesOpensTheSyncPanelAndItsLinkOpensPairing) {
  guestDesk();
  tap(named("push button", "Preferences"), "the desk's Preferences");
  tap(named("push button", "Devices and sync"), "Preferences' Devices and sync");
  need(anyNamed("Backup is off"), "the sync panel's headline");
  need(anyNamed("Your notebooks stay on this device. Sign in to back them up."), "the sync panel's summary");
  // Without the account's key this device asks to be linked.
  tap([](const Node& n) { return (n.name == "Set up" || n.name == "Link a device") && n.has("click"); },
      "the devices section's link");
  need(anyNamed("Open plumo on a device you already use, go to Settings \u2192 Devices \u2192 Link a device, and enter this code."),
       "the pairing panel's asking side");
  tap(named("push button", "Not now"), "pairing's Not now");
  need(anyNamed("Backup is off"), "back on the sync panel");
}

TEST_F(DeskRoutes, TheTutorAvatarOpensChatModesConversations) {
  guestDesk();
  tap(named("push button", "Ruvo"), "the desk's tutor avatar");
  need(anyNamed("What's due today?"), "the conversations page's suggestions");
  EXPECT_TRUE(gone(nameStarts("heading", "Good "), 5s)) << "the desk stayed over the conversations";
  shot("conversations");
}

TEST_F(DeskRoutes, TheSyncChipOpensTheSyncPanelAndLinkADeviceOpensPairing) {
  fs::create_directories(dataDir);
  std::ofstream(dataDir + "/.plumo_initialized").close();
  std::ofstream(dataDir + "/token.json") << "{\"token\":\"" << kAccountToken << "\"}";
  std::ofstream(dataDir + "/google_refresh.json") << R"({"refresh_token":"rt"})";
  for (const char* f : {"/token.json", "/google_refresh.json"}) ::chmod((dataDir + f).c_str(), 0600);
  Env env = services();
  env.push_back({"PLUMO_GOOGLE_CLIENT_ID", "journey-client"});
  launch({}, env);

  // The account has no notebooks on the sync service yet: this device makes the key and backs up.
  Node chip = tap(nameStarts("", "Sync status: "), "the desk's sync chip", 40s);
  need(anyNamed("Backing up your notebooks"), "the sync panel's headline");
  tap([](const Node& n) { return n.name == "Link a device" && n.has("click"); }, "the devices section's Link a device");
  need(anyNamed("Enter the code shown on the device you want to link."), "the pairing panel's approving side");
  EXPECT_NE(chip.name, "Sync status: ");
  EXPECT_GE(service.count("GET /api/v1/sync/devices"), 1u) << "the sync panel never asked for the devices";
}

}  // namespace
}  // namespace plumo::journey
