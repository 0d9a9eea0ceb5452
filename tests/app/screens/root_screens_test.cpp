#include "app/screens/root_screens.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "ui/root.h"

using namespace plumo;

namespace {

std::string dumpOf(ui::El screen) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({800, 600});
  root.setContent(std::move(screen));
  root.flush();
  return root.semanticDump();
}

}  // namespace

TEST(RootScreens, LibraryUnavailableSaysWhatFailedAndWhereTheNotebooksAre) {
  std::string dump = dumpOf(app::libraryUnavailableScreen("file is not a database", "/home/s/.config/plumo_shell"));
  const char* expected[] = {
      "text 'plumo can't open your notebooks'",
      "text 'Your notebooks are still on this device — it is the index over them that failed to open, so nothing "
      "has been deleted. Please send us the details below.'",
      "field 'Error'", "text 'file is not a database'", "field 'Notebooks are in'",
      "text '/home/s/.config/plumo_shell'"};
  size_t at = 0;
  for (const char* line : expected) {  // present, in this order
    size_t found = dump.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << dump;
    at = found;
  }
}

TEST(RootScreens, StartupFailureNamesTheStep) {
  std::string dump = dumpOf(app::startupFailedScreen("loading the engine", "Corvisk.so: not found", "/d"));
  EXPECT_NE(dump.find("Something went wrong while loading the engine."), std::string::npos) << dump;
  EXPECT_NE(dump.find("text 'Corvisk.so: not found'"), std::string::npos) << dump;
}
