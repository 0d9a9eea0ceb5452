/*
 * Walks through a short form one step at a time and keeps the answers in one state object until
 * the last button passes them to onComplete. Buttons, chips and tiles change the fields inside
 * setState, and build then draws the current step's body in a wide or a narrow frame. Two small
 * layout nodes share a height through a pointer, so that a short form sits in the middle of the
 * window and a tall one scrolls. Finishing runs as an async task that has to cope with the screen
 * going away meanwhile.
 */
#include "desk/onboarding/onboarding_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/drema/drema_json.h"
#include "desk/games/game_frame.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

// stage_ is an index into this list, while onComplete receives the label itself. A changed wording
// therefore reaches the owner, and a changed order moves the preselected entry, index 1.
constexpr std::array<const char*, 5> kStages{"Primary", "High school", "Higher secondary", "College",
                                             "Working professional"};

// One tile of the Goal step. The label is more than text on screen: it is what goal_ stores, what
// marks the chosen tile and what the owner is given.
struct Purpose {
  const char* label;
  DeskIcon icon;
  const char* subtitle;
};
// The initial value of goal_ has to match one of these labels exactly, or the step opens with no
// tile marked.
const std::array<Purpose, 6> kPurposes{{
    {"NEET", DeskIcon::brain, "Medical entrance"},
    {"JEE", DeskIcon::pen, "Engineering entrance"},
    {"UPSC", DeskIcon::inbox, "Civil services"},
    {"K\u201312 subjects", DeskIcon::book, "School, day to day"},
    {"General notes", DeskIcon::pen, "Just thinking on paper"},
    {"Daily study help", DeskIcon::chat, "A hand when I get stuck"},
}};

struct StepTab {
  const char* label;
  DeskIcon icon;
};
// The entries stand for step_ 0, 1 and 2. A fourth would also need changes to the clamps in next
// and back, the loops over the tabs and chips, and the switch in stepBody.
constexpr std::array<StepTab, 3> kSteps{{{"You", DeskIcon::person}, {"Goal", DeskIcon::circle}, {"Ready", DeskIcon::checkCircle}}};

// The height offered to the scroll view, read by its content in the same layout pass.
struct HeightProbeProps {
  std::shared_ptr<double> height{};
  ui::El child{};
};
// Passes its constraints on unchanged and only notes the maximum height on the way. It has to sit
// outside the scroll view, since content inside one may be as tall as it likes and can't learn the
// visible height from its own constraints.
class HeightProbeNode final : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    *ui::propsOf<HeightProbeProps>(*this).height = c.maxHeight;
    // The height is written before this call lays out the children, so the content below reads the
    // value of this very pass and not that of the one before.
    return ui::Node::layout(c);
  }
};
// Centres its child vertically in at least the probed height less 48.
struct CentredMinProps {
  std::shared_ptr<double> height{};
  ui::El child{};
};
// The 48 is the padding of 24 above and 24 below that build puts around this node. In a view 800
// high the minimum is 752, so a form 400 high gets an offset of 176 and the page fills the view
// exactly. A form 900 high exceeds the minimum, gets offset 0 and scrolls.
class CentredMinNode final : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    double probed = *ui::propsOf<CentredMinProps>(*this).height;
    // An infinite probe gives no minimum at all, and a view lower than 48 gives 0 instead of a
    // negative height.
    double minHeight = std::isfinite(probed) ? std::max(0.0, probed - 48) : 0;
    ui::Size s{0, 0};
    if (!children.empty()) {
      // The child may be as tall as it wants and narrower than the page; the size it picks then
      // decides the centring.
      ui::Constraints loose{0, c.maxWidth, 0, ui::kInfinity};
      s = layoutChild(*children[0], loose);
      // Centring across needs a finite width; without one the node is as wide as its child, and
      // the horizontal offset becomes 0.
      double width = std::isfinite(c.maxWidth) ? c.maxWidth : s.width;
      double height = std::max(minHeight, s.height);
      children[0]->offset = {(width - s.width) / 2, (height - s.height) / 2};
      return c.constrain({width, height});
    }
    return c.constrain(s);
  }
};

class OnboardingState;
class OnboardingElement : public ui::StatefulOf<OnboardingState> {
 public:
  explicit OnboardingElement(OnboardingOverlayProps p) : props(std::move(p)) {}
  OnboardingOverlayProps props;
};

// The selection is handed in and not kept here, so it is the caller's rebuild that moves the mark.
// A selected chip has the ink colour as its ground and needs onInk for its text; an unselected one
// has ink on the wash.
ui::El chip(const std::string& label, bool selected, const app::MockPalette& palette, std::function<void()> onTap) {
  ui::Color fg = selected ? onInk(palette) : palette.ink;
  return tapTarget(animatedFill({.padding = ui::Insets::symmetric(18, 16),
                                 .color = selected ? palette.ink : palette.wash,
                                 .borderColor = selected ? palette.ink : palette.glassEdge,
                                 .borderWidth = 1,
                                 .radius = 12,
                                 .duration = async::Millis(160),
                                 .semanticRole = selected ? "chip selected" : "chip",
                                 .semanticLabel = label,
                                 .child = ui::text(label, styled(labelStyle(), fg, std::nullopt, 600))}),
                   std::move(onTap));
}

// At a width of 228 with gaps of 12, two tiles take 468 and fit the 496 left inside the wide panel
// (576 less 40 on each side); three would need 708. A narrow panel with less than 468 inside shows
// one tile to a row.
ui::El purposeTile(const Purpose& purpose, bool selected, const app::MockPalette& palette, std::function<void()> onTap) {
  ui::El words = ui::column({ui::text(purpose.label, styled(headingStyle(), palette.ink)), ui::sized(0, 3),
                             ui::richText({.text = purpose.subtitle, .style = styled(metaStyle(), palette.inkMuted), .maxLines = 1})},
                            0, ui::MainAlign::start, ui::CrossAlign::start);
  return tapTarget(
      animatedFill({.width = 228,
                    .padding = ui::Insets::all(16),
                    .color = selected ? palette.accent.withOpacity(palette.isDark ? 0.2 : 0.14) : palette.wash,
                    .borderColor = selected ? palette.accent : palette.glassEdge,
                    .borderWidth = selected ? 1.5 : 1,
                    .radius = 16,
                    .duration = async::Millis(160),
                    .semanticRole = selected ? "purpose selected" : "purpose",
                    .semanticLabel = purpose.label,
                    .child = ui::row({deskIcon(purpose.icon, 24, selected ? palette.accentDeep : palette.ink), ui::sized(14, 0),
                                      ui::flexible(1, std::move(words), false)})}),
      std::move(onTap));
}

// Left-aligned and only as tall as its children, so that the centring node can measure the form's
// real height.
ui::El leftColumn(std::vector<ui::El> children) {
  return ui::flex({.axis = ui::Axis::vertical,
                   .crossAlign = ui::CrossAlign::start,
                   .mainSize = ui::MainSize::min,
                   .children = std::move(children)});
}

class OnboardingState : public ui::State {
 public:
  // The empty setState changes no field; it is there to rebuild on a change of text, so that
  // nameOk is asked again and Continue follows what was typed.
  void initState() override {
    name_->onChanged = [this](const std::string&) { setState(); };
  }
  // The controller is shared and may outlive this object, while its callback holds a bare this.
  // Clearing the callback stops later changes from reaching a destroyed state.
  void dispose() override { name_->onChanged = nullptr; }

  ui::El build(ui::BuildContext&) override {
    const app::MockPalette& palette = *props().palette;
    // The width is that of the whole view. It decides only the frame: both layouts read the same
    // fields, so the step and the answers carry over from one to the other.
    const double windowWidth = root().viewSize().width;
    ui::El layout = windowWidth >= 720 ? wideLayout(palette) : narrowLayout(palette, windowWidth);
    // The same pointer goes to the centring node here and to the probe below; with two different
    // ones the minimum height would never be filled in.
    ui::El scrolled = ui::scrollView(
        {.child = ui::padding({0, 24, 0, 24}, ui::makeElement<CentredMinProps, CentredMinNode>(
                                                  {.height = viewHeight_, .child = std::move(layout)}))});
    return ui::makeElement<HeightProbeProps, HeightProbeNode>({.height = viewHeight_, .child = std::move(scrolled)});
  }

 private:
  const OnboardingOverlayProps& props() const { return element<OnboardingElement>().props; }
  std::string trimmedName() const { return app::trimmed(name_->text()); }
  // Tests the trimmed text, the same text that the summary shows and onComplete receives, so a
  // name of spaces alone counts as empty.
  bool nameOk() const { return !trimmedName().empty(); }

  // The clamps here and in back hold step_ in 0 to 2, the range that stepBody and the tabs rely
  // on; a press too many changes nothing.
  void next() { setState([this] { step_ = std::clamp(step_ + 1, 0, 2); }); }
  void back() { setState([this] { step_ = std::clamp(step_ - 1, 0, 2); }); }

  void complete() {
    // Once: a second press while (or after) the owner finishes would store and send the profile
    // twice and replace the window stack again. Only a failed finish allows another try.
    if (completing_ || !props().onComplete) return;
    // Set before the callback is called, so that a press arriving while onComplete starts up
    // already finds the flag. After a success it stays set.
    completing_ = true;
    (void)finish(props().onComplete(trimmedName(), kStages[stage_], goal_), liveness());
  }
  // Waits for the owner's task under a guard on this state's lifetime. The weak pointer is taken
  // by value, so it lives in the coroutine and can still be asked after the wait. A cancelled wait
  // ends without touching a member; any other exception stops here and at most resets the flag.
  async::Task<void> finish(async::Task<void> done, std::weak_ptr<void> alive) {
    try {
      co_await std::move(done).guardedBy(alive);
    } catch (const async::TaskCancelled&) {
      co_return;
    } catch (...) {
      // completing_ belongs to this object, so it may be written only while the weak pointer still
      // finds the state alive.
      if (!alive.expired()) completing_ = false;
    }
  }

  // The box fixes the width because the stepper's chips are expanded and need a finite width to
  // share. The panel is given the same number, so that the edges of both line up.
  ui::El narrowLayout(const app::MockPalette& palette, double windowWidth) {
    double panel = onboardingPanelWidth(windowWidth);
    return ui::box({.width = panel,
                    .semanticRole = "onboarding",
                    .semanticLabel = "narrow",
                    .child = leftColumn({topStepper(palette), ui::sized(0, 14),
                                         glassPane({.palette = &palette,
                                                    .child = stepBody(palette),
                                                    .radius = 16,
                                                    .insets = {24, 28, 24, 26},
                                                    .width = panel})})});
  }

  // Shows progress only: the chips have no tap handler, and moving between the steps is left to
  // the buttons.
  ui::El topStepper(const app::MockPalette& palette) {
    std::vector<ui::El> chips;
    for (int i = 0; i < 3; ++i) {
      const bool current = i == step_;
      ui::Color fg = current ? (palette.isDark ? ui::Color(0xFF17140F) : onAccent) : palette.inkMuted;
      // Steps already behind get a tick. At step_ 1 the first chip shows the tick, the second its
      // own icon on the accent colour and the third its own icon, muted.
      DeskIcon icon = i < step_ ? DeskIcon::check : kSteps[i].icon;
      ui::El content = ui::flex({.mainAlign = ui::MainAlign::center,
                                 .children = {deskIcon(icon, 16, fg), ui::sized(8, 0),
                                              ui::flexible(1, ui::richText({.text = kSteps[i].label,
                                                                            .style = styled(labelStyle(), fg, std::nullopt, current ? 700 : 600),
                                                                            .maxLines = 1}),
                                                           false)}});
      chips.push_back(ui::expanded(ui::padding(
          {3, 0, 3, 0}, animatedFill({.padding = ui::Insets::symmetric(10, 11),
                                      .color = current ? palette.accent : palette.wash,
                                      .radius = 12,
                                      .duration = async::Millis(220),
                                      .curve = ui::curves::easeOut,
                                      .semanticRole = current ? "step current" : "step",
                                      .semanticLabel = kSteps[i].label,
                                      .child = std::move(content)}))));
    }
    return ui::row(std::move(chips));
  }

  // The 40 on top moves the tabs down from the panel's upper edge, and the transform draws the
  // panel 2 further left, over the edge of the tabs.
  ui::El wideLayout(const app::MockPalette& palette) {
    std::vector<ui::El> tabs{ui::sized(0, 40)};
    // done holds for the tabs behind the current step; as step_ stops at 2, the last tab never
    // gets it.
    for (int i = 0; i < 3; ++i) {
      tabs.push_back(indexTab({.label = kSteps[i].label,
                               .icon = kSteps[i].icon,
                               .active = i == step_,
                               .done = i < 2 && step_ > i,
                               .palette = &palette}));
    }
    ui::El pane = glassPane({.palette = &palette, .child = stepBody(palette), .radius = 16, .insets = {40, 38, 40, 32}, .width = 576});
    return ui::box({.semanticRole = "onboarding",
                    .semanticLabel = "wide",
                    .child = ui::flex({.crossAlign = ui::CrossAlign::start,
                                       .mainSize = ui::MainSize::min,
                                       .children = {leftColumn(std::move(tabs)),
                                                    ui::transform(ui::Matrix::translation(-2, 0), std::move(pane))}})});
  }

  // Only the current step is built; the others aren't kept as hidden elements, which is why the
  // answers live in fields of this class and the name in a controller.
  ui::El stepBody(const app::MockPalette& palette) {
    switch (step_) {
      case 0: return stepYou(palette);
      case 1: return stepGoal(palette);
      default: return stepReady(palette);
    }
  }

  ui::El title(const std::string& text, const app::MockPalette& palette) {
    return ui::box({.semanticRole = "title", .semanticLabel = text, .child = ui::richText({.text = text, .style = styled(displayStyle(), palette.ink)})});
  }
  ui::El lead(const std::string& text, const app::MockPalette& palette) {
    return ui::richText({.text = text, .style = styled(bodyStyle(), palette.inkMuted)});
  }

  // The only step with a condition: Continue is enabled once the trimmed name has text. The stage
  // needs no test, since stage_ starts at a valid index and a chip can only set another.
  ui::El stepYou(const app::MockPalette& palette) {
    std::vector<ui::El> chips;
    for (int i = 0; i < static_cast<int>(kStages.size()); ++i) {
      // i is copied into both lambdas, because the loop variable is gone when a chip is tapped.
      chips.push_back(chip(kStages[i], i == stage_, palette, [this, i] { setState([this, i] { stage_ = i; }); }));
    }
    return leftColumn({eyebrow("Step 1 of 3", palette), ui::sized(0, 14), title("Set up your desk", palette), ui::sized(0, 10),
                       lead("A notebook that learns how you study. Tell it a little, or just say it out loud.", palette),
                       ui::sized(0, 28), eyebrow("Your name", palette), ui::sized(0, 10),
                       inkField({.hint = "e.g. Ananya", .icon = DeskIcon::person, .palette = &palette, .controller = name_}),
                       ui::sized(0, 24), eyebrow("Where are you right now?", palette), ui::sized(0, 10),
                       ui::wrap({.spacing = 10, .runSpacing = 10, .children = std::move(chips)}), ui::sized(0, 34),
                       navRow(palette, nameOk())});
  }

  // One goal is chosen at all times, since goal_ starts filled and a tap replaces it but never
  // clears it. Continue can therefore be enabled without a test.
  ui::El stepGoal(const app::MockPalette& palette) {
    std::vector<ui::El> tiles;
    for (const auto& purpose : kPurposes) {
      // Makes a string of the char pointer, so that the comparison with goal_ is by content and
      // the tap handler has a copy of its own to store.
      std::string label = purpose.label;
      tiles.push_back(purposeTile(purpose, label == goal_, palette, [this, label] { setState([this, label] { goal_ = label; }); }));
    }
    return leftColumn({eyebrow("Step 2 of 3", palette), ui::sized(0, 14), title("What brings you here?", palette), ui::sized(0, 10),
                       lead("Pick the one that fits best. Ruvo tunes its help around it \u2014 you can change it any time.", palette),
                       ui::sized(0, 24), ui::wrap({.spacing = 12, .runSpacing = 12, .children = std::move(tiles)}),
                       ui::sized(0, 30), navRow(palette, true)});
  }

  // The spacer pushes the value to the right edge, which works only if the row is given the full
  // width; stepReady stretches its column for that.
  ui::El summaryRow(DeskIcon icon, const std::string& label, const std::string& value, const app::MockPalette& palette) {
    return ui::box({.semanticRole = "summary " + label,
                    .semanticLabel = value,
                    .child = ui::row({deskIcon(icon, 18, palette.inkMuted), ui::sized(12, 0),
                                      ui::text(label, styled(bodyStyle(), palette.inkMuted)), ui::spacer(),
                                      ui::text(value, styled(headingStyle(), palette.ink))})});
  }

  // Shows the same three values that complete sends, read from the fields at each build, so a
  // change made after going back appears here. It has its own row of buttons because the last one
  // finishes instead of calling next.
  ui::El stepReady(const app::MockPalette& palette) {
    ui::El summary = ui::box(
        {.padding = ui::Insets::all(20),
         .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 16},
         .child = ui::flex({.axis = ui::Axis::vertical,
                            .crossAlign = ui::CrossAlign::stretch,
                            .mainSize = ui::MainSize::min,
                            .children = {summaryRow(DeskIcon::person, "Name", trimmedName(), palette), ui::sized(0, 14),
                                         summaryRow(DeskIcon::circle, "Studying for", goal_, palette), ui::sized(0, 14),
                                         summaryRow(DeskIcon::book, "Stage", kStages[stage_], palette)}})});
    ui::El actions = ui::row({ghostButton({.label = "Back", .onPressed = [this] { back(); }, .palette = &palette}),
                              ui::spacer(),
                              highlighterButton({.label = "Open my notebook",
                                                 .icon = DeskIcon::arrowRight,
                                                 .onPressed = [this] { complete(); },
                                                 .palette = &palette})});
    // Stretched, unlike the other steps, so that the summary and the buttons span the panel; the
    // texts sit in a leftColumn of their own to stay at their natural width.
    return ui::flex({.axis = ui::Axis::vertical,
                     .crossAlign = ui::CrossAlign::stretch,
                     .mainSize = ui::MainSize::min,
                     .children = {leftColumn({eyebrow("You\u2019re set", palette), ui::sized(0, 14), title("Your desk is ready.", palette),
                                              ui::sized(0, 10), lead("Ruvo, your AI tutor, is one tap away when you want it.", palette)}),
                                  ui::sized(0, 26), std::move(summary), ui::sized(0, 30), std::move(actions)}});
  }

  // "Back" keeps the width of its label: an expanding ghost button would take the whole row.
  ui::El navRow(const app::MockPalette& palette, bool enabled) {
    std::vector<ui::El> items;
    // The first step has nothing to go back to. The spacer is added either way and holds Continue
    // at the right edge.
    if (step_ > 0) items.push_back(ghostButton({.label = "Back", .onPressed = [this] { back(); }, .palette = &palette}));
    items.push_back(ui::spacer());
    items.push_back(highlighterButton({.label = "Continue",
                                       .icon = DeskIcon::arrowRight,
                                       .onPressed = [this] { next(); },
                                       .palette = &palette,
                                       .enabled = enabled}));
    return ui::row(std::move(items));
  }

  int step_ = 0;
  int stage_ = 1;
  std::string goal_ = "NEET";
  std::shared_ptr<ui::TextFieldController> name_ = std::make_shared<ui::TextFieldController>();
  // Starts at 0, which the centring node turns into a minimum height of 0 until the probe has
  // written a real one.
  std::shared_ptr<double> viewHeight_ = std::make_shared<double>(0);
  bool completing_ = false;
};

}  // namespace

// Takes 32 off the window for margins: 400 gives 368. From a window of 608 up the result stays at
// 576, and from 312 down it stays at 280.
double onboardingPanelWidth(double windowWidth) { return std::clamp(windowWidth - 32, 280.0, 576.0); }

ui::El onboardingOverlay(OnboardingOverlayProps p) { return std::make_shared<OnboardingElement>(std::move(p)); }

}  // namespace plumo::desk
