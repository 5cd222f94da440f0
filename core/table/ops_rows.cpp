// Row selection (take, filter) and concatenation.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/table/internal.h"
#include "core/table/ops_internal.h"
#include "core/table/table.h"

namespace hojinavi {

using namespace table_internal;

// ---- take / filter -------------------------------------------------------------

namespace {

// Gathers rows; NO_ROW gives a missing value (with missing_as_empty, every
// missing value becomes an empty text: its range is empty already).
TextColumnPtr gather_text(const TextColumn& col, const std::uint32_t* rows, std::size_t n, bool may_have_no_row,
                          bool missing_as_empty = false) {
  // Row i's text lies between offsets[i] and offsets[i + 1], hence one entry more than rows. A
  // first pass over the rows sizes the texts, so that the bytes are allocated once, and a second
  // copies them.
  std::vector<std::uint64_t> offsets(n + 1);
  offsets[0] = 0;
  const auto& src_off = col.offsets();
  bool nulls = (col.has_nulls() || may_have_no_row) && !missing_as_empty;
  std::vector<std::uint8_t> validity;
  // The new entries are 0, which means missing, so NO_ROW rows need no write of their own. The
  // vector stays empty when no missing values are to be kept.
  if (nulls) validity.resize(n);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = rows[i];
    if (r != NO_ROW) {
      total += src_off[r + 1] - src_off[r];
      if (nulls) validity[i] = col.is_null(r) ? 0 : 1;
    }
    // Written for NO_ROW too, which adds no length: texts of 3 bytes, NO_ROW and 2 bytes give the
    // offsets 0, 3, 3, 5.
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

// Both vectors start out as zeros, so a NO_ROW entry is skipped and ends up with value 0 and
// validity 0.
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

// The wish for empty texts goes to text columns only; a uint8 column has no such filler and keeps
// its missing values.
Column gather(const Column& c, const Selection& rows, bool may_have_no_row, bool text_missing_as_empty = false) {
  if (c.is_text())
    return Column(gather_text(*c.text(), rows.data(), rows.size(), may_have_no_row, text_missing_as_empty));
  return Column(gather_uint8(*c.uint8(), rows.data(), rows.size(), may_have_no_row));
}

}  // namespace

namespace table_internal {

// Gathers every column, in parallel over columns and blocks of rows: first the
// byte size of each block, then the copies into buffers of the final size.
Table gather_table(const Table& table, const Selection& rows, bool may_have_no_row, bool text_missing_as_empty,
                   unsigned max_threads) {
  const std::size_t ncol = table.num_columns();
  if (ncol == 0) return Table();
  const std::size_t n = rows.size();
  const unsigned threads = max_threads == 0 ? thread_count() : std::min(max_threads, thread_count());
  const std::size_t block = 1 << 16;
  const std::size_t blocks = std::max<std::size_t>(1, (n + block - 1) / block);
  // Below 200000 rows the columns are the only unit of parallel work, each gathered whole by one
  // task. The block-wise path below needs two passes and shared buffers.
  if (blocks == 1 || n < 200000) {
    std::vector<Column> cols(ncol);
    parallel_tasks(ncol, threads, [&](std::size_t c) {
      cols[c] = gather(table.column(c), rows, may_have_no_row, text_missing_as_empty);
    });
    return *Table::make(table.column_names(), std::move(cols));
  }
  struct Buffers : ColumnBuffers {
    std::vector<std::uint64_t> base;  // where each block's text starts
  };
  std::vector<Buffers> out(ncol);
  // Decides whether a column gets a validity buffer, by the same rule as the simple gathers above,
  // so that both paths give the same missing values.
  auto keeps_missing = [&](const Column& col) {
    return (col.null_count() > 0 || may_have_no_row) && !(col.is_text() && text_missing_as_empty);
  };
  for (std::size_t c = 0; c < ncol; ++c) {
    if (table.column(c).is_text()) out[c].base.assign(blocks + 1, 0);
  }
  // Half-open range of a block's rows, the last one cut at n: for 200000 rows, block 3 is 196608
  // to 200000.
  auto range = [&](std::size_t b) { return std::pair{b * block, std::min(n, (b + 1) * block)}; };
  // Byte size of each block of each text column.
  parallel_tasks(ncol * blocks, threads, [&](std::size_t task) {
    // Tasks number the blocks column by column: with 4 blocks, task 6 is block 2 of column 1.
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
      // The offsets of neighbouring rows adjoin, so two reads size a whole run: rows 7, 8, 9 take
      // off[10] - off[7].
      total += off[r + (j - i)] - off[r];
      i = j;
    }
    // Stored one place up, so that the running sum below turns sizes into starts. Each task writes
    // its own entry.
    out[c].base[b + 1] = total;
  });
  // The buffers at their final size: reserved, their pages faulted in on all
  // threads, then sized (which then only writes resident memory).
  {
    std::vector<ColumnBuffers> buffers(ncol);
    std::vector<ColumnShape> shapes(ncol);
    for (std::size_t c = 0; c < ncol; ++c) {
      const Column& col = table.column(c);
      if (col.is_text()) {
        auto& base = out[c].base;
        // Block sizes 5, 3, 4 become the starts 0, 5, 8 and the total 12. This must come before
        // the copying, where each block begins writing at its start.
        for (std::size_t b = 0; b < blocks; ++b) base[b + 1] += base[b];
        shapes[c].bytes = base[blocks];
      }
      shapes[c].text = col.is_text();
      shapes[c].rows = n;
      shapes[c].validity = keeps_missing(col);
      shapes[c].huge = true;
    }
    allocate_columns(buffers, shapes, threads);
    // The cast moves only the ColumnBuffers part, so the base just computed stays in place.
    for (std::size_t c = 0; c < ncol; ++c) static_cast<ColumnBuffers&>(out[c]) = std::move(buffers[c]);
  }
  parallel_tasks(ncol * blocks, threads, [&](std::size_t task) {
    std::size_t c = task / blocks, b = task % blocks;
    auto [lo, hi] = range(b);
    Buffers& o = out[c];
    std::uint8_t* valid = o.validity.empty() ? nullptr : o.validity.data();
    const Column& col = table.column(c);
    if (const TextColumn* t = col.text()) {
      const auto& off = t->offsets();
      const char* src = t->bytes().data();
      char* dst = o.bytes.data();
      // Blocks write to the same buffer without locks. That holds only while this pass counts the
      // same bytes per block as the sizing pass did, so a change to one must go into both.
      std::uint64_t at = o.base[b];
      constexpr std::size_t AHEAD = 16;
      const std::uint8_t* src_valid = t->has_nulls() ? t->validity().data() : nullptr;
      for (std::size_t i = lo; i < hi; ++i) {
        // Offsets are fetched 32 rows ahead and text bytes 16 ahead, because finding the address
        // of the bytes reads the offset, which should have arrived by then.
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
          // May wrap below zero, which is fine for unsigned arithmetic as the addition wraps back:
          // with at = 10 and from = 100, a source offset of 107 becomes 17.
          const std::uint64_t shift = at - from;
          std::uint64_t* o_off = o.offsets.data() + i + 1;
          // Writes the end of each row's text, from offsets[i + 1] on, so a block never touches an
          // entry of its neighbour.
          for (std::size_t k = 0; k < len; ++k) o_off[k] = off[r + 1 + k] + shift;
          if (valid) {
            if (src_valid)
              std::memcpy(valid + i, src_valid + r, len);
            else
              std::memset(valid + i, 1, len);
          }
          at += to - from;
          // The loop's own ++i then moves on to j, the first row after the run.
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
        // Also reached for NO_ROW, where at is unchanged and the text is therefore empty.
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
          // Written out even for a missing row, so the value doesn't depend on what the buffer
          // held.
          o.values[i] = 0;
          if (valid) valid[i] = 0;
        }
      }
    }
  });
  // Columns are made in parallel too (each counts its missing values).
  std::vector<Column> cols(ncol);
  parallel_tasks(ncol, threads, [&](std::size_t c) { cols[c] = make_column(out[c], table.column(c).is_text()); });
  return *Table::make(table.column_names(), std::move(cols));
}

}  // namespace table_internal

// Row numbers must lie within the column: the range check is made only in the take for tables.
// They may repeat and come in any order.
TextColumnPtr take(const TextColumn& column, const Selection& rows) {
  return gather_text(column, rows.data(), rows.size(), false);
}
UInt8ColumnPtr take(const UInt8Column& column, const Selection& rows) {
  return gather_uint8(column, rows.data(), rows.size(), false);
}
Column take(const Column& column, const Selection& rows) { return gather(column, rows, false); }

// Row numbers of the non-zero mask bytes, counted and placed in parallel parts.
Selection mask_to_selection(const Mask& mask) {
  const std::size_t n = mask.size();
  const std::size_t parts = chunk_count(n, 65536);
  // Counts sit one place up, so the running sum gives each part its first output position. Parts
  // with 2 and 1 set bytes give 0, 2, 3: the second part writes from position 2.
  std::vector<std::size_t> counts(parts + 1, 0);
  for_each_chunk(n, parts, [&](std::size_t begin, std::size_t end, std::size_t k) {
    std::size_t c = 0;
    for (std::size_t i = begin; i < end; ++i) c += mask[i] != 0;
    counts[k + 1] = c;
  });
  for (std::size_t k = 0; k < parts; ++k) counts[k + 1] += counts[k];
  Selection selection(counts[parts]);
  // Must split the rows exactly as the counting pass did, with the same n and parts, or the
  // positions in counts would not fit. Parts write separate ranges, and the selection comes out
  // ascending.
  for_each_chunk(n, parts, [&](std::size_t begin, std::size_t end, std::size_t k) {
    std::size_t out = counts[k];
    for (std::size_t i = begin; i < end; ++i) {
      if (mask[i]) selection[out++] = static_cast<std::uint32_t>(i);
    }
  });
  return selection;
}

Expected<Table> filter(const Table& table, const Mask& mask) {
  if (mask.size() != table.num_rows()) {
    return make_error("filter: mask has " + std::to_string(mask.size()) + " entries for " +
                      std::to_string(table.num_rows()) + " rows");
  }
  Selection sel = mask_to_selection(mask);
  // As many selected rows as table rows means that every row is kept, so nothing needs gathering.
  if (sel.size() == table.num_rows()) return table;
  return gather_table(table, sel);
}

Expected<Table> take(const Table& table, const Selection& rows, unsigned max_threads) {
  // All rows are checked before any work starts, since the gathering uses them as indexes
  // unchecked. In a table of 5 rows, row 5 is the first to be refused.
  for (auto r : rows) {
    if (r >= table.num_rows()) return make_error("take: row " + std::to_string(r) + " out of range");
  }
  return gather_table(table, rows, false, false, max_threads);
}

// ---- concat ------------------------------------------------------------------------------

Column concat_columns(const std::vector<Column>& parts) {
  // The parts must share one type, as the first one decides how all are read; concat() ensures
  // this through check_concat. Totals are summed first, so that the buffers are allocated once.
  if (parts.size() == 1) return parts[0];
  std::size_t rows = 0, bytes = 0;
  bool nulls = false;
  for (const auto& p : parts) {
    rows += p.size();
    nulls = nulls || p.null_count() > 0;
    if (p.is_text()) bytes += p.text()->bytes().size();
  }
  // An empty list gives an empty text column; testing for it first also keeps parts[0] from being
  // read.
  if (parts.empty() || parts[0].is_text()) {
    std::string out;
    out.resize(bytes);
    std::vector<std::uint64_t> offsets(rows + 1);
    std::vector<std::uint8_t> validity;
    // Starts as all present, so only parts that have missing values need to copy their validity.
    if (nulls) validity.resize(rows, 1);
    std::size_t row = 0;
    std::uint64_t base = 0;
    offsets[0] = 0;
    for (const auto& p : parts) {
      const TextColumn& t = *p.text();
      std::memcpy(out.data() + base, t.bytes().data(), t.bytes().size());
      const auto& off = t.offsets();
      // Shifts a part's offsets by the bytes before it: after 5 bytes, the offsets 0, 2, 4 add 7
      // and 9. The leading one is skipped, as it is the end already written for the previous part.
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
      // A part without missing values has no validity bytes to copy, so ones are filled in to keep
      // the result one byte per row.
      if (u.has_nulls())
        validity.insert(validity.end(), u.validity().begin(), u.validity().end());
      else
        validity.insert(validity.end(), u.size(), 1);
    }
  }
  return Column(std::make_shared<const UInt8Column>(std::move(values), std::move(validity)));
}

namespace table_internal {

Status check_concat(const std::vector<Table>& tables) {
  if (tables.empty()) return Status::success();
  const Table& first = tables[0];
  for (std::size_t t = 1; t < tables.size(); ++t) {
    // Comes before the type check, which relies on it: equal names mean equally many columns, so
    // column(c) exists in both tables. Messages count tables from 1, so tables[1] is reported as
    // table 2.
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
  return Status::success();
}

}  // namespace table_internal

Expected<Table> concat(const std::vector<Table>& tables) {
  if (tables.empty()) return Table();
  // Has to precede the parallel part, whose tasks index the columns of every table by the first
  // one's count and have no way to report an error.
  if (Status checked = check_concat(tables); !checked) return make_error(checked.error());
  const Table& first = tables[0];
  if (tables.size() == 1 || first.num_columns() == 0) return first;
  std::vector<Column> cols(first.num_columns());
  parallel_tasks(cols.size(), thread_count(), [&](std::size_t c) {
    std::vector<Column> parts;
    parts.reserve(tables.size());
    // Parts are collected in table order, so the rows of each column line up across the result.
    // Each task writes only its own cols[c].
    for (const auto& t : tables) parts.push_back(t.column(c));
    cols[c] = concat_columns(parts);
  });
  return Table::make(first.column_names(), std::move(cols));
}

}  // namespace hojinavi
