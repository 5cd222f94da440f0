#pragma once
// Operations on tables: free functions that return new tables and reuse (do
// not copy) the columns they do not change. They are whole-column loops without
// per-cell allocations; a caller that derives a column writes one loop over
// view(i) into a TextColumnBuilder (or uses map_text / map_uint8 below).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table/data_model.h"
#include "core/common/expected.h"

namespace hojinavi {

// ---- Row selection ----------------------------------------------------------
// Rows whose mask byte is non-zero, in table order. mask.size() must be num_rows.
Expected<Table> filter(const Table& table, const Mask& mask);
// The given rows in the given order (rows may repeat). Row numbers must be < num_rows.
// On at most `max_threads` threads (0: all the process's).
Expected<Table> take(const Table& table, const Selection& rows, unsigned max_threads = 0);
// Rows for which pred(row) is true.
template <class Pred>
Table filter_rows(const Table& table, Pred pred) {
  Mask mask(table.num_rows());
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = pred(i) ? 1 : 0;
  return *filter(table, mask);
}
// Column-level gather used by filter/take (missing values stay missing).
TextColumnPtr take(const TextColumn& column, const Selection& rows);
UInt8ColumnPtr take(const UInt8Column& column, const Selection& rows);
Column take(const Column& column, const Selection& rows);
Selection mask_to_selection(const Mask& mask);

// ---- Columns ----------------------------------------------------------------
// The named columns in the given order (error names a missing column).
Expected<Table> select(const Table& table, const std::vector<std::string>& names);
// Drops the named columns (names that are absent are ignored).
Table drop(const Table& table, const std::vector<std::string>& names);
// Renames columns: pairs of (old name, new name). Error on a missing old name or a clash.
Expected<Table> rename(const Table& table, const std::vector<std::pair<std::string, std::string>>& renames);
// Replaces the column of that name in its position, or appends it at the end.
// The column's length must be num_rows (any length for a table without columns).
Expected<Table> with_column(const Table& table, const std::string& name, Column column);
// Inserts a new column before position `index` (index == num_columns appends).
Expected<Table> insert_column(const Table& table, std::size_t index, const std::string& name, Column column);

// ---- Element-wise -----------------------------------------------------------
// The first n characters (Unicode code points) of each value; shorter values stay
// whole; missing values stay missing.
TextColumnPtr first_chars(const TextColumn& column, std::size_t n);
// Missing values become `value`.
TextColumnPtr fill_null(const TextColumn& column, std::string_view value = "");
// Every text column's missing values become `value` (columns without missing values are shared).
Table fill_null(const Table& table, std::string_view value = "");
// Number of code points of a UTF-8 text.
std::size_t count_chars(std::string_view utf8);
// The byte length of the first n code points of a UTF-8 text.
std::size_t first_chars_length(std::string_view utf8, std::size_t n);
// f(std::string_view) -> std::string_view or std::string, applied to present values.
template <class F>
TextColumnPtr map_text(const TextColumn& column, F f) {
  TextColumnBuilder b(column.size(), column.bytes().size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column.is_null(i))
      b.append_null();
    else
      b.append(f(column.view(i)));
  }
  return b.finish();
}
// f(std::string_view) -> std::uint8_t, applied to present values.
template <class F>
UInt8ColumnPtr map_uint8(const TextColumn& column, F f) {
  UInt8ColumnBuilder b(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column.is_null(i))
      b.append_null();
    else
      b.append(f(column.view(i)));
  }
  return b.finish();
}

// ---- Groups of equal rows ----------------------------------------------------
// Rows are equal when all their columns are (missing equals missing).
// One row of each group of equal rows, in the order of first occurrence.
Table distinct(const Table& table);
// distinct() of the concatenation of the tables (checked as concat() checks
// them), without building the concatenation first.
Expected<Table> distinct_concat(const std::vector<Table>& parts);
// The first row of each group of equal rows, in table order (the rows distinct() keeps).
Selection distinct_rows(const Table& table);
// The same among the given rows only (in their order): the subset of `rows`
// that distinct() of take(table, rows) keeps, as row numbers of `table`.
Selection distinct_rows(const Table& table, const Selection& rows);
// Number of distinct values of a text column (missing values count as one value).
std::size_t count_distinct(const TextColumn& column);
// A dense number for every distinct value of a text column (missing values
// share one number), or for every group of equal rows: equal values, equal
// numbers; `count` numbers in all.
struct DenseIds {
  std::vector<std::uint32_t> ids;
  std::uint32_t count = 0;
  // For every number, one row that has its value.
  std::vector<std::uint32_t> rows;
};
DenseIds dense_ids(const TextColumn& column);
// Rows numbered in order of their group's first row.
DenseIds dense_row_ids(const Table& table);
// The first row of each number among the given rows, in their order.
Selection first_of_each_id(const DenseIds& ids, const Selection& rows);
// Number of distinct numbers among the given rows.
std::size_t count_distinct_ids(const DenseIds& ids, const Selection& rows);

// ---- Whole-table ------------------------------------------------------------
// Left join on a text key column present in both tables. Every left row appears
// once for each right row with an equal, present key (in right-table order), or
// once with missing right values when there is none (a missing key never
// matches). Result columns: all left columns, then the right columns other than
// the key in their order; a right name the left already has gets `suffix`.
// Rows come in left-table order.
Expected<Table> left_join(const Table& left, const Table& right, const std::string& key,
                          const std::string& suffix = "_right");
// fill_null(left_join(...), "") in one pass: the text columns' missing values
// (unmatched rows included) are empty texts; integer columns keep theirs.
Expected<Table> left_join_filled(const Table& left, const Table& right, const std::string& key,
                                 const std::string& suffix = "_right");

struct SortKey {
  std::string column;
  bool descending = false;
  bool nulls_last = true;  // where missing values go (regardless of direction)
};
// Stable sort; text compares by code point (bytewise UTF-8), uint8 numerically.
Expected<Table> sort(const Table& table, const std::vector<SortKey>& keys);
// The row order of sort() without building the table.
Expected<Selection> sort_indices(const Table& table, const std::vector<SortKey>& keys);
// Rows of all tables one after another. All must have the same column names and
// types in the same order (an empty list gives an empty table).
Expected<Table> concat(const std::vector<Table>& tables);
Column concat_columns(const std::vector<Column>& parts);  // same type, not checked

}  // namespace hojinavi
