// Where the student stands with one question of a coaching run; the coach owns these, the
// question chooser shows them.
#pragma once

namespace plumo::desk {

enum class CoachQuestionState { unread, read, skipped };

}  // namespace plumo::desk
