/*
 * Carries a warp between its three forms: the struct, the JSON text kept in the preferences, and
 * pixel coordinates. Loading runs from the stored text through the parser to fromJson, which
 * throws on bad input; CameraWarpStore::load turns that into an empty result, so its callers see a
 * missing and a malformed entry alike.
 */
#include "capture/warp/camera_warp.h"

#include <cmath>
#include <stdexcept>

#include "app/platform/preferences.h"

namespace plumo::capture {

CameraWarp CameraWarp::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("warp: not an object");
  const auto c = json.find("c");
  if (c == json.end() || !c->is_array() || c->size() != 4) throw std::invalid_argument("warp: \"c\" needs four corners");
  CameraWarp warp;
  for (size_t i = 0; i < 4; ++i) {
    const auto& p = (*c)[i];
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
      throw std::invalid_argument("warp: a corner is not a pair of numbers");
    warp.corners[i] = {p[0].get<double>(), p[1].get<double>()};
  }
  if (const auto r = json.find("r"); r != json.end()) {
    if (!r->is_number()) throw std::invalid_argument("warp: \"r\" is not a number");
    const double turns = std::trunc(r->get<double>());
    // Must come before the cast, since converting a NaN or too large double to an integer is
    // undefined.
    if (!std::isfinite(turns) || std::fabs(turns) > 1e15) throw std::invalid_argument("warp: \"r\" is out of range");
    // The mask also brings negative turns into 0 to 3: 5.9 becomes 5 and then 1, and -1 becomes 3.
    warp.quarterTurns = static_cast<int>(static_cast<int64_t>(turns) & 3);
  }
  return warp;
}

nlohmann::json CameraWarp::toJson() const {
  nlohmann::json c = nlohmann::json::array();
  for (const auto& p : corners) c.push_back({p.x, p.y});
  return {{"c", c}, {"r", quarterTurns}};
}

std::vector<float> CameraWarp::toPixelCorners(int width, int height) const {
  std::vector<float> out;
  for (const auto& p : corners) {
    // For a 1920 × 1080 picture the point (0.5, 0.25) becomes 960, 270.
    out.push_back(static_cast<float>(p.x * width));
    out.push_back(static_cast<float>(p.y * height));
  }
  return out;
}

bool CameraWarp::isIdentity() const { return *this == identity(); }

std::optional<CameraWarp> CameraWarpStore::load(const std::string& camera) const {
  const auto text = preferences_.getString(key(camera));
  if (!text) return std::nullopt;
  try {
    return CameraWarp::fromJson(nlohmann::json::parse(*text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Writes whatever warp it is given, the identity included, so keeping the identity out of the
// store is up to the caller.
void CameraWarpStore::save(const std::string& camera, const CameraWarp& warp) {
  preferences_.setString(key(camera), warp.toJson().dump());
}

void CameraWarpStore::clear(const std::string& camera) { preferences_.remove(key(camera)); }

}  // namespace plumo::capture
