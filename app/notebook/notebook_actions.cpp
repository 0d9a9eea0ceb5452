/*
 * Runs a notebook operation on AppState, awaits it and turns an exception into snack-bar text.
 * Rename, recolour, duplicate and delete share the reported helper; create and open have their own
 * handlers, because create chooses between two wordings and open also logs. A cancelled task is
 * rethrown in each case, so it reaches the caller without a snack bar. An answer that asks for
 * nothing ends the action before the state is touched.
 */
#include "app/notebook/notebook_actions.h"

#include <exception>

#include "app/bridge/errors.h"
#include "app/log/log.h"
#include "base/text/trim.h"

namespace plumo::app {

std::string createFailedText(const std::string& error) { return "Couldn't create the notebook — " + error; }
std::string createFailureMessage(const std::exception& error) {
  if (dynamic_cast<const BridgeError*>(&error) != nullptr) return error.what();
  return createFailedText(error.what());
}

namespace {

// Awaits a library change; a failure shows `failed` of the engine's text. False when it failed.
async::Task<bool> reported(async::Task<void> change, std::string (*failed)(const std::string&), SnackBarSink snack) {
  // The text is copied out because the exception object ends with its handler, and the snack bar
  // is shown after it.
  std::string failure;
  try {
    co_await std::move(change);
    co_return true;
  } catch (const async::TaskCancelled&) {
    // This handler stands before the general one so that a cancellation is never shown as a failed
    // change.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (snack) snack({failed(failure)});
  co_return false;
}

// Adapts the duplication to the Task<void> that reported takes, dropping whatever the awaited call
// yields. The id is held by value in the coroutine, but state is a reference and must outlive the
// task.
async::Task<void> duplicated(AppState& state, std::string id) { co_await state.duplicateNotebook(std::move(id)); }

}  // namespace

bool canCreate(const std::string& name) { return !plumo::trimmed(name).empty(); }

std::optional<CreateResult> createResultFrom(const std::string& name, uint32_t color, const std::string& subject) {
  if (!canCreate(name)) return std::nullopt;
  return CreateResult{plumo::trimmed(name), color, plumo::trimmed(subject)};
}

std::optional<std::string> renameTo(const std::string& current, const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  std::string name = plumo::trimmed(*answer);
  // Only the answer is trimmed. A stored name with an outer space, such as "Maths ", therefore
  // differs from its own confirmed text and yields a rename to "Maths".
  if (name.empty() || name == current) return std::nullopt;
  return name;
}

std::string deleteFailedText(const std::string& error) { return "Couldn't delete that notebook — " + error; }
std::string renameFailedText(const std::string& error) { return "Couldn't rename the notebook — " + error; }
std::string coverFailedText(const std::string& error) { return "Couldn't change the cover — " + error; }
std::string duplicateFailedText(const std::string& error) { return "Couldn't duplicate the notebook — " + error; }
std::string openFailedText(const std::string& notebookName, const std::string& error) {
  return "Couldn't open \"" + notebookName + "\" — " + error;
}
std::string unreadableText(const std::string& damage) { return "This notebook can't be read: " + damage; }
std::string deleteDialogTitle(const std::string& notebookName) { return "Delete \"" + notebookName + "\"?"; }

async::Task<bool> createNotebookAction(AppState& state, std::optional<CreateResult> answer, SnackBarSink snack) {
  if (!answer) co_return false;
  std::string failure;
  try {
    co_await state.createNotebook(answer->color, answer->name, answer->subject);
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    // The message is already complete here, prefix included where it applies, so it goes to the
    // snack bar as it is.
    failure = createFailureMessage(e);
  }
  if (snack) snack({failure});
  co_return false;
}

async::Task<void> renameNotebookAction(AppState& state, bridge::NotebookMetaDto notebook,
                                       std::optional<std::string> answer, SnackBarSink snack) {
  auto name = renameTo(notebook.name, answer);
  if (!name) co_return;
  // The result is dropped: the snack bar is the only sign of a failed rename, and the caller
  // cannot tell it from a cancel.
  co_await reported(state.renameNotebook(notebook.id, *name), renameFailedText, std::move(snack));
}

async::Task<void> changeColorAction(AppState& state, bridge::NotebookMetaDto notebook, std::optional<uint32_t> color,
                                    SnackBarSink snack) {
  if (!color) co_return;
  co_await reported(state.setNotebookColor(notebook.id, *color), coverFailedText, std::move(snack));
}

async::Task<bool> duplicateNotebookAction(AppState& state, bridge::NotebookMetaDto notebook, SnackBarSink snack) {
  bool done = co_await reported(duplicated(state, notebook.id), duplicateFailedText, std::move(snack));
  co_return done;
}

async::Task<bool> openNotebookFromMenu(AppState& state, bridge::NotebookMetaDto notebook, SnackBarSink snack) {
  // A damaged notebook is turned away before openNotebook is called, so the open one is not
  // disturbed and nothing is logged.
  if (!notebook.damage.empty()) {
    if (snack) snack({unreadableText(notebook.damage)});
    co_return false;
  }
  std::string failure;
  try {
    co_await state.openNotebook(notebook);
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Logged before the sink is tested, so a failure leaves a trace even when the caller passed no
  // sink, which is the default.
  Log::w("Library", "could not open a notebook", failure);
  if (snack) snack({openFailedText(notebook.name, failure)});
  co_return false;
}

async::Task<bool> deleteNotebookAction(AppState& state, bridge::NotebookMetaDto notebook, bool confirmed,
                                       SnackBarSink snack) {
  if (!confirmed) co_return false;
  bool deleted = co_await reported(state.deleteNotebook(notebook.id), deleteFailedText, std::move(snack));
  co_return deleted;
}

}  // namespace plumo::app
