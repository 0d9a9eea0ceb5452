// Where the desk's controls lead, against the fake learning service: Preferences' Devices and sync
// and the sync chip open the sync panel, whose link opens pairing; the tutor avatar opens chat
// mode's conversations page.
#include "tests/journeys/desk_journey.h"

namespace plumo::journey {
namespace {

class DeskRoutes : public DeskJourney {
 protected:
  // A guest's desk, straight after onboarding.
  void guestDesk() {
    launch({}, services());
    onboardAsGuest("Mira", "High school", "K\u201312 subjects");
    need(nameStarts("heading", "Good "), "the desk's greeting");
  }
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
  seedAccount(dataDir, {"token.json", "google_refresh.json"});
  launch({}, services("journey-client"));

  // The account has no notebooks on the sync service yet: this device makes the key and backs up.
  Node chip = tap(nameStarts("", "Sync status: "), "the desk's sync chip", 40s);
  need(anyNamed("Backing up your notebooks"), "the sync panel's headline");
  tap([](const Node& n) { return n.name == "Link a device" && n.has("click"); }, "the devices section's Link a device");
  need(anyNamed("Enter the code shown on the device you want to link."), "the pairing panel's approving side");
  EXPECT_NE(chip.name, "Sync status: ");
  EXPECT_GE(service.countOnce("GET /api/v1/sync/devices", 1), 1u) << "the sync panel never asked for the devices";
}

}  // namespace
}  // namespace plumo::journey
