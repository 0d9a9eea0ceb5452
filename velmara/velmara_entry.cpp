// The embedding: project, view and plugin registrars, and the hand-over to the app's entry point.
#include "velmara/velmara_entry.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/engine_library.h"
#include "app/platform/audio_player.h"
#include "app/platform/method_channels.h"
#include "app/screens/app_host.h"
#include "velmara/velmara_main.h"

struct VelmaraProject {
  int refs = 1;
  std::vector<std::string> arguments;
};

struct PlumoPluginRegistrar {
  GtkWidget* view;
  std::string plugin;
};

namespace {

struct PendingEvent {
  std::string channel, event;
  nlohmann::json args;
};

// Loads the start-up would otherwise wait for on the main thread, run on workers; joined at exit,
// so no load is cut off as the process ends.
struct Warmup {
  bool armed = false;
  bool started = false;
  std::vector<std::thread> threads;
  ~Warmup() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

Warmup& warmup() {
  static Warmup w;
  return w;
}

// The file the engine binding will open, opened the same way ahead of it: the binding's own
// dlopen then finds it loaded. A failure is left for the binding to report.
void preloadEngine() {
  namespace fs = std::filesystem;
  std::optional<std::string> dir;
  if (const char* env = std::getenv(plumo::app::kEngineDirVariable); env != nullptr && *env != '\0') dir = env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  for (const auto& path : plumo::app::engineCandidates(dir, ec ? std::string() : exe.string())) {
    if (!fs::exists(path, ec)) continue;
    (void)dlopen(path.c_str(), plumo::app::engineOpenFlags());
    return;
  }
}

// Once the first frame is drawn. Beside the toolkit's start or that first paint, the engine's load
// (it holds the loader and maps some fifty libraries) slows the frame by more than it saves.
gboolean startWarmupAfterFirstFrame(GtkWidget* view, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(startWarmupAfterFirstFrame), nullptr);
  Warmup& w = warmup();
  if (w.armed && !w.started) {
    w.started = true;
    w.threads.emplace_back(preloadEngine);
    w.threads.emplace_back(plumo::app::initAudioFramework);
  }
  return FALSE;
}

gboolean deliverEvent(gpointer data) {
  auto* e = static_cast<PendingEvent*>(data);
  plumo::app::MethodChannels::instance().emit(e->channel, e->event, e->args);
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" {

void velmara_prepare(void) { warmup().armed = true; }

VelmaraProject* velmara_project_new(void) { return new VelmaraProject(); }

void velmara_project_set_entry_arguments(VelmaraProject* project, char** arguments) {
  project->arguments.clear();
  for (char** a = arguments; a != nullptr && *a != nullptr; ++a) project->arguments.emplace_back(*a);
}

void velmara_project_unref(VelmaraProject* project) {
  if (project != nullptr && --project->refs == 0) delete project;
}

static void releaseProject(gpointer p) { velmara_project_unref(static_cast<VelmaraProject*>(p)); }

static gboolean startApp(gpointer data) {
  auto* view = static_cast<GtkWidget*>(data);
  auto* project = static_cast<VelmaraProject*>(g_object_get_data(G_OBJECT(view), "velmara-project"));
  if (project != nullptr) plumo::app::runEntryPoint(view, project->arguments);
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

// The entry point runs from the main loop once the view is in its window, after the runner has
// registered its plugins.
static void onViewRealized(GtkWidget* view, gpointer) {
  if (g_object_get_data(G_OBJECT(view), "velmara-started") != nullptr) return;
  g_object_set_data(G_OBJECT(view), "velmara-started", GINT_TO_POINTER(1));
  g_idle_add(startApp, g_object_ref(view));
}

GtkWidget* velmara_view_new(VelmaraProject* project) {
  GtkWidget* view = plumo::app::createAppView();
  ++project->refs;
  g_object_set_data_full(G_OBJECT(view), "velmara-project", project, releaseProject);
  g_signal_connect(view, "realize", G_CALLBACK(onViewRealized), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(startWarmupAfterFirstFrame), nullptr);
  return view;
}

PlumoPluginRegistrar* velmara_view_get_registrar_for_plugin(GtkWidget* view, const char* plugin_name) {
  return new PlumoPluginRegistrar{view, plugin_name ? plugin_name : ""};
}

void plumo_registrar_set_method_handler(PlumoPluginRegistrar* registrar, const char* channel,
                                        PlumoMethodHandler handler, gpointer user_data) {
  (void)registrar;
  plumo::app::MethodChannels::instance().setHandler(
      channel, [handler, user_data](const std::string& method, const nlohmann::json& args) -> plumo::app::ChannelResult {
        char* result = nullptr;
        std::string argText = args.dump();
        gboolean ok = handler(method.c_str(), argText.c_str(), &result, user_data);
        std::string text = result ? result : "";
        g_free(result);
        if (!ok) return plumo::app::ChannelError{text};
        if (text.empty()) return nlohmann::json();
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return plumo::app::ChannelError{"bad reply on " + method};
        return parsed;
      });
}

GtkWidget* plumo_registrar_get_view(PlumoPluginRegistrar* registrar) { return registrar->view; }

void plumo_registrar_unref(PlumoPluginRegistrar* registrar) { delete registrar; }

void velmara_view_send_event(GtkWidget* view, const char* channel, const char* event, const char* arguments_json) {
  (void)view;
  if (channel == nullptr || event == nullptr) return;
  auto args = nlohmann::json::parse(arguments_json ? arguments_json : "{}", nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::object();
  auto* pending = new PendingEvent{channel, event, std::move(args)};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliverEvent, pending,
                             [](gpointer p) { delete static_cast<PendingEvent*>(p); });
}

}  // extern "C"
