// The bridge to the external script compiler `vesto`: finds it, runs it once per script in a
// temporary directory of its own (argv only, no shell) and returns the bytecode it wrote. A hung
// compiler is killed after `timeout`; its output is drained meanwhile (the first MiB of each
// stream is kept). The process runs on a worker thread; the UI thread polls for its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "base/async/task.h"

namespace plumo::authoring {

struct VestoLocation {
  std::optional<std::string> path;
  std::string description;
};

class WrenCompileError : public std::runtime_error {
 public:
  explicit WrenCompileError(std::string message)
      : std::runtime_error(message), message(std::move(message)) {}
  std::string message;  // standard output, "\n", standard error
  // The message trimmed, or "the script did not compile" when that leaves nothing.
  std::string toString() const;
};

// A failure that is not the compiler's verdict: no compiler, no output, a timeout, a file error.
class WrenCompilerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WrenCompiler {
 public:
  static constexpr size_t kKeptOutput = size_t(1) << 20;

  explicit WrenCompiler(async::Scheduler& scheduler = async::appScheduler()) : scheduler_(scheduler) {}

  // Some line begins (after white space) with the words "foreign" and "class".
  static bool isStandalone(const std::string& source);
  static VestoLocation locate();
  // Throws WrenCompileError for the compiler's failure and WrenCompilerFailure for the rest.
  async::Task<std::vector<uint8_t>> compile(std::string source);

  std::chrono::milliseconds timeout{120'000};

 private:
  async::Scheduler& scheduler_;
};

// What remains of the local authoring server: nothing starts it.
class McpServer {
 public:
  // "http://127.0.0.1:<port>/mcp" while listening; none otherwise.
  std::optional<std::string> endpoint() const;

 private:
  std::optional<int> port_;
};

}  // namespace plumo::authoring
