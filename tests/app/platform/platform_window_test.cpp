// The utilities that need the toolkit: keyboard focus in text fields and the save dialog.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/platform/platform_utils.h"
#include "tests/support/test_window.h"

namespace fs = std::filesystem;
using namespace plumo::app;

namespace {

// Drives real GTK windows and dialogs by running the main loop by hand. Where no window can be
// shown, SetUp skips the test and its body does not run.
class PlatformWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  }
  // Runs the main loop until `done` holds, at most half a second.
  static bool spinUntil(const std::function<bool()>& done) {
    return plumo::test::loopUntil(done, std::chrono::milliseconds(500));
  }
  // The dialog is found among the top-level windows by its type, since the functions under test
  // return only a task. Null after half a second without one. Only the list is freed here; the
  // widgets still belong to GTK.
  static GtkWidget* openDialog() {
    GtkWidget* found = nullptr;
    spinUntil([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) found = GTK_WIDGET(l->data);
      g_list_free(tops);
      return found != nullptr;
    });
    return found;
  }
};

}  // namespace

TEST_F(PlatformWindowTest, TypingOnlyWhileAnEditableTextHasTheFocus) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* entry = gtk_entry_new();
  GtkWidget* area = gtk_drawing_area_new();
  // A drawing area does not take the focus by default; without this the grab below would do
  // nothing.
  gtk_widget_set_can_focus(area, TRUE);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(box), area);
  plumo::test::TestWindow shown(box, -1, -1);
  GtkWidget* window = shown.widget();
  gtk_window_present(GTK_WINDOW(window));
  spinUntil([&] { return gtk_widget_get_mapped(window); });

  // Showing a window may already have put the focus on the entry, so it is cleared for a known
  // start.
  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  EXPECT_FALSE(typingInTextField());
  gtk_widget_grab_focus(entry);
  EXPECT_TRUE(typingInTextField());
  gtk_widget_grab_focus(area);
  EXPECT_FALSE(typingInTextField());
}

TEST_F(PlatformWindowTest, SaveAsWritesTheChosenFileAndCancelWritesNothing) {
  std::string dir = (fs::temp_directory_path() / "plumo-save-XXXXXX").string();
  dir = mkdtemp(dir.data());
  std::string target = dir + "/notes.pdf";

  // The task is not awaited, because the test itself has to run the main loop and press the
  // buttons.
  auto saved = saveBytesAs({'%', 'P', 'D', 'F'}, "Export notebook", "Notebook.pdf");
  GtkWidget* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export notebook");
  gchar* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(suggested, "Notebook.pdf");
  g_free(suggested);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "notes.pdf");
  // The chooser takes a name only once it has loaded the folder: press Save until it answers.
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Each round waits up to half a second, so the loop gives up after about ten seconds.
  for (int i = 0; i < 20 && !saved.done(); ++i) {
    gtk_button_clicked(GTK_BUTTON(save));
    spinUntil([&] { return saved.done(); });
  }
  ASSERT_TRUE(saved.done());
  EXPECT_EQ(saved.get(), target);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF");

  auto cancelled = saveBytesAs({'x'}, "Export notebook", "Other.pdf");
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // Points the dialog at the test's folder, so that a file written despite the cancel would be
  // found by the check below.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spinUntil([&] { return cancelled.done(); }));
  EXPECT_EQ(cancelled.get(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir + "/Other.pdf"));
  fs::remove_all(dir);
}

// The image picker: the platform's chooser (here GTK's own dialog behind GtkFileChooserNative).
TEST_F(PlatformWindowTest, TheImagePickerAnswersTheChosenFilesBytesNoneWhenCancelledAndFailsOnAHugeFile) {
  std::string dir = (fs::temp_directory_path() / "plumo-pick-XXXXXX").string();
  dir = mkdtemp(dir.data());
  // The hex escape ends at the P, which is no hex digit, so the file holds the byte 0x89 and then
  // the text.
  std::ofstream(dir + "/working.png", std::ios::binary) << "\x89PNG-bytes";
  const std::string huge = dir + "/huge.png";
  std::ofstream(huge).close();
  fs::resize_file(huge, kPickedImageLimit + 1);  // sparse: nothing is written

  // Chooses `file` in the open chooser, pressing Open until the chooser has loaded the folder.
  auto choose = [&](auto& task, const std::string& file) {
    // A failed ASSERT in here leaves only this lambda; the test then goes on to read the task.
    GtkWidget* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Picture of your working");
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    for (int i = 0; i < 20 && !task.done(); ++i) {
      // Selected again in each round, as a selection made before the folder has loaded may not
      // hold.
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
      // The condition is never true, so this waits the full half second and gives the folder time
      // to load before Open is pressed.
      spinUntil([] { return false; });
      gtk_button_clicked(GTK_BUTTON(open));
      spinUntil([&] { return task.done(); });
    }
    ASSERT_TRUE(task.done());
  };

  auto picked = pickImageFile("Picture of your working");
  choose(picked, dir + "/working.png");
  EXPECT_EQ(picked.get(), std::vector<uint8_t>({0x89, 'P', 'N', 'G', '-', 'b', 'y', 't', 'e', 's'}));

  auto tooBig = pickImageFile("Picture of your working");
  choose(tooBig, huge);
  // One byte over the limit is enough. The failure is kept in the finished task and comes out at
  // get(), not at the call that opened the chooser.
  EXPECT_THROW(tooBig.get(), std::runtime_error);

  auto cancelled = pickImageFile("Picture of your working");
  GtkWidget* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spinUntil([&] { return cancelled.done(); }));
  // Cancelling is an empty answer and not an error, unlike the file that is too big.
  EXPECT_EQ(cancelled.get(), std::nullopt);
  fs::remove_all(dir);
}
