// Lesson ink's stored form: what a stored entry reads as, and what survives a write and a read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/state/anchored_ink.h"

namespace plumo::app {
namespace {

using nlohmann::json;

// Checks how stored ink entries are read from JSON and written back, field by field and as exact
// text. A single entry has three outcomes: ink, an empty optional when there is no full point, or
// a thrown AnchoredInkTypeError when a value has the wrong type. The read helper parses text
// before AnchoredInk::fromJson sees it, so values that JSON text cannot express, such as infinity,
// are built as json objects and passed in directly. The list functions sit on top of this and drop
// an unreadable entry instead of throwing.
std::optional<AnchoredInk> read(const std::string& text) { return AnchoredInk::fromJson(json::parse(text)); }

TEST(AnchoredInk, PointsComeInFullGroupsOfThree) {
  // Five numbers give one point: 1, 2, 3 form it and the leftover 4, 5 are dropped. Two numbers
  // form no point, so the entry as a whole reads as no ink.
  struct Case {
    const char* p;
    int points;  // -1: no ink
  } cases[] = {{"[1, 2, 3]", 1}, {"[1, 2]", -1}, {"[1, 2, 3, 4, 5]", 1}, {"[1, 2, 3, 4, 5, 6]", 2}, {"[]", -1}};
  for (const auto& c : cases) {
    auto ink = read(std::string(R"({"p": )") + c.p + "}");
    if (c.points < 0) {
      EXPECT_FALSE(ink) << c.p;
    } else {
      ASSERT_TRUE(ink) << c.p;
      EXPECT_EQ(static_cast<int>(ink->stroke.points.size()), c.points) << c.p;
    }
  }
  // A missing "p" gives an empty optional, unlike a "p" of the wrong type, which throws.
  EXPECT_FALSE(read(R"({"c": 5})"));
}

TEST(AnchoredInk, OnlyPointsGivesAnUnanchoredPen) {
  auto ink = read(R"({"p": [1, 2, 3]})");
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->stroke.tool, BrushTool::pen);
  EXPECT_EQ(ink->stroke.color, 0xFF0D0D0Du);
  EXPECT_EQ(ink->stroke.opacity, 1.0);
  EXPECT_FALSE(ink->stroke.id);
  EXPECT_FALSE(ink->blockId);
  EXPECT_EQ(ink->charStart, 0);
  EXPECT_EQ(ink->charEnd, 0);
  EXPECT_FALSE(ink->spanRect);
}

// The three kinds of number narrow differently. A tool is truncated and clamped, so 2.9 is 2 and
// 18446744073709551615 is the last tool, not the -1 a signed cast would give. A colour keeps its
// low 32 bits: 4294967301 is 2^32 + 5, hence 5. Character offsets truncate toward zero and stop at
// the limits of int.
TEST(AnchoredInk, NumbersAreBroughtIntoRangeBeforeNarrowing) {
  struct Case {
    const char* extra;
    BrushTool tool;
    uint32_t colour;
    int cs, ce;
  } cases[] = {
      {R"("t": 9)", BrushTool::pan, 0xFF0D0D0D, 0, 0},
      {R"("t": -3)", BrushTool::pencil, 0xFF0D0D0D, 0, 0},
      {R"("t": 18446744073709551615)", BrushTool::pan, 0xFF0D0D0D, 0, 0},
      {R"("t": 2.9)", BrushTool::highlighter, 0xFF0D0D0D, 0, 0},
      {R"("c": 4294967301)", BrushTool::pen, 5, 0, 0},
      {R"("c": -1)", BrushTool::pen, 0xFFFFFFFF, 0, 0},
      {R"("c": 4294967301.0)", BrushTool::pen, 5, 0, 0},
      {R"("cs": 3.7, "ce": -2.7)", BrushTool::pen, 0xFF0D0D0D, 3, -2},
      {R"("cs": 4294967296, "ce": -9223372036854775808)", BrushTool::pen, 0xFF0D0D0D,
       std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
      {R"("cs": 1e300)", BrushTool::pen, 0xFF0D0D0D, std::numeric_limits<int>::max(), 0},
  };
  for (const auto& c : cases) {
    // The valid point comes first so that the entry yields ink and just the added keys differ
    // between cases.
    auto ink = read(std::string(R"({"p": [1, 2, 3], )") + c.extra + "}");
    ASSERT_TRUE(ink) << c.extra;
    EXPECT_EQ(ink->stroke.tool, c.tool) << c.extra;
    EXPECT_EQ(ink->stroke.color, c.colour) << c.extra;
    EXPECT_EQ(ink->charStart, c.cs) << c.extra;
    EXPECT_EQ(ink->charEnd, c.ce) << c.extra;
  }
}

TEST(AnchoredInk, AWrongTypeUnderAnyKeyIsATypeError) {
  const char* entries[] = {
      R"({"p": "1,2,3"})",          R"({"p": [1, "2", 3]})",         R"({"p": [1, 2, 3], "c": "red"})",
      R"({"p": [1, 2, 3], "t": true})", R"({"p": [1, 2, 3], "o": [1]})", R"({"p": [1, 2, 3], "b": 7})",
      R"({"p": [1, 2, 3], "cs": "0"})", R"({"p": [1, 2, 3], "ce": {}})", R"({"p": [1, 2, 3], "sp": 4})",
      R"({"p": [1, 2, 3], "sp": [0, 0, "a", 1]})", R"([1, 2, 3])",
  };
  // The last two entries differ from the rest: a span of four values still throws when one is a
  // string, and a bare array is refused because an entry has to be an object.
  for (const char* e : entries) EXPECT_THROW(read(e), AnchoredInkTypeError) << e;
}

TEST(AnchoredInk, ANonFiniteNumberIsATypeError) {
  const double inf = std::numeric_limits<double>::infinity();
  json base = {{"p", {1, 2, 3}}};
  for (const char* key : {"c", "t", "o", "cs", "ce"}) {
    json j = base;
    j[key] = inf;
    EXPECT_THROW(AnchoredInk::fromJson(j), AnchoredInkTypeError) << key;
  }
  // One NaN refuses the whole entry; the point is not skipped.
  json nanPoint = {{"p", {1.0, std::nan(""), 3.0}}};
  EXPECT_THROW(AnchoredInk::fromJson(nanPoint), AnchoredInkTypeError);
}

TEST(AnchoredInk, AShortSpanIsNoRectangleAndIsNotWrittenBack) {
  auto ink = read(R"({"p": [1, 2, 3], "b": "blk", "cs": 2, "ce": 5, "sp": [0, 0, 10]})");
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->blockId, "blk");
  EXPECT_FALSE(ink->spanRect);
  // Defaults are written out in full: 4279045389 is 0xFF0D0D0D. Points read as integers come back
  // as doubles, so 1 becomes 1.0.
  EXPECT_EQ(ink->toJson().dump(), R"({"c":4279045389,"t":1,"o":1.0,"p":[1.0,2.0,3.0],"b":"blk","cs":2,"ce":5})");
}

TEST(AnchoredInk, AnchoredInkWritesEveryKeyInOrder) {
  AnchoredInk ink;
  ink.stroke.points = {{1.5, 2.25, 0.1}};
  ink.stroke.color = 0x80FF0000;
  ink.stroke.tool = BrushTool::highlighter;
  ink.stroke.opacity = 0.35;
  ink.stroke.id = 44;
  ink.blockId = "b1";
  ink.charStart = 3;
  ink.charEnd = 9;
  // The numbers are edges, not a size: 30 is read back as right and 14.5 as bottom.
  ink.spanRect = Rect{1, 2, 30, 14.5};
  EXPECT_EQ(ink.toJson().dump(),
            R"({"c":2164195328,"t":2,"o":0.35,"p":[1.5,2.25,0.1],"b":"b1","cs":3,"ce":9,"sp":[1.0,2.0,30.0,14.5]})");
  auto back = AnchoredInk::fromJson(ink.toJson());
  ASSERT_TRUE(back && back->spanRect);
  // The id 44 set above has no key in the stored form, so it is lost on a round trip.
  EXPECT_FALSE(back->stroke.id);
  EXPECT_EQ(back->spanRect->right, 30);
  EXPECT_EQ(back->spanRect->bottom, 14.5);
}

TEST(AnchoredInk, UnanchoredInkRoundTripsExactly) {
  AnchoredInk ink;
  ink.stroke.color = 0x12345678;
  ink.stroke.tool = BrushTool::pencil;
  // This sum is not exactly 0.3, so writing too few digits would fail the exact comparison below;
  // the points use thirds and roots for the same reason.
  ink.stroke.opacity = 0.1 + 0.2;
  for (int i = 0; i < 50; ++i) ink.stroke.points.push_back({i / 3.0, std::sqrt(i + 0.5), 1.0 / (i + 7)});
  auto j = ink.toJson();
  // Without a blockId the character offsets are left out too, even though they have values.
  for (const char* key : {"b", "cs", "ce", "sp"}) EXPECT_FALSE(j.contains(key)) << key;
  auto back = decodeAnchoredInkList(encodeAnchoredInkList({ink}));
  ASSERT_EQ(back.size(), 1u);
  const auto& s = back[0].stroke;
  EXPECT_EQ(s.color, ink.stroke.color);
  EXPECT_EQ(s.tool, ink.stroke.tool);
  EXPECT_EQ(s.opacity, ink.stroke.opacity);
  ASSERT_EQ(s.points.size(), ink.stroke.points.size());
  for (size_t i = 0; i < s.points.size(); ++i) {
    EXPECT_EQ(s.points[i].x, ink.stroke.points[i].x);
    EXPECT_EQ(s.points[i].y, ink.stroke.points[i].y);
    EXPECT_EQ(s.points[i].w, ink.stroke.points[i].w);
  }
  EXPECT_FALSE(back[0].blockId);
}

TEST(AnchoredInk, AStoredListKeepsItsReadableEntries) {
  // Entries one and five survive, in order. The bare 5 and the text colour are type errors, and
  // the two-number entry has no full point.
  auto ink = decodeAnchoredInkList(R"([{"p": [1, 2, 3]}, 5, {"p": [1, 2]}, {"p": [4, 5, 6], "c": "x"}, {"p": [7, 8, 9]}])");
  ASSERT_EQ(ink.size(), 2u);
  EXPECT_EQ(ink[0].stroke.points[0].x, 1);
  EXPECT_EQ(ink[1].stroke.points[0].x, 7);
  EXPECT_TRUE(decodeAnchoredInkList(R"({"p": [1, 2, 3]})").empty());
  EXPECT_TRUE(decodeAnchoredInkList("not json").empty());
  EXPECT_EQ(encodeAnchoredInkList({}), "[]");
}

}  // namespace
}  // namespace plumo::app
