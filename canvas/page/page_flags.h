// Following a page flag (a web link, the tutor conversation, another page, a printed book) and
// the dialog in which the student makes a new one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "app/model/app_state_flags.h"
#include "ui/overlay.h"

namespace plumo::canvas {

inline constexpr const char* kBookFlagNotice = "Book links open once the library is wired up.";

struct FlagFollow {
  enum class Action { nothing, openAddress, openTutor, scrollToPage, bookNotice };
  Action action = Action::nothing;
  std::string address;  // openAddress
  int page = 0;         // scrollToPage: a page index within the notebook
};

// What following the flag at `index` of `flags` does in a notebook of `pageCount` pages.
FlagFollow followFlag(const std::vector<app::PageFlag>& flags, int index, int pageCount);

// The web address a link flag's target stands for; none when it does not parse as one.
std::optional<std::string> flagAddress(const std::string& target);

// The add-flag dialog; none when the student cancels or dismisses it.
async::Task<std::optional<app::PageFlag>> showAddFlagDialog(ui::Overlays& overlays);

}  // namespace plumo::canvas
