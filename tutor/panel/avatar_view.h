// The tutor's animated avatar: plays the clip of a state from its atlas, one frame at a time,
// and shows a plain circle with a face while there is no avatar, atlas or clip.
#pragma once

#include <optional>

#include "tutor/client/avatar_atlas_cache.h"
#include "tutor/client/avatar_description.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::tutor {

struct AvatarViewProps {
  std::optional<AvatarSpec> spec{};
  AvatarState state = AvatarState::idle;
  bool useTile = false;
  AvatarAtlasCache* cache = nullptr;  // none: the shared cache
  ui::Color fallbackColor = 0xFF7A8BA0;
  std::optional<double> scrub{};  // 0..1 through the clip instead of its timing
};

ui::El avatarView(AvatarViewProps p);

// The part of the atlas one frame shows: the visible square around the anchor, zoomed by scale.
struct AvatarSource {
  double x = 0, y = 0, side = 0;
};
AvatarSource avatarSourceRect(const AvatarClip& clip, int frame, double anchorX, double anchorY, double scale);

}  // namespace plumo::tutor
