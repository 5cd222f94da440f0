#include "core/extraction/row_ops.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace hojinavi::row_ops {

namespace {

// Splits [0, n) into `parts` contiguous ranges.
std::pair<std::size_t, std::size_t> _range(std::size_t n, std::size_t parts, std::size_t k) {
  const std::size_t step = (n + parts - 1) / parts;
  return {std::min(n, k * step), std::min(n, (k + 1) * step)};
}

std::size_t _threads_for(std::size_t n, std::size_t min_rows) {
  return std::min<std::size_t>(default_thread_count(), std::max<std::size_t>(1, n / std::max<std::size_t>(1, min_rows)));
}

// Spawns `threads` - 1 threads for one job (used when the pool is busy).
void _for_each_spawning(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto work = [&] {
    try {
      for (std::size_t k = next++; k < parts; k = next++) body(k);
    } catch (...) {
      next = parts;
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);
}

// Worker threads kept for the whole run: starting threads for every scan costs
// more than a small scan itself. One job at a time; the caller takes part.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool(default_thread_count() > 1 ? default_thread_count() - 1 : 0);
    return pool;
  }

  // False when another job is running (the caller then does the job otherwise).
  bool run(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
    if (_busy_here) return false;
    std::unique_lock<std::mutex> job(_job_mutex, std::try_to_lock);
    if (!job.owns_lock()) return false;
    _busy_here = true;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _body = &body;
      _parts = parts;
      _next = 0;
      _helpers = std::min(threads - 1, _workers.size());
      _joined = 0;
      _finished = 0;
      _open = true;
      ++_generation;
    }
    _wake.notify_all();
    _work();
    std::exception_ptr error;
    {
      // Helpers that have not woken up yet stay out: every part is taken.
      std::unique_lock<std::mutex> lock(_mutex);
      _open = false;
      _done.wait(lock, [&] { return _finished == _joined; });
      _body = nullptr;
      error = _error;
      _error = nullptr;
    }
    _busy_here = false;
    // A failure in any part (such as a failed allocation) reaches the caller.
    if (error) std::rethrow_exception(error);
    return true;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stop = true;
    }
    _wake.notify_all();
    for (auto& worker : _workers) worker.join();
  }

 private:
  explicit Pool(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) _workers.emplace_back([this] { _loop(); });
  }

  // Takes parts until none is left; after a failure the remaining parts are
  // skipped and the first failure is kept.
  void _work() {
    try {
      for (std::size_t k = _next++; k < _parts; k = _next++) (*_body)(k);
    } catch (...) {
      _next = _parts;
      std::lock_guard<std::mutex> lock(_error_mutex);
      if (!_error) _error = std::current_exception();
    }
  }

  void _loop() {
    _busy_here = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    while (true) {
      _wake.wait(lock, [&] { return _stop || (_open && _generation != seen && _joined < _helpers); });
      if (_stop) return;
      seen = _generation;
      ++_joined;
      lock.unlock();
      _work();
      lock.lock();
      if (++_finished == _joined) _done.notify_all();
    }
  }

  std::vector<std::thread> _workers;
  std::mutex _job_mutex, _mutex, _error_mutex;
  std::exception_ptr _error;
  std::condition_variable _wake, _done;
  const std::function<void(std::size_t)>* _body = nullptr;
  std::size_t _parts = 0, _helpers = 0, _joined = 0, _finished = 0;
  std::atomic<std::size_t> _next{0};
  std::uint64_t _generation = 0;
  bool _open = false;
  bool _stop = false;
  // Set on the pool's threads and on a caller while its job runs.
  static thread_local bool _busy_here;
};

thread_local bool Pool::_busy_here = false;

// Runs body(k) for k in [0, parts) on up to `threads` threads.
void _for_each(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
  if (parts == 0) return;
  threads = std::min(threads, parts);
  if (threads <= 1) {
    for (std::size_t k = 0; k < parts; ++k) body(k);
    return;
  }
  if (!Pool::instance().run(parts, threads, body)) _for_each_spawning(parts, threads, body);
}

}  // namespace

void parallel_chunks(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body,
                     std::size_t min_rows_per_thread) {
  const std::size_t parts = _threads_for(n, min_rows_per_thread);
  if (parts <= 1) {
    body(0, n);
    return;
  }
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    body(begin, end);
  });
}

void start_workers() { Pool::instance(); }

void parallel_for(std::size_t parts, const std::function<void(std::size_t)>& body) {
  _for_each(parts, default_thread_count(), body);
}

Selection matching_rows(std::size_t n,
                        const std::function<void(std::size_t, std::size_t, Selection&)>& scan) {
  const std::size_t parts = std::max<std::size_t>(1, _threads_for(n, 8192));
  std::vector<Selection> found(parts);
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    found[k].reserve(end - begin);
    scan(begin, end, found[k]);
  });
  if (parts == 1) return std::move(found[0]);
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  Selection rows;
  rows.reserve(total);
  for (const auto& f : found) rows.insert(rows.end(), f.begin(), f.end());
  return rows;
}

}  // namespace hojinavi::row_ops
