/*
 * Lays out one exam question as a card: number and tags, the prompt, then option rows or a hint
 * when there are none. `QuestionVM::of` reduces a question record to what is shown, and
 * `questionSlip` builds the elements from that and the answer state in its props. `optionLook`
 * alone decides how selection and grading appear on a row. The prompt and the options are
 * registered in key maps under ids made from the question's id, which lets ink find them on the
 * page.
 */
#include "desk/exam/question_slip.h"

#include "base/text/trim.h"
#include "desk/content/editor_js_view.h"
#include "desk/content/inline_text.h"
#include "desk/exam/live_exam.h"
#include "desk/exam/question_annot.h"
#include "desk/tokens/animated_box.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {

namespace {

using ui::El;

El tag(const std::string& text, ui::Color fg, ui::Color bg) {
  return ui::box({.padding = {8, 3, 8, 3}, .decoration = {.color = bg, .radius = 8},
                  .child = ui::richText({.text = text, .style = examStyle(fg, 12, 600), .maxLines = 1})});
}

El bubble(const app::MockPalette& pal, const std::string& letter, bool selected) {
  return ui::box({.width = 28, .height = 28,
                  .decoration = {.color = selected ? pal.ink : ui::Color(0),
                                 .borderColor = selected ? pal.ink : pal.inkMuted.withOpacity(0.55),
                                 .borderWidth = 1.3, .circle = true},
                  .child = ui::center(ui::text(letter, examStyle(selected ? onInk(pal) : pal.inkMuted, 13, 700)))});
}

// `optionLook` sets an accent whenever it sets `emphasised`, which is what makes the two
// dereferences of `look.accent` below valid. Changing one there means changing the other.
El optionRow(const app::MockPalette& pal, size_t i, const std::string& text, bool selected, bool graded, bool hasKey,
             bool isCorrect, std::function<void()> onTap) {
  OptionLook look = optionLook(pal, selected, graded, hasKey, isCorrect);
  ui::Color fill = look.emphasised ? look.accent->withOpacity(pal.isDark ? 0.2 : 0.14) : pal.wash;
  ui::Color border = look.emphasised ? *look.accent : pal.glassEdge;
  std::vector<El> row{bubble(pal, std::string(1, static_cast<char>('A' + i)), selected), ui::sized(10, NAN),
                      ui::expanded(editorInlineText({.text = optionMarkup(text), .style = examStyle(pal.ink, 14), .palette = &pal}))};
  if (look.end == OptionEnd::check) row.push_back(deskIcon(DeskIcon::checkCircle, 18, ui::Color(kOptionRight)));
  if (look.end == OptionEnd::cancel) row.push_back(deskIcon(DeskIcon::close, 18, ui::Color(kOptionWrong)));
  // The row's fill and border move to the new colours over 140 ms.
  El b = animatedBox({.padding = {10, 8, 12, 8},
                      .decoration = {.color = fill, .borderColor = border, .borderWidth = 1, .radius = 12},
                      .semanticRole = "button",
                      .semanticLabel = std::string(1, static_cast<char>('A' + i)) + ". " + text,
                      .semanticStates = selected ? uint32_t(ui::kSemanticSelected) : 0u,
                      .child = ui::row(std::move(row), 0, ui::MainAlign::start, ui::CrossAlign::center)});
  return ui::mouseRegion({.cursor = "pointer", .child = tapTarget(b, std::move(onTap))});
}

}  // namespace

// The index counts from 0 and the shown number from 1. Subject and topic are joined with the same
// separator that `metaTags` splits on, so the two must change together.
QuestionVM QuestionVM::of(const app::DremaQuestion& q, int index) {
  QuestionVM vm;
  vm.number = index + 1;
  vm.meta = q.topic.empty() ? q.subject : q.subject + " · " + q.topic;
  vm.text = q.questionText;
  for (const auto& o : q.options) vm.options.push_back(o.text);
  vm.marks = q.marks;
  vm.isMcq = q.isMcq();
  return vm;
}

// The prompt is wrapped as a document with a single paragraph block. Its id comes from
// `promptBlockId`, so an annotation stored with that id finds its text again whenever the question
// is shown.
app::Json promptDoc(int64_t questionId, const std::string& text) {
  return app::Json{{"blocks", app::Json::array({app::Json{{"id", promptBlockId(questionId)},
                                                          {"type", "paragraph"},
                                                          {"data", app::Json{{"text", text}}}}})}};
}

// The index counts from 0: the first option of question 12 is "q12/opt0".
std::string optionId(int64_t questionId, size_t index) {
  return "q" + std::to_string(questionId) + "/opt" + std::to_string(index);
}

// Splits the line at each separator, trims the pieces and drops empty ones, so doubled separators
// leave no blank tag. "Physics · Optics" gives two tags, and positive marks add one more at the
// end. `questionSlip` relies on the marks tag being last.
std::vector<std::string> metaTags(const std::string& meta, double marks) {
  std::vector<std::string> out;
  const std::string sep = " · ";
  size_t from = 0;
  while (true) {
    size_t at = meta.find(sep, from);
    std::string part = plumo::trimmed(meta.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (!part.empty()) out.push_back(part);
    if (at == std::string::npos) break;
    // Moves on by the separator's length in bytes, which is more than its three visible characters
    // because the dot takes two in UTF-8.
    from = at + sep.size();
  }
  if (marks > 0) out.push_back("+" + fmt(marks));
  return out;
}

std::string optionMarkup(const std::string& text) {
  // An option with a backslash but no dollar sign is taken as bare maths and wrapped whole:
  // \frac{1}{2} becomes $\frac{1}{2}$. Text that already has a dollar sign keeps its own
  // delimiters, and text with neither stays plain.
  if (text.find('$') == std::string::npos && text.find('\\') != std::string::npos) return "$" + text + "$";
  return text;
}

// Right and wrong are shown only when the question is graded and has a key; otherwise a chosen row
// just gets the palette's accent. With B correct and C chosen, B gets the tick, C the cross and
// the others nothing.
OptionLook optionLook(const app::MockPalette& pal, bool selected, bool graded, bool hasKey, bool isCorrect) {
  bool reveal = graded && hasKey;
  OptionLook l;
  // Tested before `selected`, so a correct choice gets the tick and never the cross.
  if (reveal && isCorrect) {
    l.accent = ui::Color(kOptionRight);
    l.end = OptionEnd::check;
  } else if (reveal && selected) {
    l.accent = ui::Color(kOptionWrong);
    l.end = OptionEnd::cancel;
  } else if (selected) {
    l.accent = pal.accent;
  }
  l.emphasised = (reveal && isCorrect) || selected;
  return l;
}

// Fills the upper right half of the square, then strokes only the diagonal as the fold.
// `cairo_fill` consumes the path, so the diagonal has to be set out again.
void paintDogEar(cairo_t* cr, double size, ui::Color fill, ui::Color line) {
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, size, 0);
  cairo_line_to(cr, size, size);
  cairo_close_path(cr);
  fill.apply(cr);
  cairo_fill(cr);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, size, size);
  cairo_set_line_width(cr, 1.5);
  line.apply(cr);
  cairo_stroke(cr);
}

El dogEar(const app::MockPalette& pal, double size) {
  // The colours are captured by value, so the painter does not depend on the palette when it runs
  // later.
  return ui::customPaint({.painter = [fill = pal.accent, line = pal.accentDeep](cairo_t* cr, ui::Size s) {
                            paintDogEar(cr, std::min(s.width, s.height), fill, line);
                          },
                          .size = {size, size}});
}

ui::TextStyle examStyle(ui::Color color, double size, int weight) {
  return {.family = "Inter, DejaVu Sans", .weight = weight, .size = size, .color = color};
}

El questionSlip(QuestionSlipProps p) {
  const app::MockPalette& pal = *p.palette;
  std::vector<El> parts;
  // Stamp and tags.
  std::vector<El> tags;
  auto tagTexts = metaTags(p.vm.meta, p.vm.marks);
  bool hasMarks = p.vm.marks > 0;
  for (size_t i = 0; i < tagTexts.size(); ++i) {
    bool last = i + 1 == tagTexts.size();
    // Tested before the first-tag case: when there is no subject or topic, the marks tag is both
    // first and last and should keep its muted look.
    if (hasMarks && last) {
      tags.push_back(tag(tagTexts[i], pal.inkMuted, pal.wash));
    } else if (i == 0) {
      tags.push_back(tag(tagTexts[i], pal.accentDeep, pal.accent.withOpacity(0.22)));
    } else {
      tags.push_back(tag(tagTexts[i], pal.ink, pal.wash));
    }
  }
  El stamp = ui::box({.padding = {10, 5, 10, 5}, .decoration = {.color = pal.ink, .radius = 8},
                      .child = ui::text("Q" + std::to_string(p.vm.number), examStyle(onInk(pal), 14, 700))});
  parts.push_back(ui::row({stamp, ui::sized(10, NAN), ui::expanded(ui::wrap({.spacing = 6, .runSpacing = 6, .children = std::move(tags)}))},
                          0, ui::MainAlign::start, ui::CrossAlign::center));
  // The prompt.
  static ui::NodeKeyMap spare;
  // The view's props hold plain pointers to these maps, so they are static to outlive this call.
  // Every slip built without `blockKeys` shares the spare one.
  static BlockKeys names;
  EditorJsViewProps view{.palette = &pal, .doc = promptDoc(p.questionId, p.vm.text), .blockKeys = &names};
  view.nodeKeys = p.blockKeys ? p.blockKeys : &spare;
  parts.push_back(editorJsView(std::move(view)));
  // Options.
  bool hasKey = p.correctIndex >= 0;
  for (size_t i = 0; i < p.vm.options.size(); ++i) {
    // An unanswered question has no `selected` value, so no row is marked.
    bool selected = p.selected && *p.selected == static_cast<int64_t>(i);
    bool correct = p.graded && p.correctIndex == static_cast<int64_t>(i);
    auto onSelect = p.onSelect;
    // The closure holds its own copy of the callback, since `p` ends with this call while the row
    // can be tapped later.
    El row = optionRow(pal, i, p.vm.options[i], selected, p.graded, hasKey, correct, [onSelect, i] {
      if (onSelect) onSelect(static_cast<int>(i));
    });
    // Indexing creates the key on the first build and finds the same one on later builds, so the
    // option keeps its identity in the caller's map.
    if (p.optionKeys) row = ui::withNodeKey((*p.optionKeys)[optionId(p.questionId, i)], row);
    parts.push_back(row);
  }
  // A negative `correctIndex` means that there is no key. The note explains why a graded question
  // shows neither tick nor cross; a question without options gets the hint below instead.
  if (!p.vm.options.empty() && p.graded && p.correctIndex < 0)
    parts.push_back(ui::row({deskIcon(DeskIcon::alertCircle, 16, pal.inkMuted), ui::sized(6, NAN),
                             ui::expanded(ui::text(kNoAnswerKeyText, examStyle(pal.inkMuted, 13)))}));
  if (p.vm.options.empty()) {
    const char* hint = p.vm.isMcq ? "Options unavailable — mark your choice on the answer sheet."
                                  : "Numerical / written — work it out on the notebook below.";
    parts.push_back(ui::row({deskIcon(p.vm.isMcq ? DeskIcon::help : DeskIcon::pencil, 16, pal.inkMuted),
                             ui::sized(6, NAN), ui::expanded(ui::text(hint, examStyle(pal.inkMuted, 13)))}));
  }
  El content = ui::column(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::stretch);
  // A bare slip returns before the pane and the folded corner are added, so `skipped` has no
  // effect on it.
  if (p.bare) return content;
  El card = glassPane({.palette = &pal, .child = content, .insets = ui::Insets::all(18)});
  if (!p.skipped) return card;
  // The ear lies in the card's top right corner, where the triangle painted by `paintDogEar` has
  // its right angle.
  return ui::stack(ui::StackProps{.children = {card, ui::positioned({.top = 0, .right = 0, .child = dogEar(pal, 22)})}});
}

}  // namespace plumo::desk
