// What the sync, pairing, location and preferences panels say, worked out from plain values so it
// can be checked without a display.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/library/library_location.h"
#include "app/sync/sync_client.h"
#include "engine/bridge/records.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

// ---- Sync panel ----
inline constexpr const char* kThisDeviceLabel = "plumo on Linux";

// Bytes in MB: one decimal up to 10,485,760 bytes, none above.
std::string megabytesText(int64_t bytes);
std::string quotaText(std::optional<int64_t> used, std::optional<int64_t> limit);
// "another device" for an empty label, "this device" for this device's own label.
std::string deviceName(const std::string& label);

enum class SyncCardKind { alone, contested, conflict, wrongKey, waiting, budget };
enum class SyncAction { linkDevice, keepMine, useCloud, keepPage, dropPage };

struct SyncChoice {
  std::string label;
  SyncAction action;
  bool primary = false;
};

struct SyncCard {
  SyncCardKind kind;
  std::string title;  // empty on the one-line quota card
  std::string explanation;
  std::vector<SyncChoice> choices;
  std::string subject;  // the notebook or page id the choices act on
};

// What the panel reads from the hub, gathered once per build.
struct SyncFacts {
  bool hasEngine = false;
  bool enabled = false;
  std::optional<std::vector<app::RemoteDevice>> devices{};
  std::vector<bridge::PendingDecisionDto> decisions{};
  std::vector<std::pair<std::string, std::string>> conflicts{};  // id, name
  int lockedElsewhere = 0;
  int failedImports = 0;
  int pending = 0;
  bool quotaNearlyFull = false;
  std::optional<int64_t> quotaUsed{}, quotaLimit{};
};
SyncFacts syncFacts(const app::AppState& state, const std::optional<std::vector<app::RemoteDevice>>& devices);

std::string syncHeadline(const SyncFacts& f);
std::string syncSummary(const SyncFacts& f);
std::vector<SyncCard> syncCards(const SyncFacts& f);

// ---- Pairing panel ----
// The text shown for a failed pairing call.
std::string pairingReadable(std::exception_ptr failure);
// "4:07" for 247,000 ms; whole seconds, rounded down.
std::string countdownText(int64_t remainingMs);
// 20 seconds and below.
bool countdownUrgent(int64_t remainingMs);
// "1 2 3 4 5 6".
std::string spacedCode(const std::string& code);

// ---- Location row ----
std::string locationProblemText(app::LocationProblem problem);
std::string syncedFolderTitle(const std::string& service);
std::string syncedFolderText(const std::string& service, const std::string& folder);
// The restart message after moving to `folder` from `currentDir`.
std::string moveMessage(const app::MigrationResult& result, const std::string& folder, const std::string& currentDir);
std::string moveBackMessage(const app::MigrationResult& result, const std::string& currentDir);
std::string restartText(const std::string& message);

// ---- Preferences panel ----
// "small" for 0 or less, else whole MB rounded half away from zero.
std::string mbText(int64_t bytes);
// The position of "en", "ta", "hi"; any other code is English's.
int languageIndex(const std::string& code);

enum class MathReadingAction { none, fetch, clear };
struct MathReadingRow {
  std::string subtitle;
  std::string button;
  MathReadingAction action = MathReadingAction::none;
};
MathReadingRow mathReadingRow(bool ready, bool busy, int fileIndex, int fileCount, int64_t sizeBytes,
                              const std::optional<std::string>& status);

// The first character of the display name in upper case, "?" for an empty name.
std::string profileInitial(const std::string& displayName);

}  // namespace plumo::desk
