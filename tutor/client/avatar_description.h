// Tutor avatars: the description format (assets/avatars/<folder>/avatar.json), the catalogue of
// the seven shipped avatars, which clip a state plays and which frame shows at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::tutor {

enum class AvatarState { idle, listen, watch, hi, explain, write };
enum class AvatarLoop { loop, pingpong, once };

const char* avatarStateName(AvatarState s);
std::optional<AvatarState> avatarStateFromName(std::string_view name);

struct AvatarClip {
  std::string file;
  double frameWidth = 0, frameHeight = 0;
  int frames = 1;
  int fps = 1;
  int columns = 1;
  AvatarLoop loop = AvatarLoop::loop;
  std::optional<AvatarState> then;

  // None when incomplete (or with fewer than one column); throws std::invalid_argument for a value
  // of the wrong JSON type.
  static std::optional<AvatarClip> tryParse(const nlohmann::ordered_json& j);
  bool operator==(const AvatarClip&) const = default;
};

struct AvatarSpec {
  std::string id;
  std::string name;
  std::string voice = "female";
  double anchorX = 0.5, anchorY = 0.3;
  double scale = 1.0;
  std::vector<std::pair<AvatarState, AvatarClip>> clips;  // description order
  std::optional<AvatarClip> tile;

  // None when not a JSON object or without a usable clip; throws std::invalid_argument for a
  // value of the wrong JSON type.
  static std::optional<AvatarSpec> parse(std::string_view text, const std::string& folder);
  // That state's clip, else listen's, else idle's, else the first.
  const AvatarClip* clipFor(AvatarState s) const;
  // "assets/avatars/<id>/<file>", relative to the asset folder.
  std::string assetPath(const AvatarClip& c) const { return "avatars/" + id + "/" + c.file; }
};

struct AvatarFrame {
  int frame = 0;
  bool finished = false;
  bool operator==(const AvatarFrame&) const = default;
};
AvatarFrame avatarFrameAt(const AvatarClip& clip, long long elapsedMicros);

// The voice to switch to for a selected avatar (the first when none has that id); none when it is
// already the current one or there are no avatars.
std::optional<std::string> voiceForSelection(const std::string& selectedId, const std::vector<AvatarSpec>& avatars,
                                             const std::string& currentVoice);

// While the avatar watches and the pen is on the page (x, y as fractions of the page), how far
// through its clip it shows: 1 − x clamped to 0..1, so its frame follows the pen mirrored; none
// otherwise.
std::optional<double> avatarWatchAnchor(AvatarState state, std::optional<std::pair<double, double>> pen);

inline constexpr const char* kAvatarFolders[] = {"a", "b", "c", "d", "e", "f", "g"};

// The catalogue under the asset folder, read once per process; unreadable descriptions are skipped.
const std::vector<AvatarSpec>& avatarCatalogue();
// Reads the descriptions under one folder (the catalogue's work, for tests).
std::vector<AvatarSpec> loadAvatarCatalogue(const std::string& assetsRoot);

}  // namespace plumo::tutor
