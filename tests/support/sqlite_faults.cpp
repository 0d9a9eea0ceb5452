/*
 * Registers a process-wide SQLite auto extension that gives each newly opened connection an
 * authorizer. The authorizer reads one shared atomic mask each time it runs, so a new mask also
 * reaches connections hooked earlier.
 */
#include "tests/support/sqlite_faults.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace plumo::test::sqlite_faults {
namespace {

std::atomic<unsigned> refused{kNothing};

bool is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

int authorize(void*, int action, const char* what, const char*, const char*, const char*) {
  unsigned mask = refused.load();
  // SQLite passes the savepoint operation as the first string, so opening one ("BEGIN") passes
  // under every mask.
  if (action == SQLITE_SAVEPOINT) {
    if ((mask & kRollbackToSavepoint) && is(what, "ROLLBACK")) return SQLITE_DENY;
    if ((mask & kReleaseSavepoint) && is(what, "RELEASE")) return SQLITE_DENY;
  }
  if (action == SQLITE_TRANSACTION && (mask & kRollback) && is(what, "ROLLBACK")) return SQLITE_DENY;
  return SQLITE_OK;
}

int hook(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_set_authorizer(db, &authorize, nullptr);
  return SQLITE_OK;
}

}  // namespace

void install() {
  static const bool once = [] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hook));
    return true;
  }();
  (void)once;
}

void refuse(unsigned mask) { refused.store(mask); }

}  // namespace plumo::test::sqlite_faults
