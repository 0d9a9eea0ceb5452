// Where the notebook library lives: the chosen folder in the preferences, the checks on a proposed
// folder, folders kept by file-synchronisation services, and the move of the notebook files.
// A move copies every notebook exclusively, fsyncs and verifies each copy, and deletes a source
// only after every copy verified; the library database itself is rebuilt where it lands.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::app {

class Preferences;

inline constexpr const char* kChosenLibraryDirKey = "library.notebooksDir";

// The chosen library folder; an empty value reads as none.
std::optional<std::string> readChosenLibraryDir(const Preferences& prefs);
std::optional<std::string> readChosenLibraryDir();
// A non-empty folder is stored; none or empty removes the key. Failures reach the caller.
void writeChosenLibraryDir(Preferences& prefs, const std::optional<std::string>& folder);

enum class LocationProblem { empty, unchanged, insideSource };

// Text comparison after normalising (blanks, backslashes, trailing slashes), then the same on the
// canonical paths, so a link to the current folder is the current folder.
std::optional<LocationProblem> checkLocation(const std::string& proposed, const std::string& current);
// The service keeping a folder on the path ("Dropbox", ...), or none.
std::optional<std::string> syncedFolderIn(const std::string& path);

struct PlannedCopy {
  std::string sourceName;
  std::string targetName;
  bool renamed() const { return sourceName != targetName; }
  std::string text() const;
  bool operator==(const PlannedCopy&) const = default;
};

// Target names that avoid the names already there and each other ("a.plumo" -> "a-2.plumo").
std::vector<PlannedCopy> planCopies(const std::vector<std::string>& sources, const std::vector<std::string>& existing);

struct MigrationResult {
  std::vector<PlannedCopy> copied;
  std::optional<std::string> error;
  bool copiesLeft = false;
};

using MigrationProgress = std::function<void(size_t copied, size_t total)>;
// Writes a notebook's write-ahead log into its file (the engine's checkpoint); throws on failure.
using CheckpointNotebook = std::function<async::Task<void>(std::string path)>;

class LibraryMigration {
 public:
  // Opens, checkpoints and closes the file through the engine.
  static async::Task<void> engineCheckpoint(std::string path);

  // Regular files (no links, no directories) ending in ".plumo" directly in <folder>/notebooks, sorted.
  static std::vector<std::string> notebooksIn(const std::string& folder);

  // Never deletes in the destination; deletes sources only after every copy verified. A source
  // whose "-wal" holds data is checkpointed first; a failed checkpoint ends the move.
  static async::Task<MigrationResult> move(std::string from, std::string to, MigrationProgress onProgress = {},
                                           CheckpointNotebook checkpoint = engineCheckpoint);
};

}  // namespace plumo::app
