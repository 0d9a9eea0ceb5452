/*
 * Gives enumeration values and tutor events their text, and events their hash. An event's variant
 * is visited: the case it holds supplies its name from RecordMeta and its fields through the
 * shared detail templates. enumName serves both toString here and the printing of records.
 */
#include "app/bridge/record_text.h"

#include <cctype>
#include <variant>

namespace plumo::app {

std::string enumName(bridge::InkScript s) {
  switch (s) {
    case bridge::InkScript::latin:
      return "latin";
    case bridge::InkScript::tamil:
      return "tamil";
    case bridge::InkScript::devanagari:
      return "devanagari";
  }
  // A value outside the cases above prints as its number.
  return std::to_string(static_cast<int32_t>(s));
}

std::string enumName(bridge::PendingDecisionKind k) {
  switch (k) {
    case bridge::PendingDecisionKind::pageDeleted:
      return "pageDeleted";
    case bridge::PendingDecisionKind::erasuresDisagree:
      return "erasuresDisagree";
  }
  return std::to_string(static_cast<int32_t>(k));
}

std::string toString(bridge::InkScript s) { return "InkScript." + enumName(s); }
std::string toString(bridge::PendingDecisionKind k) { return "PendingDecisionKind." + enumName(k); }

std::string ruvoCaseName(std::string_view recordName) {
  // rfind with position 0 is a prefix test: only a leading "Ruvo" is cut, and "Ruvo" alone gives
  // an empty string.
  std::string_view rest = recordName.substr(recordName.rfind("Ruvo", 0) == 0 ? 4 : 0);
  std::string out(rest);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

std::string toString(const bridge::RuvoEventDto& e) {
  return std::visit(
      [](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        std::string out = "RuvoEventDto." + ruvoCaseName(RecordMeta<C>::name) + "(";
        detail::printFields(out, c);
        return out + ")";
      },
      e);
}

size_t hashOf(const bridge::RuvoEventDto& e) {
  // The index seeds the mix, so which alternative is held counts besides its fields.
  return std::visit([&](const auto& c) { return detail::mix(e.index(), detail::hashValue(c)); }, e);
}

bridge::InkScript inkScriptForName(std::string_view name) {
  if (name == "tamil") return bridge::InkScript::tamil;
  if (name == "devanagari") return bridge::InkScript::devanagari;
  return bridge::InkScript::latin;
}

}  // namespace plumo::app
