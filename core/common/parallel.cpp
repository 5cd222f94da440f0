#include "core/common/parallel.h"
#include "core/common/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace hojinavi {

namespace {

// The processors of the process's affinity mask; 0 when the system cannot tell.
unsigned affinity_processor_count() {
#ifdef _WIN32
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 0;
  unsigned count = 0;
  for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
  return count;
#elif defined(__linux__)
  // Masks grow until the kernel's fits (machines with more than 1024 processors).
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 0;
    }
    CPU_FREE(set);
    if (errno != EINVAL) return 0;
  }
  return 0;
#else
  return 0;
#endif
}

std::atomic<unsigned> thread_start_limit{~0u};
std::atomic<bool> started{false};
// Set in the child of a fork: the pool's workers do not exist there (only the
// forking thread is copied), so the child works on the calling thread alone and
// never touches the pool's lock, condition or threads again.
std::atomic<bool> forked_child{false};

class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }

  unsigned workers() const { return forked_child ? 0u : static_cast<unsigned>(threads_->size()); }

  bool submit(std::function<void()> task) {
    if (forked_child || threads_->empty()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
  }

  ~Pool() {
    if (forked_child) return;  // the threads are the parent's: left alone (and their objects leaked)
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& thread : *threads_) thread.join();
    delete threads_;
  }

 private:
  Pool() {
    started = true;
#ifndef _WIN32
    ::pthread_atfork(nullptr, nullptr, [] { forked_child = true; });
#endif
    const unsigned wanted = thread_count() - 1;  // the caller is the last thread
    threads_->reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        if (i >= thread_start_limit.load()) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        threads_->emplace_back([this] { _loop(); });
      } catch (const std::system_error&) {
        break;  // the system has no more threads for us: work with those we have
      }
    }
  }

  void _loop() {
    platform::lower_thread_priority();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();  // tasks catch their own exceptions
      task = nullptr;
      lock.lock();
    }
  }

  std::vector<std::thread>* threads_ = new std::vector<std::thread>();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
};

// One parallel_for call: pieces are taken by number; the caller waits until
// every piece is done.
struct ForJob {
  const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
  std::size_t n = 0, grain = 1, pieces = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable all_done;
  std::atomic<std::size_t> done{0};

  void work() {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= pieces) return;
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          const std::size_t begin = k * grain;
          (*fn)(begin, std::min(n, begin + grain));
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!failure) failure = std::current_exception();
          failed = true;
        }
      }
      if (done.fetch_add(1) + 1 == pieces) {
        std::lock_guard<std::mutex> lock(mutex);  // the caller is waiting or has yet to look
        all_done.notify_all();
      }
    }
  }
};

}  // namespace

unsigned thread_count() {
  unsigned n = affinity_processor_count();
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

bool run_on_pool(std::function<void()> task) { return Pool::instance().submit(std::move(task)); }

unsigned pool_threads() { return Pool::instance().workers() + 1; }

namespace parallel_detail {

bool submit(std::function<void()> task) { return Pool::instance().submit(std::move(task)); }

unsigned helpers_for(unsigned max_threads) {
  const unsigned workers = Pool::instance().workers();
  if (max_threads == 0) return workers;
  return std::min(workers, max_threads - 1);
}

void limit_thread_starts_for_test(unsigned starts) { thread_start_limit = starts; }

bool pool_started() { return started.load(); }

}  // namespace parallel_detail

void parallel_for(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn,
                  unsigned max_threads) {
  if (n == 0) return;
  unsigned helpers = parallel_detail::helpers_for(max_threads);
  if (grain == 0) grain = std::max<std::size_t>(1, n / (4 * (static_cast<std::size_t>(helpers) + 1)));
  const std::size_t pieces = (n + grain - 1) / grain;
  if (helpers == 0 || pieces == 1) {
    for (std::size_t begin = 0; begin < n; begin += grain) fn(begin, std::min(n, begin + grain));
    return;
  }
  helpers = static_cast<unsigned>(std::min<std::size_t>(helpers, pieces - 1));
  auto job = std::make_shared<ForJob>();
  job->fn = &fn;
  job->n = n;
  job->grain = grain;
  job->pieces = pieces;
  // Helpers that start after every piece is taken find nothing to do and never touch fn.
  try {
    for (unsigned h = 0; h < helpers; ++h) {
      if (!parallel_detail::submit([job] { job->work(); })) break;
    }
  } catch (...) {
    // No memory for one more task: the helpers already queued and the caller do the work.
  }
  job->work();
  std::unique_lock<std::mutex> lock(job->mutex);
  job->all_done.wait(lock, [&] { return job->done.load() == pieces; });
  if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace hojinavi
