// Small platform services that have no state: the support directory, whole-file reads, whether
// the keyboard belongs to a text field, the sound server's default microphone, the save-as
// dialog for exports, and the version label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::app {

// With PLUMO_DATA_DIR: that directory, created with its parents. Otherwise the application's
// support directory ($XDG_DATA_HOME, else ~/.local/share, + "/app.plumo.Shell"), not created.
// Creation errors reach the caller.
std::string resolveSupportDir();
// The platform's application-support directory, whatever PLUMO_DATA_DIR says (not created).
std::string platformSupportDir();

// The app's asset folder: PLUMO_ASSETS_DIR, else "assets" beside the program's bin/ folder
// (as the build tree lays it out); never the working directory.
std::string assetsDir();

// The whole file, or none on any error.
std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path);

// Keyboard focus is in an editable text (an entry or a text view) of an active window.
bool typingInTextField();

// `pactl get-default-source`, trimmed; none when it fails, prints nothing or names a "@" alias.
std::optional<std::string> pulseDefaultSourceName();

// The save dialog for a PDF export; writes the bytes (replacing, flushed) to the chosen path and
// returns it, or none when the user cancels. Writing goes through a temporary file (atomic).
async::Task<std::optional<std::string>> saveBytesAs(std::vector<uint8_t> bytes, std::string title,
                                                    std::string suggestedName);

// A folder chooser; tests install one that answers without a dialog.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // The chosen folder, or none when the user cancels.
  virtual async::Task<std::optional<std::string>> pick(std::string title) = 0;
};
// The picker pickFolder asks (none: the GTK folder dialog); the caller keeps it alive.
void setFolderPicker(FolderPicker* picker);
async::Task<std::optional<std::string>> pickFolder(std::string title);

// A file chosen in the open dialog: its name, and its bytes unless it is over the limit.
struct PickedFile {
  std::string name;
  std::vector<uint8_t> bytes;
  bool tooLarge = false;  // over the limit: no bytes kept
};
inline constexpr uint64_t kPickedFileLimit = 20u * 1024u * 1024u;

// The file at `path` when it is a regular file that could be read: at most limit + 1 bytes are
// read, and more than `limit` marks it too large. None for anything else.
std::optional<PickedFile> readPickedFile(const std::string& path, uint64_t limit = kPickedFileLimit);

// The open dialog for one file whose extension is one of `extensions` (lower-case, no dot; the
// filter matches either case); the chosen file read by readPickedFile. None when cancelled or
// unreadable.
async::Task<std::optional<PickedFile>> pickFileBytes(std::vector<std::string> extensions,
                                                     uint64_t limit = kPickedFileLimit);

// This build's version and build number, formatted by formatVersionLabel.
std::string appVersionLabel();

// ---- the conversations' picture of the student's working ----
// The platform's own picker (GtkFileChooserNative) for one image file; its bytes, or none when
// the student cancels. Throws std::runtime_error when the chosen file cannot be read or is over
// kPickedImageLimit.
inline constexpr uint64_t kPickedImageLimit = 40u * 1024u * 1024u;
async::Task<std::optional<std::vector<uint8_t>>> pickImageFile(std::string title);

}  // namespace plumo::app
