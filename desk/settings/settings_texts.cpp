/*
 * Turns sync, pairing, storage and download state into the words the settings panels show.
 * syncFacts first copies what the engine and client report into a plain SyncFacts; syncHeadline,
 * syncSummary and syncCards then work from that snapshot alone, without touching the live state.
 * The remaining functions map their arguments to text and keep nothing between calls. Where
 * several conditions can hold at once, the order of the tests decides which message is seen.
 */
#include "desk/settings/settings_texts.h"

#include <cmath>
#include <cstdio>

#include <glib.h>

#include "app/state/app_state.h"

namespace plumo::desk {
namespace {

// The divisor is the binary one, although the texts say MB: 1,048,576 bytes count as 1.
constexpr double kMiB = 1048576.0;

// Here one is the whole phrase, number included, while many is only the tail and must begin with a
// space. Zero takes the plural form.
std::string plural(int n, const char* one, const std::string& many) {
  return n == 1 ? std::string(one) : std::to_string(n) + many;
}

}  // namespace

// Gives the number alone; the caller adds the unit. Up to and including 10 MiB it keeps one
// decimal, so 5,242,880 gives "5.0", and above that it rounds to a whole number, so 52,428,800
// gives "50".
std::string megabytesText(int64_t bytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, bytes <= 10'485'760 ? "%.1f" : "%.0f", static_cast<double>(bytes) / kMiB);
  return buf;
}

std::string quotaText(std::optional<int64_t> used, std::optional<int64_t> limit) {
  return "Your backup is nearly full — " + megabytesText(used.value_or(0)) + " of " + megabytesText(limit.value_or(1)) +
         " MB. Photo pages are what fill it; removing a few frees the most space.";
}

// The names are worded to fit in the middle of a sentence. An empty label means the device is not
// known by name, and kThisDeviceLabel is a marker, not text to show.
std::string deviceName(const std::string& label) {
  if (label.empty()) return "another device";
  if (label == kThisDeviceLabel) return "this device";
  return label;
}

// Without an engine the result carries just the devices and the remaining fields keep their
// defaults, which the other sync functions recognise by hasEngine.
SyncFacts syncFacts(const app::AppState& state, const std::optional<std::vector<app::RemoteDevice>>& devices) {
  SyncFacts f;
  f.devices = devices;
  const app::SyncEngine* engine = state.syncEngine.get();
  if (!engine) return f;
  f.hasEngine = true;
  f.enabled = engine->enabled();
  f.decisions = state.pendingDecisions;
  // The id is kept beside the name because the card shows the name while its buttons act on the
  // id.
  for (const auto& id : engine->conflictedIds()) f.conflicts.emplace_back(id, state.notebookNameFor(id));
  f.lockedElsewhere = engine->wrongKeyImports();
  f.failedImports = engine->failedImports();
  f.pending = engine->pendingCount();
  f.quotaNearlyFull = engine->quotaNearlyFull();
  // The client is tested separately from the engine; without it both quota figures stay unset.
  if (state.syncClient) {
    f.quotaUsed = state.syncClient->quotaUsed();
    f.quotaLimit = state.syncClient->quotaLimit();
  }
  return f;
}

std::string syncHeadline(const SyncFacts& f) {
  return f.hasEngine && f.enabled ? "Backing up your notebooks" : "Backup is off";
}

// Tests run from the most basic state down: backup off, then notebooks locked to another device,
// then the queue. Locked notebooks therefore hide the upload count, and "everything is backed up"
// appears only when neither applies. With 3 pending it reads "3 notebooks are waiting to upload."
std::string syncSummary(const SyncFacts& f) {
  if (!f.hasEngine || !f.enabled) return "Your notebooks stay on this device. Sign in to back them up.";
  if (f.lockedElsewhere > 0) return "Some of your notebooks were written on another device and are locked to it.";
  if (f.pending < 1)
    return "Everything on this device is backed up. Only you can read it — the backup is encrypted before it leaves.";
  return std::to_string(f.pending) + (f.pending == 1 ? " notebook is" : " notebooks are") + " waiting to upload.";
}

// Cards appear in the order pushed: lone device, page decisions, notebook conflicts, locked
// notebooks, failed imports, quota. Each holds its kind, title, text, actions and the id those
// actions apply to, left empty where there is none.
std::vector<SyncCard> syncCards(const SyncFacts& f) {
  std::vector<SyncCard> cards;
  if (!f.hasEngine) return cards;
  // An unset device list means the list is not known, so no claim about being alone is made.
  if (f.enabled && f.devices) {
    int active = 0;
    // Revoked devices are not counted: a list of three with two revoked gives 1, and the card is
    // shown.
    for (const auto& d : *f.devices) active += d.revokedAt ? 0 : 1;
    if (active < 2) {
      cards.push_back({SyncCardKind::alone, "Only this device can read your backup",
                       "Your notebooks are encrypted with a key that never leaves your devices — which is what stops "
                       "anyone else reading them, including us. It also means that if you lose this device, nobody "
                       "can unlock the backup. Linking a second device is what makes it a real backup.",
                       {{"Link another device", SyncAction::linkDevice, true}},
                       {}});
    }
  }
  for (const auto& d : f.decisions) {
    std::string a = deviceName(d.deletedBy), b = deviceName(d.drawnBy);
    // Both kinds reuse the same two actions. When erasures disagree, keepPage goes with the
    // version of the deletedBy device and dropPage with that of the drawnBy device, so the buttons
    // name devices instead of keeping or deleting.
    if (d.kind == bridge::PendingDecisionKind::erasuresDisagree) {
      cards.push_back({SyncCardKind::contested, "Which version of this page?",
                       "You rubbed things out on this page on " + a + ", and rubbed out something different on " + b +
                           ". Both lots of ink are here for now. Keeping one version discards the other device’s "
                           "changes to this page — not just what it rubbed out.",
                       {{"Keep " + a + "’s", SyncAction::keepPage, true}, {"Keep " + b + "’s", SyncAction::dropPage}},
                       d.pageUuid});
    } else {
      cards.push_back({SyncCardKind::contested, "Keep this page?",
                       "You deleted it on " + a + ", and then wrote on it on " + b +
                           ". It is back for now — nothing has been lost either way.",
                       {{"Keep the page", SyncAction::keepPage, true}, {"Delete it", SyncAction::dropPage}},
                       d.pageUuid});
    }
  }
  for (const auto& [id, name] : f.conflicts) {
    cards.push_back({SyncCardKind::conflict, name,
                     "You changed this notebook here, and another device changed it too. Keeping one means losing the "
                     "other — there is no way to put two versions of handwriting together.",
                     {{"Keep this device’s", SyncAction::keepMine, true}, {"Use the other device’s", SyncAction::useCloud}},
                     id});
  }
  if (f.lockedElsewhere != 0) {
    cards.push_back({SyncCardKind::wrongKey,
                     plural(f.lockedElsewhere, "1 notebook was written on another device",
                            " notebooks were written on your other devices"),
                     "They are backed up and safe, but they were locked with a key this device doesn’t have — so only "
                     "your other devices can open them. Link this one and they’ll appear.",
                     {{"Link this device", SyncAction::linkDevice, true}},
                     {}});
  }
  if (f.failedImports != 0) {
    cards.push_back({SyncCardKind::waiting,
                     plural(f.failedImports, "1 notebook couldn't be saved on this device",
                            " notebooks couldn't be saved on this device"),
                     "Nothing has been lost — they are still on the server and will be tried again. If this keeps "
                     "happening, your browser or disk may be out of room.",
                     {},
                     {}});
  }
  if (f.quotaNearlyFull) cards.push_back({SyncCardKind::budget, "", quotaText(f.quotaUsed, f.quotaLimit), {}, {}});
  return cards;
}

// Rethrows the stored exception to sort it by type, so failure must not be null. The catch for
// SyncException stands first to let its status code choose the wording before the general handlers
// apply.
std::string pairingReadable(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const app::SyncException& e) {
    switch (e.statusCode) {
      case 401:
      case 403: return "Sign in again to link devices.";
      case 404: return "That code didn't match. Check the digits.";
      case 410: return "That code has expired. Ask the other device for a new one.";
      case 429: return "Too many tries. Wait a few minutes and start again.";
      // Codes without a wording of their own show the message carried by the exception.
      default: return e.message;
    }
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Something went wrong";
  }
}

// Rounds down to whole seconds and treats negative time as zero: 65,900 ms gives "1:05", and -500
// gives "0:00". Seconds are padded to two digits, minutes are not.
std::string countdownText(int64_t remainingMs) {
  int64_t s = remainingMs > 0 ? remainingMs / 1000 : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

bool countdownUrgent(int64_t remainingMs) { return remainingMs <= 20'000; }

// Works byte by byte, so it suits codes of plain ASCII characters: "4821" becomes "4 8 2 1", with
// no space at either end.
std::string spacedCode(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

std::string locationProblemText(app::LocationProblem problem) {
  switch (problem) {
    case app::LocationProblem::empty: return "No folder chosen.";
    case app::LocationProblem::unchanged: return "Your notebooks are already there.";
    case app::LocationProblem::insideSource:
      return "That folder is inside the one your notebooks are in now. Pick somewhere outside it.";
  }
  // Reached only by a value outside the listed cases.
  return {};
}

std::string syncedFolderTitle(const std::string& service) { return service + " syncs this folder"; }

std::string syncedFolderText(const std::string& service, const std::string& folder) {
  return "Notebooks are databases, not documents. " + service +
         " can copy one while plumo is writing to it, and the copy it keeps may not open again — plumo cannot repair "
         "that.\n\nTo use plumo on more than one machine, link the devices instead.\n\n" +
         folder;
}

// An error wins over everything else, since the message must then name the old folder. An empty
// copied list with no error means there was nothing to move, so the text speaks of where notebooks
// will be kept instead of "Moved 0".
std::string moveMessage(const app::MigrationResult& result, const std::string& folder, const std::string& currentDir) {
  if (result.error) {
    std::string m = "Couldn't move them: " + *result.error + "\n\nNothing was deleted. Your notebooks are still in " +
                    currentDir + ", and plumo will reopen them from there.";
    if (result.copiesLeft) m += "\n\nSome copies were left at the new location; they are safe to delete.";
    return m;
  }
  if (result.copied.empty()) return "Notebooks will be kept in " + folder + ".";
  size_t n = result.copied.size();
  std::string m = "Moved " + std::to_string(n) + " notebook" + (n == 1 ? "" : "s") + " to " + folder + ".";
  std::string renamed;
  for (const auto& c : result.copied) {
    // Only notebooks whose name changed are listed, as "old → new" joined by commas; if there are
    // none, the paragraph is left out.
    if (!c.renamed()) continue;
    if (!renamed.empty()) renamed += ", ";
    renamed += c.sourceName + " → " + c.targetName;
  }
  if (!renamed.empty()) m += "\n\nRenamed so nothing already there was replaced: " + renamed + ".";
  return m;
}

std::string moveBackMessage(const app::MigrationResult& result, const std::string& currentDir) {
  if (!result.error) return "Your notebooks are back in the default folder.";
  return "Couldn't move them back: " + *result.error + "\n\nNothing was deleted. Your notebooks are still in " +
         currentDir + ".";
}

std::string restartText(const std::string& message) {
  return message + "\n\nYour notebooks are closed while they move. plumo will reopen them when it starts.";
}

// Rounds to the nearest whole number, so 47,185,920 gives "45 MB". A size of zero or less becomes
// "small", which still reads well in "Needs a small download, once".
std::string mbText(int64_t bytes) {
  if (bytes <= 0) return "small";
  return std::to_string(static_cast<int64_t>(std::llround(static_cast<double>(bytes) / kMiB))) + " MB";
}

// The inverse of the code table behind the language row in Settings, so the indexes must match it.
// Any other code, the empty one included, falls back to 0, the English option.
int languageIndex(const std::string& code) {
  if (code == "ta") return 1;
  if (code == "hi") return 2;
  return 0;
}

// A running download comes first and hides any status text. After that the button depends on ready
// alone, while a status replaces only the subtitle: after a failed fetch the message shows and
// "Download" is still offered.
MathReadingRow mathReadingRow(bool ready, bool busy, int fileIndex, int fileCount, int64_t sizeBytes,
                              const std::optional<std::string>& status) {
  if (busy) {
    // The index counts from zero and is shown from one: index 0 of 2 reads "Downloading file 1 of
    // 2…". Without a file count the numbers are dropped.
    if (fileCount > 0)
      return {"Downloading file " + std::to_string(fileIndex + 1) + " of " + std::to_string(fileCount) + "…", "…"};
    return {"Downloading…", "…"};
  }
  MathReadingAction action = ready ? MathReadingAction::clear : MathReadingAction::fetch;
  std::string button = ready ? "Remove" : "Download";
  if (status) return {*status, button, action};
  if (ready) return {"Ready — expressions you write are read as you go", button, action};
  return {"Needs a " + mbText(sizeBytes) + " download, once", button, action};
}

std::string profileInitial(const std::string& displayName) {
  if (displayName.empty()) return "?";
  // g_utf8_get_char needs valid UTF-8, so anything else takes this exit with its first byte
  // instead.
  if (!g_utf8_validate(displayName.c_str(), -1, nullptr)) return displayName.substr(0, 1);
  // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed buffer supplies it.
  // "élan" gives "É", a two-byte letter that taking the first byte would have cut in half.
  char buf[8] = {};
  g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(displayName.c_str())), buf);
  return buf;
}

}  // namespace plumo::desk
