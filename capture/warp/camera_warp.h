// A camera's calibration: the paper page's four corners in the camera's picture (normalised, in
// the order top-left, top-right, bottom-right, bottom-left) and how many clockwise quarter turns
// the flattened page is turned. Stored per camera as "cam.warp.<name>"; the identity means
// uncalibrated and is never stored.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::app {
class Preferences;
}

namespace plumo::capture {

struct WarpPoint {
  double x = 0, y = 0;
  bool operator==(const WarpPoint&) const = default;
};

struct CameraWarp {
  std::array<WarpPoint, 4> corners{WarpPoint{0, 0}, WarpPoint{1, 0}, WarpPoint{1, 1}, WarpPoint{0, 1}};
  int quarterTurns = 0;

  static CameraWarp identity() { return {}; }
  // Throws std::invalid_argument unless "c" holds exactly four pairs of numbers and "r", when
  // present, is a number (truncated and reduced to its two lowest bits).
  static CameraWarp fromJson(const nlohmann::json& json);
  nlohmann::json toJson() const;
  // x0, y0, … x3, y3 in pixels of a width × height picture.
  std::vector<float> toPixelCorners(int width, int height) const;
  bool isIdentity() const;
  bool operator==(const CameraWarp&) const = default;
};

// The per-camera preference. An unreadable stored value loads as none.
class CameraWarpStore {
 public:
  explicit CameraWarpStore(app::Preferences& preferences) : preferences_(preferences) {}
  std::optional<CameraWarp> load(const std::string& camera) const;
  void save(const std::string& camera, const CameraWarp& warp);
  void clear(const std::string& camera);
  static std::string key(const std::string& camera) { return "cam.warp." + camera; }

 private:
  app::Preferences& preferences_;
};

}  // namespace plumo::capture
