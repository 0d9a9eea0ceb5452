// Text selection across the text nodes under one area: a drag selects from the character under
// the press to the one under the pointer, in tree order across paragraphs; the selection is
// painted over the text; a secondary tap opens a menu starting with "Copy", followed by the
// owner's items. The owner hears every change as the selection's plain text ("" when cleared).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/overlay.h"

namespace plumo::ui {

// Lets the owner read and clear the selection from outside.
class SelectionController {
 public:
  const std::string& text() const { return text_; }
  void clear() {
    if (onClear) onClear();
  }

 private:
  friend class SelectionAreaNode;
  std::string text_;
  std::function<void()> onClear;
};

struct SelectionAreaProps {
  El child{};
  std::shared_ptr<SelectionController> controller{};
  std::function<void(const std::string&)> onChanged{};
  // The items after "Copy" for the current selection's text.
  std::function<std::vector<MenuItem>(const std::string&)> menuItems{};
  // Where "Copy" puts the text; the desktop clipboard when unset.
  std::function<void(const std::string&)> onCopy{};
  Color color = 0x553390FF;
};
El selectionArea(SelectionAreaProps p);

// A position in the area's text: the index of the text node in tree order and a byte offset in it.
struct TextPoint {
  int node = 0;
  int byte = 0;
  auto operator<=>(const TextPoint&) const = default;
};

}  // namespace plumo::ui
