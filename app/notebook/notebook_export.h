// Exporting the open notebook as a PDF: gather every page's strokes (pages not in memory are
// loaded for the export and dropped), draw the document, and hand it to the save dialog. The
// answer tells a saved file from a cancelled dialog from a failure; only a failure is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"
#include "base/async/task.h"

namespace plumo::app {

class AppState;

struct ExportOutcome {
  enum class Kind { saved, cancelled, failed };
  Kind kind = Kind::failed;
  std::string path;  // the saved file
};

// Shows the save dialog and writes the bytes; none when the user cancels, throws when writing fails.
using SaveBytes = std::function<async::Task<std::optional<std::string>>(std::vector<uint8_t> bytes, std::string title,
                                                                      std::string suggestedName)>;

// A name usable as a file name: reserved characters become "-", blanks fold, leading dots go.
std::string fileSafe(const std::string& name);
std::string suggestedPdfName(const std::string& notebookName, bool withPaper);

async::Task<std::vector<StrokeList>> allPagesForExport(AppState& state);

// Default saving: the platform's save dialog (saveBytesAs).
async::Task<ExportOutcome> exportNotebookAsPdf(AppState& state, bool withPaper, SaveBytes save = {});

}  // namespace plumo::app
