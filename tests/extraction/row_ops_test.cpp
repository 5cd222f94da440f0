// The row-parallel scans of the extraction: callers on several threads, and a
// failing part. (The table operations they feed are tested with the table.)
#include "core/extraction/row_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

namespace hojinavi {
namespace {

// A table of `rows` rows: PrefCode (uint8 with some missing), Address (shared
// prefixes, some missing), Name (few distinct values, some empty), Items.
Table random_table(std::size_t rows, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::optional<std::uint8_t>> pref;
  std::vector<std::optional<std::string>> address, name, items;
  const std::vector<std::string> prefixes = {"東京都千代田区", "東京都千代田", "東京都", "大阪府大阪市北区", ""};
  for (std::size_t i = 0; i < rows; ++i) {
    pref.push_back(random() % 50 == 0 ? std::nullopt : std::optional<std::uint8_t>(random() % 4));
    if (random() % 40 == 0) {
      address.push_back(std::nullopt);
    } else {
      std::string a = prefixes[random() % prefixes.size()];
      const int tail = static_cast<int>(random() % 3);
      for (int k = 0; k < tail; ++k) a.push_back(static_cast<char>('0' + random() % 3));
      address.push_back(a);
    }
    name.push_back(random() % 30 == 0 ? std::optional<std::string>() : std::optional<std::string>(std::to_string(random() % 5)));
    items.push_back(std::string(random() % 2 ? "101" : "101,202"));
  }
  return *Table::make({"PrefCode", "Address", "Name", "Items"},
                      {Column(UInt8Column::from_optional(pref)), Column(TextColumn::from_optional(address)),
                       Column(TextColumn::from_optional(name)), Column(TextColumn::from_optional(items))});
}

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
