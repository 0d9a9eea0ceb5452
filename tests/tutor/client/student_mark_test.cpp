// The student's marks as stored text: what reads as a mark, what is dropped, what spoils the list.
#include "tutor/client/student_mark.h"

#include <gtest/gtest.h>

namespace plumo::app {
namespace {

// Passes stored JSON text through the student mark decoder and encoder. Decoding has three
// outcomes: an unusable entry is dropped alone, a member of the wrong type discards the list, and
// text that is no list gives no marks. The closing test sends marks through encode and back.
TEST(StudentMark, UnreadableTextIsNoMarks) {
  // The last text is valid JSON and a complete mark, but not inside an array, so it does not
  // count.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"not json"},
        std::optional<std::string>{R"({"anchor":"b","mark":"tick","phrase":"x"})"}})
    EXPECT_TRUE(StudentMark::decode(text).empty()) << text.value_or("(none)");
}

TEST(StudentMark, OnlyCompleteMarksOfKnownKindsAreKept) {
  auto marks = StudentMark::decode(R"([
    {"anchor": "b1", "mark": "Underline", "phrase": "x"},
    {"anchor": "b1", "mark": "squiggle", "phrase": "x"},
    {"anchor": "   ", "mark": "tick", "phrase": "x"},
    {"anchor": "b1", "mark": "tick"},
    7, "text", [1, 2],
    {"anchor": "  b2 ", "mark": "highlight", "phrase": " the phrase "},
    {"anchor": "b3", "mark": "cross", "phrase": "y", "extra": 1}])");
  // Two of nine entries survive. Kinds are case-sensitive, so "Underline" is dropped; the anchor
  // is trimmed, while the phrase keeps its spaces, and an extra member is ignored.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0], (StudentMark{"b2", TutorMarkKind::highlight, " the phrase "}));
  EXPECT_EQ(marks[1], (StudentMark{"b3", TutorMarkKind::cross, "y"}));
}

TEST(StudentMark, AMemberOfTheWrongTypeSpoilsTheWholeList) {
  const char* text =
      R"([{"anchor": "b1", "mark": "tick", "phrase": "ok"}, {"anchor": "b1", "mark": "tick", "phrase": 5}])";
  EXPECT_TRUE(StudentMark::decode(text).empty());
  // listFromJson throws where decode gives an empty list, losing the good first mark too.
  EXPECT_THROW(StudentMark::listFromJson(nlohmann::json::parse(text)), StudentMarkTypeError);
  // A null member counts as absent, not as a wrong type, so there is no throw.
  EXPECT_FALSE(StudentMark::fromJson(nlohmann::json::parse(R"({"anchor": null, "mark": "tick", "phrase": "p"})")));
}

TEST(StudentMark, EncodeThenDecodeGivesTheSameMarks) {
  std::vector<StudentMark> marks{{"b1", TutorMarkKind::underline, "a \"quoted\" phrase"},
                                 {"b2", TutorMarkKind::strike, "ünïcode"}};
  EXPECT_EQ(StudentMark::encode({}), "[]");
  EXPECT_TRUE(StudentMark::decode(StudentMark::encode({})).empty());
  EXPECT_EQ(StudentMark::encode({marks[1]}), R"([{"anchor":"b2","mark":"strike","phrase":"ünïcode"}])");
  EXPECT_EQ(StudentMark::decode(StudentMark::encode(marks)), marks);
  // toString leaves inner quotes unescaped, unlike encode, so its text is not meant to be parsed
  // back.
  EXPECT_EQ(marks[0].toString(), "StudentMark(b1, underline, \"a \"quoted\" phrase\")");
}

}  // namespace
}  // namespace plumo::app
