#pragma once
// The columnar table: ordered, named, immutable columns shared between tables.
//
// Two column types exist:
//   TextColumn   UTF-8 text: one contiguous byte buffer, offsets (num_rows + 1,
//                the first 0), and an optional validity buffer (one byte per row,
//                1 = present, 0 = missing; empty buffer = no missing values).
//   UInt8Column  unsigned 8-bit integers with the same kind of validity buffer.
// Columns are held as std::shared_ptr<const ...>; every operation returns a new
// Table and reuses (does not copy) the columns it does not change.
//
// Operations are whole-column loops without per-cell allocations; a caller that
// derives a column writes one loop over view(i) into a TextColumnBuilder (or
// uses map_text / map_uint8 below).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/table/expected.h"

namespace hojinavi {

enum class DataType { TEXT, UINT8 };
const char* name(DataType type);  // "text", "uint8"

class TextColumn;
class UInt8Column;
using TextColumnPtr = std::shared_ptr<const TextColumn>;
using UInt8ColumnPtr = std::shared_ptr<const UInt8Column>;

// Row numbers of a selection (ascending or in any order: filter/take keep the given order).
using Selection = std::vector<std::uint32_t>;
// One byte per row, non-zero = keep.
using Mask = std::vector<std::uint8_t>;

class TextColumn {
 public:
  // Builds from raw buffers. offsets.size() must be rows + 1, offsets[0] == 0,
  // non-decreasing, offsets.back() == bytes.size(); validity empty or rows long;
  // a missing value has an empty range.
  // The bytes are trusted to be UTF-8 (callers that read outside input check it).
  static Expected<TextColumnPtr> make(std::string bytes, std::vector<std::uint64_t> offsets,
                                      std::vector<std::uint8_t> validity = {});
  // A column of n copies of one value.
  static TextColumnPtr repeat(std::string_view value, std::size_t n);
  // A column of n missing values.
  static TextColumnPtr nulls(std::size_t n);
  // From a list of values (convenience for tests and small tables).
  static TextColumnPtr from(const std::vector<std::string>& values);
  // From values where nullptr-like entries are missing: use std::nullopt.
  static TextColumnPtr from_optional(const std::vector<std::optional<std::string>>& values);

  std::size_t size() const { return offsets_.size() - 1; }
  bool has_nulls() const { return null_count_ > 0; }
  std::size_t null_count() const { return null_count_; }
  bool is_null(std::size_t i) const { return !validity_.empty() && validity_[i] == 0; }
  bool is_valid(std::size_t i) const { return !is_null(i); }
  // The value's bytes; empty for a missing value.
  std::string_view view(std::size_t i) const {
    return std::string_view(bytes_.data() + offsets_[i], offsets_[i + 1] - offsets_[i]);
  }

  const std::string& bytes() const { return bytes_; }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  // Empty when the column has no missing values.
  const std::vector<std::uint8_t>& validity() const { return validity_; }
  // Bytes held by the three buffers.
  std::size_t estimated_size() const;

  TextColumn() : offsets_(1, 0) {}
  TextColumn(std::string bytes, std::vector<std::uint64_t> offsets, std::vector<std::uint8_t> validity);

 private:
  std::string bytes_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint8_t> validity_;
  std::size_t null_count_ = 0;
};

class UInt8Column {
 public:
  static Expected<UInt8ColumnPtr> make(std::vector<std::uint8_t> values,
                                       std::vector<std::uint8_t> validity = {});
  static UInt8ColumnPtr from(const std::vector<std::uint8_t>& values);
  static UInt8ColumnPtr from_optional(const std::vector<std::optional<std::uint8_t>>& values);
  static UInt8ColumnPtr nulls(std::size_t n);

  std::size_t size() const { return values_.size(); }
  bool has_nulls() const { return null_count_ > 0; }
  std::size_t null_count() const { return null_count_; }
  bool is_null(std::size_t i) const { return !validity_.empty() && validity_[i] == 0; }
  bool is_valid(std::size_t i) const { return !is_null(i); }
  // The value; 0 for a missing value.
  std::uint8_t value(std::size_t i) const { return values_[i]; }
  const std::vector<std::uint8_t>& values() const { return values_; }
  const std::vector<std::uint8_t>& validity() const { return validity_; }
  std::size_t estimated_size() const { return values_.size() + validity_.size(); }

  UInt8Column() = default;
  UInt8Column(std::vector<std::uint8_t> values, std::vector<std::uint8_t> validity);

 private:
  std::vector<std::uint8_t> values_;
  std::vector<std::uint8_t> validity_;
  std::size_t null_count_ = 0;
};

// Appends values one by one; finish() hands the buffers to a new column.
class TextColumnBuilder {
 public:
  TextColumnBuilder() { offsets_.push_back(0); }
  TextColumnBuilder(std::size_t reserve_rows, std::size_t reserve_bytes);
  void reserve(std::size_t rows, std::size_t bytes);
  void append(std::string_view value) {
    bytes_.append(value.data(), value.size());
    offsets_.push_back(bytes_.size());
    if (!validity_.empty()) validity_.push_back(1);
  }
  void append_null();
  // Appends the i-th value (or missing value) of another column.
  void append_from(const TextColumn& column, std::size_t i) {
    if (column.is_null(i)) append_null(); else append(column.view(i));
  }
  std::size_t size() const { return offsets_.size() - 1; }
  TextColumnPtr finish();

 private:
  std::string bytes_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint8_t> validity_;
};

class UInt8ColumnBuilder {
 public:
  UInt8ColumnBuilder() = default;
  explicit UInt8ColumnBuilder(std::size_t reserve_rows) { values_.reserve(reserve_rows); }
  void append(std::uint8_t value) {
    values_.push_back(value);
    if (!validity_.empty()) validity_.push_back(1);
  }
  void append_null();
  std::size_t size() const { return values_.size(); }
  UInt8ColumnPtr finish();

 private:
  std::vector<std::uint8_t> values_;
  std::vector<std::uint8_t> validity_;
};

// A column of either type (a shared pointer; copying it shares the data).
class Column {
 public:
  Column() : data_(std::make_shared<const TextColumn>()) {}
  Column(TextColumnPtr text) : data_(std::move(text)) {}
  Column(UInt8ColumnPtr uint8) : data_(std::move(uint8)) {}

  DataType type() const { return data_.index() == 0 ? DataType::TEXT : DataType::UINT8; }
  bool is_text() const { return data_.index() == 0; }
  bool is_uint8() const { return data_.index() == 1; }
  // nullptr when the column has the other type.
  const TextColumn* text() const;
  const UInt8Column* uint8() const;
  const TextColumnPtr& text_ptr() const { return std::get<0>(data_); }  // is_text() only
  const UInt8ColumnPtr& uint8_ptr() const { return std::get<1>(data_); }  // is_uint8() only

  std::size_t size() const;
  bool is_null(std::size_t i) const;
  std::size_t null_count() const;
  std::size_t estimated_size() const;
  // Same underlying buffers (not a value comparison).
  bool same_as(const Column& other) const;

 private:
  std::variant<TextColumnPtr, UInt8ColumnPtr> data_;
};

class Table {
 public:
  Table() = default;
  // Checks that names are unique and non-empty and all columns have one length.
  static Expected<Table> make(std::vector<std::string> names, std::vector<Column> columns);
  // A table with the given text columns (all present values) for tests and small data.
  static Table from_text(const std::vector<std::string>& names,
                         const std::vector<std::vector<std::string>>& rows);

  std::size_t num_rows() const { return num_rows_; }
  std::size_t num_columns() const { return columns_.size(); }
  bool empty() const { return num_rows_ == 0; }
  const std::vector<std::string>& column_names() const { return names_; }
  const std::vector<Column>& columns() const { return columns_; }
  bool has_column(std::string_view name) const;
  // Position of the column, or -1.
  int index_of(std::string_view name) const;
  // nullptr when there is no such column.
  const Column* column(std::string_view name) const;
  const Column& column(std::size_t index) const { return columns_[index]; }
  const std::string& name(std::size_t index) const { return names_[index]; }
  // Typed access by name; nullptr when absent or of the other type.
  const TextColumn* text(std::string_view name) const;
  const UInt8Column* uint8(std::string_view name) const;
  // Sum of the columns' buffers in bytes.
  std::size_t estimated_size() const;
  // Same names, types, values and missing values (row order matters).
  bool equals(const Table& other) const;

 private:
  std::vector<std::string> names_;
  std::vector<Column> columns_;
  std::size_t num_rows_ = 0;
};

// ---- Row selection ----------------------------------------------------------
// Rows whose mask byte is non-zero, in table order. mask.size() must be num_rows.
Expected<Table> filter(const Table& table, const Mask& mask);
// The given rows in the given order (rows may repeat). Row numbers must be < num_rows.
Expected<Table> take(const Table& table, const Selection& rows);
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
Expected<Table> rename(const Table& table,
                       const std::vector<std::pair<std::string, std::string>>& renames);
// Replaces the column of that name in its position, or appends it at the end.
// The column's length must be num_rows (any length for a table without columns).
Expected<Table> with_column(const Table& table, const std::string& name, Column column);
// Inserts a new column before position `index` (index == num_columns appends).
Expected<Table> insert_column(const Table& table, std::size_t index, const std::string& name,
                              Column column);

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
    if (column.is_null(i)) b.append_null(); else b.append(f(column.view(i)));
  }
  return b.finish();
}
// f(std::string_view) -> std::uint8_t, applied to present values.
template <class F>
UInt8ColumnPtr map_uint8(const TextColumn& column, F f) {
  UInt8ColumnBuilder b(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column.is_null(i)) b.append_null(); else b.append(f(column.view(i)));
  }
  return b.finish();
}

// ---- Whole-table ------------------------------------------------------------
// One row of each group of equal rows (missing equals missing), in the order of
// first occurrence.
Table distinct(const Table& table);
// Left join on a text key column present in both tables. Every left row appears
// once for each right row with an equal, present key (in right-table order), or
// once with missing right values when there is none (a missing key never
// matches). Result columns: all left columns, then the right columns other than
// the key in their order; a right name the left already has gets `suffix`.
// Rows come in left-table order.
Expected<Table> left_join(const Table& left, const Table& right, const std::string& key,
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

// Number of worker threads the parallel operations use (hardware concurrency, at least 1).
unsigned default_thread_count();

}  // namespace hojinavi
