// The photo work the state hub calls, as the hooks the composition root installs.
#pragma once

#include "app/state/capture_fields.h"

namespace plumo::capture {

app::CaptureHooks photoCaptureHooks();

}  // namespace plumo::capture
