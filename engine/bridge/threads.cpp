#include "engine/bridge/threads.h"

#include <sched.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace plumo::bridge {
namespace {

// 0 when no quota is set.
unsigned cgroupQuota() {
  std::ifstream v2("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  if (v2 >> quota >> period) {
    if (quota == "max" || period <= 0) return 0;
    return static_cast<unsigned>(std::ceil(std::stod(quota) / period));
  }
  std::ifstream q1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  long q = -1, p = 0;
  if (q1 >> q && p1 >> p && q > 0 && p > 0) return static_cast<unsigned>((q + p - 1) / p);
  return 0;
}

}  // namespace

unsigned availableProcessors() {
  try {
    if (unsigned q = cgroupQuota()) return q;
  } catch (...) {
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

ThreadPool::ThreadPool(unsigned workers) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

AsyncRuntime::AsyncRuntime(unsigned workers) : guard_(asio::make_work_guard(io_)) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

void AsyncRuntime::spawn(std::function<void()> job) { asio::post(io_, std::move(job)); }

}  // namespace plumo::bridge
