// The frame every interactive experiment is shown in: a stage on top and rows of controls under
// it. The rows keep no experiment state: each shows the value its owner passes and reports a
// change through the owner's callback (the number row keeps only the text being typed).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "ui/element.h"
#include "ui/native_field.h"

namespace plumo::experiments {

using app::MockPalette;

// The stage's height: `stageHeight` in an unbounded area (a scrolling list), otherwise
// max(210, min(stageHeight, 0.62 x the available height)).
double stageHeightFor(double stageHeight, std::optional<double> available);

class ExperimentCard : public ui::StatelessElement {
 public:
  MockPalette palette;
  std::string title;
  std::optional<std::string> subtitle;
  ui::El stage;
  double stageHeight = 360;
  std::vector<ui::El> controls;
  double controlSpacing = 10;
  std::function<void()> onReset;  // none: no reset button
  ui::El footer;

  ui::El build(ui::BuildContext& ctx) const override;
};

class ExpSliderRow : public ui::StatelessElement {
 public:
  MockPalette palette;
  std::string label;
  double value = 0, min = 0, max = 1;
  std::string unit;
  int decimals = 1;
  // Both above 0: one line, the label in a column this wide, the slider, the value right-aligned.
  double labelWidth = 0, valueWidth = 0;
  std::function<void(double)> onChanged;

  ui::El build(ui::BuildContext& ctx) const override;
};

class ExpNumberRowState;
class ExpNumberRow : public ui::StatefulOf<ExpNumberRowState> {
 public:
  MockPalette palette;
  std::string label;
  double value = 0, min = 0, max = 1;
  std::string unit;
  std::function<void(double)> onChanged;
};

class ExpNumberRowState : public ui::State {
 public:
  // 3.0 gives "3"; other values the shortest text that reads back the same.
  static std::string format(double v);
  // Decimal notation with surrounding white space; none for anything else.
  static std::optional<double> parsed(const std::string& text);

  void initState() override;
  void didUpdate(const ui::Element& old) override;
  ui::El build(ui::BuildContext& ctx) override;
  void submit();
  const std::shared_ptr<ui::TextFieldController>& controller() const { return ctrl_; }

 private:
  std::shared_ptr<ui::TextFieldController> ctrl_;
};

class ExpChoiceRow : public ui::StatelessElement {
 public:
  MockPalette palette;
  std::string label;
  std::string value;
  std::vector<std::string> options;
  std::function<void(const std::string&)> onChanged;

  ui::El build(ui::BuildContext& ctx) const override;
};

class ExpSwitchRow : public ui::StatelessElement {
 public:
  MockPalette palette;
  std::string label;
  std::optional<std::string> subtitle;
  bool value = false;
  std::function<void(bool)> onChanged;

  ui::El build(ui::BuildContext& ctx) const override;
};

class ExpStatusBanner : public ui::StatelessElement {
 public:
  MockPalette palette;
  std::string message;
  std::string kind;  // "right", "wrong" or anything else

  ui::El build(ui::BuildContext& ctx) const override;
};

}  // namespace plumo::experiments
