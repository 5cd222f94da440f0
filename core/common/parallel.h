#pragma once
// Parallel work for the whole process: one pool of worker threads, started on
// first use and kept until the process ends; no thread is started per call.
//
// Every call takes part in its own work on the calling thread, and waits only
// for pieces that a running thread has already taken. So a call made from
// inside a pool task (nested work) never deadlocks and never adds threads:
// whatever no idle worker picks up, the caller does itself. When the system
// refuses to start a worker, the pool keeps the ones it has (in the end only the
// caller): slower, still correct. In the child of a fork the calling thread
// does all the work (the pool's workers are not copied into a child).
//
// An exception thrown by a piece of work stops the pieces not yet begun and is
// thrown again from the call, after every piece that had begun has ended.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace hojinavi {

// The number of processors this process may run on (its CPU affinity; at least 1).
unsigned thread_count();

// The threads that work on one call: the pool's workers plus the caller
// (thread_count() unless a worker could not be started).
unsigned pool_threads();

// Runs fn(begin, end) over [0, n) in pieces of `grain` indices (the last one
// shorter), in parallel on at most `max_threads` threads (0: pool_threads()).
// grain 0 picks about four pieces per thread. Returns when all pieces are done.
void parallel_for(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn,
                  unsigned max_threads = 0);

// Queues `task` for one of the pool's workers and returns at once; the task
// runs later on that worker (it must not throw: it catches its own failures).
// Returns false, without running it, when the pool has no workers (a single
// processor, or in the child of a fork): the caller then does the work itself.
bool run_on_pool(std::function<void()> task);

// Produces items 0..n-1 in parallel and hands them, in order, to `consume` on
// the calling thread: consume(i, item) for i = 0, 1, ... as soon as item i is
// ready. At most `window` items are produced ahead of the one being consumed
// (0: twice the threads), which bounds the memory held. consume returning false
// stops the pipeline (items not yet begun are not produced); the call returns
// false then, true when all n items were consumed.
template <class T>
bool ordered_pipeline(std::size_t n, std::size_t window, const std::function<T(std::size_t)>& produce,
                      const std::function<bool(std::size_t, T&)>& consume, unsigned max_threads = 0);

// ---- Implementation -----------------------------------------------------------

namespace parallel_detail {

// Queues a task for the pool's workers; false when the pool has no workers.
bool submit(std::function<void()> task);
// The number of workers to ask for one call with at most `max_threads` threads.
unsigned helpers_for(unsigned max_threads);
// Tests: makes the pool's start fail after `starts` workers (call before first use).
void limit_thread_starts_for_test(unsigned starts);
// Whether the pool has been started in this process.
bool pool_started();

template <class T>
struct Pipeline {
  std::mutex mutex;
  std::condition_variable ready_changed;
  const std::function<T(std::size_t)>* produce = nullptr;
  std::size_t n = 0, window = 0;
  std::size_t next = 0;      // the next item to take
  std::size_t consumed = 0;  // items handed to consume
  std::size_t running = 0;   // items being produced
  bool stopped = false;
  std::vector<std::optional<T>> produced;
  std::vector<std::exception_ptr> failures;
  std::vector<char> ready;

  // Takes the next item within the window (lock held); false when there is none.
  bool take(std::size_t& item) {
    if (stopped || next >= n || next >= consumed + window) return false;
    item = next++;
    ++running;
    return true;
  }
  // Produces one taken item (lock held on entry and exit, released meanwhile).
  void make(std::size_t item, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value.emplace((*produce)(item));
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    const std::size_t slot = item % window;
    produced[slot] = std::move(value);
    failures[slot] = failure;
    ready[slot] = 1;
    --running;
    ready_changed.notify_all();
  }
  // A worker's loop: items until none is left within the window.
  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (std::size_t item; take(item);) make(item, lock);
  }
};

}  // namespace parallel_detail

template <class T>
bool ordered_pipeline(std::size_t n, std::size_t window, const std::function<T(std::size_t)>& produce,
                      const std::function<bool(std::size_t, T&)>& consume, unsigned max_threads) {
  if (n == 0) return true;
  const unsigned helpers = parallel_detail::helpers_for(max_threads);
  if (helpers == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      T item = produce(i);
      if (!consume(i, item)) return false;
    }
    return true;
  }
  if (window == 0) window = 2 * (static_cast<std::size_t>(helpers) + 1);
  auto state = std::make_shared<parallel_detail::Pipeline<T>>();
  state->produce = &produce;
  state->n = n;
  state->window = window;
  state->produced.resize(window);
  state->failures.resize(window);
  state->ready.assign(window, 0);

  // Workers ask for more work whenever the consumer has made room.
  std::shared_ptr<std::size_t> active = std::make_shared<std::size_t>(0);
  auto ask_helpers = [&](std::unique_lock<std::mutex>&) {
    while (*active < helpers && state->next < n && state->next < state->consumed + window) {
      ++*active;
      bool queued = false;
      try {
        queued = parallel_detail::submit([state, active] {
          state->work();
          std::lock_guard<std::mutex> lock(state->mutex);
          --*active;
        });
      } catch (...) {
        // No memory for one more task: the threads already asked do the work.
      }
      if (!queued) {
        --*active;
        break;
      }
    }
  };

  std::unique_lock<std::mutex> lock(state->mutex);
  auto finish = [&] {
    // Nothing new is taken; the items being produced still use `produce`.
    state->stopped = true;
    state->ready_changed.wait(lock, [&] { return state->running == 0; });
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      ask_helpers(lock);
      const std::size_t slot = i % window;
      while (!state->ready[slot]) {
        std::size_t item;
        if (state->take(item)) {
          state->make(item, lock);  // the caller helps while it waits
        } else {
          state->ready_changed.wait(lock);
        }
      }
      state->ready[slot] = 0;
      if (state->failures[slot]) {
        std::exception_ptr failure = state->failures[slot];
        finish();
        std::rethrow_exception(failure);
      }
      std::optional<T> value = std::move(state->produced[slot]);
      state->produced[slot].reset();
      lock.unlock();
      const bool go_on = consume(i, *value);
      lock.lock();
      ++state->consumed;
      if (!go_on) {
        finish();
        return false;
      }
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    finish();
    throw;
  }
  finish();
  return true;
}

}  // namespace hojinavi
