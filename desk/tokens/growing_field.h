// The frame of a multi-line text field that grows with its text from a least to a greatest
// number of lines, after which the entry scrolls.
#pragma once

#include <string>

#include "ui/element.h"
#include "ui/paint.h"
#include "ui/text.h"

namespace plumo::desk {

struct GrowingFieldProps {
  ui::Decoration decoration{};
  ui::El field{};      // the entry (or its stand-in while disabled); it fills the frame
  std::string text{};  // the entry's text, as the entry wraps it
  ui::TextStyle style{};
  int minLines = 1, maxLines = 1;
};
ui::El growingField(GrowingFieldProps p);

}  // namespace plumo::desk
