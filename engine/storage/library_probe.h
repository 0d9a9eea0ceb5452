// Whether a notebook file can be read, judged from its header before SQLite opens it: opening a
// damaged file read-write could leave side files beside it or write into it.
#pragma once

#include <filesystem>
#include <string>

namespace plumo::storage::library {

// Why the file is no notebook database ("file is not a database", cut short, empty, unreadable);
// empty when its header holds. Reads only.
std::string header_damage(const std::filesystem::path& file);

}  // namespace plumo::storage::library
