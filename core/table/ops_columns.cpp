// Column operations (select, drop, rename, insert) and element-wise functions.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/table/internal.h"
#include "core/table/ops_internal.h"
#include "core/table/table.h"

namespace hojinavi {

using namespace table_internal;

// ---- Columns ---------------------------------------------------------------------

Expected<Table> select(const Table& table, const std::vector<std::string>& names) {
  // A name listed twice ends in an error from Table::make, because column names must be unique.
  std::vector<Column> cols;
  for (const auto& n : names) {
    const Column* c = table.column(n);
    if (!c) return make_error("select: no column \"" + n + "\"");
    cols.push_back(*c);
  }
  // With no names asked for, the result has 0 rows, whatever the row count of the input.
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
  // The result is dereferenced unchecked: a subset of a valid table's columns still has unique
  // names and one length.
  return *Table::make(std::move(keep_names), std::move(cols));
}

Expected<Table> rename(const Table& table, const std::vector<std::pair<std::string, std::string>>& renames) {
  std::vector<std::string> names = table.column_names();
  // Every old name is looked up before any renaming, so an unknown one fails the whole call.
  for (const auto& [from, to] : renames) {
    if (table.index_of(from) < 0) return make_error("rename: no column \"" + from + "\"");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const auto& [from, to] : renames) {
      // Matches against the table's own name, not the partly renamed list, so pairs don't chain: a
      // to b plus b to a swaps the two columns. If an old name is listed twice, the first pair
      // wins. Clashes among the final names are left to Table::make.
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
  // The new column may have another type than the one it replaces; only its length has to fit.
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
  // Unlike with_column, an existing name is an error here and is never replaced.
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
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
  // points: C3 A9 gives 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t first_chars_length(std::string_view s, std::size_t n) {
  // A code point starts at every byte that is not a continuation byte.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops where code point n + 1 begins, so a character is never split. For bytes 61 C3 A9 62
      // and n = 2, seen reaches 2 at index 1 and the result is 3.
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
  // An upper bound for the output: no more than the input, and at most 4 bytes per code point.
  bytes.reserve(std::min<std::size_t>(column.bytes().size(), rows * n * 4));
  offsets[0] = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string_view v = column.view(i);
    // A missing value has an empty view, so it adds nothing and keeps its empty range.
    bytes.append(v.data(), first_chars_length(v, n));
    offsets[i + 1] = bytes.size();
  }
  return std::make_shared<const TextColumn>(std::move(bytes), std::move(offsets), column.validity());
}

TextColumnPtr fill_null(const TextColumn& column, std::string_view value) {
  // This copies the buffers, since only a reference is at hand and not the shared pointer.
  if (!column.has_nulls()) return std::make_shared<const TextColumn>(column);
  TextColumnBuilder b(column.size(), column.bytes().size() + column.null_count() * value.size());
  // Only append() is called, so the builder's validity buffer stays empty and no row is missing in
  // the result.
  for (std::size_t i = 0; i < column.size(); ++i) b.append(column.is_null(i) ? value : column.view(i));
  return b.finish();
}

Table fill_null(const Table& table, std::string_view value) {
  std::vector<Column> cols = table.columns();
  for (auto& c : cols) {
    // Testing has_nulls() here keeps complete columns shared instead of copied by the column
    // overload.
    if (c.is_text() && c.text()->has_nulls()) c = Column(fill_null(*c.text(), value));
  }
  if (cols.empty()) return table;
  return *Table::make(table.column_names(), std::move(cols));
}

}  // namespace hojinavi
