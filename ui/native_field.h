// Native text fields. The element only reserves a rectangle; the GTK host places a real
// GtkEntry (or GtkTextView when multiline) over it, so IME, clipboard and selection are GTK's.
// The field's text lives in a TextFieldController shared by the screen and the host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/text.h"

namespace plumo::ui {

class TextFieldController {
 public:
  const std::string& text() const { return text_; }
  // Sets the text (the host mirrors it into the widget); notifies listeners when it changes.
  void setText(std::string t);
  std::function<void(const std::string&)> onChanged{};
  std::function<void(const std::string&)> onSubmitted{};
  // Whether the host's widget holds the keyboard focus; the host sets it, a change notifies.
  bool focused() const { return focused_; }
  void setFocused(bool f);
  std::function<void(bool)> onFocusChanged{};

 private:
  std::string text_{};
  bool focused_ = false;
};

struct TextFieldProps {
  std::shared_ptr<TextFieldController> controller{};
  std::string placeholder{};
  bool multiline = false;
  bool obscure = false;  // passwords
  bool autofocus = false;
  double height = 36;  // single line; multiline fills what it is given
  TextStyle style{};
};
El textField(TextFieldProps p);

struct PlacedField {
  Node* node{};
  const TextFieldProps* props{};
  Rect rect{};  // root coordinates
};

// The fields of the last layout, for the host to place widgets at. A native widget shows above
// everything the layer paints, so the fields of the top node's first `covered` layers (under a
// page or a barrier) are left out.
class NativeFields {
 public:
  void collect(Node& top, size_t covered = 0);
  void forget(Node* n);
  const std::vector<PlacedField>& placed() const { return placed_; }
  std::function<void()> onChanged{};  // after a layout moved, added or removed a field

 private:
  std::vector<PlacedField> placed_{};
};

}  // namespace plumo::ui
