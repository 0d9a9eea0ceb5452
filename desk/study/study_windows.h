// The desk's study windows: the syllabus (subject cards or the coverage map, with marking of what
// the student already knows), the public catalogue, the learn and encyclopedia searches and the
// plan revision. Each reads the state hub, rebuilds when it signals and reaches the rest of the
// app only through the callbacks it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/course_records.h"
#include "app/screens/palette.h"
#include "desk/study/study_logic.h"
#include "ui/element.h"
#include "ui/scroll.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

class DeclaredCoverage;

struct SyllabusOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onBack{};
  std::function<void(int64_t topicId)> onOpenTopic{};
  std::function<void(std::string subject)> onPractise{};
  std::function<void()> onSignIn{};
  // Handed the window's own store when it is made (tests watch it; the window owns it).
  std::function<void(DeclaredCoverage&)> onStore{};
};
ui::El syllabusOverlay(SyllabusOverlayProps p);

struct CoverageMapProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::vector<MapSubject> subjects{};
  MasteryMap mastery{};
  std::function<void(const MapTopic&)> onRead{};
  std::function<void(const MapTopic&)> onPractiseTopic{};
};
ui::El coverageMap(CoverageMapProps p);

// A plain vertical wheel over `child` (a sideways scroll view on `controller`) scrolls it sideways.
struct WheelScrollsSidewaysProps {
  std::shared_ptr<ui::ScrollController> controller{};
  ui::El child{};
};
ui::El wheelScrollsSideways(WheelScrollsSidewaysProps p);

struct CatalogOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void(int64_t courseId, int64_t itemId)> onOpenTopic{};
};
ui::El catalogOverlay(CatalogOverlayProps p);

struct LearnOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void(const app::DremaEncyclopediaResult&)> onOpenResult{};
  std::function<void(std::string topic)> onAsk{};
};
ui::El learnOverlay(LearnOverlayProps p);

struct EncyclopediaOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void(const app::DremaEncyclopediaResult&)> onOpenResult{};
};
ui::El encyclopediaOverlay(EncyclopediaOverlayProps p);

struct ReviseOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  int64_t goalId = 0;
  std::optional<std::string> suggestion{};
  std::function<void()> onApplied{};
  std::function<void()> onClose{};
};
ui::El reviseOverlay(ReviseOverlayProps p);

// The cost colour of the revise window and the coverage map's stale state.
inline constexpr ui::Color kCostColour = 0xFFC2543B;

}  // namespace plumo::desk
