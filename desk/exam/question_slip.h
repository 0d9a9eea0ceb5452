// The card of one question: number stamp, tags, the prompt as a one-block document (so ink can
// find its text), and the options as tappable rows that show right and wrong once graded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/paper_records.h"
#include "app/screens/palette.h"
#include "ui/element.h"
#include "ui/node_key.h"
#include "ui/text.h"

namespace plumo::desk {

inline constexpr uint32_t kOptionRight = 0xFF2E9E6B;
inline constexpr uint32_t kOptionWrong = 0xFFCE5B5B;
inline constexpr const char* kNoAnswerKeyText = "Answer key not available for this question yet.";

struct QuestionVM {
  int number = 1;
  std::string meta;
  std::string text;
  std::vector<std::string> options;
  double marks = 0;
  bool isMcq = true;
  // Number index + 1; meta the subject, then " · " and the topic when there is one.
  static QuestionVM of(const app::DremaQuestion& q, int index);
};

// {"blocks": [{"id": "q<id>/prompt", "type": "paragraph", "data": {"text": text}}]}
app::Json promptDoc(int64_t questionId, const std::string& text);
// "q<id>/opt<i>"
std::string optionId(int64_t questionId, size_t index);
// The tags of a meta line: split at " · ", trimmed, empty parts dropped; then "+<marks>" when > 0.
std::vector<std::string> metaTags(const std::string& meta, double marks);
// A backslash command without "$" is wrapped in "$…$" so it reads as mathematics.
std::string optionMarkup(const std::string& text);

enum class OptionEnd { none, check, cancel };
struct OptionLook {
  std::optional<ui::Color> accent;  // none: the plain wash row
  bool emphasised = false;
  OptionEnd end = OptionEnd::none;
};
OptionLook optionLook(const app::MockPalette& palette, bool selected, bool graded, bool hasKey, bool isCorrect);

struct QuestionSlipProps {
  const app::MockPalette* palette = &app::lightPalette;
  QuestionVM vm{};
  int64_t questionId = 0;
  ui::NodeKeyMap* blockKeys = nullptr;  // the prompt's block key is added here
  std::optional<int64_t> selected{};
  bool skipped = false;
  std::function<void(int)> onSelect{};
  bool graded = false;
  int64_t correctIndex = -1;
  ui::NodeKeyMap* optionKeys = nullptr;  // when given, each option row carries its key
  bool bare = false;
};
ui::El questionSlip(QuestionSlipProps p);

// The exam windows' type: Inter at `size` and `weight` in `color`.
ui::TextStyle examStyle(ui::Color color, double size, int weight = 400);

// The folded corner of a skipped question: a triangle in `fill` with its crease in `line`.
void paintDogEar(cairo_t* cr, double size, ui::Color fill, ui::Color line);
ui::El dogEar(const app::MockPalette& palette, double size);

}  // namespace plumo::desk
