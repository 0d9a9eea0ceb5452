// The gallery: one small scene per building block of the element layer, shown by the gallery
// program and rendered headless by the screenshot tests.
#pragma once

#include <string>
#include <vector>

#include "ui/element.h"

namespace plumo::ui::gallery {

struct Block {
  std::string name;
  Size size;
  El scene;
  bool hasText = false;  // fonts differ between machines: checked by semantics, not pixels
};

std::vector<Block> blocks();

}  // namespace plumo::ui::gallery
