// Distinct rows.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/table/internal.h"
#include "core/table/ops_internal.h"
#include "core/table/table.h"

namespace hojinavi {

using namespace table_internal;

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

}  // namespace hojinavi
