/*
 * Implements the columnar data model: text and byte columns, the builders that fill them row by
 * row, the Column wrapper over either kind, and the Table that names columns of equal length.
 * Values enter through a builder or a factory and end in a column held by a shared pointer to
 * const, so tables can share columns. The make functions check their input and return an error,
 * while the constructors only bring it into a standard form. In that form an empty validity vector
 * means no nulls, and a null holds no bytes or the value 0; Table::equals relies on this.
 */
#include "core/table/data_model.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/table/internal.h"

namespace hojinavi {

using namespace table_internal;

const char* name(DataType type) { return type == DataType::TEXT ? "text" : "uint8"; }

unsigned default_thread_count() { return thread_count(); }

namespace {

// An empty vector gives 0, which fits its meaning of a column without nulls.
std::size_t count_zero(const std::vector<std::uint8_t>& validity) {
  return static_cast<std::size_t>(std::count(validity.begin(), validity.end(), 0));
}

}  // namespace

// ---- TextColumn --------------------------------------------------------------

TextColumn::TextColumn(std::string bytes, std::vector<std::uint64_t> offsets, std::vector<std::uint8_t> validity)
    : bytes_(std::move(bytes)), offsets_(std::move(offsets)), validity_(std::move(validity)) {
  // There is one more offset than there are rows, so even a column without rows needs the leading
  // 0.
  if (offsets_.empty()) offsets_.push_back(0);
  null_count_ = count_zero(validity_);
  // A validity vector that marks no null is dropped, so columns with the same values end up in the
  // same form whether or not one was passed.
  if (null_count_ == 0) {
    validity_.clear();
    validity_.shrink_to_fit();
  }
}

// Row i is the bytes from offsets[i] to offsets[i + 1]: "abc" with offsets {0, 1, 3} holds "a" and
// "bc". Starting at 0, not decreasing and ending at the byte count together keep each row inside
// the buffer.
Expected<TextColumnPtr> TextColumn::make(std::string bytes, std::vector<std::uint64_t> offsets,
                                         std::vector<std::uint8_t> validity) {
  if (offsets.empty() || offsets.front() != 0) return make_error("text column: offsets must start with 0");
  if (offsets.back() != bytes.size()) return make_error("text column: last offset must equal the byte count");
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) return make_error("text column: offsets must not decrease");
  }
  if (!validity.empty() && validity.size() != offsets.size() - 1) {
    return make_error("text column: validity length differs from the row count");
  }
  for (std::size_t i = 0; i < validity.size(); ++i) {
    // Indexing offsets with i + 1 relies on the length check above. A null without bytes also has
    // an empty view, which lets equals compare nulls like other rows.
    if (validity[i] == 0 && offsets[i + 1] != offsets[i]) {
      return make_error("text column: a missing value must have no bytes");
    }
  }
  return TextColumnPtr(std::make_shared<const TextColumn>(std::move(bytes), std::move(offsets), std::move(validity)));
}

// Repeating "ab" 3 times gives the offsets 0, 2, 4, 6. With n = 0 only the leading 0 remains.
TextColumnPtr TextColumn::repeat(std::string_view value, std::size_t n) {
  std::string bytes;
  bytes.reserve(value.size() * n);
  std::vector<std::uint64_t> offsets(n + 1);
  offsets[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bytes.append(value);
    offsets[i + 1] = bytes.size();
  }
  return std::make_shared<const TextColumn>(std::move(bytes), std::move(offsets), std::vector<std::uint8_t>{});
}

TextColumnPtr TextColumn::nulls(std::size_t n) {
  return std::make_shared<const TextColumn>(std::string(), std::vector<std::uint64_t>(n + 1, 0),
                                            std::vector<std::uint8_t>(n, 0));
}

TextColumnPtr TextColumn::from(const std::vector<std::string>& values) {
  TextColumnBuilder b;
  for (const auto& v : values) b.append(v);
  return b.finish();
}

// A missing value becomes a null and stays distinct from an empty string, although neither has
// bytes.
TextColumnPtr TextColumn::from_optional(const std::vector<std::optional<std::string>>& values) {
  TextColumnBuilder b;
  for (const auto& v : values) {
    if (v)
      b.append(*v);
    else
      b.append_null();
  }
  return b.finish();
}

// Counts the elements in use, not the reserved capacity. Without nulls the validity part is 0.
std::size_t TextColumn::estimated_size() const {
  return bytes_.size() + offsets_.size() * sizeof(std::uint64_t) + validity_.size();
}

// ---- UInt8Column -------------------------------------------------------------

UInt8Column::UInt8Column(std::vector<std::uint8_t> values, std::vector<std::uint8_t> validity)
    : values_(std::move(values)), validity_(std::move(validity)) {
  null_count_ = count_zero(validity_);
  if (null_count_ == 0) {
    validity_.clear();
    validity_.shrink_to_fit();
  } else {
    // Whatever value was passed under a null is overwritten with 0, so two columns that differ
    // only there compare equal. This reads validity_ for each value, so both must have the same
    // length, as make ensures.
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (validity_[i] == 0) values_[i] = 0;
    }
  }
}

Expected<UInt8ColumnPtr> UInt8Column::make(std::vector<std::uint8_t> values, std::vector<std::uint8_t> validity) {
  if (!validity.empty() && validity.size() != values.size()) {
    return make_error("uint8 column: validity length differs from the row count");
  }
  return UInt8ColumnPtr(std::make_shared<const UInt8Column>(std::move(values), std::move(validity)));
}

UInt8ColumnPtr UInt8Column::from(const std::vector<std::uint8_t>& values) {
  return std::make_shared<const UInt8Column>(values, std::vector<std::uint8_t>{});
}

UInt8ColumnPtr UInt8Column::from_optional(const std::vector<std::optional<std::uint8_t>>& values) {
  UInt8ColumnBuilder b;
  for (const auto& v : values) {
    if (v)
      b.append(*v);
    else
      b.append_null();
  }
  return b.finish();
}

UInt8ColumnPtr UInt8Column::nulls(std::size_t n) {
  return std::make_shared<const UInt8Column>(std::vector<std::uint8_t>(n, 0), std::vector<std::uint8_t>(n, 0));
}

// ---- Builders ----------------------------------------------------------------

TextColumnBuilder::TextColumnBuilder(std::size_t reserve_rows, std::size_t reserve_bytes) {
  // Room for one offset more than the rows, because of the leading 0 pushed next.
  offsets_.reserve(reserve_rows + 1);
  offsets_.push_back(0);
  bytes_.reserve(reserve_bytes);
}

void TextColumnBuilder::reserve(std::size_t rows, std::size_t bytes) {
  offsets_.reserve(rows + 1);
  bytes_.reserve(bytes);
}

void TextColumnBuilder::append_null() {
  // The validity vector is only created at the first null, with a 1 for each row appended before
  // it. Two texts and then a null give {1, 1, 0}. The fill has to come before the new offset is
  // pushed, so that it covers the earlier rows only.
  if (validity_.empty()) {
    validity_.reserve(offsets_.capacity());
    validity_.assign(size(), 1);
  }
  offsets_.push_back(bytes_.size());
  validity_.push_back(0);
}

TextColumnPtr TextColumnBuilder::finish() {
  auto col = std::make_shared<const TextColumn>(std::move(bytes_), std::move(offsets_), std::move(validity_));
  // Moved-from members have no specified content. Resetting them, with the leading 0 back in
  // offsets_, lets the builder start on a new column.
  bytes_.clear();
  offsets_.assign(1, 0);
  validity_.clear();
  return col;
}

void UInt8ColumnBuilder::append_null() {
  // As in the text builder, earlier rows are marked present at the first null. The 0 pushed to
  // values_ keeps both vectors equally long.
  if (validity_.empty()) validity_.assign(values_.size(), 1);
  values_.push_back(0);
  validity_.push_back(0);
}

UInt8ColumnPtr UInt8ColumnBuilder::finish() {
  auto col = std::make_shared<const UInt8Column>(std::move(values_), std::move(validity_));
  values_.clear();
  validity_.clear();
  return col;
}

// ---- Column --------------------------------------------------------------------

const TextColumn* Column::text() const { return data_.index() == 0 ? std::get<0>(data_).get() : nullptr; }
// The index of the variant tells the kind of column, and asking for the wrong kind gives nullptr
// instead of an exception.
const UInt8Column* Column::uint8() const { return data_.index() == 1 ? std::get<1>(data_).get() : nullptr; }
std::size_t Column::size() const { return is_text() ? text()->size() : uint8()->size(); }
bool Column::is_null(std::size_t i) const { return is_text() ? text()->is_null(i) : uint8()->is_null(i); }
std::size_t Column::null_count() const { return is_text() ? text()->null_count() : uint8()->null_count(); }
std::size_t Column::estimated_size() const { return is_text() ? text()->estimated_size() : uint8()->estimated_size(); }
// Compares the addresses of the column objects, not their contents. True proves equality at no
// cost per row; false leaves it open.
bool Column::same_as(const Column& other) const {
  if (type() != other.type()) return false;
  return is_text() ? text() == other.text() : uint8() == other.uint8();
}

// ---- Table ---------------------------------------------------------------------

Status Table::check_names(const std::vector<std::string>& names) {
  // The set holds views into names, which outlives it, so no string is copied.
  std::unordered_set<std::string_view> seen;
  for (const auto& n : names) {
    if (n.empty()) return make_error("table: empty column name");
    if (!seen.insert(n).second) return make_error("table: duplicate column name \"" + n + "\"");
  }
  return {};
}

Expected<Table> Table::make(std::vector<std::string> names, std::vector<Column> columns) {
  if (names.size() != columns.size()) return make_error("table: names and columns differ in number");
  if (Status checked = check_names(names); !checked) return make_error(checked.error());
  // Lengths are compared with the first column, so a table with one column or none has nothing to
  // check.
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (columns[i].size() != columns[0].size()) {
      return make_error("table: column \"" + names[i] + "\" has " + std::to_string(columns[i].size()) + " rows, \"" +
                        names[0] + "\" has " + std::to_string(columns[0].size()));
    }
  }
  Table t;
  // Must be read before columns is moved from below. A table without columns has 0 rows.
  t.num_rows_ = columns.empty() ? 0 : columns[0].size();
  t.names_ = std::move(names);
  t.columns_ = std::move(columns);
  return t;
}

// A row shorter than names is filled up with empty text, not nulls, and surplus fields are
// ignored. The names must be non-empty and distinct, since make answers others with an error.
Table Table::from_text(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  std::vector<Column> cols;
  for (std::size_t c = 0; c < names.size(); ++c) {
    TextColumnBuilder b;
    for (const auto& r : rows) b.append(c < r.size() ? std::string_view(r[c]) : std::string_view());
    cols.emplace_back(b.finish());
  }
  return *make(names, std::move(cols));
}

bool Table::has_column(std::string_view name) const { return index_of(name) >= 0; }

int Table::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The pointer refers into this table's own vector, so it must not be used after the table is gone.
// An unknown name gives nullptr.
const Column* Table::column(std::string_view name) const {
  int i = index_of(name);
  return i < 0 ? nullptr : &columns_[static_cast<std::size_t>(i)];
}

// Gives nullptr both for an unknown name and for a column of the other kind.
const TextColumn* Table::text(std::string_view name) const {
  const Column* c = column(name);
  return c ? c->text() : nullptr;
}

const UInt8Column* Table::uint8(std::string_view name) const {
  const Column* c = column(name);
  return c ? c->uint8() : nullptr;
}

// A column shared by several tables is counted in full in each of them.
std::size_t Table::estimated_size() const {
  std::size_t s = 0;
  for (const auto& c : columns_) s += c.estimated_size();
  return s;
}

bool Table::equals(const Table& other) const {
  // Equal names also mean the same number of columns, since make accepts only one name per column.
  // Column order matters too.
  if (names_ != other.names_ || num_rows_ != other.num_rows_) return false;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const Column& a = columns_[c];
    const Column& b = other.columns_[c];
    if (a.type() != b.type()) return false;
    // Shared columns skip the walk over the rows.
    if (a.same_as(b)) continue;
    if (a.is_text()) {
      const TextColumn& x = *a.text();
      const TextColumn& y = *b.text();
      for (std::size_t i = 0; i < num_rows_; ++i) {
        // Comparing the null flags tells a null from an empty text, whose views are both empty.
        if (x.is_null(i) != y.is_null(i) || x.view(i) != y.view(i)) return false;
      }
    } else {
      const UInt8Column& x = *a.uint8();
      const UInt8Column& y = *b.uint8();
      for (std::size_t i = 0; i < num_rows_; ++i) {
        if (x.is_null(i) != y.is_null(i) || x.value(i) != y.value(i)) return false;
      }
    }
  }
  return true;
}

}  // namespace hojinavi
