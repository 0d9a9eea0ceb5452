// Trimming of reader texts: ASCII white space, as the models emit it.
#pragma once

#include "base/text/trim.h"

namespace plumo::canvas {

using plumo::trimmed;

}  // namespace plumo::canvas
