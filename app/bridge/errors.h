// The errors through which engine failures reach app code.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

namespace plumo::app {

// Status 1 of a function that declares an error text; prints as exactly that text.
class EngineCallError : public std::runtime_error {
 public:
  explicit EngineCallError(const std::string& text) : std::runtime_error(text) {}
  const char* text() const noexcept { return what(); }
};

// Status 3, or a failure while a synchronous call was being made. Prints as
// "EnginePanicError(<text>)".
class EnginePanicError : public std::runtime_error {
 public:
  explicit EnginePanicError(const std::string& text)
      : std::runtime_error("EnginePanicError(" + text + ")"), text_(text) {}
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// A reply the app cannot use (an unknown status, an error text where none is declared).
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bridge used out of order: not initialised, initialised twice, hash mismatch, a buffer
// handed over twice.
class BridgeStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A tutor event tag the app does not know; carries an empty message.
class UnimplementedError : public std::runtime_error {
 public:
  UnimplementedError() : std::runtime_error("") {}
};

inline std::ostream& operator<<(std::ostream& os, const EngineCallError& e) { return os << e.what(); }
inline std::ostream& operator<<(std::ostream& os, const EnginePanicError& e) { return os << e.what(); }

// The calling thread's stack, one frame a line, for error texts that carry a trace.
std::string currentStackTrace();

}  // namespace plumo::app
