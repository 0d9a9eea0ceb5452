/*
 * Turns avatar JSON into specs and answers what to show from them. Loading reads each folder's
 * description, parses it into clips keyed by state, and keeps the specs that have a usable clip.
 * Missing or incomplete data yields an empty optional, while a value of the wrong JSON type throws
 * up to the catalogue loader, which drops that avatar alone. The playback functions hold no state:
 * the frame depends only on the clip and the elapsed time passed in.
 */
#include "tutor/client/avatar_description.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/platform/platform_utils.h"

namespace plumo::tutor {

namespace {

using json = nlohmann::ordered_json;

constexpr std::pair<AvatarState, const char*> kStateNames[] = {
    {AvatarState::idle, "idle"}, {AvatarState::listen, "listen"},   {AvatarState::watch, "watch"},
    {AvatarState::hi, "hi"},     {AvatarState::explain, "explain"}, {AvatarState::write, "write"},
};

[[noreturn]] void wrongType(const std::string& key) {
  throw std::invalid_argument("avatar description: \"" + key + "\" has the wrong type");
}

// An explicit JSON null counts as missing, so the readers below give their defaults for it instead
// of throwing.
const json* member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text(const json& j, const char* key) {
  const json* v = member(j, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) wrongType(key);
  return v->get<std::string>();
}

// A number truncated toward zero; a missing one counts as 0.
int whole(const json& j, const char* key) {
  const json* v = member(j, key);
  if (v == nullptr) return 0;
  if (!v->is_number()) wrongType(key);
  double d = v->get<double>();
  if (!std::isfinite(d)) return 0;
  // Clamping comes before the cast because converting a double outside int's range is undefined
  // behaviour.
  return static_cast<int>(std::trunc(std::clamp(d, -1e9, 1e9)));
}

std::optional<std::vector<double>> numbers(const json& j, const char* key) {
  const json* v = member(j, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) wrongType(key);
  std::vector<double> out;
  for (const auto& e : *v) {
    if (!e.is_number()) wrongType(key);
    out.push_back(e.get<double>());
  }
  return out;
}

}  // namespace

const char* avatarStateName(AvatarState s) {
  for (auto& [state, name] : kStateNames)
    if (state == s) return name;
  return "idle";
}

std::optional<AvatarState> avatarStateFromName(std::string_view name) {
  for (auto& [state, n] : kStateNames)
    if (name == n) return state;
  return std::nullopt;
}

// Every field is read before completeness is checked, so a value of the wrong type throws even
// when another field is missing.
std::optional<AvatarClip> AvatarClip::tryParse(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto file = text(j, "file");
  auto size = numbers(j, "size");
  auto grid = numbers(j, "grid");
  AvatarClip c;
  c.frames = whole(j, "frames");
  c.fps = whole(j, "fps");
  auto loop = text(j, "loop");
  auto then = text(j, "then");
  if (!file || !size || !grid || size->size() < 2 || grid->size() < 2 || c.frames < 1 || c.fps < 1) return std::nullopt;
  c.file = *file;
  c.frameWidth = (*size)[0];
  c.frameHeight = (*size)[1];
  double columns = (*grid)[0];
  c.columns = std::isfinite(columns) ? static_cast<int>(std::trunc(std::clamp(columns, -1e9, 1e9))) : 0;
  // A clip without a column cannot be painted.
  if (c.columns < 1) return std::nullopt;
  // An absent or unrecognised loop name keeps the default, plain looping.
  if (loop == "pingpong") c.loop = AvatarLoop::pingpong;
  else if (loop == "once") c.loop = AvatarLoop::once;
  if (then) c.then = avatarStateFromName(*then);
  return c;
}

std::optional<AvatarSpec> AvatarSpec::parse(std::string_view textIn, const std::string& folder) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line tests.
  json j = json::parse(textIn, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  AvatarSpec spec;
  if (const json* states = member(j, "states")) {
    if (!states->is_object()) wrongType("states");
    for (auto it = states->begin(); it != states->end(); ++it) {
      auto state = avatarStateFromName(it.key());
      auto clip = AvatarClip::tryParse(it.value());
      // An unknown state or incomplete clip costs only its own entry, but a wrong type inside a
      // clip throws out of the whole parse.
      if (!state || !clip) continue;
      spec.clips.emplace_back(*state, std::move(*clip));
    }
  }
  if (spec.clips.empty()) return std::nullopt;
  // Two numbers set the anchor and a third sets the scale; a single number changes nothing.
  if (auto focus = numbers(j, "focus")) {
    if (focus->size() >= 2) {
      spec.anchorX = (*focus)[0];
      spec.anchorY = (*focus)[1];
    }
    if (focus->size() >= 3) spec.scale = (*focus)[2];
  }
  spec.id = text(j, "id").value_or(folder);
  spec.name = text(j, "name").value_or(folder);
  spec.voice = text(j, "voice").value_or("female");
  if (const json* tile = member(j, "tile")) {
    if (!tile->is_object()) wrongType("tile");
    spec.tile = AvatarClip::tryParse(*tile);
  }
  return spec;
}

const AvatarClip* AvatarSpec::clipFor(AvatarState s) const {
  // The outer loop runs over the wanted states, so preference beats description order. The
  // returned pointer refers into this spec's own clips and lasts only while they are unchanged.
  for (AvatarState want : {s, AvatarState::listen, AvatarState::idle})
    for (auto& [state, clip] : clips)
      if (state == want) return &clip;
  return clips.empty() ? nullptr : &clips.front().second;
}

AvatarFrame avatarFrameAt(const AvatarClip& clip, long long elapsedMicros) {
  // Returning early for a single frame also keeps the pingpong period below from being zero, which
  // would divide by zero.
  if (clip.frames <= 1) return {0, true};
  // At 12 fps, 500,000 microseconds gives n = 6.
  long long n = static_cast<long long>(std::floor(static_cast<double>(elapsedMicros) * clip.fps / 1'000'000.0));
  if (n < 0) return {0, false};
  switch (clip.loop) {
    case AvatarLoop::once:
      // The last frame gets its full time before the clip finishes: with 8 frames, n = 7 shows
      // frame 7 unfinished, and n = 8 shows frame 7 finished.
      return {static_cast<int>(std::min<long long>(n, clip.frames - 1)), n >= clip.frames};
    case AvatarLoop::pingpong: {
      // The period leaves out the repeated end frames: 4 frames give p = 6 and the order 0, 1, 2,
      // 3, 2, 1, where c = 4 maps to 6 - 4 = 2.
      long long p = 2LL * clip.frames - 2;
      long long c = n % p;
      return {static_cast<int>(c < clip.frames ? c : p - c), false};
    }
    case AvatarLoop::loop:
      break;
  }
  return {static_cast<int>(n % clip.frames), false};
}

std::optional<double> avatarWatchAnchor(AvatarState state, std::optional<std::pair<double, double>> pen) {
  if (state != AvatarState::watch || !pen) return std::nullopt;
  // A pen at x = 0.25 gives 0.75, and one past the right edge gives 0.
  return 1 - std::clamp(pen->first, 0.0, 1.0);
}

std::optional<std::string> voiceForSelection(const std::string& selectedId, const std::vector<AvatarSpec>& avatars,
                                             const std::string& currentVoice) {
  if (avatars.empty()) return std::nullopt;
  const AvatarSpec* chosen = &avatars.front();
  for (const auto& a : avatars)
    if (a.id == selectedId) {
      chosen = &a;
      break;
    }
  if (chosen->voice == currentVoice) return std::nullopt;
  return chosen->voice;
}

std::vector<AvatarSpec> loadAvatarCatalogue(const std::string& assetsRoot) {
  std::vector<AvatarSpec> out;
  for (const char* folder : kAvatarFolders) {
    auto bytes = app::readFileBytes(assetsRoot + "/avatars/" + folder + "/avatar.json");
    if (!bytes) continue;
    // The try sits inside the loop so that one bad description does not stop the remaining folders
    // from loading.
    try {
      auto spec = AvatarSpec::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                    folder);
      if (spec) out.push_back(std::move(*spec));
    } catch (const std::exception&) {
      // a description with a value of the wrong type is left out
    }
  }
  return out;
}

const std::vector<AvatarSpec>& avatarCatalogue() {
  // Built on the first call and never freed, so the reference stays valid until the process ends.
  static const auto* catalogue = new std::vector<AvatarSpec>(loadAvatarCatalogue(app::assetsDir()));
  return *catalogue;
}

}  // namespace plumo::tutor
