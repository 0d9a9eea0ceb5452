// The desk's icons, drawn with Cairo strokes in a square of the given size: simple line pictures
// that read at 14 to 34 pixels.
#pragma once

#include <cairo.h>

#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk {

enum class DeskIcon {
  none,
  close,
  back,
  arrowRight,
  check,
  checkCircle,
  circle,
  person,
  accountCircle,
  mic,
  login,
  bell,
  book,
  gear,
  search,
  cloudCheck,
  cloudUpload,
  cloudOff,
  alertCircle,
  syncAlert,
  inbox,
  chat,
  pen,
  brain,
  // the papers, check, pad and chooser screens
  play,
  history,
  chevron,
  timer,
  timerOff,
  sparkle,
  question,
  clock,
  trash,
  factCheck,
  timeLapse,
  minus,
  help,
  arrowDown,
  pencil,
  eraser,
  // the goal and coach buttons
  plus,
  lock,
  forum,
};

void paintDeskIcon(cairo_t* cr, DeskIcon icon, double size, ui::Color color);
// A size x size box holding the icon; nothing for DeskIcon::none.
ui::El deskIcon(DeskIcon icon, double size, ui::Color color);

}  // namespace plumo::desk
