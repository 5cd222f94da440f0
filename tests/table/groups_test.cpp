// Groups of equal rows (distinct rows, dense numbers), the parallel selection of
// a mask, take and sort, checked against plain one-thread references on tables
// large enough to be split over threads and with the awkward values: missing
// ones, empty ones, shared prefixes, duplicates.
#include "tests/support/random_table.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/table/table.h"

namespace hojinavi {
namespace {

using test::random_table;

// A row as comparable values (missing: nullopt).
using Value = std::optional<std::string>;
std::vector<Value> row_values(const Table& t, std::size_t i) {
  std::vector<Value> out;
  for (const Column& c : t.columns()) {
    if (c.is_null(i))
      out.push_back(std::nullopt);
    else if (const TextColumn* x = c.text())
      out.emplace_back(std::string(x->view(i)));
    else
      out.emplace_back(std::to_string(c.uint8()->value(i)));
  }
  return out;
}

// The first row of each group of equal rows among `rows`, in their order.
Selection reference_distinct(const Table& t, const Selection& rows) {
  std::map<std::vector<Value>, bool> seen;
  Selection kept;
  for (auto r : rows) {
    if (seen.emplace(row_values(t, r), true).second) kept.push_back(r);
  }
  return kept;
}

class TableGroups : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TableGroups, MatchPlainReferences) {
  const std::size_t rows = GetParam();
  const Table table = random_table(rows, static_cast<unsigned>(rows) + 7);
  Selection all(rows);
  std::iota(all.begin(), all.end(), 0u);

  // take, also for repeated and reversed rows.
  Selection selection;
  for (std::size_t i = 0; i < rows; i += 3) selection.push_back(static_cast<std::uint32_t>(rows - 1 - i));
  for (std::size_t i = 0; i < rows && i < 50; ++i) selection.push_back(static_cast<std::uint32_t>(i % 7));
  const Table taken = *take(table, selection);
  ASSERT_EQ(taken.num_rows(), selection.size());
  for (std::size_t i = 0; i < selection.size(); i += 1 + selection.size() / 300) {
    EXPECT_EQ(row_values(taken, i), row_values(table, selection[i])) << i;
  }

  // the selection of a mask, including the all-rows and no-rows cases.
  Mask mask(rows);
  Selection expected_selection;
  for (std::size_t i = 0; i < rows; ++i) {
    mask[i] = (i * 7919) % 5 < 2;
    if (mask[i]) expected_selection.push_back(static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(mask_to_selection(mask), expected_selection);
  EXPECT_EQ(mask_to_selection(Mask(rows, 1)), all);
  EXPECT_TRUE(filter(table, Mask(rows, 1))->equals(table));
  const Table none = *filter(table, Mask(rows, 0));
  EXPECT_EQ(none.num_rows(), 0u);
  EXPECT_EQ(none.column_names(), table.column_names());

  // distinct rows: the first of each group, in order; among given rows too.
  const Selection unique = reference_distinct(table, all);
  EXPECT_EQ(distinct_rows(table), unique);
  EXPECT_TRUE(distinct(table).equals(*take(table, unique)));
  const Selection kept = reference_distinct(table, selection);
  EXPECT_EQ(distinct_rows(table, selection), kept);

  // numbers of equal rows: one per group, the first of each number is distinct's row.
  const auto row_ids = dense_row_ids(table);
  EXPECT_EQ(row_ids.count, unique.size());
  EXPECT_EQ(first_of_each_id(row_ids, selection), kept);

  // dense numbers of a column: equal values share one; counts of values.
  for (const char* column : {"Address", "Name"}) {
    const TextColumn& text = *table.text(column);
    const Table one = *select(table, {column});
    EXPECT_EQ(count_distinct(text), reference_distinct(one, all).size()) << column;
    const auto ids = dense_ids(text);
    ASSERT_EQ(ids.ids.size(), rows);
    EXPECT_EQ(ids.count, count_distinct(text));
    ASSERT_EQ(ids.rows.size(), ids.count);
    for (std::uint32_t id = 0; id < ids.count; ++id) EXPECT_EQ(ids.ids[ids.rows[id]], id);
    for (std::size_t i = 1; i < rows; i += 97) {
      const bool same = text.is_null(i) == text.is_null(i - 1) && text.view(i) == text.view(i - 1);
      EXPECT_EQ(ids.ids[i] == ids.ids[i - 1], same) << i;
    }
    EXPECT_EQ(count_distinct_ids(ids, selection), reference_distinct(one, selection).size()) << column;
  }

  // sort: the stable order of a plain comparison, missing values last.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"PrefCode", "Address", "Name"}, std::vector<std::string>{"PrefCode", "Address"},
        std::vector<std::string>{"Address", "PrefCode"}, std::vector<std::string>{"PrefCode"}}) {
    std::vector<SortKey> sort_keys;
    for (const auto& key : keys) sort_keys.push_back({key});
    Selection expected = all;
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
      for (const auto& key : keys) {
        const Column& c = *table.column(key);
        if (c.is_null(a) || c.is_null(b)) {
          if (c.is_null(a) != c.is_null(b)) return c.is_null(b);
          continue;
        }
        if (const TextColumn* t = c.text()) {
          if (t->view(a) != t->view(b)) return t->view(a) < t->view(b);
        } else if (c.uint8()->value(a) != c.uint8()->value(b)) {
          return c.uint8()->value(a) < c.uint8()->value(b);
        }
      }
      return false;
    });
    EXPECT_EQ(*sort_indices(table, sort_keys), expected) << keys[0] << " " << keys.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TableGroups, ::testing::Values(0, 1, 257, 60000));

// distinct_concat is distinct() of the concatenation, for parts of every size
// (empty ones too) whose duplicates lie within and across parts.
TEST(TableGroups, DistinctOfPartsIsDistinctOfTheirConcatenation) {
  const Table table = random_table(30000, 5);
  std::vector<Table> parts;
  for (std::size_t at = 0, size = 0; at < table.num_rows(); at += size, size = (size * 7 + 3) % 5000) {
    Selection rows(std::min(size, table.num_rows() - at));
    std::iota(rows.begin(), rows.end(), static_cast<std::uint32_t>(at));
    parts.push_back(*take(table, rows));
  }
  ASSERT_GT(parts.size(), 5u);
  const auto all = distinct_concat(parts);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_TRUE(all->equals(*take(table, reference_distinct(table, [&] {
                                  Selection every(table.num_rows());
                                  std::iota(every.begin(), every.end(), 0u);
                                  return every;
                                }()))));
  EXPECT_TRUE(distinct_concat({parts[1]})->equals(distinct(parts[1])));
  EXPECT_EQ(distinct_concat({})->num_rows(), 0u);
  const Table other = *select(table, {"Address", "PrefCode"});
  EXPECT_FALSE(distinct_concat({table, other}).ok());
}

TEST(TableSort, PrefixKeysOrderLikeFullValues) {
  // Values that share the first eight bytes after their common prefix, values
  // that are prefixes of others, and bytes above 0x7F.
  const std::vector<std::string> addresses = {"東京都AAAAAAAAb",   "東京都AAAAAAAAa", "東京都AAAAAAAA", "東京都",
                                              "東京都AAAAAAA\xEF", "東京都B",         "東京都AAAAAAAAa"};
  std::vector<std::uint8_t> prefs(addresses.size(), 13);
  const Table table =
      *Table::make({"PrefCode", "Address"}, {Column(UInt8Column::from(prefs)), Column(TextColumn::from(addresses))});
  EXPECT_EQ(*sort_indices(table, {{"PrefCode"}, {"Address"}}), (Selection{3, 2, 1, 6, 0, 4, 5}));
}

}  // namespace
}  // namespace hojinavi
