#include "core/table/table.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/table/internal.h"

namespace hojinavi {

using namespace table_internal;

const char* name(DataType type) { return type == DataType::TEXT ? "text" : "uint8"; }

unsigned default_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

namespace {

std::size_t count_zero(const std::vector<std::uint8_t>& validity) {
  return static_cast<std::size_t>(std::count(validity.begin(), validity.end(), 0));
}

}  // namespace

// ---- TextColumn --------------------------------------------------------------

TextColumn::TextColumn(std::string bytes, std::vector<std::uint64_t> offsets,
                       std::vector<std::uint8_t> validity)
    : bytes_(std::move(bytes)), offsets_(std::move(offsets)), validity_(std::move(validity)) {
  if (offsets_.empty()) offsets_.push_back(0);
  null_count_ = count_zero(validity_);
  if (null_count_ == 0) {
    validity_.clear();
    validity_.shrink_to_fit();
  }
}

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
    if (validity[i] == 0 && offsets[i + 1] != offsets[i]) {
      return make_error("text column: a missing value must have no bytes");
    }
  }
  return TextColumnPtr(std::make_shared<const TextColumn>(std::move(bytes), std::move(offsets), std::move(validity)));
}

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

TextColumnPtr TextColumn::from_optional(const std::vector<std::optional<std::string>>& values) {
  TextColumnBuilder b;
  for (const auto& v : values) {
    if (v) b.append(*v); else b.append_null();
  }
  return b.finish();
}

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
    if (v) b.append(*v); else b.append_null();
  }
  return b.finish();
}

UInt8ColumnPtr UInt8Column::nulls(std::size_t n) {
  return std::make_shared<const UInt8Column>(std::vector<std::uint8_t>(n, 0), std::vector<std::uint8_t>(n, 0));
}

// ---- Builders ----------------------------------------------------------------

TextColumnBuilder::TextColumnBuilder(std::size_t reserve_rows, std::size_t reserve_bytes) {
  offsets_.reserve(reserve_rows + 1);
  offsets_.push_back(0);
  bytes_.reserve(reserve_bytes);
}

void TextColumnBuilder::reserve(std::size_t rows, std::size_t bytes) {
  offsets_.reserve(rows + 1);
  bytes_.reserve(bytes);
}

void TextColumnBuilder::append_null() {
  if (validity_.empty()) {
    validity_.reserve(offsets_.capacity());
    validity_.assign(size(), 1);
  }
  offsets_.push_back(bytes_.size());
  validity_.push_back(0);
}

TextColumnPtr TextColumnBuilder::finish() {
  auto col = std::make_shared<const TextColumn>(std::move(bytes_), std::move(offsets_), std::move(validity_));
  bytes_.clear();
  offsets_.assign(1, 0);
  validity_.clear();
  return col;
}

void UInt8ColumnBuilder::append_null() {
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

const TextColumn* Column::text() const {
  return data_.index() == 0 ? std::get<0>(data_).get() : nullptr;
}
const UInt8Column* Column::uint8() const {
  return data_.index() == 1 ? std::get<1>(data_).get() : nullptr;
}
std::size_t Column::size() const { return is_text() ? text()->size() : uint8()->size(); }
bool Column::is_null(std::size_t i) const { return is_text() ? text()->is_null(i) : uint8()->is_null(i); }
std::size_t Column::null_count() const { return is_text() ? text()->null_count() : uint8()->null_count(); }
std::size_t Column::estimated_size() const {
  return is_text() ? text()->estimated_size() : uint8()->estimated_size();
}
bool Column::same_as(const Column& other) const {
  if (type() != other.type()) return false;
  return is_text() ? text() == other.text() : uint8() == other.uint8();
}

// ---- Table ---------------------------------------------------------------------

Expected<Table> Table::make(std::vector<std::string> names, std::vector<Column> columns) {
  if (names.size() != columns.size()) return make_error("table: names and columns differ in number");
  std::unordered_set<std::string> seen;
  for (const auto& n : names) {
    if (n.empty()) return make_error("table: empty column name");
    if (!seen.insert(n).second) return make_error("table: duplicate column name \"" + n + "\"");
  }
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (columns[i].size() != columns[0].size()) {
      return make_error("table: column \"" + names[i] + "\" has " + std::to_string(columns[i].size()) +
                        " rows, \"" + names[0] + "\" has " + std::to_string(columns[0].size()));
    }
  }
  Table t;
  t.num_rows_ = columns.empty() ? 0 : columns[0].size();
  t.names_ = std::move(names);
  t.columns_ = std::move(columns);
  return t;
}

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

const Column* Table::column(std::string_view name) const {
  int i = index_of(name);
  return i < 0 ? nullptr : &columns_[static_cast<std::size_t>(i)];
}

const TextColumn* Table::text(std::string_view name) const {
  const Column* c = column(name);
  return c ? c->text() : nullptr;
}

const UInt8Column* Table::uint8(std::string_view name) const {
  const Column* c = column(name);
  return c ? c->uint8() : nullptr;
}

std::size_t Table::estimated_size() const {
  std::size_t s = 0;
  for (const auto& c : columns_) s += c.estimated_size();
  return s;
}

bool Table::equals(const Table& other) const {
  if (names_ != other.names_ || num_rows_ != other.num_rows_) return false;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const Column& a = columns_[c];
    const Column& b = other.columns_[c];
    if (a.type() != b.type()) return false;
    if (a.same_as(b)) continue;
    if (a.is_text()) {
      const TextColumn& x = *a.text();
      const TextColumn& y = *b.text();
      for (std::size_t i = 0; i < num_rows_; ++i) {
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

// ---- take / filter -------------------------------------------------------------

namespace {

constexpr std::uint32_t NO_ROW = 0xFFFFFFFFu;

// Gathers rows; NO_ROW gives a missing value.
TextColumnPtr gather_text(const TextColumn& col, const std::uint32_t* rows, std::size_t n, bool may_have_no_row) {
  std::vector<std::uint64_t> offsets(n + 1);
  offsets[0] = 0;
  const auto& src_off = col.offsets();
  bool nulls = col.has_nulls() || may_have_no_row;
  std::vector<std::uint8_t> validity;
  if (nulls) validity.resize(n);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = rows[i];
    if (r != NO_ROW) {
      total += src_off[r + 1] - src_off[r];
      if (nulls) validity[i] = col.is_null(r) ? 0 : 1;
    }
    offsets[i + 1] = total;
  }
  std::string bytes;
  bytes.resize(total);
  char* dst = bytes.data();
  const char* src = col.bytes().data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = rows[i];
    if (r == NO_ROW) continue;
    std::size_t len = src_off[r + 1] - src_off[r];
    std::memcpy(dst + offsets[i], src + src_off[r], len);
  }
  return std::make_shared<const TextColumn>(std::move(bytes), std::move(offsets), std::move(validity));
}

UInt8ColumnPtr gather_uint8(const UInt8Column& col, const std::uint32_t* rows, std::size_t n, bool may_have_no_row) {
  std::vector<std::uint8_t> values(n);
  bool nulls = col.has_nulls() || may_have_no_row;
  std::vector<std::uint8_t> validity;
  if (nulls) validity.resize(n);
  const auto& v = col.values();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = rows[i];
    if (r == NO_ROW) continue;
    values[i] = v[r];
    if (nulls) validity[i] = col.is_null(r) ? 0 : 1;
  }
  return std::make_shared<const UInt8Column>(std::move(values), std::move(validity));
}

Column gather(const Column& c, const Selection& rows, bool may_have_no_row) {
  if (c.is_text()) return Column(gather_text(*c.text(), rows.data(), rows.size(), may_have_no_row));
  return Column(gather_uint8(*c.uint8(), rows.data(), rows.size(), may_have_no_row));
}

// Gathers every column, in parallel over columns and blocks of rows: first the
// byte size of each block, then the copies into buffers of the final size.
Table gather_table(const Table& table, const Selection& rows, bool may_have_no_row = false) {
  const std::size_t ncol = table.num_columns();
  if (ncol == 0) return Table();
  const std::size_t n = rows.size();
  const unsigned threads = default_thread_count();
  const std::size_t block = 1 << 16;
  const std::size_t blocks = std::max<std::size_t>(1, (n + block - 1) / block);
  if (blocks == 1 || n < 200000) {
    std::vector<Column> cols(ncol);
    parallel_for(ncol, threads, [&](std::size_t c) { cols[c] = gather(table.column(c), rows, may_have_no_row); });
    return *Table::make(table.column_names(), std::move(cols));
  }
  struct Buffers {
    std::string bytes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> values, validity;
    std::vector<std::uint64_t> base;
  };
  std::vector<Buffers> out(ncol);
  for (std::size_t c = 0; c < ncol; ++c) {
    if (table.column(c).is_text()) out[c].base.assign(blocks + 1, 0);
  }
  auto range = [&](std::size_t b) { return std::pair{b * block, std::min(n, (b + 1) * block)}; };
  // Byte size of each block of each text column.
  parallel_for(ncol * blocks, threads, [&](std::size_t task) {
    std::size_t c = task / blocks, b = task % blocks;
    const TextColumn* t = table.column(c).text();
    if (!t) return;
    const auto& off = t->offsets();
    auto [lo, hi] = range(b);
    std::uint64_t total = 0;
    // Rows may come in random order: fetch the offsets a few rows ahead. A run of
    // consecutive rows is sized in one step.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = lo; i < hi;) {
      if (i + AHEAD < hi && rows[i + AHEAD] != NO_ROW) __builtin_prefetch(&off[rows[i + AHEAD]]);
      std::uint32_t r = rows[i];
      if (r == NO_ROW) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < hi && rows[j] == r + (j - i)) ++j;
      total += off[r + (j - i)] - off[r];
      i = j;
    }
    out[c].base[b + 1] = total;
  });
  // The buffers at their final size: reserved, their pages faulted in on all
  // threads, then sized (which then only writes resident memory).
  Prefault prefault;
  for (std::size_t c = 0; c < ncol; ++c) {
    const Column& col = table.column(c);
    Buffers& o = out[c];
    if (col.is_text()) {
      auto& base = o.base;
      for (std::size_t b = 0; b < blocks; ++b) base[b + 1] += base[b];
      o.bytes.reserve(base[blocks]);
      o.offsets.reserve(n + 1);
      advise_huge(o.bytes.data(), o.bytes.capacity());
      advise_huge(o.offsets.data(), o.offsets.capacity() * sizeof(std::uint64_t));
      prefault.add_capacity(o.bytes);
      prefault.add_capacity(o.offsets);
    } else {
      o.values.reserve(n);
      prefault.add_capacity(o.values);
    }
    if (col.null_count() > 0 || may_have_no_row) {
      o.validity.reserve(n);
      prefault.add_capacity(o.validity);
    }
  }
  prefault.run(threads);
  parallel_for(ncol, threads, [&](std::size_t c) {
    const Column& col = table.column(c);
    Buffers& o = out[c];
    if (col.is_text()) {
      o.bytes.resize(o.base[blocks]);
      o.offsets.resize(n + 1);
      o.offsets[0] = 0;
    } else {
      o.values.resize(n);
    }
    if (col.null_count() > 0 || may_have_no_row) o.validity.resize(n);
  });
  parallel_for(ncol * blocks, threads, [&](std::size_t task) {
    std::size_t c = task / blocks, b = task % blocks;
    auto [lo, hi] = range(b);
    Buffers& o = out[c];
    std::uint8_t* valid = o.validity.empty() ? nullptr : o.validity.data();
    const Column& col = table.column(c);
    if (const TextColumn* t = col.text()) {
      const auto& off = t->offsets();
      const char* src = t->bytes().data();
      char* dst = o.bytes.data();
      std::uint64_t at = o.base[b];
      constexpr std::size_t AHEAD = 16;
      const std::uint8_t* src_valid = t->has_nulls() ? t->validity().data() : nullptr;
      for (std::size_t i = lo; i < hi; ++i) {
        if (i + 2 * AHEAD < hi && rows[i + 2 * AHEAD] != NO_ROW) __builtin_prefetch(&off[rows[i + 2 * AHEAD]]);
        if (i + AHEAD < hi && rows[i + AHEAD] != NO_ROW) __builtin_prefetch(src + off[rows[i + AHEAD]]);
        std::uint32_t r = rows[i];
        if (r != NO_ROW && i + 1 < hi && rows[i + 1] == r + 1) {
          // A run of consecutive rows: bytes in one copy, offsets shifted.
          std::size_t j = i + 2;
          while (j < hi && rows[j] == r + (j - i)) ++j;
          const std::size_t len = j - i;
          const std::uint64_t from = off[r], to = off[r + len];
          std::memcpy(dst + at, src + from, to - from);
          const std::uint64_t shift = at - from;
          std::uint64_t* o_off = o.offsets.data() + i + 1;
          for (std::size_t k = 0; k < len; ++k) o_off[k] = off[r + 1 + k] + shift;
          if (valid) {
            if (src_valid) std::memcpy(valid + i, src_valid + r, len); else std::memset(valid + i, 1, len);
          }
          at += to - from;
          i = j - 1;
          continue;
        }
        if (r != NO_ROW) {
          std::size_t len = off[r + 1] - off[r];
          std::memcpy(dst + at, src + off[r], len);
          at += len;
          if (valid) valid[i] = t->is_null(r) ? 0 : 1;
        } else if (valid) {
          valid[i] = 0;
        }
        o.offsets[i + 1] = at;
      }
    } else {
      const UInt8Column* u = col.uint8();
      const auto& v = u->values();
      for (std::size_t i = lo; i < hi; ++i) {
        std::uint32_t r = rows[i];
        if (r != NO_ROW) {
          o.values[i] = v[r];
          if (valid) valid[i] = u->is_null(r) ? 0 : 1;
        } else {
          o.values[i] = 0;
          if (valid) valid[i] = 0;
        }
      }
    }
  });
  // Columns are made in parallel too (each counts its missing values).
  std::vector<Column> cols(ncol);
  parallel_for(ncol, threads, [&](std::size_t c) {
    if (table.column(c).is_text()) {
      cols[c] = Column(std::make_shared<const TextColumn>(std::move(out[c].bytes), std::move(out[c].offsets),
                                                          std::move(out[c].validity)));
    } else {
      cols[c] = Column(std::make_shared<const UInt8Column>(std::move(out[c].values), std::move(out[c].validity)));
    }
  });
  return *Table::make(table.column_names(), std::move(cols));
}

}  // namespace

TextColumnPtr take(const TextColumn& column, const Selection& rows) {
  return gather_text(column, rows.data(), rows.size(), false);
}
UInt8ColumnPtr take(const UInt8Column& column, const Selection& rows) {
  return gather_uint8(column, rows.data(), rows.size(), false);
}
Column take(const Column& column, const Selection& rows) { return gather(column, rows, false); }

Selection mask_to_selection(const Mask& mask) {
  Selection sel;
  std::size_t n = 0;
  for (auto m : mask) n += m != 0;
  sel.reserve(n);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) sel.push_back(static_cast<std::uint32_t>(i));
  }
  return sel;
}

Expected<Table> filter(const Table& table, const Mask& mask) {
  if (mask.size() != table.num_rows()) {
    return make_error("filter: mask has " + std::to_string(mask.size()) + " entries for " +
                      std::to_string(table.num_rows()) + " rows");
  }
  Selection sel = mask_to_selection(mask);
  if (sel.size() == table.num_rows()) return table;
  return gather_table(table, sel);
}

Expected<Table> take(const Table& table, const Selection& rows) {
  for (auto r : rows) {
    if (r >= table.num_rows()) return make_error("take: row " + std::to_string(r) + " out of range");
  }
  return gather_table(table, rows);
}

// ---- Columns ---------------------------------------------------------------------

Expected<Table> select(const Table& table, const std::vector<std::string>& names) {
  std::vector<Column> cols;
  for (const auto& n : names) {
    const Column* c = table.column(n);
    if (!c) return make_error("select: no column \"" + n + "\"");
    cols.push_back(*c);
  }
  if (cols.empty()) return Table();
  return Table::make(names, std::move(cols));
}

Table drop(const Table& table, const std::vector<std::string>& names) {
  std::vector<std::string> keep_names;
  std::vector<Column> cols;
  for (std::size_t i = 0; i < table.num_columns(); ++i) {
    if (std::find(names.begin(), names.end(), table.name(i)) != names.end()) continue;
    keep_names.push_back(table.name(i));
    cols.push_back(table.column(i));
  }
  if (cols.empty()) return Table();
  return *Table::make(std::move(keep_names), std::move(cols));
}

Expected<Table> rename(const Table& table, const std::vector<std::pair<std::string, std::string>>& renames) {
  std::vector<std::string> names = table.column_names();
  for (const auto& [from, to] : renames) {
    if (table.index_of(from) < 0) return make_error("rename: no column \"" + from + "\"");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const auto& [from, to] : renames) {
      if (table.name(i) == from) {
        names[i] = to;
        break;
      }
    }
  }
  if (names.empty()) return table;
  return Table::make(std::move(names), table.columns());
}

Expected<Table> with_column(const Table& table, const std::string& name, Column column) {
  if (table.num_columns() > 0 && column.size() != table.num_rows()) {
    return make_error("with_column: column \"" + name + "\" has " + std::to_string(column.size()) +
                      " rows, the table " + std::to_string(table.num_rows()));
  }
  std::vector<std::string> names = table.column_names();
  std::vector<Column> cols = table.columns();
  int i = table.index_of(name);
  if (i >= 0) {
    cols[static_cast<std::size_t>(i)] = std::move(column);
  } else {
    names.push_back(name);
    cols.push_back(std::move(column));
  }
  return Table::make(std::move(names), std::move(cols));
}

Expected<Table> insert_column(const Table& table, std::size_t index, const std::string& name, Column column) {
  if (index > table.num_columns()) return make_error("insert_column: position out of range");
  if (table.has_column(name)) return make_error("insert_column: column \"" + name + "\" exists");
  if (table.num_columns() > 0 && column.size() != table.num_rows()) {
    return make_error("insert_column: column \"" + name + "\" has " + std::to_string(column.size()) +
                      " rows, the table " + std::to_string(table.num_rows()));
  }
  std::vector<std::string> names = table.column_names();
  std::vector<Column> cols = table.columns();
  names.insert(names.begin() + static_cast<std::ptrdiff_t>(index), name);
  cols.insert(cols.begin() + static_cast<std::ptrdiff_t>(index), std::move(column));
  return Table::make(std::move(names), std::move(cols));
}

// ---- Element-wise ----------------------------------------------------------------

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t first_chars_length(std::string_view s, std::size_t n) {
  // A code point starts at every byte that is not a continuation byte.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

TextColumnPtr first_chars(const TextColumn& column, std::size_t n) {
  const std::size_t rows = column.size();
  std::vector<std::uint64_t> offsets(rows + 1);
  std::string bytes;
  bytes.reserve(std::min<std::size_t>(column.bytes().size(), rows * n * 4));
  offsets[0] = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string_view v = column.view(i);
    bytes.append(v.data(), first_chars_length(v, n));
    offsets[i + 1] = bytes.size();
  }
  return std::make_shared<const TextColumn>(std::move(bytes), std::move(offsets), column.validity());
}

TextColumnPtr fill_null(const TextColumn& column, std::string_view value) {
  if (!column.has_nulls()) return std::make_shared<const TextColumn>(column);
  TextColumnBuilder b(column.size(), column.bytes().size() + column.null_count() * value.size());
  for (std::size_t i = 0; i < column.size(); ++i) b.append(column.is_null(i) ? value : column.view(i));
  return b.finish();
}

Table fill_null(const Table& table, std::string_view value) {
  std::vector<Column> cols = table.columns();
  for (auto& c : cols) {
    if (c.is_text() && c.text()->has_nulls()) c = Column(fill_null(*c.text(), value));
  }
  if (cols.empty()) return table;
  return *Table::make(table.column_names(), std::move(cols));
}

// ---- distinct ----------------------------------------------------------------------

namespace {

// Row hashes over all columns, computed column by column.
std::vector<std::uint64_t> row_hashes(const Table& table) {
  const std::size_t n = table.num_rows();
  const unsigned threads = default_thread_count();
  std::vector<std::uint64_t> h;
  resize_fresh(h, n, threads);
  const std::size_t block = 1 << 16;
  const std::size_t blocks = (n + block - 1) / block;
  parallel_for(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::fill(h.begin() + static_cast<std::ptrdiff_t>(lo), h.begin() + static_cast<std::ptrdiff_t>(hi),
              0x243F6A8885A308D3ULL);
    for (std::size_t c = 0; c < table.num_columns(); ++c) {
      const Column& col = table.column(c);
      if (const TextColumn* t = col.text()) {
        for (std::size_t i = lo; i < hi; ++i) {
          std::uint64_t v = t->is_null(i) ? 0x1234567ULL : hash_bytes(t->view(i));
          h[i] = mix64(h[i] * 31 + v + c);
        }
      } else {
        const UInt8Column* u = col.uint8();
        for (std::size_t i = lo; i < hi; ++i) {
          std::uint64_t v = u->is_null(i) ? 0x1FFULL : u->value(i);
          h[i] = mix64(h[i] * 31 + v + c);
        }
      }
    }
  });
  return h;
}

bool rows_equal(const Table& t, std::size_t a, std::size_t b) {
  for (std::size_t c = 0; c < t.num_columns(); ++c) {
    const Column& col = t.column(c);
    if (const TextColumn* x = col.text()) {
      if (x->is_null(a) != x->is_null(b) || x->view(a) != x->view(b)) return false;
    } else {
      const UInt8Column* u = col.uint8();
      if (u->is_null(a) != u->is_null(b) || u->value(a) != u->value(b)) return false;
    }
  }
  return true;
}

// Row numbers grouped by partition, ascending within each: partition p holds
// rows[start[p]] .. rows[start[p + 1] - 1]. Counted and placed in parallel blocks.
struct Partitioned {
  std::vector<std::uint32_t> rows;
  std::vector<std::size_t> start;
};

template <class PartOf, class Include>
Partitioned partition_rows(std::size_t n, std::size_t parts, unsigned threads, PartOf part_of, Include include) {
  const std::size_t block = 1 << 16;
  const std::size_t blocks = std::max<std::size_t>(1, (n + block - 1) / block);
  std::vector<std::size_t> pos(blocks * parts, 0);
  parallel_for(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::size_t* cnt = pos.data() + b * parts;
    for (std::size_t i = lo; i < hi; ++i) {
      if (include(i)) ++cnt[part_of(i)];
    }
  });
  Partitioned out;
  out.start.assign(parts + 1, 0);
  std::size_t at = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    out.start[p] = at;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::size_t c = pos[b * parts + p];
      pos[b * parts + p] = at;
      at += c;
    }
  }
  out.start[parts] = at;
  resize_fresh(out.rows, at, threads);
  parallel_for(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::size_t* next = pos.data() + b * parts;
    for (std::size_t i = lo; i < hi; ++i) {
      if (include(i)) out.rows[next[part_of(i)]++] = static_cast<std::uint32_t>(i);
    }
  });
  return out;
}

std::size_t table_capacity(std::size_t n) {
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  return cap;
}

}  // namespace

Table distinct(const Table& table) {
  const std::size_t n = table.num_rows();
  if (n <= 1 || table.num_columns() == 0) return table;
  std::vector<std::uint64_t> h = row_hashes(table);
  // Partition rows by hash bits so that each partition is deduplicated on its own thread.
  const unsigned threads = default_thread_count();
  std::size_t parts = 1;
  while (parts < threads * 4 && parts < 256) parts <<= 1;
  if (n < 100000) parts = 1;
  const int shift = 64 - __builtin_ctzll(parts == 1 ? 1 : parts) ;
  auto part_of = [&](std::uint64_t x) -> std::size_t { return parts == 1 ? 0 : (x >> shift); };
  Partitioned members = partition_rows(
      n, parts, threads, [&](std::size_t i) { return part_of(h[i]); }, [](std::size_t) { return true; });
  Mask keep;
  resize_fresh(keep, n, threads);
  parallel_for(parts, threads, [&](std::size_t p) {
    const std::uint32_t* begin = members.rows.data() + members.start[p];
    const std::uint32_t* end = members.rows.data() + members.start[p + 1];
    std::size_t cap = table_capacity(static_cast<std::size_t>(end - begin));
    std::vector<std::uint32_t> slots(cap, NO_ROW);
    for (const std::uint32_t* it = begin; it != end; ++it) {
      const std::uint32_t r = *it;
      std::size_t s = (h[r] * 0x9E3779B97F4A7C15ULL >> 7) & (cap - 1);
      bool found = false;
      while (slots[s] != NO_ROW) {
        std::uint32_t o = slots[s];
        if (h[o] == h[r] && rows_equal(table, o, r)) {
          found = true;
          break;
        }
        s = (s + 1) & (cap - 1);
      }
      if (!found) {
        slots[s] = r;
        keep[r] = 1;
      }
    }
  });
  return *filter(table, keep);
}

// ---- left join -----------------------------------------------------------------------

Expected<Table> left_join(const Table& left, const Table& right, const std::string& key, const std::string& suffix) {
  const TextColumn* lk = left.text(key);
  const TextColumn* rk = right.text(key);
  if (!lk) return make_error("left_join: the left table has no text column \"" + key + "\"");
  if (!rk) return make_error("left_join: the right table has no text column \"" + key + "\"");
  const std::size_t nr = right.num_rows();
  const std::size_t nl = left.num_rows();
  // Hash tables over the right keys, one per partition of the hash's top bits
  // (built in parallel): slot -> first right row; next[] chains rows with equal
  // keys in right-table order.
  const unsigned threads = default_thread_count();
  const int part_bits = nr > 100000 ? 6 : 0;
  const std::size_t parts = std::size_t{1} << part_bits;
  auto part_of = [&](std::uint64_t h) -> std::size_t { return part_bits ? static_cast<std::size_t>(h >> (64 - part_bits)) : 0; };
  std::vector<std::uint64_t> rhash(nr);
  const std::size_t block = 1 << 15;
  parallel_for((nr + block - 1) / block, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(nr, lo + block);
    for (std::size_t r = lo; r < hi; ++r) rhash[r] = rk->is_null(r) ? 0 : hash_bytes(rk->view(r));
  });
  Partitioned members = partition_rows(
      nr, parts, threads, [&](std::size_t r) { return part_of(rhash[r]); },
      [&](std::size_t r) { return !rk->is_null(r); });
  // A slot holds the first right row of a key and 32 bits of its hash, so that a
  // probe reads one slot and compares bytes only when the hash bits agree.
  struct Slot {
    std::uint32_t row;
    std::uint32_t check;
  };
  struct Part {
    std::size_t cap = 0;
    std::vector<Slot> slots;
  };
  auto check_of = [](std::uint64_t h) { return static_cast<std::uint32_t>(h >> 16); };
  std::vector<Part> tables(parts);
  std::vector<std::uint32_t> next(nr, NO_ROW);
  parallel_for(parts, threads, [&](std::size_t q) {
    Part& t = tables[q];
    const std::uint32_t* begin = members.rows.data() + members.start[q];
    const std::uint32_t* end = members.rows.data() + members.start[q + 1];
    t.cap = table_capacity(static_cast<std::size_t>(end - begin));
    t.slots.assign(t.cap, Slot{NO_ROW, 0});
    std::vector<std::uint32_t> last(t.cap, NO_ROW);
    for (const std::uint32_t* it = begin; it != end; ++it) {
      const std::uint32_t r = *it;
      std::uint64_t hv = rhash[r];
      std::uint32_t ck = check_of(hv);
      std::string_view v = rk->view(r);
      std::size_t s = hv & (t.cap - 1);
      while (t.slots[s].row != NO_ROW && !(t.slots[s].check == ck && rk->view(t.slots[s].row) == v)) {
        s = (s + 1) & (t.cap - 1);
      }
      if (t.slots[s].row == NO_ROW) t.slots[s] = Slot{r, ck}; else next[last[s]] = r;
      last[s] = r;
    }
  });
  members = Partitioned();
  // Probe: first matching right row per left row (in parallel blocks).
  std::vector<std::uint32_t> first;
  resize_fresh(first, nl, threads);
  parallel_for((nl + block - 1) / block, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(nl, lo + block);
    std::fill(first.begin() + static_cast<std::ptrdiff_t>(lo), first.begin() + static_cast<std::ptrdiff_t>(hi), NO_ROW);
    // In groups: hash the keys and fetch their slots first, then look them up.
    constexpr std::size_t GROUP = 16;
    std::uint64_t hs[GROUP];
    for (std::size_t g = lo; g < hi; g += GROUP) {
      std::size_t m = std::min(GROUP, hi - g);
      for (std::size_t j = 0; j < m; ++j) {
        hs[j] = hash_bytes(lk->view(g + j));
        const Part& t = tables[part_of(hs[j])];
        if (t.cap) __builtin_prefetch(&t.slots[hs[j] & (t.cap - 1)]);
      }
      for (std::size_t j = 0; j < m; ++j) {
        std::size_t i = g + j;
        if (lk->is_null(i)) continue;
        std::uint64_t hv = hs[j];
        const Part& t = tables[part_of(hv)];
        if (t.cap == 0) continue;
        std::uint32_t ck = check_of(hv);
        std::string_view v = lk->view(i);
        std::size_t s = hv & (t.cap - 1);
        while (t.slots[s].row != NO_ROW) {
          const Slot& slot = t.slots[s];
          if (slot.check == ck && rk->view(slot.row) == v) {
            first[i] = slot.row;
            break;
          }
          s = (s + 1) & (t.cap - 1);
        }
      }
    }
  });
  tables = {};
  rhash = {};
  Selection lrows, rrows;
  bool all_single = true;
  for (std::size_t i = 0; i < nl && all_single; ++i) {
    if (first[i] != NO_ROW && next[first[i]] != NO_ROW) all_single = false;
  }
  bool identity_left = all_single;
  if (all_single) {
    rrows = std::move(first);
  } else {
    lrows.reserve(nl);
    rrows.reserve(nl);
    for (std::size_t i = 0; i < nl; ++i) {
      std::uint32_t r = first[i];
      if (r == NO_ROW) {
        lrows.push_back(static_cast<std::uint32_t>(i));
        rrows.push_back(NO_ROW);
        continue;
      }
      for (; r != NO_ROW; r = next[r]) {
        lrows.push_back(static_cast<std::uint32_t>(i));
        rrows.push_back(r);
      }
    }
  }
  std::vector<std::string> names = left.column_names();
  std::vector<const Column*> sources;
  std::vector<bool> from_right;
  for (std::size_t c = 0; c < left.num_columns(); ++c) {
    sources.push_back(&left.column(c));
    from_right.push_back(false);
  }
  for (std::size_t c = 0; c < right.num_columns(); ++c) {
    if (right.name(c) == key) continue;
    std::string n = right.name(c);
    if (left.has_column(n)) n += suffix;
    names.push_back(n);
    sources.push_back(&right.column(c));
    from_right.push_back(true);
  }
  // Gather the right side's columns (and the left's when rows repeat) in parallel blocks.
  std::vector<std::string> right_names;
  std::vector<Column> right_cols;
  for (std::size_t c = 0; c < sources.size(); ++c) {
    if (!from_right[c]) continue;
    right_names.push_back(names[c]);
    right_cols.push_back(*sources[c]);
  }
  std::vector<Column> cols;
  if (identity_left) {
    cols = left.columns();
  } else {
    cols = gather_table(left, lrows).columns();
  }
  if (!right_cols.empty()) {
    Table right_part = *Table::make(right_names, std::move(right_cols));
    Table gathered = gather_table(right_part, rrows, true);
    for (const auto& c : gathered.columns()) cols.push_back(c);
  }
  return Table::make(std::move(names), std::move(cols));
}

// ---- sort ------------------------------------------------------------------------------

namespace {

// Byte order of two texts whose first 8 bytes are equal, 8 bytes at a time.
inline int compare_after_prefix(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 8; i + 8 <= n; i += 8) {
    std::uint64_t x = __builtin_bswap64(load_u64(a.data() + i)), y = __builtin_bswap64(load_u64(b.data() + i));
    if (x != y) return x < y ? -1 : 1;
  }
  for (std::size_t i = std::max<std::size_t>(8, n - n % 8); i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

Expected<Selection> sort_indices(const Table& table, const std::vector<SortKey>& keys) {
  struct Key {
    const TextColumn* text = nullptr;
    const UInt8Column* u8 = nullptr;
    std::vector<std::uint64_t> prefix;  // text: first 8 bytes big-endian
    bool desc = false;
    bool nulls_last = true;
  };
  std::vector<Key> ks;
  for (const auto& k : keys) {
    const Column* c = table.column(k.column);
    if (!c) return make_error("sort: no column \"" + k.column + "\"");
    Key key;
    key.text = c->text();
    key.u8 = c->uint8();
    key.desc = k.descending;
    key.nulls_last = k.nulls_last;
    ks.push_back(std::move(key));
  }
  const std::size_t n = table.num_rows();
  const unsigned threads = default_thread_count();
  // Prefixes of the text keys, in parallel over keys and blocks of rows.
  {
    Prefault prefault;
    for (Key& k : ks) {
      if (!k.text) continue;
      k.prefix.reserve(n);
      prefault.add_capacity(k.prefix);
    }
    prefault.run(threads);
    for (Key& k : ks) {
      if (k.text) k.prefix.resize(n);
    }
    const std::size_t pblock = 1 << 16;
    const std::size_t pblocks = (n + pblock - 1) / pblock;
    parallel_for(ks.size() * pblocks, threads, [&](std::size_t task) {
      Key& k = ks[task / pblocks];
      if (!k.text) return;
      std::size_t lo = (task % pblocks) * pblock, hi = std::min(n, lo + pblock);
      for (std::size_t i = lo; i < hi; ++i) k.prefix[i] = prefix_key(k.text->view(i));
    });
  }
  // Negative: a before b.
  auto cmp = [&](std::uint32_t a, std::uint32_t b) -> int {
    for (const Key& k : ks) {
      bool na, nb;
      int r = 0;
      if (k.text) {
        na = k.text->is_null(a);
        nb = k.text->is_null(b);
        if (!na && !nb) {
          std::uint64_t pa = k.prefix[a], pb = k.prefix[b];
          if (pa != pb) {
            r = pa < pb ? -1 : 1;
          } else {
            std::string_view va = k.text->view(a), vb = k.text->view(b);
            r = va.size() > 8 || vb.size() > 8 ? compare_after_prefix(va, vb)
                                               : (va.size() < vb.size() ? -1 : (va.size() > vb.size() ? 1 : 0));
          }
        }
      } else {
        na = k.u8->is_null(a);
        nb = k.u8->is_null(b);
        if (!na && !nb) {
          int x = k.u8->value(a), y = k.u8->value(b);
          r = x < y ? -1 : (x > y ? 1 : 0);
        }
      }
      if (na || nb) {
        if (na && nb) continue;
        return (na ? 1 : -1) * (k.nulls_last ? 1 : -1);
      }
      if (r != 0) return k.desc ? -r : r;
    }
    return 0;
  };
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    int r = cmp(a, b);
    return r < 0 || (r == 0 && a < b);
  };
  Selection idx;
  resize_fresh(idx, n, threads);
  if (n < 100000 || threads == 1) {
    std::iota(idx.begin(), idx.end(), 0u);
    std::sort(idx.begin(), idx.end(), less);
    return idx;
  }
  // Sample sort: splitters from a sorted sample cut the rows into buckets of one
  // key range each; the buckets are sorted on their own threads. The tie-break on
  // the row number makes the order total, so the result is the stable order.
  const std::size_t buckets = std::min<std::size_t>(256, threads * 8);
  std::vector<std::uint32_t> sample;
  const std::size_t per_bucket = 32;
  const std::size_t sample_size = buckets * per_bucket;
  for (std::size_t k = 0; k < sample_size; ++k) sample.push_back(static_cast<std::uint32_t>(k * n / sample_size));
  std::sort(sample.begin(), sample.end(), less);
  std::vector<std::uint32_t> splitters;
  for (std::size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * per_bucket]);
  const std::size_t block = 1 << 15;
  const std::size_t blocks = (n + block - 1) / block;
  std::vector<std::uint8_t> bucket_of;
  resize_fresh(bucket_of, n, threads);
  std::vector<std::uint32_t> counts(blocks * buckets, 0);
  parallel_for(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::uint32_t* cnt = counts.data() + b * buckets;
    for (std::size_t i = lo; i < hi; ++i) {
      std::uint32_t row = static_cast<std::uint32_t>(i);
      std::size_t k = static_cast<std::size_t>(
          std::upper_bound(splitters.begin(), splitters.end(), row, less) - splitters.begin());
      bucket_of[i] = static_cast<std::uint8_t>(k);
      ++cnt[k];
    }
  });
  // Start of each (bucket, block) in the output: buckets in order, blocks in order within.
  std::vector<std::size_t> start(blocks * buckets);
  std::vector<std::size_t> bucket_start(buckets + 1, 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < buckets; ++k) {
    bucket_start[k] = at;
    for (std::size_t b = 0; b < blocks; ++b) {
      start[b * buckets + k] = at;
      at += counts[b * buckets + k];
    }
  }
  bucket_start[buckets] = at;
  parallel_for(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::size_t* pos = start.data() + b * buckets;
    for (std::size_t i = lo; i < hi; ++i) idx[pos[bucket_of[i]]++] = static_cast<std::uint32_t>(i);
  });
  parallel_for(buckets, threads, [&](std::size_t k) {
    std::sort(idx.begin() + static_cast<std::ptrdiff_t>(bucket_start[k]),
              idx.begin() + static_cast<std::ptrdiff_t>(bucket_start[k + 1]), less);
  });
  return idx;
}

Expected<Table> sort(const Table& table, const std::vector<SortKey>& keys) {
  auto idx = sort_indices(table, keys);
  if (!idx) return make_error(idx.error());
  return gather_table(table, *idx);
}

// ---- concat ------------------------------------------------------------------------------

Column concat_columns(const std::vector<Column>& parts) {
  if (parts.size() == 1) return parts[0];
  std::size_t rows = 0, bytes = 0;
  bool nulls = false;
  for (const auto& p : parts) {
    rows += p.size();
    nulls = nulls || p.null_count() > 0;
    if (p.is_text()) bytes += p.text()->bytes().size();
  }
  if (parts.empty() || parts[0].is_text()) {
    std::string out;
    out.resize(bytes);
    std::vector<std::uint64_t> offsets(rows + 1);
    std::vector<std::uint8_t> validity;
    if (nulls) validity.resize(rows, 1);
    std::size_t row = 0;
    std::uint64_t base = 0;
    offsets[0] = 0;
    for (const auto& p : parts) {
      const TextColumn& t = *p.text();
      std::memcpy(out.data() + base, t.bytes().data(), t.bytes().size());
      const auto& off = t.offsets();
      for (std::size_t i = 0; i < t.size(); ++i) offsets[row + i + 1] = base + off[i + 1];
      if (t.has_nulls()) std::memcpy(validity.data() + row, t.validity().data(), t.size());
      row += t.size();
      base += t.bytes().size();
    }
    return Column(std::make_shared<const TextColumn>(std::move(out), std::move(offsets), std::move(validity)));
  }
  std::vector<std::uint8_t> values;
  values.reserve(rows);
  std::vector<std::uint8_t> validity;
  if (nulls) validity.reserve(rows);
  for (const auto& p : parts) {
    const UInt8Column& u = *p.uint8();
    values.insert(values.end(), u.values().begin(), u.values().end());
    if (nulls) {
      if (u.has_nulls()) validity.insert(validity.end(), u.validity().begin(), u.validity().end());
      else validity.insert(validity.end(), u.size(), 1);
    }
  }
  return Column(std::make_shared<const UInt8Column>(std::move(values), std::move(validity)));
}

Expected<Table> concat(const std::vector<Table>& tables) {
  if (tables.empty()) return Table();
  const Table& first = tables[0];
  for (std::size_t t = 1; t < tables.size(); ++t) {
    if (tables[t].column_names() != first.column_names()) {
      return make_error("concat: table " + std::to_string(t + 1) + " has other column names");
    }
    for (std::size_t c = 0; c < first.num_columns(); ++c) {
      if (tables[t].column(c).type() != first.column(c).type()) {
        return make_error("concat: column \"" + first.name(c) + "\" has another type in table " +
                          std::to_string(t + 1));
      }
    }
  }
  if (tables.size() == 1 || first.num_columns() == 0) return first;
  std::vector<Column> cols(first.num_columns());
  parallel_for(cols.size(), default_thread_count(), [&](std::size_t c) {
    std::vector<Column> parts;
    parts.reserve(tables.size());
    for (const auto& t : tables) parts.push_back(t.column(c));
    cols[c] = concat_columns(parts);
  });
  return Table::make(first.column_names(), std::move(cols));
}

}  // namespace hojinavi
