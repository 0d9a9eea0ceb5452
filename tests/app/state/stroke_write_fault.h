// A fault made in the notebook file itself, for the state hub's failure-path tests.
#pragma once

#include <string>

struct sqlite3;

namespace plumo::app::test {

// Makes the notebook file itself refuse stroke writes (triggers in the file, made through a
// connection of its own): the next `allowed` stroke saves (or deletes) go through, every later
// one fails with "disk I/O error", until the fault is lifted (at the latest at scope exit).
class StrokeWriteFault {
 public:
  enum class Write { save, remove };
  StrokeWriteFault(const std::string& notebookPath, int allowed, Write write = Write::save);
  ~StrokeWriteFault() { lift(); }
  StrokeWriteFault(const StrokeWriteFault&) = delete;
  StrokeWriteFault& operator=(const StrokeWriteFault&) = delete;
  void lift();

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace plumo::app::test
