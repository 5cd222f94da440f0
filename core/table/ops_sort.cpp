// Sorting by several keys.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/table/internal.h"
#include "core/table/ops_internal.h"
#include "core/table/table.h"

namespace hojinavi {

using namespace table_internal;

// ---- sort ------------------------------------------------------------------------------

namespace {

// Byte order of two texts whose first 8 bytes are equal, 8 bytes at a time.
inline int compare_after_prefix(std::string_view a, std::string_view b) {
  // With n = 21 the word loop compares bytes 8 to 15 and the byte loop takes 16 to 20. With n = 5
  // both are skipped and the lengths decide.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 8; i + 8 <= n; i += 8) {
    // On a little-endian machine the swap puts the first byte in the highest place, so comparing
    // the integers gives byte order.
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

// Returns the row numbers in sorted order and leaves the table untouched. An earlier key decides
// before a later one, and rows equal in all keys keep their row order, so an empty key list gives
// 0, 1, 2 and so on.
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
  const unsigned threads = thread_count();
  // Prefixes of the text keys, in parallel over keys and blocks of rows.
  {
    Prefault prefault;
    for (Key& k : ks) {
      if (!k.text) continue;
      k.prefix.reserve(n);
      prefault.add_capacity(k.prefix);
    }
    prefault.run(threads);
    // The new size stays within the capacity reserved above, so the buffer handed to prefault is
    // not reallocated.
    for (Key& k : ks) {
      if (k.text) k.prefix.resize(n);
    }
    const std::size_t pblock = 1 << 16;
    const std::size_t pblocks = (n + pblock - 1) / pblock;
    // Tasks go through the blocks of one key before the next key. With 2 keys and n = 100000 there
    // are 2 blocks, so task 3 is key 1, rows 65536 to 99999. Without rows there are no tasks, so
    // pblocks = 0 is not divided by.
    parallel_tasks(ks.size() * pblocks, threads, [&](std::size_t task) {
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
            // The prefixes tie here. If neither text is longer than 8 bytes, only the length is
            // left to compare.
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
      // Nulls are settled before desc is applied, so nulls_last means the same for descending
      // keys. Two nulls tie and the next key decides.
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
  const std::size_t buckets = std::min<std::size_t>(256, std::size_t{threads} * 8);
  std::vector<std::uint32_t> sample;
  const std::size_t per_bucket = 32;
  const std::size_t sample_size = buckets * per_bucket;
  // Evenly spaced rows: 4 threads give 32 buckets and 1024 samples, so n = 100000 picks rows 0,
  // 97, 195 and so on up to 99902.
  for (std::size_t k = 0; k < sample_size; ++k) sample.push_back(static_cast<std::uint32_t>(k * n / sample_size));
  std::sort(sample.begin(), sample.end(), less);
  std::vector<std::uint32_t> splitters;
  for (std::size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * per_bucket]);
  const std::size_t block = 1 << 15;
  const std::size_t blocks = (n + block - 1) / block;
  // One byte per row is enough, since buckets is capped at 256 and the bucket number is at most
  // 255.
  std::vector<std::uint8_t> bucket_of;
  resize_fresh(bucket_of, n, threads);
  // Each block has its own row of counters, so the tasks write to separate elements without a
  // lock.
  std::vector<std::uint32_t> counts(blocks * buckets, 0);
  parallel_tasks(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::uint32_t* cnt = counts.data() + b * buckets;
    for (std::size_t i = lo; i < hi; ++i) {
      std::uint32_t row = static_cast<std::uint32_t>(i);
      // Counts the splitters that do not come after the row, so a row that is itself a splitter
      // falls into the bucket on its right.
      std::size_t k =
          static_cast<std::size_t>(std::upper_bound(splitters.begin(), splitters.end(), row, less) - splitters.begin());
      bucket_of[i] = static_cast<std::uint8_t>(k);
      ++cnt[k];
    }
  });
  // Start of each (bucket, block) in the output: buckets in order, blocks in order within.
  std::vector<std::size_t> start(blocks * buckets);
  std::vector<std::size_t> bucket_start(buckets + 1, 0);
  std::size_t at = 0;
  // With counts {3, 1} for block 0 and {2, 4} for block 1, bucket 0 starts at 0 and 3, bucket 1 at
  // 5 and 6, and the total is 10.
  for (std::size_t k = 0; k < buckets; ++k) {
    bucket_start[k] = at;
    for (std::size_t b = 0; b < blocks; ++b) {
      start[b * buckets + k] = at;
      at += counts[b * buckets + k];
    }
  }
  bucket_start[buckets] = at;
  parallel_tasks(blocks, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(n, lo + block);
    std::size_t* pos = start.data() + b * buckets;
    // This advances start in place, and the slot ranges do not overlap between blocks. The bounds
    // in bucket_start stay unchanged for the sort below.
    for (std::size_t i = lo; i < hi; ++i) idx[pos[bucket_of[i]]++] = static_cast<std::uint32_t>(i);
  });
  parallel_tasks(buckets, threads, [&](std::size_t k) {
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

}  // namespace hojinavi
