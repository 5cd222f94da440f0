// Left join on a text key.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/table/internal.h"
#include "core/table/ops_internal.h"
#include "core/table/table.h"

namespace hojinavi {

using namespace table_internal;

// ---- left join -----------------------------------------------------------------------

namespace {

// Works in three steps: the right keys go into hash tables, each left row looks up the first right
// row with its key, and the row pairs found drive the gathering of columns. Left rows keep their
// order and each appears at least once; a missing key on either side matches nothing.
Expected<Table> join(const Table& left, const Table& right, const std::string& key, const std::string& suffix,
                     bool text_missing_as_empty) {
  const TextColumn* lk = left.text(key);
  const TextColumn* rk = right.text(key);
  if (!lk) return make_error("left_join: the left table has no text column \"" + key + "\"");
  if (!rk) return make_error("left_join: the right table has no text column \"" + key + "\"");
  const std::size_t nr = right.num_rows();
  const std::size_t nl = left.num_rows();
  // Hash tables over the right keys, one per partition of the hash's top bits
  // (built in parallel): slot -> first right row; next[] chains rows with equal
  // keys in right-table order.
  const unsigned threads = thread_count();
  const int part_bits = nr > 100000 ? 6 : 0;
  const std::size_t parts = std::size_t{1} << part_bits;
  auto part_of = [&](std::uint64_t h) -> std::size_t {
    // No partition bits need a branch of their own, as shifting a 64-bit value by 64 is undefined.
    // With 6 bits, h >> 58 gives 0 to 63.
    return part_bits ? static_cast<std::size_t>(h >> (64 - part_bits)) : 0;
  };
  std::vector<std::uint64_t> rhash(nr);
  const std::size_t block = 1 << 15;
  parallel_tasks((nr + block - 1) / block, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(nr, lo + block);
    // The 0 for a missing key is a filler: partition_rows leaves such rows out, so it never
    // reaches a table.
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
  // The partitions write this array in parallel without locks: a row belongs to one partition and
  // is linked only to rows of the same one.
  std::vector<std::uint32_t> next(nr, NO_ROW);
  parallel_tasks(parts, threads, [&](std::size_t q) {
    Part& t = tables[q];
    const std::uint32_t* begin = members.rows.data() + members.start[q];
    const std::uint32_t* end = members.rows.data() + members.start[q + 1];
    // A power of two of at least twice the rows (20 rows give 64): the mask then works as a
    // modulo, and a probe for an absent key always ends at an empty slot.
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
      // Rows come in ascending order, so the slot keeps the lowest one and last[s] the chain's
      // tail. Rows 3, 7 and 9 with one key give slot row 3, next[3] = 7 and next[7] = 9, while
      // next[9] stays NO_ROW.
      if (t.slots[s].row == NO_ROW)
        t.slots[s] = Slot{r, ck};
      else
        next[last[s]] = r;
      last[s] = r;
    }
  });
  members = Partitioned();
  // Probe: first matching right row per left row (in parallel blocks).
  std::vector<std::uint32_t> first;
  resize_fresh(first, nl, threads);
  parallel_tasks((nl + block - 1) / block, threads, [&](std::size_t b) {
    std::size_t lo = b * block, hi = std::min(nl, lo + block);
    // Set before the lookups, which write only on a match: left rows with a missing or unmatched
    // key keep NO_ROW.
    std::fill(first.begin() + static_cast<std::ptrdiff_t>(lo), first.begin() + static_cast<std::ptrdiff_t>(hi), NO_ROW);
    // In groups: hash the keys and fetch their slots first, then look them up.
    constexpr std::size_t GROUP = 16;
    std::uint64_t hs[GROUP];
    for (std::size_t g = lo; g < hi; g += GROUP) {
      std::size_t m = std::min(GROUP, hi - g);
      for (std::size_t j = 0; j < m; ++j) {
        // Missing keys are hashed too, to keep this loop plain; the second loop skips them before
        // using the hash.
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
  // Looks for a matched right row that has a successor. Repeated right keys that no left row uses
  // don't count.
  for (std::size_t i = 0; i < nl && all_single; ++i) {
    if (first[i] != NO_ROW && next[first[i]] != NO_ROW) all_single = false;
  }
  bool identity_left = all_single;
  if (all_single) {
    // With at most one match per left row, first already is the right selection, and the left rows
    // need no selection at all.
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
      // Walks the chain, so left row 5 matching 3, 7 and 9 gives the pairs (5, 3), (5, 7) and (5,
      // 9), in right-table order.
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
    // The right key is dropped, as it equals the left key wherever a row matched.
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
    cols = (text_missing_as_empty ? fill_null(left, "") : left).columns();
  } else {
    cols = gather_table(left, lrows, false, text_missing_as_empty).columns();
  }
  if (!right_cols.empty()) {
    Table right_part = *Table::make(right_names, std::move(right_cols));
    // Unmatched left rows are NO_ROW here, hence the true. The columns follow the left ones, the
    // order in which names was built.
    Table gathered = gather_table(right_part, rrows, true, text_missing_as_empty);
    for (const auto& c : gathered.columns()) cols.push_back(c);
  }
  return Table::make(std::move(names), std::move(cols));
}

}  // namespace

Expected<Table> left_join(const Table& left, const Table& right, const std::string& key, const std::string& suffix) {
  return join(left, right, key, suffix, false);
}

// Missing texts of both tables, and those of unmatched rows, become empty texts; columns of the
// other type keep their missing values.
Expected<Table> left_join_filled(const Table& left, const Table& right, const std::string& key,
                                 const std::string& suffix) {
  return join(left, right, key, suffix, true);
}

}  // namespace hojinavi
