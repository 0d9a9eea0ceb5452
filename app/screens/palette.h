// The desk palette and the theme element that carries it down the screen tree. Palettes are told
// apart by identity: every palette in force is one of the two constants or a cached variant from
// resolvePalette, so a rebuild that keeps brightness and accent keeps the same object and
// nothing below the theme rebuilds.
#pragma once

#include <memory>
#include <optional>

#include "app/state/app_state_settings.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::app {

enum class Brightness { light, dark };

struct MockPalette {
  bool isDark = false;
  ui::Color paper;       // pages, the desk and opaque panels
  ui::Color rule;        // ruled lines of notebook paper
  ui::Color margin;      // the margin line of notebook paper
  ui::Color ink;         // main text and icons
  ui::Color inkMuted;    // secondary text, captions, inactive icons
  ui::Color glass;       // translucent fill of glass panes
  ui::Color glassEdge;   // 1-pixel borders of panes, fields, chips and pills
  ui::Color wash;        // faint fill of fields, chips, inactive tabs, secondary actions
  ui::Color accent;      // primary buttons, active tabs, badges, text cursors
  ui::Color accentDeep;  // pressed accent, accent icons and link text
  ui::Color teal;        // positive states and tutor actions

  // A copy with the given accent colours; the omitted ones keep their value.
  MockPalette copyWith(std::optional<ui::Color> accent = std::nullopt,
                       std::optional<ui::Color> accentDeep = std::nullopt) const {
    MockPalette p = *this;
    if (accent) p.accent = *accent;
    if (accentDeep) p.accentDeep = *accentDeep;
    return p;
  }
  bool operator==(const MockPalette&) const = default;

  // The roles other screens name, each mapped once onto the twelve values.
  ui::Color surface() const { return glass; }      // buttons and chips laid over other content
  ui::Color border() const { return glassEdge; }   // their 1-pixel outline
  ui::Color hairline() const { return glassEdge; }
  ui::Color line() const { return rule; }           // dividers
  ui::Color backdrop() const { return paper; }     // the veil behind windows
  ui::Color highlightFill() const { return wash; }  // a faint fill marking the chosen row
};

inline constexpr MockPalette lightPalette{.isDark = false,
                                          .paper = 0xFFF1EBDD,
                                          .rule = 0xFFDCD2BE,
                                          .margin = 0xFFCBA69C,
                                          .ink = 0xFF21314B,
                                          .inkMuted = 0xFF6A7286,
                                          .glass = 0xC6F8F9FB,
                                          .glassEdge = 0x66FFFFFF,
                                          .wash = 0x14203048,
                                          .accent = 0xFFF2A93B,
                                          .accentDeep = 0xFFD98A1E,
                                          .teal = 0xFF2E7D77};

inline constexpr MockPalette darkPalette{.isDark = true,
                                         .paper = 0xFF17140F,
                                         .rule = 0xFF262019,
                                         .margin = 0xFF4A342C,
                                         .ink = 0xFFECE6D8,
                                         .inkMuted = 0xFF9A9384,
                                         .glass = 0xB01F2229,
                                         .glassEdge = 0x1FFFFFFF,
                                         .wash = 0x14FFFFFF,
                                         .accent = 0xFFF5B451,
                                         .accentDeep = 0xFFD9982F,
                                         .teal = 0xFF46A9A0};

// The palette for a brightness and accent choice. The same pair always answers the same object,
// which lives for the whole process; light with marigold is lightPalette itself, dark with
// marigold darkPalette.
const MockPalette& resolvePalette(Brightness brightness, ThemeAccent accent);

// Lays out its child unchanged; descendants read the palette with PlumoTheme::of and are rebuilt
// when a new palette object arrives.
class PlumoTheme : public ui::StatelessElement {
 public:
  // The palette must outlive the element: one of the constants or a resolvePalette answer.
  PlumoTheme(const MockPalette& palette, ui::El child) : palette(palette), child(std::move(child)) {}
  PlumoTheme(const MockPalette&&, ui::El) = delete;

  ui::El build(ui::BuildContext&) const override { return child; }
  std::unique_ptr<ui::Node> createNode() const override;

  // The palette of the nearest theme above `ctx`, which then rebuilds `ctx` whenever its palette
  // changes; lightPalette when there is no theme above.
  static const MockPalette& of(const ui::BuildContext& ctx);
  bool updateShouldNotify(const PlumoTheme& old) const { return &palette != &old.palette; }

  const MockPalette& palette;
  ui::El child;
};

inline ui::El plumoTheme(const MockPalette& palette, ui::El child) {
  return std::make_shared<PlumoTheme>(palette, std::move(child));
}
ui::El plumoTheme(const MockPalette&&, ui::El) = delete;

}  // namespace plumo::app
