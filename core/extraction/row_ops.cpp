/*
 * Splits a row count into contiguous ranges and runs a callback on them through the process's
 * thread pool, or directly on the calling thread when there is too little work to divide. Both
 * public scans use the same thread estimate and range split. The callbacks may run at the same
 * time, so they must not write to shared data without their own care.
 */
#include "core/extraction/row_ops.h"

#include <algorithm>

#include "core/common/parallel.h"

namespace hojinavi::row_ops {

namespace {

// Splits [0, n) into `parts` contiguous ranges.
std::pair<std::size_t, std::size_t> _range(std::size_t n, std::size_t parts, std::size_t k) {
  // Rounds up so the parts cover every row: n = 5 in 4 parts gives step 2 and the ranges 0-2, 2-4,
  // 4-5 and 5-5. The clamp to n makes the last one empty instead of reversed.
  const std::size_t step = (n + parts - 1) / parts;
  return {std::min(n, k * step), std::min(n, (k + 1) * step)};
}

std::size_t _threads_for(std::size_t n, std::size_t min_rows) {
  return std::min<std::size_t>(default_thread_count(), std::max<std::size_t>(1, n / std::max<std::size_t>(1, min_rows)));
}

// Runs body(k) for k in [0, parts) on up to `threads` threads of the process's pool.
void _for_each(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
  if (parts == 0) return;
  threads = std::min(threads, parts);
  if (threads <= 1) {
    for (std::size_t k = 0; k < parts; ++k) body(k);
    return;
  }
  hojinavi::parallel_for(
      parts, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) body(k);
      },
      static_cast<unsigned>(threads));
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

void start_workers() { (void)pool_threads(); }

Selection matching_rows(std::size_t n,
                        const std::function<void(std::size_t, std::size_t, Selection&)>& scan) {
  const std::size_t parts = std::max<std::size_t>(1, _threads_for(n, 8192));
  std::vector<Selection> found(parts);
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    // Each part fills its own list, so scans need no lock; the reserve covers the case that every
    // row is kept.
    found[k].reserve(end - begin);
    scan(begin, end, found[k]);
  });
  if (parts == 1) return std::move(found[0]);
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  Selection rows;
  rows.reserve(total);
  // Joining in part order, not finishing order, keeps the result ascending.
  for (const auto& f : found) rows.insert(rows.end(), f.begin(), f.end());
  return rows;
}

}  // namespace hojinavi::row_ops
