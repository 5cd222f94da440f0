// The row-parallel scans of the extraction: callers on several threads, and a
// failing part. (The table operations they feed are tested with the table.)
#include "core/extraction/row_ops.h"

#include "tests/support/random_table.h"
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

namespace hojinavi {
namespace {

using test::random_table;

// The rows of the mask through the row-parallel scan.
Table matching(const Table& table, const Mask& mask) {
  return *take(table, row_ops::matching_rows(table.num_rows(), [&](std::size_t begin, std::size_t end, Selection& out) {
                 for (std::size_t i = begin; i < end; ++i) {
                   if (mask[i]) out.push_back(static_cast<std::uint32_t>(i));
                 }
               }));
}

// Callers on several threads at once (one of them gets the worker pool, the
// others run on threads of their own) all get correct results; a part that
// throws reaches its caller and leaves the pool usable.
TEST(RowOpsThreads, ConcurrentCallersAndFailures) {
  const Table table = random_table(50000, 99);
  Mask mask(table.num_rows());
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 3 == 0;
  const Table expected = *filter(table, mask);
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) good += matching(table, mask).equals(expected) ? 1 : 0;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(good.load(), 20);

  EXPECT_THROW(row_ops::parallel_chunks(
                   100000,
                   [](std::size_t begin, std::size_t) {
                     if (begin > 0) throw std::runtime_error("part failed");
                   },
                   1000),
               std::runtime_error);
  EXPECT_TRUE(matching(table, mask).equals(expected));
}

}  // namespace
}  // namespace hojinavi
