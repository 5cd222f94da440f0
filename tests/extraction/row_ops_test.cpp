// The row-parallel operations must give exactly what the general table
// operations give, on tables large enough to be split over threads and with
// the awkward values: missing ones, empty ones, shared prefixes, duplicates.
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

class RowOps : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RowOps, MatchTheTableOperations) {
  const std::size_t rows = GetParam();
  const Table table = random_table(rows, static_cast<unsigned>(rows) + 7);

  // gather = take, also for repeated and reversed rows.
  Selection selection;
  for (std::size_t i = 0; i < rows; i += 3) selection.push_back(static_cast<std::uint32_t>(rows - 1 - i));
  for (std::size_t i = 0; i < rows && i < 50; ++i) selection.push_back(static_cast<std::uint32_t>(i % 7));
  EXPECT_TRUE(row_ops::gather(table, selection).equals(*take(table, selection)));

  // filter = filter, including the all-rows and no-rows cases.
  Mask mask(rows);
  for (std::size_t i = 0; i < rows; ++i) mask[i] = (i * 7919) % 5 < 2;
  EXPECT_TRUE(row_ops::filter(table, mask).equals(*filter(table, mask)));
  EXPECT_TRUE(row_ops::filter(table, Mask(rows, 1)).equals(table));
  const Table none = row_ops::filter(table, Mask(rows, 0));
  EXPECT_EQ(none.num_rows(), 0u);
  EXPECT_EQ(none.column_names(), table.column_names());
  EXPECT_EQ(row_ops::selection_of(mask), mask_to_selection(mask));

  // distinct rows: the same rows in the same order.
  const Table unique = distinct(table);
  EXPECT_TRUE(row_ops::gather(table, row_ops::distinct_rows(table)).equals(unique));
  const Table among = distinct(*take(table, selection));
  const Selection kept = row_ops::distinct_rows(table, selection);
  EXPECT_TRUE(row_ops::gather(table, kept).equals(among));

  // numbers of equal rows give the same rows as distinct.
  const auto row_ids = row_ops::dense_row_ids(table);
  EXPECT_EQ(row_ids.count, unique.num_rows());
  EXPECT_EQ(row_ops::first_of_each_id(row_ids, selection), kept);

  // count of distinct values, a missing value counting once.
  for (const char* column : {"Address", "Name"}) {
    const Table one = *select(table, {column});
    EXPECT_EQ(row_ops::count_distinct(*table.text(column)), distinct(one).num_rows()) << column;
  }

  // dense numbers: equal values share one, and counting them over rows counts values.
  for (const char* column : {"Address", "Name"}) {
    const TextColumn& text = *table.text(column);
    const auto ids = row_ops::dense_ids(text);
    ASSERT_EQ(ids.ids.size(), rows);
    EXPECT_EQ(ids.count, row_ops::count_distinct(text));
    ASSERT_EQ(ids.rows.size(), ids.count);
    for (std::uint32_t id = 0; id < ids.count; ++id) EXPECT_EQ(ids.ids[ids.rows[id]], id);
    for (std::size_t i = 1; i < rows; i += 97) {
      const bool same = text.is_null(i) == text.is_null(i - 1) && text.view(i) == text.view(i - 1);
      EXPECT_EQ(ids.ids[i] == ids.ids[i - 1], same) << i;
    }
    const Table picked = *select(*take(table, selection), {column});
    EXPECT_EQ(row_ops::count_distinct_ids(ids, selection), distinct(picked).num_rows()) << column;
  }

  // sort: the same stable order, missing values last.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"PrefCode", "Address", "Name"}, std::vector<std::string>{"PrefCode", "Address"},
        std::vector<std::string>{"Address", "PrefCode"}, std::vector<std::string>{"PrefCode"}}) {
    std::vector<SortKey> sort_keys;
    for (const auto& key : keys) sort_keys.push_back({key});
    EXPECT_EQ(row_ops::sort_rows(table, keys), *sort_indices(table, sort_keys)) << keys[0] << " " << keys.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RowOps, ::testing::Values(0, 1, 257, 60000));

TEST(RowOpsSort, PrefixKeysOrderLikeFullValues) {
  // Values that share the first eight bytes after their common prefix, values
  // that are prefixes of others, and bytes above 0x7F.
  const std::vector<std::string> addresses = {"東京都AAAAAAAAb", "東京都AAAAAAAAa", "東京都AAAAAAAA", "東京都",
                                              "東京都AAAAAAA\xEF", "東京都B", "東京都AAAAAAAAa"};
  std::vector<std::uint8_t> prefs(addresses.size(), 13);
  const Table table = *Table::make({"PrefCode", "Address"},
                                   {Column(UInt8Column::from(prefs)), Column(TextColumn::from(addresses))});
  EXPECT_EQ(row_ops::sort_rows(table, {"PrefCode", "Address"}), *sort_indices(table, {{"PrefCode"}, {"Address"}}));
  EXPECT_EQ(row_ops::sort_rows(table, {"PrefCode", "Address"}), (Selection{3, 2, 1, 6, 0, 4, 5}));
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
      for (int k = 0; k < 5; ++k) good += row_ops::filter(table, mask).equals(expected) ? 1 : 0;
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
  EXPECT_TRUE(row_ops::filter(table, mask).equals(expected));
}

}  // namespace
}  // namespace hojinavi
