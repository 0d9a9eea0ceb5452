// The block a desk surface shows while it has no content: a spinner while loading, otherwise an
// icon, a title, an optional explanation and the actions that fit. classifySurfaceError turns a
// hub error text into the kind, so every panel words the same failure the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "desk/tokens/desk_icons.h"
#include "ui/element.h"

namespace plumo::desk {

enum class SurfaceStatusKind { loading, signIn, offline, empty, error };

// "SurfaceStatusKind." and the value's name.
std::string toString(SurfaceStatusKind kind);

// No error: empty when `empty` is set, else loading. Otherwise by substrings of the lower-cased
// text: sign-in first, then offline, then empty; anything else is an error.
SurfaceStatusKind classifySurfaceError(const std::optional<std::string>& error, bool empty = false);

struct SurfaceStatusProps {
  const app::MockPalette* palette = &app::lightPalette;
  SurfaceStatusKind kind = SurfaceStatusKind::loading;
  std::optional<std::string> title{};
  std::optional<std::string> message{};
  std::optional<DeskIcon> icon{};
  std::function<void()> onSignIn{};
  std::function<void()> onRetry{};
  std::optional<std::string> actionLabel{};
  std::function<void()> onAction{};
  // Set where the block lies in unbounded height (inside a scrolling list): it takes its natural
  // height there instead of scrolling within the space it is given.
  bool unboundedHeight = false;
};
ui::El surfaceStatus(SurfaceStatusProps p);

// A panel's own title, message and icon are for its empty and error cases: a sign-in or offline
// block drops them and reads the kind's words, so a connection or sign-in text never shows raw.
SurfaceStatusProps panelStatus(SurfaceStatusProps p);

}  // namespace plumo::desk
