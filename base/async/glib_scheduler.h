// The scheduler of the running app: GLib timeout sources on one main context.
#pragma once

#include <glib.h>

#include <unordered_map>

#include "base/async/scheduler.h"

namespace plumo::async {

class GlibScheduler : public Scheduler {
 public:
  // context nullptr: the default main context.
  explicit GlibScheduler(GMainContext* context);
  ~GlibScheduler() override;

  Millis monotonicNow() const override;
  double epochMillis() const override;
  TimerId schedule(Millis delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Pending;
  static gboolean fire(gpointer data);
  GMainContext* context_;
  TimerId next_ = 1;
  std::unordered_map<TimerId, GSource*> sources_;
};

}  // namespace plumo::async
