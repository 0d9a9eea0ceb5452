// Lesson ink lives beside the preferences, not in them: one file per "lesson_ann_<item id>" key
// in the "lesson_ink" folder next to the preferences file, each replaced atomically, so storing a
// stroke costs a write of that lesson's ink rather than of every preference. Values from before
// this store still sit in the preferences; they are moved out to their files on first touch.
// Invariant: once a lesson's file exists it is the lesson's ink; a preference left under its key
// (a removal that failed) is never read over it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/state/anchored_ink.h"

namespace plumo::app {

class Preferences;

// The stored text under the key; none when nothing is stored.
std::optional<std::string> readLessonInkText(Preferences& prefs, const std::string& key);
// Replaces the key's ink with the list's JSON text (as encodeAnchoredInkList writes it); throws
// std::runtime_error when the file cannot be written, in which case the previous ink stays.
void writeLessonInk(Preferences& prefs, const std::string& key, const std::vector<AnchoredInk>& ink);

}  // namespace plumo::app
