// The desk palette and the theme element that carries it down the screen tree. Only the roles
// the window chrome reads so far; screens add theirs as they come.
#pragma once

#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::app {

struct MockPalette {
  bool isDark = false;
  ui::Color ink = 0xFF21314B;
  ui::Color accent = 0xFFF2A93B;

  static MockPalette light() { return {}; }
  static MockPalette dark() { return {.isDark = true, .ink = 0xFFECE6D8, .accent = 0xFFF5B451}; }
};

// Lays out its child unchanged; descendants read the palette with PlumoTheme::of.
class PlumoTheme : public ui::StatelessElement {
 public:
  PlumoTheme(MockPalette palette, ui::El child) : palette(palette), child(std::move(child)) {}
  ui::El build(ui::BuildContext&) const override { return child; }

  // The palette of the nearest theme above `ctx`, else the light one.
  static MockPalette of(const ui::BuildContext& ctx) {
    const PlumoTheme* t = ctx.find<PlumoTheme>();
    return t ? t->palette : MockPalette::light();
  }

  MockPalette palette;
  ui::El child;
};

inline ui::El plumoTheme(MockPalette palette, ui::El child) {
  return std::make_shared<PlumoTheme>(palette, std::move(child));
}

}  // namespace plumo::app
