// Draw commands: the key rules of reading, writing in key order, the round trip of every class,
// colour text and the pairing of commands with their times.
#include "tutor/whiteboard/draw_cmd.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace plumo::tutor {
namespace {

using nlohmann::json;

// Checks how draw commands are read from JSON, written back and paired with times, and how colour
// text becomes a 32-bit ARGB number. Reading has two ways to refuse: an unknown or missing type
// gives an empty optional, while a known type holding a value of the wrong kind throws
// DrawCmdFormatError. The writing tests compare exact text, so key order and number form are fixed
// by them too.
DrawCmd read(const char* text) {
  auto cmd = drawCmdFromJson(ordered_json::parse(text));
  EXPECT_TRUE(cmd.has_value()) << text;
  // After a failed expectation a default line is returned instead of throwing here. A caller that
  // then asks std::get for another class stops with bad_variant_access.
  return cmd.value_or(DrawCmd_Line{});
}

TEST(DrawCmdJson, AbsentKeysReadAsTheirDefaults) {
  auto line = std::get<DrawCmd_Line>(read(R"({"type":"line","x1":3})"));
  EXPECT_EQ(line, (DrawCmd_Line{.x1 = 3}));
  EXPECT_EQ(parseColor(line.color), 0xFF000000u);

  auto g = std::get<DrawCmd_GradientPath>(read(R"({"type":"gpath","segs":null})"));
  // A null list counts as absent, as does the missing grad key; neither is an error.
  EXPECT_EQ(g.grad, GradDto{});
  EXPECT_TRUE(g.segs.empty());
}

// Fractions are cut toward zero, so -650.7 gives -650 where rounding down would give -651. Numbers
// beyond the range stop at its nearer end, and null reads as the default 0.
TEST(DrawCmdJson, IntKeysTruncateIntoTheThirtyTwoBitRange) {
  struct Case {
    const char* weight;
    int expected;
  } cases[] = {{"650.7", 650}, {"-650.7", -650}, {"1e300", 2147483647}, {"-1e300", -2147483647 - 1}, {"null", 0}};
  for (const auto& c : cases) {
    std::string text = std::string(R"({"type":"ntext","weight":)") + c.weight + "}";
    EXPECT_EQ(std::get<DrawCmd_NativeText>(read(text.c_str())).weight, c.expected) << c.weight;
  }
  // JSON has no way to write NaN, so this case calls the conversion directly.
  EXPECT_EQ(truncatedInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(DrawCmdJson, WrongKindsFailAndOnlyTrueIsTrue) {
  // The kind check reaches into nested values: a string among a segment's numbers or a number as a
  // stop's colour throws just like a wrong top-level key.
  for (const char* bad : {R"({"type":"rect","x":"1"})", R"({"type":"line","color":5})",
                          R"({"type":"poly","pts":[1]})", R"({"type":"fpath","segs":{}})",
                          R"({"type":"gpath","grad":[]})", R"({"type":"fpath","segs":[{"k":"M","p":["1"]}]})",
                          R"({"type":"gpath","grad":{"stops":[{"c":1}]}})"})
    EXPECT_THROW(drawCmdFromJson(ordered_json::parse(bad)), DrawCmdFormatError) << bad;
  // Booleans are more lenient than numbers and text: a 1 does not throw, it reads as false.
  EXPECT_FALSE(std::get<DrawCmd_Rect>(read(R"({"type":"rect","filled":1})")).filled);
  EXPECT_TRUE(std::get<DrawCmd_Rect>(read(R"({"type":"rect","filled":true})")).filled);
}

TEST(DrawCmdJson, UnknownOrMissingTypeGivesNoCommand) {
  // A numeric type and a document that is an array also count as no command, not as a format
  // error.
  for (const char* text : {R"({"x":1})", R"({"type":"blob"})", R"({"type":7})", "[]"})
    EXPECT_FALSE(drawCmdFromJson(ordered_json::parse(text)).has_value()) << text;
  // Plain json sorts its keys, so r comes before type here. Reading works with either json class
  // and does not need type to come first.
  EXPECT_TRUE(drawCmdFromJson(json::parse(R"({"type":"circle","r":2})")).has_value());
}

TEST(DrawCmdJson, KeysAreWrittenTypeFirstInFieldOrder) {
  // Whole-number doubles are written with a trailing .0, which keeps them floating point when the
  // text is parsed again.
  EXPECT_EQ(drawCmdToJson(DrawCmd_Line{}).dump(),
            R"({"type":"line","x1":0.0,"y1":0.0,"x2":0.0,"y2":0.0,"color":"","sw":0.0,"on":0.0,"off":0.0})");
  DrawCmd_GradientPath g{.segs = {{"M", {1, 2}}}, .grad = {.k = "radial", .stops = {{0.5, "#fff"}}}};
  EXPECT_EQ(drawCmdToJson(g).dump(),
            R"({"type":"gpath","x":0.0,"y":0.0,"sx":0.0,"sy":0.0,"segs":[{"k":"M","p":[1.0,2.0]}],)"
            R"("grad":{"k":"radial","x1":0.0,"y1":0.0,"x2":0.0,"y2":0.0,"stops":[{"o":0.5,"c":"#fff"}]}})");
  // The weight must stay an integer in the JSON, so it is written as 700 and not as 700.0.
  EXPECT_EQ(drawCmdToJson(DrawCmd_NativeText{.weight = 700}).at("weight").type(), json::value_t::number_integer);
}

TEST(DrawCmdJson, EveryClassRoundTripsThroughText) {
  const double tricky = 0.1 + 0.2;  // not representable in few digits
  std::vector<DrawCmd> all = {
      DrawCmd_HatchRect{1, 2, 3, 4, "#112233", 0.5},
      DrawCmd_Image{"/tmp/a.png", 1, 2, 3, 4, 0.25},
      DrawCmd_GradientPath{{{"M", {tricky, 1e-300}}, {"C", {1, 2, 3, 4, 5, 6}}, {"Z", {}}}, 1, 2, 1.5, 2.5,
                           {"linear", 1, 2, 3, 4, {{0, "#000000"}, {1, "rgba(1, 2, 3, 0.5)"}}}},
      DrawCmd_FilledPath{5, 6, "#ff0000", {{"M", {0, 0}}, {"Q", {1, 2, 3, 4}}}},
      DrawCmd_Polygon{{{0, 0}, {tricky, 7}}, "red", true},
      DrawCmd_NativeText{1, 2, "தமிழ் **x**", "#fff", "Caveat", 24, 700, true, 300, "center", 0.75},
      DrawCmd_SimpleText{1, 2, "hi", "#000", 12},
      DrawCmd_QuadBezier{1, 2, 3, 4, 5, 6, "#123456", 2, 6, 4},
      DrawCmd_CubicBezier{1, 2, 3, 4, 5, 6, 7, 8, "#123456", 2, 0, 0},
      DrawCmd_Line{1, 2, 3, 4, "", 0, 6, 4},
      DrawCmd_Rect{1, 2, 3, 4, "#abcdef", true, 2},
      DrawCmd_Circle{1, 2, 3, "#abcdef", false, 1.5},
  };
  for (const auto& cmd : all) {
    auto back = drawCmdFromJson(ordered_json::parse(drawCmdToJson(cmd).dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, cmd) << drawCmdToJson(cmd).dump();
  }
  // Index 2 is the gradient path in the list above, so a command inserted before it would break
  // this lookup.
  auto g = std::get<DrawCmd_GradientPath>(*drawCmdFromJson(ordered_json::parse(drawCmdToJson(all[2]).dump())));
  // Comparing bits is stricter than ==. The sum is 0.30000000000000004, so a writer that kept
  // fewer digits would change the last bits of the point.
  EXPECT_EQ(std::bit_cast<uint64_t>(g.segs[0].p[0]), std::bit_cast<uint64_t>(tricky));
  EXPECT_EQ(std::bit_cast<uint64_t>(g.segs[0].p[1]), std::bit_cast<uint64_t>(1e-300));
}

TEST(TimedCmd, RoundTripsAndNeedsAnObjectCommand) {
  TimedCmd t{1500, DrawCmd_Circle{.r = 4}};
  // The first 13 characters run up to the closing quote of the c key, which shows that t is
  // written before the command.
  EXPECT_EQ(t.toJson().dump().substr(0, 13), R"({"t":1500,"c")");
  EXPECT_EQ(TimedCmd::fromJson(ordered_json::parse(t.toJson().dump())), t);
  // An unknown class inside a well-formed entry gives no entry, while a missing c or one that is
  // not an object throws.
  EXPECT_FALSE(TimedCmd::fromJson(ordered_json::parse(R"({"t":1,"c":{"type":"blob"}})")).has_value());
  EXPECT_THROW(TimedCmd::fromJson(ordered_json::parse(R"({"t":1})")), DrawCmdFormatError);
  EXPECT_THROW(TimedCmd::fromJson(ordered_json::parse(R"({"t":1,"c":3})")), DrawCmdFormatError);
  // The time follows the same clamping as the integer keys, so 1e12 ends at the largest 32-bit
  // value.
  EXPECT_EQ(TimedCmd::fromJson(ordered_json::parse(R"({"t":1e12,"c":{"type":"line"}})"))->t, 2147483647);
}

TEST(ParseColor, FormsAndEverythingElse) {
  // Channels are cut, not rounded: alpha 0.5 is 127.5 of 255 and gives 0x7F. Out-of-range channels
  // clamp, so 300 becomes 255 and -5 becomes 0; unreadable or non-finite ones become 0, while such
  // an alpha means opaque. Eight hex digits start with alpha. An rgba with three parts is refused
  // as a whole and gives opaque black.
  struct Case {
    const char* text;
    uint32_t argb;
  } cases[] = {
      {"rgba(10, 20, 30, 0.5)", 0x7F0A141E},
      {"rgba(300,-5,x,)", 0xFFFF0000},
      {"rgba(10.9, 0, 0, 1)", 0xFF0A0000},
      {"#11223344", 0x11223344},
      {"#A0B1C2", 0xFFA0B1C2},
      {"rgba(1,2,3)", 0xFF000000},
      {"#ABC", 0xFF000000},
      {"red", 0xFF000000},
      {"", 0xFF000000},
      {"rgba(", 0xFF000000},
      {"rgba()", 0xFF000000},
      {"rgb(1, 2, 3)", 0xFF000000},
      {"#GG0000", 0xFF000000},
      {"rgba(nan, inf, 5, nan)", 0xFF000005},
      {"rgba(1, 2, 3, -inf)", 0xFF010203},
  };
  for (const auto& c : cases) EXPECT_EQ(parseColor(c.text), c.argb) << c.text;
}

TEST(PairCommandsWithTimings, MissingTimesTakeTheLastOrZero) {
  std::vector<DrawCmd> five(5, DrawCmd_Line{});
  std::vector<int> times;
  // With times 10 and 20 for five commands, the third to fifth repeat 20.
  for (const auto& t : pairCommandsWithTimings(five, {10, 20})) times.push_back(t.t);
  EXPECT_EQ(times, (std::vector<int>{10, 20, 20, 20, 20}));
  times.clear();
  for (const auto& t : pairCommandsWithTimings(five, {})) times.push_back(t.t);
  EXPECT_EQ(times, (std::vector<int>(5, 0)));
  // The result is as long as the command list, so surplus times are dropped.
  EXPECT_EQ(pairCommandsWithTimings({}, {1, 2}).size(), 0u);
}

}  // namespace
}  // namespace plumo::tutor
