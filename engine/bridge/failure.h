// Unexpected failures of bridge calls (status 3): the failure type, backtrace capture and the
// per-thread slot the envelope takes the backtrace from.
#pragma once

#include <stdexcept>
#include <string>

namespace plumo::bridge {

// An unexpected failure inside an operation: a broken invariant, never an error result.
// Constructing one runs the failure hook (captures this thread's backtrace when capture is on).
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message);
};

// Backtrace capture, switched on by init_app unless PLUMO_BACKTRACE says otherwise ("0" or empty).
void enableFailureHook();
bool backtraceCaptureOn();

// Captures the current thread's backtrace into its slot (replacing what was there) when capture is on.
void captureBacktrace();

// The status-3 text: the message followed by the slot's backtrace; empties the slot.
std::string failureText(const std::string& message);

// For a failure that carried no message of its own.
inline constexpr const char* kNoMessageFailure = "unexpected failure without a message";

}  // namespace plumo::bridge
