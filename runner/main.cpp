// plumo_shell: owns the GTK application and window, then hands over to Velmara.
#include "runner/my_application.h"

namespace {

// The app draws with Cairo alone, so GDK's GL probe at display open would only load the GL stack
// (a software renderer where there is no GPU): tens of milliseconds before the first frame. GDK
// reads its switch once, here; the variable is removed again before any thread starts, so the
// programs this one launches do not inherit it. A value the user set stands.
void skipGlProbe() {
  if (const gchar* own = g_getenv("GDK_GL"); own != nullptr && *own != '\0') return;
  g_setenv("GDK_GL", "disable", TRUE);
  gdk_parse_args(nullptr, nullptr);
  g_unsetenv("GDK_GL");
}

// The engine calls OpenBLAS from its own threads, one thread per product. Left to itself, OpenBLAS
// starts a thread per core as the engine loads, and they spin for about 0.1 s while the page is
// being built. Set before any thread starts, as setenv needs; it stays set for the engine's later
// load. A value the user set stands.
void keepBlasOnTheCallingThread() { g_setenv("OPENBLAS_NUM_THREADS", "1", FALSE); }

}  // namespace

int main(int argc, char** argv) {
  keepBlasOnTheCallingThread();
  g_autoptr(MyApplication) app = my_application_new();
  skipGlProbe();  // after the program name is set: GDK takes its window class from it
  return g_application_run(G_APPLICATION(app), argc, argv);
}
