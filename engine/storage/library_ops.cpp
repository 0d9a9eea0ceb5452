// Bridge functions 63 to 71: the library operations with their failures as error results.
#include "engine/bridge/ops.h"
#include "engine/storage/library.h"
#include "engine/storage/notebook_store.h"

namespace plumo::bridge::ops {

namespace {

namespace lib = plumo::storage::library;

// Fields are filled by position, so their order must match NotebookMetaDto. Times become doubles,
// which hold whole numbers exactly up to 2^53, far beyond present epoch milliseconds.
NotebookMetaDto to_dto(const lib::NotebookMeta& m) {
  return {m.id,      m.path, m.name, m.color, m.subject, static_cast<double>(m.lastOpened),
          static_cast<double>(m.createdAt), static_cast<double>(m.updatedAt), m.damage};
}

std::vector<NotebookMetaDto> to_dtos(const std::vector<lib::NotebookMeta>& list) {
  std::vector<NotebookMetaDto> out;
  out.reserve(list.size());
  for (const auto& m : list) out.push_back(to_dto(m));
  return out;
}

}  // namespace

// The `lib::` prefix matters in all these wrappers: without it the name would resolve to the
// bridge function itself, which would then call itself.
Outcome<NotebookMetaDto> library_create(Text name, uint32_t color, Text subject) {
  return storage::answer([&] { return to_dto(lib::library_create(name, color, subject)); });
}

// The lambda returns nothing, so success carries no value and only a failure has something to
// report.
Outcome<void> library_delete(Text id) {
  return storage::answer([&] { lib::library_delete(id); });
}

Outcome<NotebookMetaDto> library_duplicate(Text id) {
  return storage::answer([&] { return to_dto(lib::library_duplicate(id)); });
}

Outcome<std::vector<NotebookMetaDto>> library_list() {
  return storage::answer([&] { return to_dtos(lib::library_list()); });
}

Outcome<void> library_mark_opened(Text id) {
  return storage::answer([&] { lib::library_mark_opened(id); });
}

// A damaged notebook does not fail the open: it arrives in the list with `damage` set. An error
// result means the library itself could not be opened, for instance because the notebooks
// directory could not be created.
Outcome<std::vector<NotebookMetaDto>> library_open(Text dir) {
  return storage::answer([&] { return to_dtos(lib::library_open(dir)); });
}

Outcome<void> library_rename(Text id, Text name) {
  return storage::answer([&] { lib::library_rename(id, name); });
}

// All 32 bits of the colour are passed on unchanged.
Outcome<void> library_set_color(Text id, uint32_t color) {
  return storage::answer([&] { lib::library_set_color(id, color); });
}

Outcome<void> library_set_subject(Text id, Text subject) {
  return storage::answer([&] { lib::library_set_subject(id, subject); });
}

}  // namespace plumo::bridge::ops
