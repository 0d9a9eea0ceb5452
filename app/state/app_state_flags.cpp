// AppStateFlags and AppStateScripts: page flags kept in a page's script slot, and the scripts
// placed on a page. A slot that holds something other than a flag list reads as no flags and is
// left as it is until the student changes the page's flags, which then replace it.
#include "app/model/app_state_flags.h"

#include <algorithm>
#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {

// "t" is written only when a target is set, so fromJson() leaves it unset again: kind 2 with label
// "Quiz" and no target becomes {"k":2,"l":"Quiz"}.
nlohmann::json PageFlag::toJson() const {
  nlohmann::json j = {{"k", static_cast<int>(kind)}, {"l", label}};
  if (target) j["t"] = *target;
  return j;
}

// A missing key keeps the default of PageFlag, while a key of the wrong type throws
// std::invalid_argument, which decodePageFlags() turns into "not a flag list".
PageFlag PageFlag::fromJson(const nlohmann::json& j) {
  PageFlag f;
  if (auto k = j.find("k"); k != j.end()) {
    // An integer only: a fraction (or 1e300) has no kind, and a cast of it would be undefined.
    if (k->is_number_unsigned()) {
      // Tested first because is_number_integer() is also true for unsigned values. The limit is
      // applied in uint64_t: 7 becomes 3, and a number too large for int64_t also becomes 3
      // instead of wrapping to a negative one.
      f.kind = static_cast<FlagKind>(std::min<uint64_t>(k->get<uint64_t>(), 3));
    } else if (k->is_number_integer()) {
      // Negative integers land here, so -1 becomes 0.
      f.kind = static_cast<FlagKind>(std::clamp<int64_t>(k->get<int64_t>(), 0, 3));
    } else {
      throw std::invalid_argument("page flag: \"k\" is not an integer");
    }
  }
  if (auto l = j.find("l"); l != j.end()) {
    if (!l->is_string()) throw std::invalid_argument("page flag: \"l\" is not text");
    f.label = l->get<std::string>();
  }
  if (auto t = j.find("t"); t != j.end()) {
    if (!t->is_string()) throw std::invalid_argument("page flag: \"t\" is not text");
    f.target = t->get<std::string>();
  }
  return f;
}

// All or nothing: one unreadable element makes the whole text unreadable. "[]" is a valid empty
// list and differs from nullopt, which makes loadPageFlags() mark the page.
std::optional<std::vector<PageFlag>> decodePageFlags(const std::string& text) {
  // With exceptions off, broken JSON comes back as a discarded value, which the next line tests.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<PageFlag> flags;
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    try {
      flags.push_back(PageFlag::fromJson(e));
    } catch (const std::invalid_argument&) {
      return std::nullopt;  // unreadable: the slot keeps its text
    }
  }
  return flags;
}

// No flags encode as "[]", not as empty text; loadPageFlags() reads both as an empty list.
std::string encodePageFlags(const std::vector<PageFlag>& flags) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : flags) list.push_back(f.toJson());
  return list.dump();
}

ScriptOnPage ScriptOnPage::fromDto(const bridge::ScriptDto& d) {
  ScriptOnPage s;
  s.rowId = d.id;
  s.uuid = d.uuid;
  s.title = d.title;
  s.source = d.source;
  // Zero means authored; any other number counts as lifted.
  s.origin = d.origin != 0 ? ScriptOrigin::lifted : ScriptOrigin::authored;
  s.revision = d.rev;
  // The last two values are the far edges, not a size: x 10 with width 30 gives 40. The cast comes
  // before the addition, so the sum is made in double.
  s.rect = {d.x, d.y, static_cast<double>(d.x) + d.width, static_cast<double>(d.y) + d.height};
  s.bytecode = d.bytecode;
  s.bytecodeRevision = d.bytecodeRev;
  return s;
}

// Returns a copy, which addPageFlag() and removePageFlag() edit and then put back. A page with no
// entry gives an empty list and gains no entry by being asked.
std::vector<PageFlag> AppState::currentPageFlags() const {
  auto it = flagsByPage.find(currentPage);
  return it == flagsByPage.end() ? std::vector<PageFlag>{} : it->second;
}

// Fills flagsByPage from storage. A storage error passes to the caller before anything is changed,
// so the page keeps the flags it had in memory.
async::Task<void> AppState::loadPageFlags(int page) {
  const int generation = notebookGeneration_;
  auto text = co_await guard(storageLoadOscalScript(static_cast<uint32_t>(page)));
  // The notebook may have changed during the wait; the same page number would then mean a page of
  // another notebook, so the answer is dropped.
  if (generation != notebookGeneration_) co_return;
  std::vector<PageFlag> flags;
  // Cleared before the text is judged, so that a slot that has become readable or empty since the
  // last load loses its mark.
  unreadableFlagPages_.erase(page);
  if (text && !text->empty()) {
    if (auto decoded = decodePageFlags(*text)) {
      flags = std::move(*decoded);
    } else {
      unreadableFlagPages_.insert(page);
    }
  }
  flagsByPage[page] = std::move(flags);
}

async::Task<void> AppState::addPageFlag(PageFlag flag) {
  // The page number is taken once and passed on, because currentPage may change while the save is
  // waiting.
  const int page = currentPage;
  auto flags = currentPageFlags();
  flags.push_back(std::move(flag));
  flagsByPage[page] = std::move(flags);
  // Listeners see the new flag before it is stored. If the save throws, the error reaches the
  // caller and the flag stays in memory.
  notifyListeners();
  co_await persistPageFlags(page);
}

async::Task<void> AppState::removePageFlag(int position) {
  const int page = currentPage;
  auto flags = currentPageFlags();
  // A position outside the list ends here with no change, no notification and no write.
  if (position < 0 || position >= static_cast<int>(flags.size())) co_return;
  flags.erase(flags.begin() + position);
  flagsByPage[page] = std::move(flags);
  notifyListeners();
  co_await persistPageFlags(page);
}

async::Task<void> AppState::persistPageFlags(int page) {
  auto it = flagsByPage.find(page);
  // The list is read from flagsByPage, so callers must store their change there before calling. It
  // is encoded before the wait, and the text does not follow later edits.
  std::string text = encodePageFlags(it == flagsByPage.end() ? std::vector<PageFlag>{} : it->second);
  {
    // Both objects live for this block alone: they are released when the save ends or throws,
    // before the code below runs.
    WriteScope write(writes_);
    HandedToStorage handed(pageOrder_);
    co_await guard(storageSaveOscalScript(static_cast<uint32_t>(page), text));
  }
  // What the student sees is what is stored: unreadable text gives way to the flag list.
  if (unreadableFlagPages_.erase(page) > 0)
    Log::w("Flags", "the page's script slot held text that is not a flag list; the page's flags replace it");
  // Reached only after a successful save. If it throws, the document is not marked changed and the
  // page keeps its unreadable mark.
  markDocumentChanged();
}

std::vector<ScriptOnPage> AppState::scriptsOnPage(int page) const {
  auto it = scriptsByPage.find(page);
  return it == scriptsByPage.end() ? std::vector<ScriptOnPage>{} : it->second;
}

// A failed load is logged and leaves the page's earlier scripts in place. A successful one
// replaces the whole list, even with an empty one.
async::Task<void> AppState::loadPageScripts(int page) {
  const int generation = notebookGeneration_;
  std::vector<bridge::ScriptDto> stored;
  try {
    stored = co_await guard(storageLoadScripts(static_cast<uint32_t>(page)));
  } catch (const std::exception& e) {
    printLine("[script] could not load scripts for page " + std::to_string(page) + ": " + e.what());
    co_return;
  }
  // As with the flags, an answer that belongs to a notebook no longer open is dropped.
  if (generation != notebookGeneration_) co_return;
  std::vector<ScriptOnPage> scripts;
  for (const auto& d : stored) scripts.push_back(ScriptOnPage::fromDto(d));
  scriptsByPage[page] = std::move(scripts);
  notifyListeners();
}

}  // namespace plumo::app
