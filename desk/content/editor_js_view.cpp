/*
 * Turns a lesson's JSON blocks into one column of elements. `editorJsView()` settles the block ids
 * first, since stored keys, highlights, sentences, selection and the board anchor are all looked
 * up by them. `View` then draws each block by its type, and a null result leaves the block out.
 * What was drawn is wrapped in turn by the ask row, the highlight box and the block's key. Answer
 * blocks split off from the lesson go into a closed note at the end, which calls `editorJsView()`
 * again once it is opened. The key maps belong to the host and are filled in here, so the same id
 * gets the same key on the next build.
 */
#include "desk/content/editor_js_view.h"

#include <cmath>

#include "desk/content/askable_passage.h"
#include "desk/content/experiment_block.h"
#include "desk/content/inline_markup.h"
#include "desk/content/inline_text.h"
#include "desk/content/marked_block.h"
#include "desk/content/patterns.h"
#include "desk/content/video_card.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/animated_box.h"
#include "ui/input.h"
#include "ui/tooltip.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {

using ui::El;

// The ids "a", "" and "a" become "a", "blk_1" and "a#2". Made ids carry the position in the list,
// so putting a block in front of them changes them, and whatever is stored under the old id no
// longer applies.
std::vector<std::string> finalBlockIds(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> used;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id = trimUtf8(ids[i]);
    if (id.empty()) id = "blk_" + std::to_string(i);
    else if (used.count(id)) id += "#" + std::to_string(i);
    used.insert(id);
    out.push_back(id);
  }
  return out;
}

int headingLevel(const Json& data) { return static_cast<int>(jsonInt(data, "level", 1, 6).value_or(2)); }

double headingSize(int level) { return level <= 1 ? 28 : level == 2 ? 23 : level == 3 ? 19.5 : 17.5; }

std::string resolveImageUrl(const std::string& url, const std::optional<std::string>& base) {
  // Only an address starting with a slash is joined. That slash is kept and the base loses its own
  // at the end, so a base ending in two slashes and "/a.png" still meet in a single slash.
  if (!base || url.empty() || url[0] != '/') return url;
  std::string b = *base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + url;
}

std::optional<std::string> urlOrigin(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return std::nullopt;
  // The search starts behind the "://", whose slashes would otherwise end the origin at once. When
  // nothing follows the host, `end` is npos and `substr` takes the whole rest.
  const size_t end = url.find_first_of("/?#", scheme + 3);
  std::string origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return std::nullopt;  // no host
  return origin;
}

namespace {

// Depth first, with `n` itself included; if two nodes carry the key, the first one in child order
// is returned.
ui::Node* keyedBelow(ui::Node* n, const std::string& key) {
  if (n == nullptr) return nullptr;
  if (n->element && n->element->key == key) return n;
  for (auto& c : n->children)
    if (ui::Node* hit = keyedBelow(c.get(), key)) return hit;
  return nullptr;
}

}  // namespace

std::optional<std::vector<uint8_t>> pictureAt(ui::Node& from, const std::string& key) {
  ui::Node* boundary = keyedBelow(&from, key);
  const ui::LayerProps* layer = boundary ? ui::layerPropsOf(*boundary) : nullptr;
  // `View::image()` puts its key on a repaint boundary, and only such a node can be rendered
  // alone. A key that is not found, or is found on another kind of node, gives none.
  if (!layer || !layer->repaintBoundary) return std::nullopt;
  return ui::boundaryPng(*boundary);
}

bool isSvgUrl(const std::string& url) {
  std::string lower;
  // Lowers ASCII letters only, so ".SVG" matches too and the bytes of other UTF-8 characters pass
  // unchanged.
  for (char c : url) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The path is what precedes a query or fragment of a URL with a scheme.
  size_t scheme = lower.find("://");
  if (scheme != std::string::npos) {
    std::string path = lower.substr(scheme + 3);
    size_t slash = path.find('/');
    // Drops the host, so a ".svg" in a host name does not count. An address without a slash after
    // the host has an empty path and is not an SVG.
    path = slash == std::string::npos ? "" : path.substr(slash);
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.resize(cut);
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  }
  // Without a scheme the text is not taken apart: ".svg" may stand anywhere, as in "/a.svg?v=2".
  return lower.find(".svg") != std::string::npos;
}

std::string quizTitle(const Json& data) {
  auto threshold = jsonInt(data, "passingThreshold", INT32_MIN, INT32_MAX);
  // Tests for presence, not for the value: a threshold of 0 still gives "Quiz · pass 0%".
  if (!threshold) return "Quiz";
  return "Quiz · pass " + std::to_string(*threshold) + "%";
}

std::vector<std::string> quizOptions(const Json& question) {
  // True/false questions get these two fixed options, whatever the question itself stores. For
  // others the list lies one level down, under "options" inside "options", and an entry that is
  // not a string is shown as its JSON text, so the number 4 reads "4".
  if (jsonText(question, "questionType") == "TRUE_FALSE") return {"True", "False"};
  std::vector<std::string> out;
  for (const Json& o : jsonList(jsonMap(question, "options"), "options"))
    out.push_back(htmlToMd(o.is_string() ? o : Json(o.dump())));
  return out;
}

// The index is capped at 7 to stay inside the string: 0 gives "A", 7 gives "H", and further
// options repeat "H".
std::string optionLetter(size_t index) { return std::string(1, "ABCDEFGH"[std::min<size_t>(index, 7)]); }

namespace {

// A map's member, or null; by reference, as the view reads every text of the lesson on each build.
const Json& field(const Json& map, const char* key) {
  // Static, because callers receive a reference to it that must stay valid after the call.
  static const Json none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

// A list entry's text: the entry itself, or a map's "content".
const Json& itemValue(const Json& item) { return item.is_object() ? field(item, "content") : item; }

ui::TextStyle bodyStyle(const app::MockPalette& pal) {
  return {.family = "Inter, DejaVu Sans", .size = 17, .lineHeight = 1.6, .color = pal.ink};
}
ui::TextStyle smallStyle(const app::MockPalette& pal) {
  return {.family = "Inter, DejaVu Sans", .weight = 500, .size = 12, .color = pal.inkMuted};
}

El inlineText(const std::string& md, const ui::TextStyle& style, const app::MockPalette& pal) {
  return inlineParagraph(inlineRuns(md, style, pal), style);
}

// The text with the sentence's range on accent at 55 %; each part takes the mark-up on its own.
El maybeHighlight(const std::string& md, const ui::TextStyle& style, const app::MockPalette& pal,
                  const std::string& sentence) {
  std::optional<std::pair<int, int>> range;
  if (!sentence.empty()) range = sentenceSpanIn(std::string_view(md), std::string_view(sentence));
  if (!range) return inlineText(md, style, pal);
  // The range counts UTF-16 units, so the text is cut in that form and each part is turned back
  // into UTF-8. Used as byte offsets, the same numbers would be off after the first non-ASCII
  // character.
  std::u16string t = toUtf16(md);
  InlineRuns all;
  auto add = [&](std::u16string_view part, bool mid) {
    InlineRuns r = inlineRuns(toUtf8(part), style, pal);
    for (auto& sp : r.spans) {
      if (mid) {
        sp.color = pal.ink;
        sp.background = pal.accent.withOpacity(0.55);
      }
      all.spans.push_back(std::move(sp));
    }
    for (auto& l : r.links) all.links.push_back(std::move(l));
  };
  std::u16string_view v(t);
  add(v.substr(0, range->first), false);
  // `second` is the end of the range, not its length: a range of 4 to 9 cuts the text into units
  // 0–3, 4–8 and the rest from 9.
  add(v.substr(range->first, range->second - range->first), true);
  add(v.substr(range->second), false);
  return inlineParagraph(std::move(all), style);
}

// Holds references only and lives for a single `editorJsView()` call. Tap callbacks run later, so
// they capture copies of what they need and not the `View`.
struct View {
  const EditorJsViewProps& p;
  const app::MockPalette& pal;

  El heading(int level, const std::string& text) {
    ui::TextStyle st{.family = "Inter, DejaVu Sans", .weight = 700, .size = headingSize(level),
                     .letterSpacing = -0.5, .lineHeight = 1.12, .color = pal.ink};
    // This is the room above the heading; the gap below it is added in `editorJsView()`, as for
    // other blocks.
    return ui::padding({0, level <= 2 ? 14.0 : 8.0, 0, 0}, inlineText(text, st, pal));
  }

  El list(const Json& data, bool exercise, const std::string& highlight) {
    bool ordered = jsonText(data, "style") == "ordered";
    std::vector<El> rows;
    int n = 0;
    ui::TextStyle body = bodyStyle(pal);
    ui::TextStyle marker = body;
    marker.color = pal.accentDeep;
    marker.weight = 700;
    for (const Json& item : jsonList(data, "items")) {
      // Counts each item, also one whose text turns out empty, so the numbers follow the positions
      // in the data.
      ++n;
      std::string text = htmlToMd(itemValue(item));
      std::vector<El> cells{ui::sized(28, NAN, ui::text(ordered ? std::to_string(n) + "." : "•", marker)),
                            ui::expanded(maybeHighlight(text, body, pal, highlight))};
      // The discuss button needs three things: a list from the exercise region, a host that
      // handles the question, and text to hand over. A blank item gets no button.
      if (exercise && p.onAskRuvo && !trimUtf8(text).empty()) {
        auto ask = p.onAskRuvo;
        cells.push_back(ui::tooltip("Discuss with Ruvo",
                                    tapTarget(ui::box({.width = 32, .height = 32, .alignment = ui::Alignment::center(),
                                                       .child = deskIcon(DeskIcon::chat, 18, pal.accentDeep.withOpacity(0.75))}),
                                              [ask, text] { ask(text); })));
      }
      rows.push_back(ui::row(std::move(cells), 4, ui::MainAlign::start, ui::CrossAlign::start));
    }
    return ui::column(std::move(rows), 4, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // The stretched cross axis makes the 3-wide bar as tall as the padded child beside it.
  El barBox(ui::Color bar, ui::Color fill, El child) {
    return ui::box({.decoration = {.color = fill},
                    .child = ui::row({ui::box({.width = 3, .decoration = {.color = bar}}),
                                      ui::expanded(ui::padding(ui::Insets::all(12), std::move(child)))},
                                     0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  El quiz(const Json& data) {
    std::vector<El> rows;
    ui::TextStyle title{.family = "Inter, DejaVu Sans", .weight = 700, .size = 15, .color = pal.ink};
    rows.push_back(ui::row({deskIcon(DeskIcon::book, 18, pal.accentDeep), ui::text(quizTitle(data), title)}, 8));
    ui::TextStyle body = bodyStyle(pal);
    ui::TextStyle q = body;
    q.weight = 600;
    ui::TextStyle letter = body;
    letter.color = pal.accentDeep;
    letter.weight = 700;
    int number = 0;
    for (const Json& question : jsonList(data, "questions")) {
      // Skipped before the number is raised, so the questions that are shown stay numbered 1, 2, 3
      // without a hole.
      if (!question.is_object()) continue;
      ++number;
      rows.push_back(inlineText(std::to_string(number) + ". " + htmlToMd(field(question, "text")), q, pal));
      std::vector<std::string> options = quizOptions(question);
      for (size_t i = 0; i < options.size(); ++i)
        rows.push_back(ui::row({ui::text(optionLetter(i) + ".  ", letter), ui::expanded(inlineText(options[i], body, pal))}));
    }
    return ui::box({.padding = ui::Insets::all(14),
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .child = ui::column(std::move(rows), 8, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  El alert(const std::string& kind, const std::string& text) {
    // Colours for "info" and for kinds not named below. The danger fill's alpha 0x1A is 26 of 255,
    // about 0.10, the same strength as the success fill.
    ui::Color bar = pal.accentDeep, fill = pal.wash;
    if (kind == "success") bar = pal.teal, fill = pal.teal.withOpacity(0.10);
    else if (kind == "warning" || kind == "normal") bar = pal.accent, fill = pal.accent.withOpacity(0.12);
    else if (kind == "danger" || kind == "crack") bar = 0xFFE0524B, fill = 0x1AE0524B;
    return barBox(bar, fill, inlineText(text, bodyStyle(pal), pal));
  }

  El image(const std::string& id, const std::string& url, const std::string& caption) {
    // Resolved before the SVG test, which is stricter for an address with a scheme: a
    // root-relative address joined to such a base is judged by how its path ends.
    std::string address = resolveImageUrl(url, p.imageBase);
    El picture = networkPicture(pal, address, caption, isSvgUrl(address));
    if (p.imageKeys && !id.empty()) {
      // `try_emplace` leaves a key already stored for this id alone, so the host can pass the
      // stored key to `pictureAt()` after later builds as well.
      const std::string& key = p.imageKeys->try_emplace(id, "image-" + id).first->second;
      picture = ui::keyed(key, ui::repaintBoundary(std::move(picture)));
    }
    if (p.onSelectImage) {
      // Tapping the selected picture reports an empty id, which is how a selection is cleared. The
      // frame's padding is the same in both states and only its colour changes, so selecting does
      // not shift the picture.
      bool selected = p.selectedId && *p.selectedId == id;
      auto select = p.onSelectImage;
      // The frame lies around the picture, not under it, where an opaque picture would hide it.
      picture = tapTarget(ui::animatedBox({.padding = ui::Insets::all(2),
                                           .decoration = {.borderColor = pal.accent.withOpacity(selected ? 1 : 0),
                                                          .borderWidth = 2,
                                                          .radius = 12},
                                           .child = std::move(picture)},
                                          ExperimentBlock::kFrameChange),  // as an experiment's frame
                          [select, id, caption, selected] { select(selected ? "" : id, caption); });
    }
    std::vector<El> parts{std::move(picture)};
    if (!caption.empty()) parts.push_back(ui::text(caption, smallStyle(pal)));
    return ui::column(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El experiment(const Json& data, const std::string& id) {
    std::string bytecode = trimUtf8(jsonText(data, "bytecode"));
    // Without bytecode there is nothing to run; the null makes `editorJsView()` leave out the
    // block together with its gap.
    if (bytecode.empty()) return nullptr;
    auto e = std::make_shared<ExperimentBlock>();
    e->palette = &pal;
    e->bytecode = std::move(bytecode);
    e->title = htmlToMd(field(data, "title"));
    e->blockId = id;
    e->selected = p.selectedId && *p.selectedId == id;
    e->onSelect = p.onSelectExperiment;
    e->onChanged = p.onExperimentChanged;
    // The number in a new key is the map's size before the insertion, so the first block "a" gets
    // "experiment-0-a". For an id already in the map the freshly made key is dropped and the
    // stored one used.
    if (p.experimentKeys)
      e->experimentKey = p.experimentKeys->try_emplace(id, "experiment-" + std::to_string(p.experimentKeys->size()) + "-" + id)
                             .first->second;
    return e;
  }

  // Returns null when there is nothing to show: an image without an address, an experiment without
  // bytecode, or an unknown type without text. Callers must test for it before wrapping the
  // element.
  El block(const std::string& type, const Json& data, const std::string& id, bool exercise) {
    auto conv = [&](const char* key) { return htmlToMd(field(data, key)); };
    if (type == "header") return heading(headingLevel(data), conv("text"));
    if (type == "paragraph") return inlineText(conv("text"), bodyStyle(pal), pal);
    // No sentence is passed here: a list with a sentence to mark is drawn by `editorJsView()`
    // before it would get this far.
    if (type == "list") return list(data, exercise, "");
    if (type == "quote") {
      ui::TextStyle st = bodyStyle(pal);
      st.color = pal.inkMuted;
      std::vector<El> parts{inlineText(conv("text"), st, pal)};
      std::string caption = conv("caption");
      if (!caption.empty()) parts.push_back(ui::text("— " + caption, smallStyle(pal)));
      return barBox(pal.accent, pal.wash, ui::column(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::stretch));
    }
    if (type == "code") {
      // The code text is taken as stored, without the HTML conversion other blocks go through, so
      // tags and asterisks in it stay visible. Long lines are not wrapped but scrolled sideways.
      ui::TextStyle st{.family = "monospace", .size = 13, .lineHeight = 1.5, .color = 0xFFDDE1EC};
      return ui::box({.padding = ui::Insets::all(14),
                      .decoration = {.color = pal.isDark ? 0xFF15161E : 0xFF1E2130, .radius = 10},
                      .child = ui::scrollView({.axis = ui::Axis::horizontal,
                                               .child = ui::richText({.text = jsonText(data, "code"), .style = st, .ellipsis = false,
                                                                      .softWrap = false})})});
    }
    if (type == "delimiter") return ui::box({.height = 26, .alignment = ui::Alignment::center(),
                                             .child = ui::box({.height = 1, .decoration = {.color = pal.glassEdge}})});
    if (type == "image") {
      const Json& file = jsonMap(data, "file");
      std::string url = jsonText(file, "url");
      // The address under "file" comes first and the block's own "url" is the fallback; the
      // caption falls back to "alt" in the same way.
      if (url.empty()) url = jsonText(data, "url");
      if (url.empty()) return nullptr;
      std::string caption = conv("caption");
      if (caption.empty()) caption = conv("alt");
      return image(id, url, caption);
    }
    if (type == "alert") {
      std::string kind = data.contains("type") ? jsonText(data, "type") : "info";
      std::string text = conv("message");
      if (text.empty()) text = conv("text");
      return alert(kind, text);
    }
    if (type == "quiz") return quiz(data);
    if (type == "experiment") return experiment(data, id);
    // A type not handled above still shows its "text" as a plain paragraph, so its words are not
    // lost.
    std::string text = conv("text");
    if (text.empty()) return nullptr;
    return inlineText(text, bodyStyle(pal), pal);
  }
};

// Built again after `editorJsView()` has returned, for example on a tap. It therefore shares
// ownership of the props, for the palette and key map they point to, and owns copies of its
// blocks, as the layout they came from is gone by then.
class AnswerNote : public ui::StatefulElement {
 public:
  AnswerNote(std::shared_ptr<const EditorJsViewProps> outer, std::string title, std::vector<Json> blocks)
      : outer_(std::move(outer)), title_(std::move(title)), blocks_(std::move(blocks)) {}
  std::unique_ptr<ui::State> createState() const override;
  std::shared_ptr<const EditorJsViewProps> outer_;
  std::string title_;
  std::vector<Json> blocks_;
};

class AnswerNoteState : public ui::State {
 public:
  // Kept in the state because each build of the lesson makes a new `AnswerNote`; a flag in the
  // element would be lost with it.
  bool revealed = false;
  El build(ui::BuildContext&) override {
    const auto& e = element<AnswerNote>();
    const app::MockPalette& pal = *e.outer_->palette;
    ui::TextStyle title{.family = "Inter, DejaVu Sans", .weight = 700, .size = 15, .color = pal.ink};
    ui::TextStyle action = smallStyle(pal);
    action.color = pal.accentDeep;
    El header = tapTarget(
        ui::row({deskIcon(revealed ? DeskIcon::checkCircle : DeskIcon::circle, 18, pal.accentDeep),
                 ui::expanded(ui::text(e.title_.empty() ? "Answers and hints" : e.title_, title)),
                 ui::text(revealed ? "Hide" : "Reveal", action),
                 deskIcon(revealed ? DeskIcon::close : DeskIcon::arrowRight, 18, pal.inkMuted)},
                8),
        [this] { setState([this] { revealed = !revealed; }); });
    std::vector<El> parts{std::move(header)};
    if (!revealed) {
      parts.push_back(ui::text("Hidden while you work. Try the questions first.", smallStyle(pal)));
    } else {
      // `splitSections` stays false, so the answers are drawn as ordinary blocks and not split off
      // into another note. The ask, selection and highlight props are left out, so the answers
      // offer none of these.
      EditorJsViewProps inner{.palette = e.outer_->palette,
                              .doc = Json{{"blocks", Json(e.blocks_)}},
                              .blockKeys = e.outer_->blockKeys,
                              .imageBase = e.outer_->imageBase};
      parts.push_back(editorJsView(std::move(inner)));
    }
    return ui::box({.padding = ui::Insets::all(14),
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .child = ui::column(std::move(parts), 10, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }
};

std::unique_ptr<ui::State> AnswerNote::createState() const { return std::make_unique<AnswerNoteState>(); }

}  // namespace

El imagePlaceholder(const app::MockPalette& palette, bool loading, const std::string& caption) {
  if (loading)
    return ui::box({.height = 180, .decoration = {.color = palette.wash, .radius = 12},
                    .alignment = ui::Alignment::center(),
                    .child = ui::box({.width = 22, .height = 22,
                                      .child = ui::customPaint({.painter = [c = palette.inkMuted](cairo_t* cr, ui::Size s) {
                                        // The colour is captured by value, since painting happens
                                        // after this function has returned.
                                        c.apply(cr);
                                        cairo_set_line_width(cr, 2);
                                        // In the 22-wide box the radius is 10, and half the line
                                        // width of 2 brings the stroke exactly to the box's edge.
                                        // The arc runs to 4.5 radians, about 258 degrees, which
                                        // leaves the ring open.
                                        cairo_arc(cr, s.width / 2, s.height / 2, s.width / 2 - 1, 0, 4.5);
                                        cairo_stroke(cr);
                                      }})})});
  return ui::box({.height = 120, .decoration = {.color = palette.wash, .radius = 12},
                  .alignment = ui::Alignment::center(),
                  .child = ui::text(caption.empty() ? "Image" : caption, smallStyle(palette))});
}

El editorJsView(EditorJsViewProps p) {
  // Static, because the props keep a pointer to it and the answers note may use that pointer after
  // this call.
  static BlockKeys spare;
  if (!p.blockKeys) p.blockKeys = &spare;
  // Moved into shared ownership before any reference is taken: `v`, `blocks` and the pointers in
  // `mains` refer to this copy, and the answers note keeps it alive.
  auto props = std::make_shared<EditorJsViewProps>(std::move(p));
  const EditorJsViewProps& v = *props;
  const app::MockPalette& pal = *v.palette;
  const Json& blocks = jsonList(v.doc, "blocks");
  // Declared outside the branch, since `mains` points into `layout.blocks` when the lesson is
  // split; the layout must stay unchanged until the loop is done.
  LessonLayout layout;
  // The main blocks by reference: without splitting they are the document's own.
  std::vector<std::pair<const Json*, LessonRegion>> mains;
  if (v.splitSections) {
    layout = splitLesson(blocks);
    for (const LessonBlock& b : layout.blocks) mains.emplace_back(&b.block, b.region);
  } else {
    // Without splitting, each block counts as body, so no list gets the discuss buttons of an
    // exercise.
    for (const Json& b : blocks) mains.emplace_back(&b, LessonRegion::body);
  }
  std::vector<std::string> raw;
  for (const auto& m : mains) raw.push_back(jsonText(*m.first, "id"));
  // Covers the whole of `mains`, also entries the loop skips, so that `ids[i]` belongs to
  // `mains[i]`.
  std::vector<std::string> ids = finalBlockIds(raw);
  View view{v, pal};
  std::vector<El> column;
  for (size_t i = 0; i < mains.size(); ++i) {
    const Json& block = *mains[i].first;
    if (!block.is_object()) continue;  // a block that is not a map is skipped, the others stay
    const std::string& id = ids[i];
    std::string type = jsonText(block, "type");
    const Json& data = jsonMap(block, "data");
    // The key is looked up by id, not by position, so a block with an id of its own keeps its key
    // when it moves. A new key takes the map's size as its number: the first block "a" gets
    // "block-0-a".
    auto keyIt = v.blockKeys->find(id);
    if (keyIt == v.blockKeys->end())
      keyIt = v.blockKeys->emplace(id, "block-" + std::to_string(v.blockKeys->size()) + "-" + id).first;
    bool marked = v.highlighted.count(id) > 0;
    auto sIt = v.sentences.find(id);
    bool hasSentence = sIt != v.sentences.end() && !sIt->second.empty();
    El el;
    if (hasSentence && type == "paragraph") {
      std::string text = htmlToMd(field(data, "text"));
      // When the sentence is not in the text, `el` stays empty and the block is drawn the normal
      // way further down.
      if (sentenceSpanIn(std::string_view(text), std::string_view(sIt->second)))
        el = maybeHighlight(text, bodyStyle(pal), pal, sIt->second);
    } else if (hasSentence && type == "list") {
      bool contains = false;
      for (const Json& item : jsonList(data, "items")) {
        // Each item is searched alone, in the same converted form that `list()` draws, so a
        // sentence running across two items is not found.
        contains |= sentenceSpanIn(std::string_view(htmlToMd(itemValue(item))), std::string_view(sIt->second)).has_value();
      }
      if (contains) el = view.list(data, false, sIt->second);
    }
    if (!el) el = view.block(type, data, id, mains[i].second == LessonRegion::exercise);
    if (!el) continue;
    // The text is worked out only when the host takes passage questions. A block without visible
    // text, such as a line, gets no ask row.
    std::string visible = v.onAskPassage ? visibleInlineText(plainTextForBlock(type, data)) : std::string();
    if (!visible.empty()) {
      auto ask = v.onAskPassage;
      el = askablePassage({.palette = &pal, .child = std::move(el), .onAsk = [ask, id, visible] { ask(id, visible); }});
    }
    // A sentence entry turns off the tint of the whole block, whether or not the sentence was
    // found; the bar depends on `marked` alone.
    bool tinted = marked && !hasSentence;
    // A delimiter gets no gap because its own box is already 26 high around a 1-high line.
    double gap = type == "header" ? 6 : type == "delimiter" ? 0 : 12;
    // The gap below sits inside the marked box, one node fewer for each of a lesson's hundreds of
    // blocks; a block that carries a node key keeps it outside, so its rectangle is the block alone.
    // Unmarked colours are the marked ones made clear, so a change fades rather than darkens.
    el = markedBlock({.tint = pal.accent.withOpacity(tinted ? 0.28 : 0),
                      .bar = pal.accentDeep.withOpacity(marked ? 1 : 0),
                      .gapInside = v.nodeKeys ? 0 : gap,
                      .child = std::move(el)});
    if (v.nodeKeys) el = ui::padding({0, 0, 0, gap}, ui::withNodeKey((*v.nodeKeys)[id], el));
    // The key goes on the outermost element, the column's direct child, so blocks are told apart
    // by key among their siblings.
    column.push_back(ui::keyed(keyIt->second, el));
    // Reached only for a block that was drawn: if the anchor block was skipped above, the board is
    // not added either.
    if (v.board && v.boardAnchor && *v.boardAnchor == id) column.push_back(v.board);
  }
  if (layout.hasAnswers()) {
    std::vector<Json> answers;
    for (const LessonBlock& b : layout.answers) answers.push_back(b.block);
    column.push_back(std::make_shared<AnswerNote>(props, layout.answersTitle, std::move(answers)));
  }
  return ui::column(std::move(column), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
}

}  // namespace plumo::desk
