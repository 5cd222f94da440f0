#pragma once
// The columnar table's data model: ordered, named, immutable columns shared between tables.
//
// Two column types exist:
//   TextColumn   UTF-8 text: one contiguous byte buffer, offsets (num_rows + 1,
//                the first 0), and an optional validity buffer (one byte per row,
//                1 = present, 0 = missing; empty buffer = no missing values).
//   UInt8Column  unsigned 8-bit integers with the same kind of validity buffer.
// Columns are held as std::shared_ptr<const ...>; every operation returns a new
// Table and reuses (does not copy) the columns it does not change.
//
// The operations on tables are in operations.h (table.h includes both).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/expected.h"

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
  static Expected<UInt8ColumnPtr> make(std::vector<std::uint8_t> values, std::vector<std::uint8_t> validity = {});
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
    if (column.is_null(i))
      append_null();
    else
      append(column.view(i));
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
  const TextColumnPtr& text_ptr() const { return std::get<0>(data_); }    // is_text() only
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
  // The name check of `make` alone: unique and non-empty (the error of `make`, or success).
  static Status check_names(const std::vector<std::string>& names);
  // A table with the given text columns (all present values) for tests and small data.
  static Table from_text(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows);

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

// Number of threads the parallel operations use: the process pool's (the
// processors the process may run on, at least 1).
unsigned default_thread_count();

}  // namespace hojinavi
