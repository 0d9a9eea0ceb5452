// Where the app keeps its files: the data directory (or the PLUMO_DATA_DIR override), the
// fresh-install marker of a test directory, the notebook-library folder, and small file helpers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plumo::app {

// PLUMO_DATA_DIR when set and not empty.
std::optional<std::string> dataDirOverride();

// The override, else the home directory ($HOME, else $USERPROFILE, else the account's entry; an
// absolute path only) + "/.config/plumo_shell". Nothing is created. Throws when there is no home.
std::string dataDirPath();

// dataDirPath(), created if missing. Throws a runtime_error saying why when it is not a folder or
// cannot be made; nothing is created or changed then.
std::string resolveDataDir();

// True once per test directory: creates the empty ".plumo_initialized" marker when it is absent.
// False when it cannot be made (a read-only directory), so nothing is cleared on its account.
bool claimFreshInstall(const std::string& dataDir);

// The chosen folder when it is a non-empty existing directory, else the data directory.
std::string resolveLibraryDir(const std::string& dataDir, const std::optional<std::string>& chosen);

// The preferences file: "preferences.json" in the data directory as resolveDataDir finds it (so
// test directories never share keys); nothing is created.
std::string preferencesPath();

std::optional<std::vector<uint8_t>> readNotebookBytes(const std::string& path);
bool modelDirExists(const std::string& path);
std::optional<std::string> geminiApiKey();

void writeFileString(const std::string& path, const std::string& text);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void appendFileString(const std::string& path, const std::string& text);
void appendFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::optional<std::string> readFileString(const std::string& path);
void deleteFile(const std::string& path);
// Plain files directly in dir whose path ends with ".json" (case-sensitive), sorted.
std::vector<std::string> listDirFiles(const std::string& dir);
// PLUMO_WAKE_RECORD, empty value kept.
std::optional<std::string> envVar();

// "1.4.0.beta (57)"; the channel is shown unless it is empty, "stable" or "release".
// The channel is shown unless it is empty, "stable" or "release" (trimmed, any case).
bool channelShown(const std::string& channel);

std::string formatVersionLabel(const std::string& version, const std::string& build,
                               const std::string& channel = "beta");

}  // namespace plumo::app
