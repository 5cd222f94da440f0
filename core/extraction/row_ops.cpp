#include "core/extraction/row_ops.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace hojinavi::row_ops {

namespace {

// Splits [0, n) into `parts` contiguous ranges.
std::pair<std::size_t, std::size_t> _range(std::size_t n, std::size_t parts, std::size_t k) {
  const std::size_t step = (n + parts - 1) / parts;
  return {std::min(n, k * step), std::min(n, (k + 1) * step)};
}

std::size_t _threads_for(std::size_t n, std::size_t min_rows) {
  return std::min<std::size_t>(default_thread_count(), std::max<std::size_t>(1, n / std::max<std::size_t>(1, min_rows)));
}

// Spawns `threads` - 1 threads for one job (used when the pool is busy).
void _for_each_spawning(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto work = [&] {
    try {
      for (std::size_t k = next++; k < parts; k = next++) body(k);
    } catch (...) {
      next = parts;
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);
}

// Worker threads kept for the whole run: starting threads for every scan costs
// more than a small scan itself. One job at a time; the caller takes part.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool(default_thread_count() > 1 ? default_thread_count() - 1 : 0);
    return pool;
  }

  // False when another job is running (the caller then does the job otherwise).
  bool run(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
    if (_busy_here) return false;
    std::unique_lock<std::mutex> job(_job_mutex, std::try_to_lock);
    if (!job.owns_lock()) return false;
    _busy_here = true;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _body = &body;
      _parts = parts;
      _next = 0;
      _helpers = std::min(threads - 1, _workers.size());
      _joined = 0;
      _finished = 0;
      _open = true;
      ++_generation;
    }
    _wake.notify_all();
    _work();
    std::exception_ptr error;
    {
      // Helpers that have not woken up yet stay out: every part is taken.
      std::unique_lock<std::mutex> lock(_mutex);
      _open = false;
      _done.wait(lock, [&] { return _finished == _joined; });
      _body = nullptr;
      error = _error;
      _error = nullptr;
    }
    _busy_here = false;
    // A failure in any part (such as a failed allocation) reaches the caller.
    if (error) std::rethrow_exception(error);
    return true;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stop = true;
    }
    _wake.notify_all();
    for (auto& worker : _workers) worker.join();
  }

 private:
  explicit Pool(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) _workers.emplace_back([this] { _loop(); });
  }

  // Takes parts until none is left; after a failure the remaining parts are
  // skipped and the first failure is kept.
  void _work() {
    try {
      for (std::size_t k = _next++; k < _parts; k = _next++) (*_body)(k);
    } catch (...) {
      _next = _parts;
      std::lock_guard<std::mutex> lock(_error_mutex);
      if (!_error) _error = std::current_exception();
    }
  }

  void _loop() {
    _busy_here = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    while (true) {
      _wake.wait(lock, [&] { return _stop || (_open && _generation != seen && _joined < _helpers); });
      if (_stop) return;
      seen = _generation;
      ++_joined;
      lock.unlock();
      _work();
      lock.lock();
      if (++_finished == _joined) _done.notify_all();
    }
  }

  std::vector<std::thread> _workers;
  std::mutex _job_mutex, _mutex, _error_mutex;
  std::exception_ptr _error;
  std::condition_variable _wake, _done;
  const std::function<void(std::size_t)>* _body = nullptr;
  std::size_t _parts = 0, _helpers = 0, _joined = 0, _finished = 0;
  std::atomic<std::size_t> _next{0};
  std::uint64_t _generation = 0;
  bool _open = false;
  bool _stop = false;
  // Set on the pool's threads and on a caller while its job runs.
  static thread_local bool _busy_here;
};

thread_local bool Pool::_busy_here = false;

// Runs body(k) for k in [0, parts) on up to `threads` threads.
void _for_each(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& body) {
  if (parts == 0) return;
  threads = std::min(threads, parts);
  if (threads <= 1) {
    for (std::size_t k = 0; k < parts; ++k) body(k);
    return;
  }
  if (!Pool::instance().run(parts, threads, body)) _for_each_spawning(parts, threads, body);
}

inline std::uint64_t _mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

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

// Open-addressing sets of row numbers keyed by a precomputed hash, one per
// shard; a row goes to the shard given by the top bits of its hash. Returns
// one byte per row: 1 for the first row of its group (in row order).
template <class Equal>
std::vector<std::uint8_t> _first_of_groups(const std::vector<std::uint64_t>& hashes, Equal equal) {
  const std::size_t n = hashes.size();
  std::vector<std::uint8_t> first(n, 0);
  const std::size_t shards = _threads_for(n, 16384);
  _for_each(shards, shards, [&](std::size_t shard) {
    std::vector<std::uint32_t> members;
    for (std::size_t r = 0; r < n; ++r) {
      if ((hashes[r] >> 40) % shards == shard) members.push_back(static_cast<std::uint32_t>(r));
    }
    std::size_t capacity = 16;
    while (capacity < members.size() * 2) capacity <<= 1;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> slots(capacity, UINT32_MAX);
    for (const std::uint32_t r : members) {
      std::size_t slot = static_cast<std::size_t>(hashes[r]) & mask;
      bool duplicate = false;
      while (slots[slot] != UINT32_MAX) {
        const std::uint32_t other = slots[slot];
        if (hashes[other] == hashes[r] && equal(other, r)) {
          duplicate = true;
          break;
        }
        slot = (slot + 1) & mask;
      }
      if (!duplicate) {
        slots[slot] = r;
        first[r] = 1;
      }
    }
  });
  return first;
}

Selection _selection_of(const std::vector<std::uint8_t>& mask) {
  const std::size_t n = mask.size();
  const std::size_t parts = _threads_for(n, 65536);
  std::vector<std::size_t> counts(parts + 1, 0);
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    std::size_t c = 0;
    for (std::size_t i = begin; i < end; ++i) c += mask[i] != 0;
    counts[k + 1] = c;
  });
  for (std::size_t k = 0; k < parts; ++k) counts[k + 1] += counts[k];
  Selection selection(counts[parts]);
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    std::size_t out = counts[k];
    for (std::size_t i = begin; i < end; ++i) {
      if (mask[i]) selection[out++] = static_cast<std::uint32_t>(i);
    }
  });
  return selection;
}

}  // namespace

void parallel_chunks(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body,
                     std::size_t min_rows_per_thread) {
  const std::size_t parts = _threads_for(n, min_rows_per_thread);
  if (parts <= 1) {
    body(0, n);
    return;
  }
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    body(begin, end);
  });
}

void start_workers() { Pool::instance(); }

void parallel_for(std::size_t parts, const std::function<void(std::size_t)>& body) {
  _for_each(parts, default_thread_count(), body);
}

Selection matching_rows(std::size_t n,
                        const std::function<void(std::size_t, std::size_t, Selection&)>& scan) {
  const std::size_t parts = std::max<std::size_t>(1, _threads_for(n, 8192));
  std::vector<Selection> found(parts);
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    found[k].reserve(end - begin);
    scan(begin, end, found[k]);
  });
  if (parts == 1) return std::move(found[0]);
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  Selection rows;
  rows.reserve(total);
  for (const auto& f : found) rows.insert(rows.end(), f.begin(), f.end());
  return rows;
}

Table gather(const Table& table, const Selection& rows) {
  const std::size_t ncol = table.num_columns();
  if (ncol == 0) return Table();
  const std::size_t n = rows.size();
  const std::size_t parts = std::max<std::size_t>(1, _threads_for(n, 4096));

  // Per column and chunk: bytes of the selected values.
  std::vector<std::vector<std::uint64_t>> chunk_bytes(ncol, std::vector<std::uint64_t>(parts + 1, 0));
  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    for (std::size_t c = 0; c < ncol; ++c) {
      const TextColumn* text = table.column(c).text();
      if (text == nullptr) continue;
      const auto& offsets = text->offsets();
      std::uint64_t total = 0;
      // Runs of consecutive rows are summed at once.
      for (std::size_t i = begin; i < end;) {
        std::size_t j = i + 1;
        while (j < end && rows[j] == rows[j - 1] + 1) ++j;
        total += offsets[rows[j - 1] + 1] - offsets[rows[i]];
        i = j;
      }
      chunk_bytes[c][k + 1] = total;
    }
  });
  for (auto& sizes : chunk_bytes) {
    for (std::size_t k = 0; k < parts; ++k) sizes[k + 1] += sizes[k];
  }

  // The buffers, allocated (and first touched) in parallel over columns.
  struct Buffers {
    std::string bytes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> values, validity;
  };
  std::vector<Buffers> buffers(ncol);
  _for_each(ncol, n < 4096 ? 1 : default_thread_count(), [&](std::size_t c) {
    const Column& column = table.column(c);
    if (const TextColumn* text = column.text()) {
      buffers[c].bytes.resize(chunk_bytes[c][parts]);
      buffers[c].offsets.resize(n + 1);
      if (text->has_nulls()) buffers[c].validity.resize(n);
    } else {
      buffers[c].values.resize(n);
      if (column.uint8()->has_nulls()) buffers[c].validity.resize(n);
    }
  });

  _for_each(parts, parts, [&](std::size_t k) {
    const auto [begin, end] = _range(n, parts, k);
    for (std::size_t c = 0; c < ncol; ++c) {
      Buffers& out = buffers[c];
      const Column& column = table.column(c);
      if (const TextColumn* text = column.text()) {
        const auto& offsets = text->offsets();
        const char* src = text->bytes().data();
        char* dst = out.bytes.data();
        std::uint64_t at = chunk_bytes[c][k];
        // Runs of consecutive rows are copied in one piece.
        for (std::size_t i = begin; i < end;) {
          std::size_t j = i + 1;
          while (j < end && rows[j] == rows[j - 1] + 1) ++j;
          const std::uint64_t from = offsets[rows[i]], to = offsets[rows[j - 1] + 1];
          std::memcpy(dst + at, src + from, to - from);
          const std::uint64_t shift = at - from;
          for (std::size_t k2 = i; k2 < j; ++k2) out.offsets[k2 + 1] = offsets[rows[k2] + 1] + shift;
          at += to - from;
          i = j;
        }
        if (!out.validity.empty()) {
          for (std::size_t i = begin; i < end; ++i) out.validity[i] = text->is_null(rows[i]) ? 0 : 1;
        }
      } else {
        const UInt8Column* ints = column.uint8();
        for (std::size_t i = begin; i < end; ++i) out.values[i] = ints->value(rows[i]);
        if (!out.validity.empty()) {
          for (std::size_t i = begin; i < end; ++i) out.validity[i] = ints->is_null(rows[i]) ? 0 : 1;
        }
      }
    }
  });

  std::vector<Column> columns(ncol);
  for (std::size_t c = 0; c < ncol; ++c) {
    Buffers& out = buffers[c];
    if (table.column(c).is_text()) {
      out.offsets[0] = 0;
      columns[c] = Column(std::make_shared<const TextColumn>(std::move(out.bytes), std::move(out.offsets),
                                                             std::move(out.validity)));
    } else {
      columns[c] = Column(std::make_shared<const UInt8Column>(std::move(out.values), std::move(out.validity)));
    }
  }
  return *Table::make(table.column_names(), std::move(columns));
}

Table filter(const Table& table, const Mask& mask) {
  const Selection selection = _selection_of(mask);
  if (selection.size() == table.num_rows()) return table;
  return gather(table, selection);
}

namespace {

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
    if (const TextColumn* text = column.text()) texts.push_back(text);
    else ints.push_back(column.uint8());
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
          hashes[i] = _mix(hashes[i] ^ v) + 0x632BE59BD9B4E019ULL;
        }
      }
      for (const UInt8Column* c : ints) {
        for (std::size_t i = b; i < e; ++i) {
          const std::size_t r = rows[i];
          const std::uint64_t v = c->is_null(r) ? 0x1000ULL : c->value(r);
          hashes[i] = _mix(hashes[i] ^ (v + 0x27d4eb2f165667c5ULL));
        }
      }
    }
  });
  // Rows with equal hashes are taken as equal first, and all such pairs are
  // then checked column by column (reading each column's buffers in order);
  // only if some pair differs after all is every candidate compared in full.
  RowGroups groups;
  groups.same_as.assign(n, UINT32_MAX);
  groups.first = _first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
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
    groups.first = _first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
      if (!_rows_equal(texts, ints, rows[a], rows[b])) return false;
      groups.same_as[b] = static_cast<std::uint32_t>(a);
      return true;
    });
  }
  return groups;
}

}  // namespace

Selection distinct_rows(const Table& table, const Selection& rows) {
  const RowGroups groups = _group_rows(table, rows);
  Selection kept = _selection_of(groups.first);
  for (auto& i : kept) i = rows[i];
  return kept;
}

DenseIds dense_row_ids(const Table& table) {
  const std::size_t n = table.num_rows();
  Selection all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = static_cast<std::uint32_t>(i);
  const RowGroups groups = _group_rows(table, all);
  DenseIds result;
  result.ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (groups.first[i]) {
      result.ids[i] = result.count++;
      result.rows.push_back(static_cast<std::uint32_t>(i));
    } else {
      result.ids[i] = result.ids[groups.same_as[i]];
    }
  }
  return result;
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

Selection selection_of(const Mask& mask) { return _selection_of(mask); }

std::size_t count_distinct(const TextColumn& column) {
  const std::size_t n = column.size();
  std::vector<std::uint64_t> hashes(n);
  parallel_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      hashes[r] = column.is_null(r) ? 0x5bd1e995ULL : _mix(_hash_text(column.view(r)));
    }
  });
  const auto first = _first_of_groups(hashes, [&](std::size_t a, std::size_t b) {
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
      hashes[r] = column.is_null(r) ? 0x5bd1e995ULL : _mix(_hash_text(column.view(r)));
    }
  });
  DenseIds result;
  result.ids.assign(n, 0);
  const std::size_t shards = _threads_for(n, 16384);
  std::vector<std::uint32_t> shard_counts(shards + 1, 0);
  // Shard-local numbers first (in row order), then each shard's numbers are
  // moved past the numbers of the shards before it.
  std::vector<std::uint32_t> shard_of(shards == 1 ? 0 : n);
  std::vector<std::vector<std::uint32_t>> shard_rows(shards);
  _for_each(shards, shards, [&](std::size_t shard) {
    std::vector<std::uint32_t> members;
    for (std::size_t r = 0; r < n; ++r) {
      if ((hashes[r] >> 40) % shards == shard) members.push_back(static_cast<std::uint32_t>(r));
    }
    std::size_t capacity = 16;
    while (capacity < members.size() * 2) capacity <<= 1;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> slots(capacity, UINT32_MAX);
    std::uint32_t next = 0;
    for (const std::uint32_t r : members) {
      std::size_t slot = static_cast<std::size_t>(hashes[r]) & mask;
      std::uint32_t id = UINT32_MAX;
      while (slots[slot] != UINT32_MAX) {
        const std::uint32_t other = slots[slot];
        if (hashes[other] == hashes[r] && column.is_null(other) == column.is_null(r) &&
            column.view(other) == column.view(r)) {
          id = result.ids[other];
          break;
        }
        slot = (slot + 1) & mask;
      }
      if (id == UINT32_MAX) {
        slots[slot] = r;
        id = next++;
        shard_rows[shard].push_back(r);
      }
      result.ids[r] = id;
      if (shards > 1) shard_of[r] = static_cast<std::uint32_t>(shard);
    }
    shard_counts[shard + 1] = next;
  });
  for (std::size_t k = 0; k < shards; ++k) shard_counts[k + 1] += shard_counts[k];
  if (shards > 1) {
    parallel_chunks(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) result.ids[r] += shard_counts[shard_of[r]];
    });
  }
  result.count = shard_counts[shards];
  result.rows.reserve(result.count);
  for (const auto& rows : shard_rows) result.rows.insert(result.rows.end(), rows.begin(), rows.end());
  return result;
}

std::size_t count_distinct_ids(const DenseIds& ids, const Selection& rows) {
  std::vector<std::uint64_t> seen((ids.count + 63) / 64, 0);
  parallel_chunks(rows.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t id = ids.ids[rows[i]];
      std::atomic_ref<std::uint64_t>(seen[id >> 6]).fetch_or(std::uint64_t{1} << (id & 63), std::memory_order_relaxed);
    }
  }, 32768);
  std::size_t count = 0;
  for (const std::uint64_t word : seen) count += static_cast<std::size_t>(std::popcount(word));
  return count;
}

Selection sort_rows(const Table& table, const std::vector<std::string>& keys) {
  const std::size_t n = table.num_rows();
  struct Key {
    const TextColumn* text = nullptr;
    const UInt8Column* ints = nullptr;
  };
  std::vector<Key> columns;
  for (const auto& key : keys) {
    const Column* column = table.column(key);
    if (column == nullptr) continue;  // sorting on an absent column changes nothing
    columns.push_back({column->text(), column->uint8()});
  }
  // Ascending, missing values last.
  auto less_from = [&](std::size_t first_key) {
    return [&columns, first_key](std::uint32_t a, std::uint32_t b) {
      for (std::size_t k = first_key; k < columns.size(); ++k) {
        const Key& key = columns[k];
        if (key.text != nullptr) {
          const bool na = key.text->is_null(a), nb = key.text->is_null(b);
          if (na || nb) {
            if (na != nb) return nb;
            continue;
          }
          const int c = key.text->view(a).compare(key.text->view(b));
          if (c != 0) return c < 0;
        } else {
          const bool na = key.ints->is_null(a), nb = key.ints->is_null(b);
          if (na || nb) {
            if (na != nb) return nb;
            continue;
          }
          const auto va = key.ints->value(a), vb = key.ints->value(b);
          if (va != vb) return va < vb;
        }
      }
      return false;
    };
  };

  Selection order(n);
  if (columns.empty() || columns.front().ints == nullptr) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), less_from(0));
    return order;
  }
  // First key uint8: a counting sort into 257 buckets (missing last), then
  // each bucket sorted on the other keys, buckets in parallel.
  const UInt8Column* first = columns.front().ints;
  std::vector<std::size_t> starts(258, 0);
  for (std::size_t i = 0; i < n; ++i) ++starts[(first->is_null(i) ? 256 : first->value(i)) + 1];
  for (std::size_t b = 0; b < 257; ++b) starts[b + 1] += starts[b];
  std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < n; ++i) order[fill[first->is_null(i) ? 256 : first->value(i)]++] = static_cast<std::uint32_t>(i);
  if (columns.size() > 1) {
    const auto less = less_from(1);
    const TextColumn* second = columns[1].text;
    std::vector<std::size_t> buckets;
    for (std::size_t b = 0; b < 257; ++b) {
      if (starts[b + 1] - starts[b] > 1) buckets.push_back(b);
    }
    // Rows compare by the second key's first 32 bytes after the prefix that
    // all values of their bucket share (often the prefecture name),
    // zero-padded, as four words; equal words need the full comparison; equal
    // rows keep their order (row numbers ascend within a bucket).
    constexpr std::size_t WORDS = 4;
    struct Keyed {
      std::array<std::uint64_t, WORDS> key;
      std::uint32_t row;
    };
    std::vector<std::vector<Keyed>> keyed(257);
    std::vector<char> plain(257, 0);  // bucket sorted by the plain comparison
    auto keyed_less = [&](const Keyed& a, const Keyed& b) {
      for (std::size_t w = 0; w < WORDS; ++w) {
        if (a.key[w] != b.key[w]) return a.key[w] < b.key[w];
      }
      if (less(a.row, b.row)) return true;
      if (less(b.row, a.row)) return false;
      return a.row < b.row;
    };
    _for_each(buckets.size(), _threads_for(n, 2048), [&](std::size_t k) {
      const std::size_t b = buckets[k];
      const auto begin = order.begin() + static_cast<std::ptrdiff_t>(starts[b]);
      const auto end = order.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]);
      bool usable = second != nullptr;
      for (auto it = begin; usable && it != end; ++it) usable = !second->is_null(*it);
      if (!usable) {
        plain[b] = 1;
        std::stable_sort(begin, end, less);
        return;
      }
      const std::string_view head = second->view(*begin);
      std::size_t common = head.size();
      for (auto it = begin; it != end && common > 0; ++it) {
        const std::string_view v = second->view(*it);
        std::size_t i = 0;
        const std::size_t limit = std::min(common, v.size());
        while (i < limit && v[i] == head[i]) ++i;
        common = i;
      }
      auto& rows = keyed[b];
      rows.reserve(static_cast<std::size_t>(end - begin));
      for (auto it = begin; it != end; ++it) {
        const std::string_view v = second->view(*it);
        Keyed item{{}, *it};
        unsigned char bytes[WORDS * 8] = {};
        if (v.size() > common) std::memcpy(bytes, v.data() + common, std::min(sizeof bytes, v.size() - common));
        for (std::size_t w = 0; w < WORDS; ++w) {
          std::uint64_t word = 0;
          for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | bytes[w * 8 + i];
          item.key[w] = word;
        }
        rows.push_back(item);
      }
    });
    // Pieces of the large buckets are sorted side by side, then merged.
    constexpr std::size_t PIECE = 4096;
    struct Piece {
      std::size_t bucket, begin, end;
    };
    std::vector<Piece> pieces;
    for (const std::size_t b : buckets) {
      if (plain[b]) continue;
      for (std::size_t at = 0; at < keyed[b].size(); at += PIECE) {
        pieces.push_back({b, at, std::min(keyed[b].size(), at + PIECE)});
      }
    }
    _for_each(pieces.size(), _threads_for(n, 2048), [&](std::size_t k) {
      auto& rows = keyed[pieces[k].bucket];
      std::sort(rows.begin() + static_cast<std::ptrdiff_t>(pieces[k].begin),
                rows.begin() + static_cast<std::ptrdiff_t>(pieces[k].end), keyed_less);
    });
    _for_each(buckets.size(), _threads_for(n, 2048), [&](std::size_t k) {
      const std::size_t b = buckets[k];
      if (plain[b]) return;
      auto& rows = keyed[b];
      for (std::size_t width = PIECE; width < rows.size(); width *= 2) {
        for (std::size_t at = 0; at + width < rows.size(); at += 2 * width) {
          std::inplace_merge(rows.begin() + static_cast<std::ptrdiff_t>(at),
                             rows.begin() + static_cast<std::ptrdiff_t>(at + width),
                             rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 2 * width)),
                             keyed_less);
        }
      }
      auto out = order.begin() + static_cast<std::ptrdiff_t>(starts[b]);
      for (const auto& item : rows) *out++ = item.row;
    });
  }
  return order;
}

}  // namespace hojinavi::row_ops
