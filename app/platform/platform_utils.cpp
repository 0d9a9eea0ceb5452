/*
 * Finds the app's directories from the environment, reads files into memory, asks GTK and the
 * sound server about their current state, and runs the file dialogs as coroutines. A dialog
 * function builds its chooser, suspends until the "response" signal resolves a heap-held
 * completer, then reads or writes the path that acceptedPath took from the answer. Most of the
 * choosers share chosenPath; the image picker has its own handler because a native dialog is
 * released differently. Cancelling gives an empty optional. The one piece of shared state is the
 * installed folder picker, which pickFolder consults before it builds a dialog.
 */
#include "app/platform/platform_utils.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/platform/data_dir.h"
#include "app/platform/preferences.h"

#ifndef PLUMO_VERSION
#define PLUMO_VERSION ""
#endif
#ifndef PLUMO_BUILD_NUMBER
#define PLUMO_BUILD_NUMBER ""
#endif
#ifndef PLUMO_CHANNEL
#define PLUMO_CHANNEL "beta"
#endif

namespace plumo::app {
namespace fs = std::filesystem;
namespace {

bool isEditable(GtkWidget* w) { return w != nullptr && (GTK_IS_EDITABLE(w) || GTK_IS_TEXT_VIEW(w)); }

// The file a chooser's answer names: none unless it was accepted with a file chosen.
std::optional<std::string> acceptedPath(GtkFileChooser* chooser, gint response) {
  std::optional<std::string> path;
  if (response != GTK_RESPONSE_ACCEPT) return path;
  // Even an accepted answer can lack a local file name, so null leaves the path empty. The string
  // belongs to the caller.
  if (gchar* f = gtk_file_chooser_get_filename(chooser)) {
    path = f;
    g_free(f);
  }
  return path;
}

// Shows the chooser and answers its chosen path (none when cancelled); the dialog goes after.
async::Task<std::optional<std::string>> chosenPath(GtkWidget* dialog) {
  auto pending = async::makePending<std::optional<std::string>>();
  // A signal handler can carry only a raw pointer, so the completer lives on the heap until the
  // dialog answers.
  auto* completer = new async::Completer<std::optional<std::string>>(pending.second);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* c = static_cast<async::Completer<std::optional<std::string>>*>(p);
                     // The path is read before the dialog is destroyed, because the chooser goes
                     // with it. Closing the window also arrives as a response, just not the
                     // accepting one, and so gives none.
                     std::optional<std::string> path = acceptedPath(GTK_FILE_CHOOSER(d), response);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     c->resolve(std::move(path));
                     // The dialog is already destroyed, so no second response can reach the freed
                     // completer.
                     delete c;
                   }),
                   completer);
  gtk_widget_show(dialog);
  std::optional<std::string> path = co_await std::move(pending.first);
  co_return path;
}

}  // namespace

std::string resolveSupportDir() {
  if (auto o = dataDirOverride()) {
    fs::create_directories(*o);
    return *o;
  }
  return platformSupportDir();
}

std::string platformSupportDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // Only an absolute XDG_DATA_HOME counts; a relative one is ignored, as the base directory
  // specification asks. With HOME=/home/u the result is /home/u/.local/share/app.plumo.Shell, and
  // without HOME it starts from the current directory.
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.local/share";
  }
  return base + "/app.plumo.Shell";
}

std::string assetsDir() {
  if (const char* dir = std::getenv("PLUMO_ASSETS_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code ec;
  // The link names the running program itself, however it was started: /opt/x/bin/app gives
  // /opt/x/assets.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "/nonexistent-plumo-assets";  // a relative path would read the working directory
  return (exe.parent_path().parent_path() / "assets").string();
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path) {
  std::error_code ec;
  // On Linux a directory can be opened as a stream, so the type is tested first. The error-code
  // overload turns a failed lookup into none instead of an exception.
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is the normal way out of the read; only bad() marks a real input error.
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool typingInTextField() {
  // Keys only reach the window that has the keyboard, so any shown window's focus widget will do
  // (and a window without a window manager is never marked active).
  GList* tops = gtk_window_list_toplevels();
  bool typing = false;
  for (GList* l = tops; l != nullptr && !typing; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_mapped(GTK_WIDGET(w))) continue;
    // Climbs from the focus widget through its parents, so focus on an inner part of an editable
    // widget counts as well.
    for (GtkWidget* f = gtk_window_get_focus(w); f != nullptr && !typing; f = gtk_widget_get_parent(f))
      typing = isEditable(f);
  }
  // Only the list is ours to free; the windows in it are not.
  g_list_free(tops);
  return typing;
}

std::optional<std::string> pulseDefaultSourceName() {
  // An argument vector and a PATH lookup, never a shell.
  const gchar* argv[] = {"pactl", "get-default-source", nullptr};
  gchar* out = nullptr;
  gint status = 0;
  // Blocks the caller until pactl exits. False means that it could not be run at all, for example
  // because it is not installed.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return std::nullopt;
  // g_strstrip trims in place and returns the same pointer, so the text is copied into the string
  // before the buffer is freed.
  std::string text = out ? g_strstrip(out) : "";
  g_free(out);
  // A program that ran but exited with an error counts as no answer, whatever it printed.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  if (text.empty() || text[0] == '@') return std::nullopt;
  return text;
}

// The arguments are taken by value because the coroutine still needs the bytes after it has
// suspended on the dialog.
async::Task<std::optional<std::string>> saveBytesAs(std::vector<uint8_t> bytes, std::string title,
                                                    std::string suggestedName) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The dialog itself asks before accepting an existing name, so no further question is needed
  // before the write.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
  GtkFileFilter* pdf = gtk_file_filter_new();
  gtk_file_filter_set_name(pdf, "PDF");
  gtk_file_filter_add_pattern(pdf, "*.pdf");
  gtk_file_chooser_add_filter(chooser, pdf);
  std::optional<std::string> path = co_await chosenPath(dialog);
  // Through a temporary file: a file being replaced keeps its bytes when writing fails.
  if (path) writeFileAtomically(*path, std::string(bytes.begin(), bytes.end()));
  co_return path;
}

namespace {
FolderPicker* installedPicker = nullptr;
}  // namespace

void setFolderPicker(FolderPicker* picker) { installedPicker = picker; }

async::Task<std::optional<std::string>> pickFolder(std::string title) {
  // An installed picker answers alone, and no GTK widget is created.
  if (installedPicker) co_return co_await installedPicker->pick(std::move(title));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  std::optional<std::string> path = co_await chosenPath(dialog);
  co_return path;
}

std::optional<PickedFile> readPickedFile(const std::string& path, uint64_t limit) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  PickedFile file;
  file.name = fs::path(path).filename().string();
  // One byte past the limit tells a file that is too large without reading it all.
  const uint64_t want = limit + 1;
  std::vector<char> buffer(64 * 1024);
  while (file.bytes.size() < want && in) {
    // Each read is capped by what is still wanted. With a limit of 100, a file of 300 bytes stops
    // at 101 and is too large, while one of exactly 100 ends by itself and is kept.
    auto take = static_cast<std::streamsize>(std::min<uint64_t>(buffer.size(), want - file.bytes.size()));
    in.read(buffer.data(), take);
    // The last read is usually short, so only the bytes it delivered are appended.
    file.bytes.insert(file.bytes.end(), buffer.begin(), buffer.begin() + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  if (file.bytes.size() > limit) {
    // clear() alone would keep the memory reserved, so the buffer is shrunk as well.
    file.bytes.clear();
    file.bytes.shrink_to_fit();
    file.tooLarge = true;
  }
  return file;
}

async::Task<std::optional<PickedFile>> pickFileBytes(std::vector<std::string> extensions, uint64_t limit) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // An empty list adds no filter, and the dialog then offers every file.
  if (!extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    for (const auto& ext : extensions) {
      // "*.[pP][dD][fF]": the pattern matches the extension in either case.
      std::string pattern = "*.";
      for (char c : ext) {
        auto lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        // Characters without case stay as they are, so mp3 becomes *.[mM][pP]3.
        pattern += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // Builds the label shown for the filter, such as "pdf, png".
      name += (name.empty() ? "" : ", ") + ext;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  std::optional<std::string> path = co_await chosenPath(dialog);
  if (!path) co_return std::nullopt;
  co_return readPickedFile(*path, limit);
}

std::string appVersionLabel() {
  // g_strstrip edits its argument, and the macros are string literals, so it works on copies.
  g_autofree gchar* version = g_strstrip(g_strdup(PLUMO_VERSION));
  g_autofree gchar* channel = g_strstrip(g_strdup(PLUMO_CHANNEL));
  // A blank version still names the channel when channelShown allows it, as in "unknown (beta)".
  if (*version == '\0') return channelShown(channel) ? std::string("unknown (") + channel + ")" : "unknown";
  return formatVersionLabel(version, PLUMO_BUILD_NUMBER, PLUMO_CHANNEL);
}

// ---- the conversations' picture of the student's working ----

async::Task<std::optional<std::vector<uint8_t>>> pickImageFile(std::string title) {
  // A native chooser is a plain GObject and not a widget, so it is released with g_object_unref
  // instead of being destroyed.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  GtkFileFilter* images = gtk_file_filter_new();
  gtk_file_filter_set_name(images, "Images");
  // Offers the image formats that GdkPixbuf can load on this system.
  gtk_file_filter_add_pixbuf_formats(images);
  gtk_file_chooser_add_filter(chooser, images);
  auto pending = async::makePending<std::optional<std::string>>();
  // The dialog answers once; the completer and the dialog go then, whether anyone still waits.
  auto* completer = new async::Completer<std::optional<std::string>>(pending.second);
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* c = static_cast<async::Completer<std::optional<std::string>>*>(p);
                     std::optional<std::string> path = acceptedPath(GTK_FILE_CHOOSER(d), response);
                     c->resolve(std::move(path));
                     delete c;
                     // Not while it is still answering.
                     g_idle_add(+[](gpointer n) {
                       g_object_unref(n);
                       // Removing the idle source after one run makes this the single release of
                       // the dialog's reference.
                       return G_SOURCE_REMOVE;
                     }, d);
                   }),
                   completer);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  std::optional<std::string> path = co_await std::move(pending.first);
  // Cancelling is an ordinary empty answer; the failures below throw, so the caller can tell the
  // two apart.
  if (!path) co_return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  if (ec) throw std::runtime_error("cannot read " + *path + ": " + ec.message());
  // Checked before reading, so an oversized file is not loaded into memory. A file of exactly
  // kPickedImageLimit bytes passes.
  if (size > kPickedImageLimit) throw std::runtime_error(*path + " is too large (" + std::to_string(size) + " bytes)");
  auto bytes = readFileBytes(*path);
  if (!bytes) throw std::runtime_error("cannot read " + *path);
  co_return bytes;
}

}  // namespace plumo::app
