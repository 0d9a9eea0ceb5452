// AppStateTodos, AppStateLessonMarks and the lesson ink store: the student's own material, one
// JSON text per key ("local_todos"; "lesson_marks_<item id>", removed when the lesson has no
// marks; "lesson_ann_<item id>", kept in its own file beside the preferences). A stored entry that
// cannot be read is skipped and the rest kept; text that is not a list reads as empty.
#include <algorithm>
#include <stdexcept>

#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/desk_loader.h"
#include "app/state/lesson_ink_store.h"

namespace plumo::app {
namespace {

// Keeps the student's to-dos, lesson marks and lesson ink as text, one key per list or lesson. A
// change to to-dos or marks builds a new list, replaces the member, and then rewrites the whole
// stored text. Ink has no member here and passes straight between the caller and its store by item
// id. Without a preferences object, to-dos and marks live in memory only, and ink is neither saved
// nor found.
std::string marksKey(int64_t itemId) { return prefkeys::kLessonMarksPrefix + std::to_string(itemId); }
std::string inkKey(int64_t itemId) { return prefkeys::kLessonInkPrefix + std::to_string(itemId); }

}  // namespace

nlohmann::ordered_json TodoItem::toJson() const { return {{"t", text}, {"d", done}}; }

// Reads one to-do leniently: a missing or null text stays empty, and a done flag other than true
// counts as not done, so {"t":"Read"} is an open item. A text of another type, as in {"t":5},
// throws, and loadTodos skips that entry.
TodoItem TodoItem::fromJson(const nlohmann::json& j) {
  TodoItem item;
  auto t = j.find("t");
  if (t != j.end() && !t->is_null()) {
    if (!t->is_string()) throw std::invalid_argument("to-do \"t\" is not a text");
    item.text = t->get<std::string>();
  }
  auto d = j.find("d");
  item.done = d != j.end() && d->is_boolean() && d->get<bool>();
  return item;
}

// ---- to-dos ----

void AppState::loadTodos() {
  if (todosLoaded_) return;
  // Set before reading, so an absent or unreadable list is not tried again on later calls.
  todosLoaded_ = true;
  auto text = preferences != nullptr ? preferences->getString(prefkeys::kLocalTodos) : std::nullopt;
  if (!text || text->empty()) return;
  // With exceptions switched off, broken text comes back as a discarded value, which the next line
  // tests.
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return;
  std::vector<TodoItem> read;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    try {
      read.push_back(TodoItem::fromJson(entry));
    } catch (const std::invalid_argument&) {
      // One unreadable to-do costs only itself.
    }
  }
  todos = std::move(read);
  notifyListeners();
}

void AppState::storeTodos() {
  if (preferences == nullptr) return;
  auto list = nlohmann::ordered_json::array();
  for (const auto& t : todos) list.push_back(t.toJson());
  storeQuietly("the to-do list", [&] { preferences->setString(prefkeys::kLocalTodos, list.dump()); });
}

// Surrounding blanks are trimmed first, so an entry made of spaces alone adds nothing and writes
// nothing.
void AppState::addTodo(const std::string& text) {
  std::string clean = trimmed(text);
  if (clean.empty()) return;
  auto next = todos;
  next.push_back({clean, false});
  todos = std::move(next);
  storeTodos();
  notifyListeners();
}

void AppState::toggleTodo(int index) {
  if (index < 0 || index >= static_cast<int>(todos.size())) return;
  auto next = todos;
  next[static_cast<size_t>(index)].done = !next[static_cast<size_t>(index)].done;
  todos = std::move(next);
  storeTodos();
  notifyListeners();
}

void AppState::removeTodo(int index) {
  if (index < 0 || index >= static_cast<int>(todos.size())) return;
  auto next = todos;
  next.erase(next.begin() + index);
  todos = std::move(next);
  storeTodos();
  notifyListeners();
}

// ---- lesson marks ----

void AppState::loadLessonMarks() {
  // With no lesson open, the marks of the previous one must not linger.
  if (!lessonItemId) {
    lessonMarks.clear();
    return;
  }
  lessonMarks =
      StudentMark::decode(preferences != nullptr ? preferences->getString(marksKey(*lessonItemId)) : std::nullopt);
  notifyListeners();
}

// Removes the mark if an equal one is present and adds it otherwise, so toggling twice leaves the
// same set of marks. The screen is told before the store is written.
async::Task<void> AppState::toggleLessonMark(StudentMark mark) {
  auto next = lessonMarks;
  auto equal = std::find(next.begin(), next.end(), mark);
  if (equal != next.end()) {
    next.erase(equal);
  } else {
    next.push_back(mark);
  }
  lessonMarks = std::move(next);
  notifyListeners();
  if (!lessonItemId || preferences == nullptr) co_return;
  std::string key = marksKey(*lessonItemId);
  storeQuietly("the lesson's marks", [&] {
    // An empty list removes the key, so lessons without marks leave no entry behind.
    if (lessonMarks.empty()) {
      preferences->remove(key);
    } else {
      preferences->setString(key, StudentMark::encode(lessonMarks));
    }
  });
}

// ---- lesson ink ----

void AppState::saveLessonInk(int64_t itemId, const std::vector<AnchoredInk>& ink) {
  if (preferences == nullptr) return;
  storeQuietly("the lesson's ink", [&] { writeLessonInk(*preferences, inkKey(itemId), ink); });
}

// No store, no entry and an empty text all read as no ink, so callers need not tell them apart.
std::vector<AnchoredInk> AppState::loadLessonInk(int64_t itemId) const {
  if (preferences == nullptr) return {};
  auto text = readLessonInkText(*preferences, inkKey(itemId));
  if (!text || text->empty()) return {};
  return decodeAnchoredInkList(*text);
}

}  // namespace plumo::app
