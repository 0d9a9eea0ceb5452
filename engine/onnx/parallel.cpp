/*
 * Spreads an indexed loop over one process-wide set of worker threads and the calling thread.
 * parallelFor puts the loop in a shared Batch and queues jobs that all drain it; each thread
 * claims the next index from an atomic counter, so uneven chunks balance out. The caller drains
 * too, waits until the finished count reaches the total, then rethrows the first stored exception.
 */
#include "engine/onnx/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plumo::onnx::detail {

namespace {

// The processors this process may run on (a pinned or confined process has fewer than the machine).
unsigned processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

class Pool {
 public:
  Pool() {
    unsigned n = processors();
    // The caller counts as one of at most 8 threads: 16 processors give 7 workers, 1 gives none
    // and parallelFor then runs inline.
    unsigned workers = n > 1 ? std::min(n, 8u) - 1 : 0;
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  int64_t width() const { return static_cast<int64_t>(threads_.size()) + 1; }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Reached with an empty queue only when stopping; jobs still queued at shutdown are run
        // first.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Pool& pool() {
  static Pool p;
  return p;
}

struct Batch {
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
  int64_t count = 0;
  const std::function<void(int64_t)>* body = nullptr;
  std::mutex mutex;
  std::condition_variable finished;
  std::exception_ptr error;

  void drain() {
    for (int64_t i; (i = next.fetch_add(1)) < count;) {
      try {
        (*body)(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
      }
      // A chunk that threw counts as done too, or the caller would wait forever. Notifying under
      // the mutex keeps the wake-up from falling between the caller's check and its sleep.
      if (done.fetch_add(1) + 1 == count) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
      }
    }
  }
};

}  // namespace

int64_t parallelWidth() { return pool().width(); }

void parallelFor(int64_t count, const std::function<void(int64_t)>& body) {
  if (count <= 0) return;
  // Inline, an exception ends the loop at once; in a batch the remaining indices still run before
  // it is rethrown.
  if (count == 1 || pool().width() == 1) {
    for (int64_t i = 0; i < count; ++i) body(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->body = &body;
  // Helpers that start after the work is gone find nothing to do; they hold the batch alive.
  for (int64_t h = 1; h < std::min(count, pool().width()); ++h) pool().submit([batch] { batch->drain(); });
  batch->drain();
  std::unique_lock<std::mutex> lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done.load() == count; });
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace plumo::onnx::detail
