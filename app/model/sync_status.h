// The sync state of one notebook, as the save indicator shows it. localOnly stands for "no sync
// engine, or it keeps no status for the notebook".
#pragma once

namespace plumo::app {

enum class SyncStatus { localOnly, dirty, syncing, synced, conflict, failed, tooLarge };

}  // namespace plumo::app
