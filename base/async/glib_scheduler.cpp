/*
 * Runs scheduled callbacks as one-shot sources on a GLib main context. The map holds a reference
 * to each waiting source, which fire(), cancel() or the destructor gives up; the Pending record
 * belongs to the source and is freed with its callback data.
 */
#include "base/async/glib_scheduler.h"

#include <chrono>

namespace plumo::async {

struct GlibScheduler::Pending {
  GlibScheduler* owner;
  TimerId id;
  std::function<void()> fn;
};

GlibScheduler::GlibScheduler(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())) {}

GlibScheduler::~GlibScheduler() {
  for (auto& [id, source] : sources_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_unref(context_);
}

Millis GlibScheduler::monotonicNow() const { return Millis(g_get_monotonic_time() / 1000); }

double GlibScheduler::epochMillis() const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<Millis>(now).count());
}

gboolean GlibScheduler::fire(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  auto it = p->owner->sources_.find(p->id);
  // The entry goes before the callback runs, so a cancel() of this id from inside it finds nothing
  // and does no harm.
  if (it != p->owner->sources_.end()) {
    g_source_unref(it->second);
    p->owner->sources_.erase(it);
  }
  // After fn() neither the record nor the owner is touched again.
  auto fn = std::move(p->fn);
  fn();
  return G_SOURCE_REMOVE;
}

Scheduler::TimerId GlibScheduler::schedule(Millis delay, std::function<void()> fn) {
  TimerId id = next_++;
  auto ms = delay.count() < 0 ? 0 : delay.count();
  GSource* source = ms == 0 ? g_idle_source_new() : g_timeout_source_new(static_cast<guint>(ms));
  // Idle sources start at a lower priority; raising it puts zero delays on a level with timeouts.
  if (ms == 0) g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibScheduler::fire, new Pending{this, id, std::move(fn)},
                        [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(source, context_);
  sources_.emplace(id, source);
  return id;
}

void GlibScheduler::cancel(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  g_source_destroy(it->second);
  g_source_unref(it->second);
  sources_.erase(it);
}

}  // namespace plumo::async
