// The hub's notebook sync engine (init step 9) and the one attempt at switching it on.
#pragma once

#include <memory>

#include "app/sync/sync_engine.h"

namespace plumo::app {

struct SyncFields {
  std::unique_ptr<SyncEngine> syncEngine;

 protected:
  bool enablingSync_ = false;  // a master key is being made and stored
};

}  // namespace plumo::app
