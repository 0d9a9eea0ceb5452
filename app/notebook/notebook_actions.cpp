#include "app/notebook/notebook_actions.h"

#include <exception>

#include "app/bridge/errors.h"
#include "app/log/log.h"

namespace plumo::app {

std::string createFailedText(const std::string& error) { return "Couldn't create the notebook — " + error; }
std::string createFailureMessage(const std::exception& error) {
  if (dynamic_cast<const BridgeError*>(&error) != nullptr) return error.what();
  return createFailedText(error.what());
}

namespace {

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

}  // namespace

bool canCreate(const std::string& name) { return !trimmed(name).empty(); }

std::optional<CreateResult> createResultFrom(const std::string& name, uint32_t color, const std::string& subject) {
  if (!canCreate(name)) return std::nullopt;
  return CreateResult{trimmed(name), color, trimmed(subject)};
}

std::optional<std::string> renameTo(const std::string& current, const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  std::string name = trimmed(*answer);
  if (name.empty() || name == current) return std::nullopt;
  return name;
}

std::string deleteFailedText(const std::string& error) { return "Couldn't delete that notebook — " + error; }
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
    failure = createFailureMessage(e);
  }
  if (snack) snack({failure});
  co_return false;
}

async::Task<void> renameNotebookAction(AppState& state, bridge::NotebookMetaDto notebook,
                                       std::optional<std::string> answer) {
  auto name = renameTo(notebook.name, answer);
  if (!name) co_return;
  co_await state.renameNotebook(notebook.id, *name);
}

async::Task<void> changeColorAction(AppState& state, bridge::NotebookMetaDto notebook, std::optional<uint32_t> color) {
  if (!color) co_return;
  co_await state.setNotebookColor(notebook.id, *color);
}

async::Task<void> openNotebookFromMenu(AppState& state, bridge::NotebookMetaDto notebook) {
  try {
    co_await state.openNotebook(std::move(notebook));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    Log::w("Library", "could not open a notebook", e.what());
  }
}

async::Task<bool> deleteNotebookAction(AppState& state, bridge::NotebookMetaDto notebook, bool confirmed,
                                       SnackBarSink snack) {
  if (!confirmed) co_return false;
  std::string failure;
  try {
    co_await state.deleteNotebook(notebook.id);
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (snack) snack({deleteFailedText(failure)});
  co_return false;
}

}  // namespace plumo::app
