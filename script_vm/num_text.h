// Numbers as text, in both directions, without the C locale (GTK sets the user's locale).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumo::script {

std::string wrenNumToString(double value);

// Parses a whole decimal literal with optional surrounding blanks. nullopt when the text is not
// a number; an infinite result is reported through tooLarge.
std::optional<double> parseNumberLiteral(std::string_view text, bool& tooLarge);

}  // namespace plumo::script
