// Lesson recordings: reading every key leniently, failing whole on a wrong type, bad Base64 or
// an id that cannot name a file, and writing back what was read.
#include "lab/records/lesson_recording.h"

#include <gtest/gtest.h>

namespace plumo::lab {
namespace {

std::optional<LessonRecording> parse(const std::string& text) { return LessonRecording::tryParse(text); }

TEST(LessonRecording, ChunksTravelAsStrictBase64) {
  // "AQID" decodes to the bytes 1, 2, 3. A chunk that is a number or null reads as empty and the
  // recording survives, whereas a snippet of the wrong type fails it whole.
  auto r = parse(R"({"id":"lesson_1712345678901","steps":[{"step":1,"wbc":"AQID"},{"wbc":5},{"wbc":null}]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->steps.size(), 3u);
  EXPECT_EQ(r->steps[0].wbc, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(r->steps[1].wbc.empty());
  EXPECT_TRUE(r->steps[2].wbc.empty());
  EXPECT_EQ(r->steps[0].toJson()["wbc"], "AQID");
  // An empty chunk is left out when written, not stored as an empty string; reading the missing
  // key gives the empty chunk back.
  EXPECT_FALSE(r->steps[1].toJson().contains("wbc"));
}

TEST(LessonRecording, MissingKeysTakeTheirDefaults) {
  auto r = parse(R"({"topic":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "unknown");
  EXPECT_EQ(r->topic, "");
  EXPECT_EQ(r->createdAtMs, 0);
  EXPECT_TRUE(r->steps.empty());
  auto s = WbStepRec::fromJson(ordered_json::object());
  EXPECT_EQ(s, WbStepRec{});
}

// One bad value anywhere, even deep in a single step, rejects the whole recording. The id is held
// to a narrow set of characters because it becomes a file name: a path, a space and an empty id
// are all refused.
TEST(LessonRecording, WhatDoesNotReadGivesNone) {
  for (const char* bad : {R"({"steps":[{"wbc":"A==="}]})", R"({"id":3})", R"({"id":"../x"})", R"({"id":""})",
                          R"({"id":"a b"})", R"({"steps":[5]})", R"({"steps":{}})", R"({"topic":7})",
                          R"({"createdAtMs":"1"})", R"({"steps":[{"snippet":1}]})", R"([1])", "not json", ""}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // 128 characters is the longest id accepted; 129 is one too many.
  EXPECT_FALSE(parse(R"({"id":")" + std::string(129, 'a') + R"("})"));
  EXPECT_TRUE(parse(R"({"id":")" + std::string(128, 'a') + R"("})"));
  EXPECT_TRUE(parse(R"({"id":"A-z_09"})"));
}

// Converting a double that does not fit the integer type is undefined in C++, so the value must be
// brought into range first. Fractions are then dropped towards zero: 2.9 gives 2 and -7.9 gives
// -7. The total 18446744073709551615 is the largest unsigned 64-bit number and must end at
// INT32_MAX, not wrap to -1.
TEST(LessonRecording, NumbersAreClampedBeforeTheyAreCut) {
  auto r = parse(R"({"createdAtMs":1e300,"steps":[{"step":-1e30,"total":2.9,"durationMs":99999999999},)"
                 R"({"step":-7.9,"total":18446744073709551615,"durationMs":-3000000000}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->createdAtMs, INT64_MAX);
  EXPECT_EQ(r->steps[0].step, INT32_MIN);
  EXPECT_EQ(r->steps[0].total, 2);
  EXPECT_EQ(r->steps[0].durationMs, INT32_MAX);
  EXPECT_EQ(r->steps[1].step, -7);
  EXPECT_EQ(r->steps[1].total, INT32_MAX);
  EXPECT_EQ(r->steps[1].durationMs, INT32_MIN);
  EXPECT_EQ(parse(R"({"createdAtMs":-1e300})")->createdAtMs, INT64_MIN);
  EXPECT_EQ(parse(R"({"createdAtMs":1712345678901.7})")->createdAtMs, 1712345678901);
}

TEST(LessonRecording, WrittenAndReadBackEqual) {
  LessonRecording r{"lesson_1712345678901", "Teach me \"fractions\" ✓", 1712345678905,
                    {{1, 2, "s1", "first", 1500, {0, 255, 7}}, {2, 2, "", "", 0, {}}}};
  std::string text = r.toJsonString();
  EXPECT_NE(text.find("\n  \"topic\""), std::string::npos);  // two-space indentation
  // The search starts at the second step, whose chunk is empty, so the first step's "wbc" is not
  // found by it.
  EXPECT_EQ(text.find("\"wbc\"", text.find("\"step\": 2")), std::string::npos);
  EXPECT_EQ(parse(text), r);
  // The id comes first only because the JSON type keeps insertion order; a sorting one would put
  // "createdAtMs" there.
  EXPECT_EQ(r.toJson().begin().key(), "id");
}

}  // namespace
}  // namespace plumo::lab
