/*
 * Gathers the strokes page by page, draws them to PDF bytes and passes those to a save function
 * with a title and suggested file name. Gathering can wait on storage, so the open notebook is
 * compared with the one the export began with after each load. A std::exception from gathering,
 * drawing or saving becomes a failed outcome and a log entry.
 */
#include "app/notebook/notebook_export.h"

#include <exception>
#include <stdexcept>
#include <string_view>

#include "app/bridge/engine_calls.h"
#include "app/export/pdf_document.h"
#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "app/state/app_state.h"
#include "base/text/trim.h"

namespace plumo::app {

namespace {

}  // namespace

// Works byte by byte: "..a/b  c" becomes "..a-b c" in the loop and "a-b c" once the dots go. A
// name of dots or blanks ends up empty and takes the fallback name.
std::string fileSafe(const std::string& name) {
  std::string out;
  bool inBlank = false;
  for (char c : name) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!inBlank) out.push_back(' ');
      inBlank = true;
      continue;
    }
    inBlank = false;
    out.push_back(c);
  }
  out = plumo::trimmed(out);
  out.erase(0, out.find_first_not_of('.') == std::string::npos ? out.size() : out.find_first_not_of('.'));
  return out.empty() ? std::string(kUnknownNotebookName) : out;
}

std::string suggestedPdfName(const std::string& notebookName, bool withPaper) {
  return fileSafe(notebookName) + (withPaper ? "" : " (ink only)") + ".pdf";
}

async::Task<std::vector<StrokeList>> allPagesForExport(AppState& state) {
  std::vector<StrokeList> pages;
  const int count = state.pageCount;
  // Taken before the first wait, as the values each later check compares with.
  const auto notebookId = state.currentNotebook ? state.currentNotebook->id : std::string();
  for (int i = 0; i < count; ++i) {
    if (auto it = state.strokesByPage.find(i); it != state.strokesByPage.end()) {
      pages.push_back(it->second);
      continue;
    }
    auto rows = co_await storageLoadStrokes(static_cast<uint32_t>(i));
    // Pages are loaded by index alone, so after a switch the rows could belong to another
    // notebook; throwing keeps two notebooks out of one PDF.
    if ((state.currentNotebook ? state.currentNotebook->id : std::string()) != notebookId || state.pageCount != count)
      throw std::runtime_error("the notebook changed during the export");
    StrokeList list;
    list.reserve(rows.size());
    for (const auto& dto : rows) list.push_back(makeStroke(AppState::strokeDtoToCommitted(dto)));
    pages.push_back(std::move(list));
  }
  co_return pages;
}

async::Task<ExportOutcome> exportNotebookAsPdf(AppState& state, bool withPaper, SaveBytes save) {
  if (!save) save = saveBytesAs;
  const std::string name = plumo::trimmed(state.currentNotebook ? state.currentNotebook->name : kUnknownNotebookName);
  std::string failure;
  try {
    auto pages = co_await allPagesForExport(state);
    auto bytes = notebookToPdf(withPaper, pages, name.empty() ? kUnknownNotebookName : name,
                               state.strokeHooks.outlineForExport);
    auto path = co_await save(std::move(bytes), "Save " + name + " as PDF", suggestedPdfName(name, withPaper));
    if (!path) co_return ExportOutcome{ExportOutcome::Kind::cancelled, {}};
    co_return ExportOutcome{ExportOutcome::Kind::saved, *path};
  } catch (const std::exception& e) {
    // Copied because the exception is gone once the handler ends.
    failure = e.what();
  }
  Log::w("Export", "could not write the notebook as a PDF", failure);
  co_return ExportOutcome{ExportOutcome::Kind::failed, {}};
}

}  // namespace plumo::app
