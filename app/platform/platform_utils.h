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

// The whole file, or none on any error.
std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path);

// Keyboard focus is in an editable text (an entry or a text view) of an active window.
bool typingInTextField();

// `pactl get-default-source`, trimmed; none when it fails, prints nothing or names a "@" alias.
std::optional<std::string> pulseDefaultSourceName();

// The save dialog for a PDF export; writes the bytes (replacing, flushed) to the chosen path and
// returns it, or none when the user cancels.
async::Task<std::optional<std::string>> saveBytesAs(std::vector<uint8_t> bytes, std::string title,
                                                    std::string suggestedName);

// This build's version and build number, formatted by formatVersionLabel.
std::string appVersionLabel();

}  // namespace plumo::app

namespace plumo::app {

// The app's asset folder: PLUMO_ASSETS_DIR, else "assets" beside the program's bin/ folder
// (as the build tree lays it out); never the working directory.
std::string assetsDir();

}  // namespace plumo::app
