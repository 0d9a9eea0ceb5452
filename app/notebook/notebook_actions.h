// The notebook actions behind the create sheet and the delete dialog: they run the library
// operation and turn a failure into the snack-bar text the screen shows. No GTK here; the
// dialogs themselves are views over these.
#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/async/task.h"
#include "app/state/app_state.h"

namespace plumo::app {

// The cover palette, in the order the chooser shows it; the first is the default colour.
inline constexpr std::array<uint32_t, 8> kCoverPalette = {0xFF6C8EF5, 0xFFEF6C6C, 0xFFF5A65A, 0xFF52B788,
                                                          0xFF6CA9C4, 0xFFA86CC4, 0xFFE07A9C, 0xFF6F7A85};
// What a screen reader says for each cover colour, in the palette's order.
inline constexpr std::array<const char*, 8> kCoverNames = {"Blue", "Red", "Orange", "Green",
                                                           "Teal", "Purple", "Pink", "Slate"};

struct SnackBar {
  std::string text;
  std::chrono::seconds duration{5};
};
// Shows a snack bar; empty once the screen that opened the action is gone.
using SnackBarSink = std::function<void(const SnackBar&)>;

// What the create sheet returns: the name and subject trimmed, the chosen colour.
struct CreateResult {
  std::string name;
  uint32_t color = kCoverPalette[0];
  std::string subject;
};

std::string createFailedText(const std::string& error);
// The snack-bar text of a failed creation: an unsupported-operation error (BridgeError) as its own
// text, anything else after "Couldn't create the notebook — ".
std::string createFailureMessage(const std::exception& error);
std::string deleteFailedText(const std::string& error);
std::string renameFailedText(const std::string& error);
std::string coverFailedText(const std::string& error);
std::string duplicateFailedText(const std::string& error);
std::string openFailedText(const std::string& notebookName, const std::string& error);
// What is said of a notebook whose file the library found damaged, with the engine's reason.
std::string unreadableText(const std::string& damage);
std::string deleteDialogTitle(const std::string& notebookName);

// Create is enabled while the trimmed name is not empty.
bool canCreate(const std::string& name);
// What the sheet returns for its fields: trimmed name and subject; none while the name is blank.
std::optional<CreateResult> createResultFrom(const std::string& name, uint32_t color, const std::string& subject);
// The name a rename dialog's answer asks for: none for a cancel, a blank or the same name.
std::optional<std::string> renameTo(const std::string& current, const std::optional<std::string>& answer);

// Creates and opens the notebook the sheet asked for; false when dismissed or failed.
async::Task<bool> createNotebookAction(AppState& state, std::optional<CreateResult> answer, SnackBarSink snack);
// Renames when renameTo answers a name; a failure shows in the snack bar.
async::Task<void> renameNotebookAction(AppState& state, bridge::NotebookMetaDto notebook,
                                       std::optional<std::string> answer, SnackBarSink snack);
// Stores the chosen colour, also when it is the stored one; a failure shows in the snack bar.
async::Task<void> changeColorAction(AppState& state, bridge::NotebookMetaDto notebook, std::optional<uint32_t> color,
                                    SnackBarSink snack);
// Duplicates without opening the copy; false when it failed (shown in the snack bar).
async::Task<bool> duplicateNotebookAction(AppState& state, bridge::NotebookMetaDto notebook, SnackBarSink snack);
// Switches from the notebook menu or the desk: a failure is logged (tag "Library") and shown in the
// snack bar; the previous notebook stays open when it can. A damaged notebook is not tried: the
// snack bar says it can't be read. True when the notebook opened.
async::Task<bool> openNotebookFromMenu(AppState& state, bridge::NotebookMetaDto notebook, SnackBarSink snack = {});
// Deletes after a confirmation; false when not confirmed or failed.
async::Task<bool> deleteNotebookAction(AppState& state, bridge::NotebookMetaDto notebook, bool confirmed,
                                       SnackBarSink snack);

}  // namespace plumo::app
