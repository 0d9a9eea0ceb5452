/*
 * Arms and disarms a write fault inside a notebook's SQLite file: the constructor creates a
 * one-row budget table and two triggers, which also fire for writes from other connections, and
 * lift drops all three and closes the connection.
 */
#include "tests/app/state/stroke_write_fault.h"

#include <sqlite3.h>

#include <stdexcept>

namespace plumo::app::test {

StrokeWriteFault::StrokeWriteFault(const std::string& notebookPath, int allowed, Write write) {
  if (sqlite3_open(notebookPath.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  sqlite3_busy_timeout(db_, 10000);
  const std::string on = write == Write::save ? " INSERT ON objects WHEN NEW.type = 3" : " DELETE ON objects WHEN OLD.type = 3";
  // The refusal runs before a write and the count after it, so a refused write leaves n as it was.
  // With allowed 1, the first write takes n to 0 and the second aborts.
  const std::string sql = "CREATE TABLE fault_budget (n INTEGER NOT NULL);"
                          "INSERT INTO fault_budget VALUES (" + std::to_string(allowed) + ");"
                          "CREATE TRIGGER fault_refuse BEFORE" + on + " AND (SELECT n FROM fault_budget) <= 0"
                          " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"
                          "CREATE TRIGGER fault_count AFTER" + on + " BEGIN UPDATE fault_budget SET n = n - 1; END;";
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
}

void StrokeWriteFault::lift() {
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "DROP TRIGGER fault_refuse; DROP TRIGGER fault_count; DROP TABLE fault_budget;", nullptr, nullptr,
               nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace plumo::app::test
