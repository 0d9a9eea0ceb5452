// Task<T>: the app's eager coroutine type. A task runs at once up to its first wait; whoever
// completes what it waits for (a reply on the main context, a timer) resumes it inline, so every
// continuation runs on the thread that completes it: the GTK main thread in the app.
// A Completer finishes a task from outside (bridge replies, timers).
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace plumo::async {

// The awaiting coroutine was dropped because the object it belongs to is gone (see Liveness).
class TaskCancelled : public std::runtime_error {
 public:
  TaskCancelled() : std::runtime_error("task cancelled: its owner was disposed") {}
};

namespace detail {

struct Waiter {
  std::coroutine_handle<> handle;
  std::weak_ptr<void> owner;  // resumed only while this is alive
  bool guarded = false;

  // Resumes the waiter, or destroys its frame when its owner is gone.
  void wake() {
    if (!handle) return;
    auto h = std::exchange(handle, nullptr);
    if (guarded && owner.expired()) {
      h.destroy();
    } else {
      h.resume();
    }
  }
};

template <class T>
struct Slot {
  std::optional<T> value;
  void set(T v) { value.emplace(std::move(v)); }
  T take() { return std::move(*value); }
};
template <>
struct Slot<void> {
  void take() {}
};

template <class T>
struct State {
  Slot<T> slot;
  std::exception_ptr error;
  bool done = false;
  Waiter waiter;

  // Callers keep the state alive (they hold a shared_ptr) while this runs.
  void finish() {
    done = true;
    Waiter w = std::move(waiter);
    waiter = {};
    w.wake();
  }
  T result() {
    if (error) std::rethrow_exception(error);
    return slot.take();
  }
};

}  // namespace detail

template <class T>
class Task;
template <class T>
class Completer;

template <class T>
std::pair<Task<T>, Completer<T>> makePending();

namespace detail {

template <class T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();

  std::suspend_never initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      std::shared_ptr<State<T>> s = h.promise().state;
      s->done = true;
      Waiter w = std::move(s->waiter);
      s->waiter = {};
      h.destroy();  // the frame owns itself; the state lives on in the Task
      if (!w.handle) return std::noop_coroutine();
      if (w.guarded && w.owner.expired()) {
        w.handle.destroy();
        return std::noop_coroutine();
      }
      return w.handle;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->error = std::current_exception(); }

  // A frame destroyed before its end (its owner was disposed) still finishes its task.
  ~PromiseBase() {
    if (state->done) return;
    auto s = state;
    s->error = std::make_exception_ptr(TaskCancelled());
    s->finish();
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase<T> {
    Task get_return_object() { return Task(this->state); }
    template <class V>
    void return_value(V&& v) {
      this->state->slot.set(T(std::forward<V>(v)));
    }
  };

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  bool done() const { return state_->done; }
  // The result of a finished task (rethrows its error). Only once.
  T get() {
    if (!state_->done) throw std::logic_error("Task::get on a task that has not finished");
    return state_->result();
  }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> h) { state_->waiter = {h, {}, false}; }
  T await_resume() { return state_->result(); }

  // Awaits while `owner` lives; if it is gone when the task ends, the awaiting frame is dropped.
  struct Guarded {
    std::shared_ptr<detail::State<T>> state;
    std::weak_ptr<void> owner;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = {h, owner, true}; }
    T await_resume() { return state->result(); }
  };
  Guarded guardedBy(std::weak_ptr<void> owner) && { return Guarded{std::move(state_), std::move(owner)}; }

 private:
  friend std::pair<Task<T>, Completer<T>> makePending<T>();
  explicit Task(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State<T>> state_;
};

template <>
struct Task<void>::promise_type : detail::PromiseBase<void> {
  Task get_return_object() { return Task(this->state); }
  void return_void() {}
};

// The completing side of a pending task. Copies share one task; the first completion wins.
template <class T>
class Completer {
 public:
  template <class... V>
  void resolve(V&&... v) {
    auto s = state_;
    if (s->done) return;
    if constexpr (!std::is_void_v<T>) s->slot.set(T(std::forward<V>(v)...));
    s->finish();
  }
  void reject(std::exception_ptr e) {
    auto s = state_;
    if (s->done) return;
    s->error = std::move(e);
    s->finish();
  }
  bool done() const { return state_->done; }

 private:
  friend std::pair<Task<T>, Completer<T>> makePending<T>();
  explicit Completer(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Task<T>, Completer<T>> makePending() {
  auto s = std::make_shared<detail::State<T>>();
  return {Task<T>(s), Completer<T>(s)};
}

template <class T>
Task<T> ready(T value) {
  co_return value;
}
inline Task<void> ready() { co_return; }

}  // namespace plumo::async
