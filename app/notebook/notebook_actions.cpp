#include "app/notebook/notebook_actions.h"

#include <exception>

namespace plumo::app {

std::string createFailedText(const std::string& error) { return "Couldn't create the notebook — " + error; }
std::string deleteFailedText(const std::string& error) { return "Couldn't delete that notebook — " + error; }
std::string deleteDialogTitle(const std::string& notebookName) { return "Delete \"" + notebookName + "\"?"; }

async::Task<bool> createNotebookAction(AppState& state, std::optional<CreateResult> answer, SnackBarSink snack) {
  if (!answer) co_return false;
  std::string failure;
  try {
    co_await state.createNotebook(answer->color, answer->name, answer->subject);
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (snack) snack({createFailedText(failure)});
  co_return false;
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
