#pragma once
// Pieces shared by the table operations' files (not part of the public API).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/table/internal.h"
#include "core/table/table.h"

namespace hojinavi::table_internal {

// A row number that stands for "no row" (a missing value when gathered).
inline constexpr std::uint32_t NO_ROW = 0xFFFFFFFFu;

// Gathers every column, in parallel over columns and blocks of rows; with
// may_have_no_row, NO_ROW entries give missing values. With
// text_missing_as_empty, the text columns' missing values become empty texts
// (as fill_null(table, "") makes them). On at most `max_threads` threads (0: all).
Table gather_table(const Table& table, const Selection& rows, bool may_have_no_row = false,
                   bool text_missing_as_empty = false, unsigned max_threads = 0);

// The checks of concat(): the same column names and types in the same order.
Status check_concat(const std::vector<Table>& tables);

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
  parallel_tasks(blocks, threads, [&](std::size_t b) {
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
  parallel_tasks(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::size_t* next = pos.data() + b * parts;
    for (std::size_t i = lo; i < hi; ++i) {
      if (include(i)) out.rows[next[part_of(i)]++] = static_cast<std::uint32_t>(i);
    }
  });
  return out;
}

inline std::size_t table_capacity(std::size_t n) {
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  return cap;
}

// Open-addressing sets of row numbers keyed by a precomputed hash, one per
// partition of the rows by the top bits of their hash (the partitions placed
// once, in parallel, rows ascending within each). A slot holds 32 more bits of
// its row's hash, so that a probe compares rows only when the hashes agree.
// Returns one byte per row: 1 for the first row of its group (in row order).
template <class Equal>
std::vector<std::uint8_t> first_of_groups(const std::vector<std::uint64_t>& hashes, Equal equal) {
  const std::size_t n = hashes.size();
  std::vector<std::uint8_t> first(n, 0);
  const unsigned threads = static_cast<unsigned>(chunk_count(n, 16384));
  std::size_t parts = 1;
  while (parts < static_cast<std::size_t>(threads) * 8 && parts < 256) parts <<= 1;
  if (threads <= 1) parts = 1;
  const int shift = parts == 1 ? 0 : 64 - std::countr_zero(parts);
  const Partitioned members = partition_rows(
      n, parts, threads, [&](std::size_t r) -> std::size_t { return parts == 1 ? 0 : hashes[r] >> shift; },
      [](std::size_t) { return true; });
  struct Slot {
    std::uint32_t row;
    std::uint32_t check;
  };
  parallel_tasks(parts, threads, [&](std::size_t p) {
    const std::uint32_t* begin = members.rows.data() + members.start[p];
    const std::uint32_t* end = members.rows.data() + members.start[p + 1];
    const std::size_t capacity = table_capacity(static_cast<std::size_t>(end - begin));
    const std::size_t mask = capacity - 1;
    std::vector<Slot> slots(capacity, Slot{NO_ROW, 0});
    for (const std::uint32_t* it = begin; it != end; ++it) {
      const std::uint32_t r = *it;
      const std::uint64_t h = hashes[r];
      const std::uint32_t check = static_cast<std::uint32_t>(h >> 16);
      std::size_t slot = static_cast<std::size_t>(h) & mask;
      bool duplicate = false;
      while (slots[slot].row != NO_ROW) {
        const Slot& other = slots[slot];
        if (other.check == check && hashes[other.row] == h && equal(other.row, r)) {
          duplicate = true;
          break;
        }
        slot = (slot + 1) & mask;
      }
      if (!duplicate) {
        slots[slot] = Slot{r, check};
        first[r] = 1;
      }
    }
  });
  return first;
}

}  // namespace hojinavi::table_internal
