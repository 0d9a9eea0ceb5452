/*
 * Counts the processors this process may use and runs queued jobs on threads. For the count, the
 * control group text leads to the quota files along each path, and the smallest nonzero result
 * wins. ThreadPool and NetworkLane each guard a queue with a mutex and run jobs outside it, while
 * AsyncRuntime leaves queueing to Asio. A job must not let an exception escape, since that would
 * end the process.
 */
#include "engine/bridge/threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace plumo::bridge {
namespace {

namespace fs = std::filesystem;

// ceil(quota / period), or 0 for "no quota".
unsigned processorsOf(double quota, double period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up, so part of a processor counts as a whole one: 150000 over 100000 gives 2, and 50000
  // gives 1, never the 0 that callers read as no quota.
  return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
}

// cgroup v2: "max 100000" or "<quota> <period>".
unsigned quotaV2(const fs::path& dir) {
  std::ifstream in(dir / "cpu.max");
  std::string quota;
  double period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  try {
    return processorsOf(std::stod(quota), period);
  } catch (...) {
    return 0;
  }
}

// cgroup v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
unsigned quotaV1(const fs::path& dir) {
  std::ifstream q(dir / "cpu.cfs_quota_us"), p(dir / "cpu.cfs_period_us");
  double quota = -1, period = 0;
  if (!(q >> quota) || !(p >> period)) return 0;
  return processorsOf(quota, period);
}

// The tightest quota from the group at `relative` under `base` up to `base` itself, or 0.
template <class Quota>
unsigned tightestUpTo(const fs::path& base, std::string_view relative, Quota quota) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return 0;
  std::vector<fs::path> chain{base};
  // relative_path drops the leading slash of a path such as /a/b. Otherwise the first part would
  // be the slash itself, and appending an absolute part replaces base. The chain here becomes
  // base, base/a, base/a/b.
  for (const fs::path& part : fs::path(std::string(relative)).relative_path()) {
    if (part == "..") return 0;  // never outside the hierarchy
    if (part.empty() || part == ".") continue;
    chain.push_back(chain.back() / part);
  }
  unsigned best = 0;
  for (const fs::path& dir : chain)
    if (unsigned n = quota(dir); n != 0 && (best == 0 || n < best)) best = n;
  return best;
}

}  // namespace

unsigned cgroupProcessors(std::string_view selfCgroup, const std::string& root) {
  const fs::path base = fs::path(root).lexically_normal();
  unsigned best = 0;
  auto take = [&](unsigned n) {
    if (n != 0 && (best == 0 || n < best)) best = n;
  };
  size_t at = 0;
  while (at < selfCgroup.size()) {
    size_t end = selfCgroup.find('\n', at);
    if (end == std::string_view::npos) end = selfCgroup.size();
    std::string_view line = selfCgroup.substr(at, end - at);
    at = end + 1;
    // "<id>:<controllers>:<path>"
    size_t c1 = line.find(':');
    size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    std::string_view id = line.substr(0, c1), controllers = line.substr(c1 + 1, c2 - c1 - 1), path = line.substr(c2 + 1);
    if (id == "0" && controllers.empty()) {
      take(tightestUpTo(base, path, quotaV2));
      continue;
    }
    bool cpu = false;
    for (size_t from = 0; from <= controllers.size();) {
      size_t comma = controllers.find(',', from);
      if (comma == std::string_view::npos) comma = controllers.size();
      // Whole names are compared, so cpuset and cpuacct do not count as cpu. The list cpu,cpuacct
      // is cut into two pieces and matches on the first.
      if (controllers.substr(from, comma - from) == "cpu") cpu = true;
      from = comma + 1;
    }
    if (!cpu) continue;
    // The cpu controller is mounted under its joint name ("cpu,cpuacct") and often also as "cpu".
    take(tightestUpTo(base / std::string(controllers), path, quotaV1));
    if (controllers != "cpu") take(tightestUpTo(base / "cpu", path, quotaV1));
  }
  return best;
}

unsigned availableProcessors() {
  unsigned n = [] {
    try {
      std::ifstream in("/proc/self/cgroup");
      std::string self((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (unsigned q = cgroupProcessors(self, "/sys/fs/cgroup")) return q;
    } catch (...) {
    }
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
      int count = CPU_COUNT(&set);
      if (count > 0) return static_cast<unsigned>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
  }();
  // Tests limit the pool and the runtime to fewer processors than the machine has.
  if (const char* cap = std::getenv("PLUMO_TEST_PROCESSORS"); cap != nullptr && *cap != '\0') {
    long limit = std::strtol(cap, nullptr, 10);
    if (limit > 0 && static_cast<unsigned long>(limit) < n) n = static_cast<unsigned>(limit);
  }
  return n;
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
      // The wait ends with an empty queue only when stopping_ is set, so jobs queued before the
      // destructor are still taken and run before the join returns.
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
  // Unlike the pool, this does not finish the queue: run returns once its current job is done, and
  // posted jobs that have not begun are dropped.
  io_.stop();
  for (auto& t : threads_) t.join();
}

void AsyncRuntime::spawn(std::function<void()> job) { asio::post(io_, std::move(job)); }

void AsyncRuntime::spawnWaiting(std::function<void()> job) { std::thread(std::move(job)).detach(); }

void NetworkLane::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (running_ >= limit_) return;  // a running thread takes it when it is done
  try {
    std::thread([this] { drain(); }).detach();
    // Counted after the thread has started, so a failed start leaves running_ right. The new
    // thread cannot see the old count, because drain needs the mutex held here.
    ++running_;
  } catch (...) {
    if (running_ != 0) return;  // the lane's other threads will still take it
    // The lock has been held since push_back, so the last entry is still this job. Removing it
    // keeps a job from running after its caller was told of the failure.
    jobs_.pop_back();
    throw;
  }
}

void NetworkLane::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        // The empty check and the decrement share one lock, so a submit either comes first and its
        // job is found here, or comes later and sees the lower count.
        --running_;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace plumo::bridge
