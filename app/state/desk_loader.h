// The frame every desk loader runs in. The guard (whether to fetch at all) is each loader's own
// rule; the frame does the rest: set loading, clear the error text, notify; run the work; on a
// failure set the error text (a DremaException's `error`, else the failure's text) and print the
// loader's line (its prefix and the failure's text); then clear loading and notify, whatever
// happened.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/async/task.h"

namespace plumo::app {

// A reason a loader gives itself ("sign in to manage goals"); it reads "Exception: " + reason.
class DeskFailure : public std::runtime_error {
 public:
  explicit DeskFailure(const std::string& reason) : std::runtime_error("Exception: " + reason) {}
};

// What a surface shows for a failure: the service's own text of a DremaException, else the
// failure's text.
std::string deskErrorText(const std::exception_ptr& failure);
// The failure's text form, as console lines print it.
std::string deskFailureLine(const std::exception_ptr& failure);
// Shows a failure: the error text (when the surface has one) and the console line `line` + the
// failure's text form (when `line` is not empty).
void noteDeskFailure(const std::exception_ptr& failure, const std::string& line, std::optional<std::string>* error);

struct LoaderFrame {
  LoaderFrame(bool& loadingFlag, std::optional<std::string>* errorText = nullptr, std::string line = {})
      : loading(loadingFlag), error(errorText), logPrefix(std::move(line)) {}
  bool& loading;
  std::optional<std::string>* error;  // none: the surface has no error text
  std::string logPrefix;              // empty: failures print nothing
};

class AppState;

// Runs `work` in the frame, notifying the hub's listeners. A cancelled task (the hub went) passes
// through untouched. Everything is taken by reference to the caller's named locals: GCC 12
// destroys temporaries with non-trivial captures twice when they sit in a co_await expression.
async::Task<void> runLoader(AppState& state, const LoaderFrame& frame, const std::function<async::Task<void>()>& work);

// Runs a preferences write; a failure is logged and the state keeps the value.
void storeQuietly(const std::string& what, const std::function<void()>& write);

}  // namespace plumo::app
