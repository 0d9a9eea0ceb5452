// A mark the student put on one phrase of a printed text block (a lesson block, an exam prompt),
// and its stored form: a JSON array of {"anchor", "mark", "phrase"} objects in list order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tutor/marks/tutor_marks.h"

namespace plumo::app {

// A member that is present but not a text.
struct StudentMarkTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StudentMark {
  std::string anchor;
  TutorMarkKind mark = TutorMarkKind::underline;
  std::string phrase;

  bool operator==(const StudentMark&) const = default;

  nlohmann::ordered_json toJson() const;
  // StudentMark(b3, highlight, "the phrase")
  std::string toString() const;

  // None for a value that is not an object, or without an anchor, a phrase or a known kind;
  // throws StudentMarkTypeError for a member of the wrong type.
  static std::optional<StudentMark> fromJson(const nlohmann::json& j);
  // Empty for a value that is not an array; marks that read as none are dropped. Throws as fromJson.
  static std::vector<StudentMark> listFromJson(const nlohmann::json& j);
  // Never fails: anything unreadable is the empty list.
  static std::vector<StudentMark> decode(const std::optional<std::string>& text);
  static std::string encode(const std::vector<StudentMark>& marks);
};

}  // namespace plumo::app
