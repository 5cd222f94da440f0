// Groups of equal rows: distinct rows, dense numbers for equal values or rows.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/table/internal.h"
#include "core/table/ops_internal.h"
#include "core/table/table.h"

namespace hojinavi {

using namespace table_internal;

namespace {

// std::hash rather than hash_bytes: a few percent faster on short texts.
inline std::uint64_t _hash_text(std::string_view text) { return std::hash<std::string_view>()(text); }

bool _rows_equal(const std::vector<const TextColumn*>& texts, const std::vector<const UInt8Column*>& ints,
                 std::size_t a, std::size_t b) {
  for (const UInt8Column* c : ints) {
    if (c->is_null(a) != c->is_null(b)) return false;
    if (!c->is_null(a) && c->value(a) != c->value(b)) return false;
  }
  for (const TextColumn* c : texts) {
    if (c->is_null(a) != c->is_null(b)) return false;
    if (c->view(a) != c->view(b)) return false;
  }
  return true;
}

// Groups of equal rows among `rows`: for each position, whether it is the
// first of its group and, if not, the position of that first row.
struct RowGroups {
  std::vector<std::uint8_t> first;
  std::vector<std::uint32_t> same_as;
};

RowGroups _group_rows(const Table& table, const Selection& rows) {
  const std::size_t n = rows.size();
  std::vector<const TextColumn*> texts;
  std::vector<const UInt8Column*> ints;
  for (const Column& column : table.columns()) {
    if (const TextColumn* text = column.text())
      texts.push_back(text);
    else
      ints.push_back(column.uint8());
  }
  std::vector<std::uint64_t> hashes(n, 0x9E3779B97F4A7C15ULL);
  parallel_chunks(n, [&](std::size_t begin, std::size_t end) {
    // Column by column over a block of rows: each column's buffers are read in order.
    constexpr std::size_t BLOCK = 1024;
    for (std::size_t b = begin; b < end; b += BLOCK) {
      const std::size_t e = std::min(end, b + BLOCK);
      for (const TextColumn* c : texts) {
        for (std::size_t i = b; i < e; ++i) {
          const std::size_t r = rows[i];
          const std::uint64_t v = c->is_null(r) ? 0x5bd1e995ULL : _hash_text(c->view(r));
          hashes[i] = mix64(hashes[i] ^ v) + 0x632BE59BD9B4E019ULL;
        }
      }
      for (const UInt8Column* c : ints) {
        for (std::size_t i = b; i < e; ++i) {
          const std::size_t r = rows[i];
          const std::uint64_t v = c->is_null(r) ? 0x1000ULL : c->value(r);
          hashes[i] = mix64(hashes[i] ^ (v + 0x27d4eb2f165667c5ULL));
        }
      }
    }
  });
  // Rows with equal hashes are taken as equal first, and all such pairs are
  // then checked column by column (reading each column's buffers in order);
  // only if some pair differs after all is every candidate compared in full.
  RowGroups groups;
  groups.same_as.assign(n, UINT32_MAX);
  groups.first = first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
    groups.same_as[b] = static_cast<std::uint32_t>(a);
    return true;
  });
  std::atomic<bool> differ{false};
  parallel_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (const TextColumn* c : texts) {
      for (std::size_t i = begin; i < end && !differ; ++i) {
        if (groups.same_as[i] == UINT32_MAX) continue;
        const std::size_t a = rows[groups.same_as[i]], b = rows[i];
        if (c->is_null(a) != c->is_null(b) || c->view(a) != c->view(b)) differ = true;
      }
    }
    for (const UInt8Column* c : ints) {
      for (std::size_t i = begin; i < end && !differ; ++i) {
        if (groups.same_as[i] == UINT32_MAX) continue;
        const std::size_t a = rows[groups.same_as[i]], b = rows[i];
        if (c->is_null(a) != c->is_null(b) || c->value(a) != c->value(b)) differ = true;
      }
    }
  });
  if (differ) {
    groups.same_as.assign(n, UINT32_MAX);
    groups.first = first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
      if (!_rows_equal(texts, ints, rows[a], rows[b])) return false;
      groups.same_as[b] = static_cast<std::uint32_t>(a);
      return true;
    });
  }
  return groups;
}

// Numbers in order of each group's first row: `first` marks the first row of
// each group, `same_as` names it for the others (an earlier row).
DenseIds _number_groups(const std::vector<std::uint8_t>& first, const std::vector<std::uint32_t>& same_as) {
  const std::size_t n = first.size();
  DenseIds result;
  result.ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i]) {
      result.ids[i] = result.count++;
      result.rows.push_back(static_cast<std::uint32_t>(i));
    } else {
      result.ids[i] = result.ids[same_as[i]];
    }
  }
  return result;
}

}  // namespace

Selection distinct_rows(const Table& table, const Selection& rows) {
  const RowGroups groups = _group_rows(table, rows);
  Selection kept = mask_to_selection(groups.first);
  for (auto& i : kept) i = rows[i];
  return kept;
}

DenseIds dense_row_ids(const Table& table) {
  const std::size_t n = table.num_rows();
  Selection all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = static_cast<std::uint32_t>(i);
  const RowGroups groups = _group_rows(table, all);
  return _number_groups(groups.first, groups.same_as);
}

Selection first_of_each_id(const DenseIds& ids, const Selection& rows) {
  std::vector<std::uint64_t> seen((ids.count + 63) / 64, 0);
  Selection kept;
  kept.reserve(rows.size());
  for (const std::uint32_t r : rows) {
    const std::uint32_t id = ids.ids[r];
    std::uint64_t& word = seen[id >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if (word & bit) continue;
    word |= bit;
    kept.push_back(r);
  }
  return kept;
}

Selection distinct_rows(const Table& table) {
  Selection all(table.num_rows());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
  return distinct_rows(table, all);
}

Expected<Table> distinct_concat(const std::vector<Table>& parts) {
  if (parts.empty()) return Table();
  if (parts.size() == 1) return distinct(parts[0]);
  if (Status checked = check_concat(parts); !checked) return make_error(checked.error());
  const std::size_t nparts = parts.size();
  const std::size_t ncol = parts[0].num_columns();
  if (ncol == 0) return parts[0];
  std::vector<std::size_t> base(nparts + 1, 0);
  for (std::size_t k = 0; k < nparts; ++k) base[k + 1] = base[k] + parts[k].num_rows();
  const std::size_t n = base[nparts];
  if (n > UINT32_MAX) throw std::length_error("distinct_concat: too many rows");
  // Per part: its text and integer columns; per row: its part.
  std::vector<std::vector<const TextColumn*>> texts(nparts);
  std::vector<std::vector<const UInt8Column*>> ints(nparts);
  for (std::size_t k = 0; k < nparts; ++k) {
    for (const Column& column : parts[k].columns()) {
      if (const TextColumn* text = column.text())
        texts[k].push_back(text);
      else
        ints[k].push_back(column.uint8());
    }
  }
  // Each row as one key (per column: a 0 byte for a missing value, else a 1
  // byte, the length in 8 bytes and the bytes; for an integer the 1 byte and
  // the value), so that comparing two rows reads two contiguous keys instead of
  // every column of both rows. The keys read back unambiguously: equal keys,
  // equal rows.
  struct Keys {
    std::string bytes;
    std::vector<std::uint64_t> end;  // per row
  };
  std::vector<Keys> keys(nparts);
  std::vector<std::uint32_t> part_of(n);
  std::vector<std::uint64_t> hashes(n);
  parallel_tasks(nparts, thread_count(), [&](std::size_t k) {
    const Table& part = parts[k];
    const std::size_t rows = part.num_rows();
    Keys& out = keys[k];
    std::size_t total = 0;
    for (const TextColumn* c : texts[k]) total += c->bytes().size();
    out.bytes.reserve(total + rows * (9 * texts[k].size() + 2 * ints[k].size()));
    out.end.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      for (const TextColumn* c : texts[k]) {
        if (c->is_null(i)) {
          out.bytes.push_back('\0');
          continue;
        }
        const std::string_view v = c->view(i);
        const std::uint64_t len = v.size();
        out.bytes.push_back('\1');
        out.bytes.append(reinterpret_cast<const char*>(&len), 8);
        out.bytes.append(v);
      }
      for (const UInt8Column* c : ints[k]) {
        if (c->is_null(i)) {
          out.bytes.push_back('\0');
        } else {
          out.bytes.push_back('\1');
          out.bytes.push_back(static_cast<char>(c->value(i)));
        }
      }
      out.end[i] = out.bytes.size();
    }
    const std::size_t b = base[k];
    for (std::size_t i = 0; i < rows; ++i) {
      part_of[b + i] = static_cast<std::uint32_t>(k);
      const std::uint64_t from = i == 0 ? 0 : out.end[i - 1];
      hashes[b + i] = hash_bytes(std::string_view(out.bytes.data() + from, out.end[i] - from));
    }
  });
  auto key_of = [&](std::size_t g) {
    const std::size_t k = part_of[g], i = g - base[k];
    const std::uint64_t from = i == 0 ? 0 : keys[k].end[i - 1];
    return std::string_view(keys[k].bytes.data() + from, keys[k].end[i] - from);
  };
  // Rows with equal hashes compared in full.
  const std::vector<std::uint8_t> first =
      first_of_groups(hashes, [&](std::size_t a, std::size_t b) { return key_of(a) == key_of(b); });
  keys = {};
  hashes = {};
  part_of = {};
  // Each part's first rows, gathered, then the parts one after another.
  std::vector<Table> kept(nparts);
  parallel_tasks(nparts, thread_count(), [&](std::size_t k) {
    Selection rows;
    for (std::size_t i = base[k]; i < base[k + 1]; ++i) {
      if (first[i]) rows.push_back(static_cast<std::uint32_t>(i - base[k]));
    }
    kept[k] = rows.size() == parts[k].num_rows() ? parts[k] : *take(parts[k], rows);
  });
  return concat(kept);
}

Table distinct(const Table& table) {
  if (table.num_rows() <= 1 || table.num_columns() == 0) return table;
  const Selection kept = distinct_rows(table);
  if (kept.size() == table.num_rows()) return table;
  return gather_table(table, kept);
}

std::size_t count_distinct(const TextColumn& column) {
  const std::size_t n = column.size();
  std::vector<std::uint64_t> hashes(n);
  parallel_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      hashes[r] = column.is_null(r) ? 0x5bd1e995ULL : mix64(_hash_text(column.view(r)));
    }
  });
  const auto first = first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
    return column.is_null(a) == column.is_null(b) && column.view(a) == column.view(b);
  });
  std::size_t count = 0;
  for (const auto f : first) count += f;
  return count;
}

DenseIds dense_ids(const TextColumn& column) {
  const std::size_t n = column.size();
  std::vector<std::uint64_t> hashes(n);
  parallel_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      hashes[r] = column.is_null(r) ? 0x5bd1e995ULL : mix64(_hash_text(column.view(r)));
    }
  });
  std::vector<std::uint32_t> same_as(n, UINT32_MAX);
  const std::vector<std::uint8_t> first = first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
    if (column.is_null(a) != column.is_null(b) || column.view(a) != column.view(b)) return false;
    same_as[b] = static_cast<std::uint32_t>(a);
    return true;
  });
  return _number_groups(first, same_as);
}

std::size_t count_distinct_ids(const DenseIds& ids, const Selection& rows) {
  std::vector<std::uint64_t> seen((ids.count + 63) / 64, 0);
  parallel_chunks(
      rows.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const std::uint32_t id = ids.ids[rows[i]];
          std::atomic_ref<std::uint64_t>(seen[id >> 6])
              .fetch_or(std::uint64_t{1} << (id & 63), std::memory_order_relaxed);
        }
      },
      32768);
  std::size_t count = 0;
  for (const std::uint64_t word : seen) count += static_cast<std::size_t>(std::popcount(word));
  return count;
}

}  // namespace hojinavi
