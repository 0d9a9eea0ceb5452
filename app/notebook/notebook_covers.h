// What a notebook's cover shows, shared by the switcher rows, the desk's notebook cards and the
// home shell's notebook list: the monogram, the time since it was last opened, and the text
// colour that reads on the cover colour.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plumo::app {

// One or two upper-cased code points: the initials of the first two words, else the first two
// characters; "?" for a blank name.
std::string monogramOf(const std::string& name);

using EpochMillisClock = std::function<int64_t()>;
// "—", "now", "5m ago", "3h ago", "yesterday", "4d ago", else the local "Mar 7".
std::string relativeTime(int64_t epochMillis, const EpochMillisClock& now);
std::string relativeTime(int64_t epochMillis);

// Black at 87 % on a light cover (sRGB relative luminance above 0.55), else white.
uint32_t coverForeground(uint32_t cover);

}  // namespace plumo::app
