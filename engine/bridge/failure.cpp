/*
 * Records a backtrace when a Panic is constructed and later hands it out with the failure's text.
 * Between the two steps the trace waits in a per-thread string, so failureText finds it only on
 * the thread that built the Panic. The constructor captures and logs nothing until
 * enableFailureHook has run.
 */
#include "engine/bridge/failure.h"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace plumo::bridge {
namespace {

std::atomic<bool> captureOn{false};
std::atomic<int> hookDepth{0};
thread_local std::string backtraceSlot;

}  // namespace

void enableFailureHook() {
  // Read the switch here rather than setting it in the environment: setenv is not safe from a pool thread.
  const char* v = std::getenv("PLUMO_BACKTRACE");
  // Unset means on; an empty value or exactly "0" means off, while "00" still counts as on.
  bool on = v == nullptr || (v[0] != '\0' && std::string(v) != "0");
  captureOn.store(on);
  hookDepth.fetch_add(1);
}

bool backtraceCaptureOn() { return captureOn.load(); }

void captureBacktrace() {
  if (!captureOn.load()) return;
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // The array and its strings are one malloc'd block, so a single free is enough; it is null on
  // failure.
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::string text = "\nstack backtrace:";
  // Starting at 1 leaves out captureBacktrace's own frame, so frame 1 prints as 0.
  for (int i = 1; i < n; ++i) {
    text += "\n  " + std::to_string(i - 1) + ": ";
    text += names ? names.get()[i] : "?";
  }
  backtraceSlot = std::move(text);
}

Panic::Panic(const std::string& message) : std::runtime_error(message) {
  if (hookDepth.load() > 0) {
    captureBacktrace();
    std::fprintf(stderr, "[bridge] unexpected failure: %s\n", message.c_str());
  }
}

std::string failureText(const std::string& message) {
  std::string text = message.empty() ? kNoMessageFailure : message;
  text += backtraceSlot;
  backtraceSlot.clear();
  return text;
}

}  // namespace plumo::bridge
