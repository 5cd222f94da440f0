/*
 * Splits a row scan into chunks that run in parallel and joins their selections in chunk order, so
 * no sort is needed.
 */
#include "core/extraction/row_ops.h"

#include <algorithm>

#include "core/common/parallel.h"

namespace hojinavi::row_ops {

void start_workers() { (void)pool_threads(); }

Selection matching_rows(std::size_t n, const std::function<void(std::size_t, std::size_t, Selection&)>& scan) {
  const std::size_t parts = chunk_count(n, 8192);
  // One slot per chunk, so parallel scans never append to the same Selection.
  std::vector<Selection> found(parts);
  for_each_chunk(n, parts, [&](std::size_t begin, std::size_t end, std::size_t k) {
    found[k].reserve(end - begin);
    scan(begin, end, found[k]);
  });
  // A vector element is not moved implicitly on return.
  if (parts == 1) return std::move(found[0]);
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  Selection rows;
  rows.reserve(total);
  for (const auto& f : found) rows.insert(rows.end(), f.begin(), f.end());
  return rows;
}

}  // namespace hojinavi::row_ops
