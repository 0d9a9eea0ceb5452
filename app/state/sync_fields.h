// The hub's notebook sync engine (init step 9) and the one attempt at switching it on.
#pragma once

#include <memory>

#include "app/sync/sync_engine.h"

namespace plumo::app {

struct SyncFields {
  std::unique_ptr<SyncEngine> syncEngine;
  // The account keeps notebooks on the service and this device has no master key: it must be
  // linked to another device before it can sync.
  bool syncNeedsLinking = false;

 protected:
  bool enablingSync_ = false;  // a master key is being made and stored
};

}  // namespace plumo::app
