#include "app/state/lesson_ink_store.h"

#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <vector>

#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state_settings.h"

namespace plumo::app {
namespace {

namespace fs = std::filesystem;

fs::path inkFile(const Preferences& prefs, const std::string& key) {
  fs::path beside = fs::path(prefs.filePath()).parent_path();
  return beside / "lesson_ink" / (key + ".json");
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Moves every lesson's ink still held in the preferences to its own file, then drops those keys
// in one rewrite. A key whose file cannot be written stays where it is and is tried again later.
void moveOutOfPreferences(Preferences& prefs) {
  std::vector<std::string> moved;
  for (const auto& key : prefs.keys()) {
    if (key.rfind(prefkeys::kLessonInkPrefix, 0) != 0) continue;
    fs::path file = inkFile(prefs, key);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      auto text = prefs.getString(key);
      try {
        writeFileAtomically(file.string(), text.value_or(""));
      } catch (const std::exception& e) {
        Log::w("Prefs", "could not move the lesson's ink out of the preferences", e.what());
        continue;
      }
    }
    moved.push_back(key);
  }
  if (moved.empty()) return;
  try {
    prefs.remove(moved);
  } catch (const std::exception& e) {
    // Harmless: the files are read first.
    Log::w("Prefs", "could not drop moved lesson ink from the preferences", e.what());
  }
}

static_assert(sizeof(SP) == 3 * sizeof(double), "points compare as bytes");

// Bitwise on the points: a zero of the other sign only costs a fresh encoding.
bool sameInk(const AnchoredInk& a, const AnchoredInk& b) {
  const auto& s = a.stroke;
  const auto& t = b.stroke;
  auto sameRect = [](const Rect& p, const Rect& q) {
    return p.left == q.left && p.top == q.top && p.right == q.right && p.bottom == q.bottom;
  };
  return s.color == t.color && s.tool == t.tool && s.opacity == t.opacity && s.baseRadius == t.baseRadius &&
         s.id == t.id && a.blockId == b.blockId && a.charStart == b.charStart && a.charEnd == b.charEnd &&
         a.spanRect.has_value() == b.spanRect.has_value() && (!a.spanRect || sameRect(*a.spanRect, *b.spanRect)) &&
         s.points.size() == t.points.size() &&
         (s.points.empty() || std::memcmp(s.points.data(), t.points.data(), s.points.size() * sizeof(SP)) == 0);
}

// Each stroke's JSON text from the lesson's last save: a save after one more stroke, an undo or
// an erase encodes only what changed (encoding is most of a save's cost). Main thread only.
class InkText {
 public:
  std::string listText(const std::string& key, const std::vector<AnchoredInk>& ink) {
    if (key != key_) {
      key_ = key;
      entries_.clear();
    }
    std::vector<Entry> next;
    next.reserve(ink.size());
    size_t from = 0;
    size_t size = 2;
    for (const auto& one : ink) {
      // Strokes keep their order, so a match lies just ahead of the last one.
      size_t hit = from;
      while (hit < entries_.size() && hit < from + kLookAhead && !sameInk(entries_[hit].ink, one)) ++hit;
      if (hit < entries_.size() && hit < from + kLookAhead) {
        next.push_back(std::move(entries_[hit]));
        from = hit + 1;
      } else {
        next.push_back({one, one.toJson().dump()});
      }
      size += next.back().text.size() + 1;
    }
    entries_ = std::move(next);
    std::string text;
    text.reserve(size);
    text += '[';
    for (const auto& e : entries_) {
      if (text.size() > 1) text += ',';
      text += e.text;
    }
    text += ']';
    return text;
  }
 private:
  static constexpr size_t kLookAhead = 8;
  struct Entry {
    AnchoredInk ink;
    std::string text;
  };
  std::string key_;
  std::vector<Entry> entries_;
};

InkText& inkText() {
  static InkText text;
  return text;
}

}  // namespace

std::optional<std::string> readLessonInkText(Preferences& prefs, const std::string& key) {
  moveOutOfPreferences(prefs);
  if (auto text = readFile(inkFile(prefs, key))) return text;
  return prefs.getString(key);  // only when its file could not be written
}

void writeLessonInk(Preferences& prefs, const std::string& key, const std::vector<AnchoredInk>& ink) {
  writeFileAtomically(inkFile(prefs, key).string(), inkText().listText(key, ink));
  moveOutOfPreferences(prefs);
}

}  // namespace plumo::app
