// Anchoring exam ink to a question's text, on a page of fixed-pitch paragraphs (10 units a
// character, 20 a line) placed where a test puts them.
#include <gtest/gtest.h>

#include <algorithm>

#include "desk/exam/question_annot.h"

namespace plumo::desk {
namespace {

using app::Rect;
using app::SP;

// A one-line paragraph whose layout is plain arithmetic, so expected values can be worked out by
// hand: character i covers x from 10·i to 10·(i + 1), and y runs from 0 to 20.
class FixedPitch : public LaidOutParagraph {
 public:
  explicit FixedPitch(std::u16string text) : text_(std::move(text)) {}
  // Clamps both ends to the text before comparing them, so a range outside it, or an empty or
  // reversed one, gives no boxes. Otherwise there is one box: characters 4 to 15 give x 40 to 150.
  std::vector<Rect> selectionBoxes(int from, int to) const override {
    from = std::clamp(from, 0, n()), to = std::clamp(to, 0, n());
    if (to <= from) return {};
    return {{from * 10.0, 0, to * 10.0, 20}};
  }
  // Gives the nearest boundary between characters, not the character under the point, and ignores
  // y. For example x = 42 gives 4.7, cut to 4, and x = 148 gives 15.3, cut to 15.
  int positionAt(ui::Point p) const override { return std::clamp(static_cast<int>(p.x / 10 + 0.5), 0, n()); }
  std::u16string plainText() const override { return text_; }
  int n() const { return static_cast<int>(text_.size()); }

 private:
  std::u16string text_;
};

// A page held as a plain list of blocks that tests may edit directly. Each paragraph lookup reads
// the list afresh, so replacing a block between two calls acts as a reflow for an InkAnchoring
// built earlier on the same page.
class Page : public InkPage {
 public:
  struct Block {
    std::string id;
    double left, top, k;
    std::u16string text;
  };
  std::vector<Block> blocks;
  std::vector<Region> zoneList;
  void add(std::string id, double left, double top, std::u16string text, double k = 1) {
    blocks.push_back({std::move(id), left, top, k, std::move(text)});
  }
  std::vector<std::string> blockIds() const override {
    std::vector<std::string> ids;
    for (const auto& b : blocks) ids.push_back(b.id);
    return ids;
  }
  // Width and height are passed unscaled with k beside them, so a one-line block at k = 0.5 still
  // reports 20 here but is drawn 10 high.
  std::optional<PageParagraph> paragraph(const std::string& id) const override {
    for (const auto& b : blocks)
      if (b.id == id)
        return PageParagraph{std::make_shared<FixedPitch>(b.text), b.left, b.top, b.text.size() * 10.0, 20, b.k};
    return std::nullopt;
  }
  std::vector<Region> regions() const override { return zoneList; }
};

// A level stroke of three points: both ends and the middle, all at height y with ink width w.
std::vector<SP> line(double x0, double x1, double y, double w = 1) { return {{x0, y, w}, {(x0 + x1) / 2, y, w}, {x1, y, w}}; }

app::CommittedStroke pen(std::vector<SP> pts) {
  app::CommittedStroke s;
  s.points = std::move(pts);
  return s;
}

// Both width and proportion count. 59 × 10 is flatter than 60 × 14 (0.17 against 0.23) yet fails
// for being too short, while a height of 30 passes at width 120 (0.25) and fails at 100 (0.3).
TEST(ExamInk, UnderlineShape) {
  struct Case {
    double w, h;
    bool yes;
  } cases[] = {{60, 14, true}, {120, 30, true}, {59, 10, false}, {100, 30, false}};
  for (const auto& c : cases) EXPECT_EQ(looksLikeUnderline({0, 0, c.w, c.h}), c.yes) << c.w << " × " << c.h;
}

// The stroke's box has an area of 10000: a 50 × 50 zone covers 2500 of it, the largest share still
// allowed, and 50 × 50.2 covers 2510. A perfectly level or upright stroke has no area to take a
// share of, so it passes even inside a zone.
TEST(ExamInk, ZonesRefuseMoreThanAQuarterOfTheStroke) {
  Rect stroke{0, 0, 100, 100};
  EXPECT_TRUE(strokeAllowed(stroke, {{0, 0, 50, 50}}));          // exactly 0.25
  EXPECT_FALSE(strokeAllowed(stroke, {{0, 0, 50, 50.2}}));       // more
  EXPECT_TRUE(strokeAllowed({0, 10, 100, 10}, {{0, 0, 100, 100}}));  // no area
  EXPECT_TRUE(strokeAllowed({10, 0, 10, 90}, {{0, 0, 100, 100}}));
  EXPECT_FALSE(inkAllowedAt(5, 5, {{0, 0, 10, 10}}));
  EXPECT_TRUE(inkAllowedAt(11, 5, {{0, 0, 10, 10}}));
}

TEST(ExamInk, AStrokeUnderWordsBecomesTheirBand) {
  Page page;
  page.add("q7/prompt", 0, 100, u"the quick brown fox");
  InkAnchoring a(page);
  // Under "quick brown" (characters 4…15), a little below the line.
  QuestionAnnot annot = a.anchor(pen(line(42, 148, 124, 1.2)), false, {});
  // x = 42 and x = 148 round to boundaries 4 and 15, which become the half-open character range.
  EXPECT_EQ(annot.blockId, "q7/prompt");
  EXPECT_EQ(annot.charStart, 4);
  EXPECT_EQ(annot.charEnd, 15);
  ASSERT_TRUE(annot.baseSpan);
  EXPECT_FALSE(annot.liveTop);
  // The band replaces the pen's points: it spans the characters' edges, 40 to 150, rather than the
  // drawn 42 to 148, and takes its height from the line's bottom rather than from the pen's 124.
  const auto& band = annot.stroke->points;
  ASSERT_EQ(band.size(), 15u);
  EXPECT_DOUBLE_EQ(band.front().x, 40);
  EXPECT_DOUBLE_EQ(band.back().x, 150);
  for (const SP& p : band) {
    EXPECT_DOUBLE_EQ(p.y, 120 + 0.08 * 20);
    EXPECT_DOUBLE_EQ(p.w, 1.2);  // 0.04 × 20 = 0.8, clamped up
  }
  EXPECT_EQ(annot.stroke->color, kUnderlineBandColor);
  // The width is 0.04 of the line height, held between 1.2 and 2: a height of 100 would give 4 and
  // is cut to 2, while 40 gives 1.6 untouched.
  EXPECT_EQ(underlineBand({0, 0, 140, 100}).front().w, 2.0);
  EXPECT_DOUBLE_EQ(underlineBand({0, 0, 140, 40}).front().w, 1.6);
}

// Both ends, x = 20 and x = 20.5, round to boundary 2, which would be an empty run, so the end
// moves on to 3.
TEST(ExamInk, EqualEndsStillTakeOneCharacter) {
  Page page;
  page.add("b", 0, 0, u"abcdef");
  auto run = InkAnchoring(page).resolveSpan({{20, 22, 1}, {20.5, 22, 1}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->start, 2);
  EXPECT_EQ(run->end, 3);
}

// The run can be at most 30 wide under a stroke of 100, so no span is taken. The ink then keeps
// its own three points and remembers the block and the block's top instead.
TEST(ExamInk, AWideStrokeOverANarrowRunIsPinnedInstead) {
  Page page;
  page.add("b", 0, 0, u"abc");  // 30 wide
  InkAnchoring a(page);
  EXPECT_FALSE(a.resolveSpan(line(0, 100, 22, 1)));
  QuestionAnnot annot = a.anchor(pen(line(0, 100, 22, 1)), false, {});
  EXPECT_FALSE(annot.baseSpan);
  EXPECT_EQ(annot.blockId, "b");  // its bottom (20) lies within 4 of the stroke's top
  EXPECT_EQ(annot.baseTop, 0);
  EXPECT_EQ(annot.stroke->points.size(), 3u);
}

TEST(ExamInk, TheToleranceFollowsTheBlockHeightWithinBounds) {
  // A one-line block is 20 high: the tolerance is 20 (within 18…60).
  Page page;
  page.add("b", 0, 100, u"abcdefghij");
  InkAnchoring a(page);
  EXPECT_TRUE(a.resolveSpan(line(10, 90, 140)));   // 20 below
  EXPECT_FALSE(a.resolveSpan(line(10, 90, 140.5)));
  // The height lies within the block, so only the sideways check can refuse this one: the centre
  // is at 250 and the block ends at 100.
  EXPECT_FALSE(a.resolveSpan(line(10 + 200, 90 + 200, 110)));  // centre beyond right + 6
  // A paragraph drawn at half scale is 10 high: the tolerance is 18.
  Page small;
  small.add("s", 0, 100, u"abcdefghij", 0.5);
  InkAnchoring b(small);
  // The block's bottom is at 110, so the lower bound of 18 reaches 128; a tolerance equal to the
  // drawn height would have stopped at 120.
  EXPECT_TRUE(b.resolveSpan(line(5, 45, 128)));
  EXPECT_FALSE(b.resolveSpan(line(5, 45, 128.5)));
}

TEST(ExamInk, TheRegionAboveIsTheClosestBottomWithinFourUnits) {
  std::vector<Region> regions{{"a", {0, 0, 100, 50}}, {"b", {0, 60, 100, 104}}, {"c", {0, 90, 100, 104}}};
  // The stroke's top is 100, so bottoms down to 104 count as above it. Regions b and c both end
  // there and beat a, which ends at 50.
  auto hit = regionAbove({0, 100, 10, 110}, regions);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, "b");  // equal bottoms: the earlier one
  // The second value is the region's top, the reference a pinned annotation is later shifted by.
  EXPECT_EQ(hit->second, 60);
  // With the top at 99.9 the limit is 103.9, which drops b and c and leaves a.
  EXPECT_EQ(regionAbove({0, 99.9, 10, 110}, regions)->first, "a");
  // Here the limit is 44 and even the nearest bottom, 50, is below it.
  EXPECT_FALSE(regionAbove({0, 40, 10, 50}, regions));
}

TEST(ExamInk, JsonKeysAndDefaults) {
  QuestionAnnot spanned(app::makeStroke(pen({{1, 2, 3}})), "q1/prompt", 4, 9, Rect{10, 20, 30, 40});
  std::vector<std::string> keys;
  // The JSON is kept in a variable because items() refers to the object it walks and does not keep
  // a temporary alive. The comparison below also fixes the order of the keys.
  auto sj = spanned.toJson();
  for (auto& [k, v] : sj.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"points", "color", "tool", "opacity", "blockId", "charStart", "charEnd", "span"}));
  QuestionAnnot pinned(app::makeStroke(pen({{1, 2, 3}})), "b", 0, 0, std::nullopt, 120);
  auto pj = pinned.toJson();
  EXPECT_EQ(pj["blockTop"], 120);
  EXPECT_FALSE(pj.contains("span"));
  auto loose = QuestionAnnot(app::makeStroke(pen({}))).toJson();
  EXPECT_FALSE(loose.contains("blockId") || loose.contains("blockTop") || loose.contains("span"));
  EXPECT_EQ(loose["tool"], "pen");

  // Missing keys take defaults and do not throw; only a key that is present but malformed does, as
  // the next test shows.
  QuestionAnnot empty = QuestionAnnot::fromJson(nlohmann::json::object());
  EXPECT_EQ(empty.stroke->color, 0xFF0D0D0Du);
  EXPECT_EQ(empty.stroke->tool, app::BrushTool::pen);
  EXPECT_EQ(empty.stroke->opacity, 1);
  EXPECT_TRUE(empty.stroke->points.empty());
  // An unknown tool name falls back to the pen instead of being refused, and a fractional
  // character index is cut, 7.9 to 7.
  EXPECT_EQ(QuestionAnnot::fromJson({{"tool", "crayon"}}).stroke->tool, app::BrushTool::pen);
  EXPECT_EQ(QuestionAnnot::fromJson({{"tool", "highlighter"}, {"charEnd", 7.9}}).charEnd, 7);

  // Goes through text, as stored annotations do. The stored span must also come back as the live
  // one, so the ink can be shown before any refresh.
  QuestionAnnot back = QuestionAnnot::fromJson(nlohmann::json::parse(spanned.toJson().dump()));
  EXPECT_EQ(back.toJson(), spanned.toJson());
  ASSERT_TRUE(back.liveSpan);
  EXPECT_EQ(back.liveSpan->right, 30);
}

TEST(ExamInk, UnreadableStoredAnnotationsThrow) {
  // Covers wrong types, wrong lengths and numbers out of range: 1e300 is a finite double but
  // refused as a stroke width, and 1e12 does not fit a 32-bit index. Each must surface as
  // AnnotFormatError, not as the JSON library's own exception.
  const char* bad[] = {R"({"points": [[1, 2]]})",         R"({"points": [[1, "2", 3]]})", R"({"points": 5})",
                       R"({"points": [[1, 2, 1e300]]})",  R"({"charStart": 1e12})",       R"({"color": -1})",
                       R"({"span": [1, 2, 3]})",          R"({"blockId": 4})",            R"({"blockTop": "x"})"};
  for (const char* text : bad) EXPECT_THROW(QuestionAnnot::fromJson(nlohmann::json::parse(text)), AnnotFormatError) << text;
}

TEST(ExamInk, ShiftingByNothingKeepsTheSameStroke) {
  auto s = app::makeStroke(pen({{1, 2, 3}}));
  // A zero shift hands back the stroke it was given, not an equal copy; any other shift makes a
  // new one and leaves the width alone.
  EXPECT_EQ(shiftXY(s, 0, 0), s);
  auto moved = shiftXY(s, 5, -1);
  EXPECT_NE(moved, s);
  EXPECT_EQ(moved->points[0].x, 6);
  EXPECT_EQ(moved->points[0].y, 1);
  EXPECT_EQ(moved->points[0].w, 3);
}

TEST(ExamInk, ABlockTopAnnotationFollowsItsBlock) {
  Page page;
  page.add("b", 0, 150, u"abcdef");
  auto annot = QuestionAnnot::fromJson(nlohmann::json::parse(R"({"points": [[5, 180, 1]], "blockId": "b", "blockTop": 120})"));
  EXPECT_EQ(displayOf(annot)->points[0].y, 180);  // where it was drawn until refreshed
  std::vector<QuestionAnnot> list{annot};
  // The block's top went from the stored 120 to 150, so the ink moves down by 30, from 180 to 210.
  // The result tells whether anything changed, hence false on the second call.
  EXPECT_TRUE(InkAnchoring(page).refresh(list));
  EXPECT_EQ(displayOf(list[0])->points[0].y, 210);
  EXPECT_FALSE(InkAnchoring(page).refresh(list));
}

TEST(ExamInk, ABandMovesAndScalesWithItsWords) {
  Page page;
  page.add("b", 0, 0, u"abcdefghij");
  InkAnchoring a(page);
  std::vector<QuestionAnnot> list{a.anchor(pen(line(20, 60, 22)), false, {})};
  ASSERT_TRUE(list[0].baseSpan);
  // Reflowed: the block moves down and its type is drawn three times as large (scale kept at 2).
  page.blocks[0] = {"b", 10, 100, 3, u"abcdefghij"};
  ASSERT_TRUE(a.refresh(list));
  auto shown = displayOf(list[0]);
  // The words now run from 10 + 20·3 = 70 to 190. The band starts at 70, but with its scale held
  // at 2 its 40 units become 80, so it ends at 150, and its width doubles to 2.4.
  EXPECT_DOUBLE_EQ(shown->points.front().x, 10 + 20 * 3);
  EXPECT_DOUBLE_EQ(shown->points.back().x, 10 + 20 * 3 + 40 * 2);
  EXPECT_DOUBLE_EQ(shown->points.front().w, 1.2 * 2);
}

TEST(ExamInk, UnderlineOnlyPinsAShapeAsDrawn) {
  Page page;
  page.add("b", 0, 0, u"abcdefghij");
  std::vector<SP> loop;
  // Seventeen points 0.4 radians apart reach 6.4, just past a full turn, so the box is about 40 ×
  // 40 and far from an underline.
  for (int i = 0; i <= 16; ++i) loop.push_back({30 + 20 * std::cos(i * 0.4), 10 + 20 * std::sin(i * 0.4), 1});
  bool snapped = false;
  auto snap = [&](const std::vector<SP>& p) -> std::optional<std::vector<SP>> {
    snapped = true;
    return p;
  };
  // With the underline-only flag set, a shape that is not an underline skips both the words and
  // the snap callback and keeps its points; a flat stroke still finds its span.
  QuestionAnnot a = InkAnchoring(page).anchor(pen(loop), true, snap);
  EXPECT_FALSE(a.baseSpan);
  EXPECT_FALSE(snapped);
  EXPECT_EQ(a.stroke->points.size(), loop.size());
  QuestionAnnot flat = InkAnchoring(page).anchor(pen(line(10, 90, 25)), true, snap);
  EXPECT_TRUE(flat.baseSpan);
}

TEST(ExamInk, ErasingOneAnnotationLeavesTheOthersAlone) {
  std::vector<QuestionAnnot> list{
      QuestionAnnot(app::makeStroke(pen(line(0, 100, 10))), "b", 0, 0, std::nullopt, 5),
      QuestionAnnot(app::makeStroke(pen(line(0, 100, 300))), "c", 2, 4, Rect{0, 280, 100, 290})};
  // An eraser that touches nothing gives no list at all, so a caller can tell "unchanged" from a
  // new list.
  EXPECT_FALSE(eraseAnnots(list, {{500, 500, 8}}));
  auto out = eraseAnnots(list, {{50, 10, 8}, {50, 12, 8}});
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->empty());
  const QuestionAnnot& kept = out->back();
  // The untouched annotation keeps the very same stroke as well as its anchor. Whatever pieces
  // remain of the erased one come before it and have lost their block.
  EXPECT_EQ(kept.stroke, list[1].stroke);
  EXPECT_EQ(kept.blockId, "c");
  EXPECT_EQ(kept.charEnd, 4);
  for (size_t i = 0; i + 1 < out->size(); ++i) EXPECT_FALSE((*out)[i].blockId);
}

TEST(ExamInk, StudentMarksDrawOnTheirPhrase) {
  Page page;
  page.add("q1/prompt", 0, 0, u"find the speed");
  InkAnchoring a(page);
  // The mark on a block the page does not have is dropped, which leaves one stroke. "the" begins
  // at character 5, so its ink begins near x = 50.
  auto strokes = studentMarkStrokes(a, {{"q1/prompt", app::TutorMarkKind::highlight, "the"}, {"nowhere", app::TutorMarkKind::underline, "x"}});
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].tool, app::BrushTool::highlighter);
  EXPECT_EQ(strokes[0].color, 0x663FC4F6u);
  EXPECT_GE(strokes[0].points.front().x, 50 - 1);
}

}  // namespace
}  // namespace plumo::desk
