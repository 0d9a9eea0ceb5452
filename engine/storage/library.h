// The notebook library: the index library.db of the notebooks in <dir>/notebooks, reconciled with
// the files at every open. One process-wide slot behind the library lock, never held together with
// the store lock. Every function throws StoreError with the text the app is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/sqlite_util.h"

namespace plumo::storage::library {

struct NotebookMeta {
  std::string id;
  std::string path;
  std::string name;
  uint32_t color = 0;
  std::string subject;
  int64_t lastOpened = 0;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  std::string damage{};  // why the file cannot be read as a notebook; empty when it can
};

inline constexpr uint32_t kDefaultColor = 0xFF6C8EF5;

std::vector<NotebookMeta> library_open(const std::string& dir);
std::vector<NotebookMeta> library_list();
NotebookMeta library_create(const std::string& name, uint32_t color, const std::string& subject);
NotebookMeta library_duplicate(const std::string& id);
void library_delete(const std::string& id);
void library_mark_opened(const std::string& id);
void library_rename(const std::string& id, const std::string& name);
void library_set_color(const std::string& id, uint32_t color);
void library_set_subject(const std::string& id, const std::string& subject);

}  // namespace plumo::storage::library
