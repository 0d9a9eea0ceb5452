// The safety-word list of device pairing. Both devices of a pairing must show the same words for a
// key, so this list and its order never change; a test pins its digest.
#pragma once

#include <array>
#include <string_view>

namespace plumo::services {

inline constexpr std::array<std::string_view, 91> kFingerprintWords = {
    "amber", "apple", "aspen", "badger", "basalt", "birch", "bison", "bronze", "canyon", "cedar", "cherry",
    "clay", "clover", "cobalt", "copper", "coral", "crane", "crimson", "daisy", "delta", "desert", "dune",
    "eagle", "elm", "emerald", "falcon", "fern", "fjord", "flint", "fox", "garnet", "glacier", "granite",
    "grove", "hazel", "heron", "hill", "indigo", "iris", "island", "ivory", "ivy", "jade", "jasmine",
    "juniper", "kelp", "lagoon", "larch", "lark", "laurel", "lily", "linen", "lotus", "maple", "marble",
    "marsh", "meadow", "moss", "olive", "orchid", "otter", "owl", "pebble", "pine", "plum", "poppy",
    "quartz", "raven", "reef", "ridge", "river", "robin", "ruby", "sage", "salmon", "sand", "silver",
    "slate", "spruce", "stone", "swan", "teal", "thistle", "tiger", "topaz", "tulip", "valley", "violet",
    "walnut", "willow", "wolf",
};

}  // namespace plumo::services
