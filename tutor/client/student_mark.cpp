// StudentMark's JSON form. Anchors are trimmed on reading (producers trim them too); phrases are
// kept as cut.
#include "tutor/client/student_mark.h"

#include "app/drema/drema_json.h"

namespace plumo::app {
namespace {

// The member as text; absent or null is the empty text.
std::string textMember(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // A wrong type is an error, unlike a missing member, which reads as empty text.
  if (!it->is_string()) throw StudentMarkTypeError(std::string("student mark \"") + key + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json StudentMark::toJson() const {
  nlohmann::ordered_json j;
  j["anchor"] = anchor;
  j["mark"] = name(mark);
  j["phrase"] = phrase;
  return j;
}

std::string StudentMark::toString() const {
  return "StudentMark(" + anchor + ", " + name(mark) + ", \"" + phrase + "\")";
}

std::optional<StudentMark> StudentMark::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  // All three members are read before any is judged, so a wrong type throws even when another
  // member is missing.
  std::string anchor = trimmed(textMember(j, "anchor"));
  std::string phrase = textMember(j, "phrase");
  auto kind = parseTutorMarkKind(textMember(j, "mark"));
  if (anchor.empty() || phrase.empty() || !kind) return std::nullopt;
  return StudentMark{std::move(anchor), *kind, std::move(phrase)};
}

std::vector<StudentMark> StudentMark::listFromJson(const nlohmann::json& j) {
  std::vector<StudentMark> marks;
  if (!j.is_array()) return marks;
  for (const auto& e : j) {
    // An incomplete mark is skipped alone, but a type error leaves the loop and loses the whole
    // list; decode then returns an empty one.
    if (auto m = fromJson(e)) marks.push_back(std::move(*m));
  }
  return marks;
}

std::vector<StudentMark> StudentMark::decode(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  // With exceptions turned off, malformed text comes back as a discarded value, tested next.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return {};
  try {
    return listFromJson(j);
  } catch (const StudentMarkTypeError&) {
    return {};
  }
}

std::string StudentMark::encode(const std::vector<StudentMark>& marks) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& m : marks) list.push_back(m.toJson());
  // The texts must be valid UTF-8, since dump throws on other bytes in its default mode.
  return list.dump();
}

}  // namespace plumo::app
