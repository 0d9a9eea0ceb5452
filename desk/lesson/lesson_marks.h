// Marks stored as words — the tutor's and the student's chosen highlights and underlines — drawn
// as ink on the current layout, and the student's pen annotations read back as words for the tutor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"
#include "tutor/client/student_mark.h"
#include "desk/lesson/lesson_geometry.h"
#include "desk/lesson/lesson_ink.h"
#include "tutor/marks/tutor_marks.h"

namespace plumo::desk {

struct MarkColours {
  uint32_t highlight;
  uint32_t ink;
};
inline constexpr MarkColours kTutorMarkColours{0x66F6C445u, 0xCCE2606Au};
inline constexpr MarkColours kStudentMarkColours{0x663FC4F6u, 0xE62A6BD4u};

// Strokes of one mark over its phrase in the block (an empty phrase marks the whole paragraph):
// a circle, tick or cross once around all its lines, the other kinds once per line.
std::vector<app::CommittedStroke> oneMarkStrokes(const LessonGeometry& g, const std::string& blockId,
                                                 MarkColours colours, app::TutorMarkKind kind,
                                                 const std::string& phrase);
std::vector<app::CommittedStroke> tutorMarkStrokes(const LessonGeometry& g, const std::vector<app::TutorMark>& marks);
std::vector<app::CommittedStroke> studentMarkStrokes(const LessonGeometry& g,
                                                     const std::vector<app::StudentMark>& marks);

// The pen annotations with a span in the block, widened or narrowed to whole words, as underlines.
std::vector<app::StudentMark> drawnMarks(const std::vector<AnchoredStroke>& strokes, const std::string& blockId,
                                         const std::u16string& text);

// "left", "over" or "right" of the block for a stroke whose box is centred at x.
std::string marginSide(double centreX, const app::Rect& block);
// The annotations of the block by side, in "left", "over", "right" order, eraser strokes skipped.
struct SideStrokes {
  std::string side;
  std::vector<app::CommittedStroke> strokes;
};
std::vector<SideStrokes> marginGroups(const std::vector<AnchoredStroke>& strokes, const std::string& blockId,
                                      const app::Rect& blockRect);

}  // namespace plumo::desk
