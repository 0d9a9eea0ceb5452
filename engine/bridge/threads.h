// The bridge's worker threads: a fixed FIFO pool for pooled calls, an Asio runtime for async ones,
// and lanes of their own for async calls that block on the network.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace plumo::bridge {

// Processors available to this process: the CPU quota of its own control group (the tightest on
// its path up to the root), else the affinity mask, else online CPUs; at least 1. The setting
// PLUMO_TEST_PROCESSORS lowers it (tests limit the pool and the runtime to one processor).
unsigned availableProcessors();

// The processors the CPU quota allows for the process whose /proc/self/cgroup text is `selfCgroup`,
// with the cgroup file system mounted at `root` (v2 cpu.max, or v1 cpu.cfs_quota_us); 0 for none.
unsigned cgroupProcessors(std::string_view selfCgroup, const std::string& root);

class ThreadPool {
 public:
  explicit ThreadPool(unsigned workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void submit(std::function<void()> job);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  void spawn(std::function<void()> job);
  // For an operation that waits for a person or a peer (a browser's redirect, the app's callback):
  // it runs on a thread of its own, so it never holds one of the runtime's workers.
  void spawnWaiting(std::function<void()> job);
  asio::io_context& context() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Calls that block on the network: each job runs on a thread of the lane's own, at most `limit` at
// once, the rest wait in order. A thread ends when the queue is empty, so an idle lane holds none.
class NetworkLane {
 public:
  explicit NetworkLane(unsigned limit) : limit_(limit == 0 ? 1 : limit) {}
  NetworkLane(const NetworkLane&) = delete;
  NetworkLane& operator=(const NetworkLane&) = delete;
  // Throws when no thread could be started for a job that would otherwise never run.
  void submit(std::function<void()> job);
  unsigned limit() const { return limit_; }

 private:
  void drain();
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  unsigned running_ = 0;
  const unsigned limit_;
};

}  // namespace plumo::bridge
