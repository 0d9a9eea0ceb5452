// Replacing a notebook's database file with new bytes (a merge result, an import) so that a write
// cut short leaves the old file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plumo::app {

// Writes a temporary file beside `path`, syncs it, renames it over `path` and syncs the
// directory. Throws std::runtime_error (the temporary file removed) when any step fails.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// The notebook file is replaced only when its closed database left nothing behind: a non-empty
// "-wal" holds writes the file lacks, and the replacement is refused (false). Empty "-wal" and
// "-shm" files are removed so they are not replayed over the new bytes. Write failures throw.
bool replaceNotebookFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace plumo::app
