#include "core/acquisition/shaping_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/acquisition/steps.h"
#include "core/common/file_io.h"
#include "core/table/csv.h"
#include "core/table/csv_tokenizer.h"
#include "core/table/ops_internal.h"

namespace hojinavi::downloader {
namespace {

// The largest layout (the basic information).
constexpr std::size_t MAX_COLUMNS = 22;

// One field of the current record: a span of the input, or (when the field held
// doubled quotes) of the record's scratch text.
struct Field {
  const char* data = nullptr;
  std::size_t size = 0;
  bool scratch = false;
  std::size_t scratch_at = 0;
  bool present = false;
};

std::string_view view(const Field& f, const std::string& scratch) {
  if (!f.present) return {};  // a missing field counts as empty text
  if (f.scratch) return std::string_view(scratch.data() + f.scratch_at, f.size);
  return std::string_view(f.data, f.size);
}

std::string_view first_n(std::string_view value, std::size_t n) {
  return value.substr(0, first_chars_length(value, n));
}

// The basic information: keep the rows with business items, an empty status and
// an address; drop the five placeholders; cut LastUpdated; add PrefCode.
struct KihonShape {
  static constexpr std::size_t NCOL = 22;
  static constexpr std::size_t TEXT_COLUMNS = 17;
  static constexpr std::size_t ADDRESS = 5, STATUS = 6, ITEMS = 15, LAST_UPDATED = 20;
  static constexpr std::size_t KEPT[17] = {0, 1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21};

  // The shaped rows of one chunk.
  struct Chunk {
    std::vector<TextColumnBuilder> columns;
    UInt8ColumnBuilder codes;
    std::optional<Table> table;  // the chunk's shaped rows, once parsed
    void prepare(std::size_t) { columns.resize(TEXT_COLUMNS); }
  };

  static void emit(const Field* fields, const std::string& scratch, Chunk& r) {
    const std::string_view items = view(fields[ITEMS], scratch);
    const std::string_view status = view(fields[STATUS], scratch);
    const std::string_view address = view(fields[ADDRESS], scratch);
    if (items.empty() || !status.empty() || address.empty()) return;
    for (std::size_t k = 0; k < TEXT_COLUMNS; ++k) {
      std::string_view value = view(fields[KEPT[k]], scratch);
      if (KEPT[k] == LAST_UPDATED) value = first_n(value, 10);
      r.columns[k].append(value);
    }
    r.codes.append(internal::get_pref_code(address));
  }
  static Expected<Table> chunk_table(Chunk& r) {
    std::vector<Column> columns;
    for (auto& builder : r.columns) columns.emplace_back(builder.finish());
    columns.emplace_back(r.codes.finish());
    return Table::make(by_business_items_columns(), std::move(columns));
  }
  // After the chunk passed the checks: its table (an error text on failure).
  static std::string finish_chunk(Chunk& r) {
    auto table = chunk_table(r);
    r.columns.clear();
    r.codes = UInt8ColumnBuilder();
    if (!table) return table.error();
    r.table = std::move(*table);
    return {};
  }
  // The chunks' rows one after another.
  static ShapingOutcome whole_table(std::vector<Chunk>& chunks, const StopToken& stop) {
    std::vector<Table> parts;
    for (auto& r : chunks) {
      if (r.table) parts.push_back(std::move(*r.table));
    }
    chunks.clear();
    if (parts.empty()) {
      Chunk empty;
      empty.prepare(0);
      auto table = chunk_table(empty);
      if (!table) return make_error(table.error());
      parts.push_back(std::move(*table));
    }
    if (stop.stop_requested()) return std::optional<Table>();
    auto whole = parts.size() == 1 ? Expected<Table>(std::move(parts.front())) : concat(parts);
    if (!whole) return make_error(whole.error());
    return std::optional<Table>(std::move(*whole));
  }
};

// The patent information: keep the rows with an address; derive the main
// categories and PrefCode; keep ten columns; distinct rows.
//
// Each kept row is written as one key: its nine text values, each after its
// length (one byte below 255, else 255 and eight bytes), so that equal keys
// are equal rows (PrefCode follows from the address). The chunks keep the keys,
// their hashes and the codes; the whole-table step finds the first row of each
// group of equal keys in file order and writes the kept rows' values straight
// into the final columns.
struct TokkyoShape {
  static constexpr std::size_t NCOL = 16;
  static constexpr std::size_t TEXT_COLUMNS = 9;
  static constexpr std::size_t NUMBER = 0, NAME = 1, ADDRESS = 2, PATENT = 8, PATENT_JP = 9, DESIGN = 11,
                               DESIGN_JP = 12, TRADEMARK = 13, TRADEMARK_JP = 14;
  static constexpr unsigned char LONG_VALUE = 255;

  struct Chunk {
    std::string keys;
    std::vector<std::uint64_t> ends;  // per row: the end of its key in `keys`
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint32_t> kept;  // the rows that are first of their group
    void prepare(std::size_t input_bytes) { keys.reserve(input_bytes); }
    std::string_view key(std::size_t i) const {
      const std::uint64_t from = i == 0 ? 0 : ends[i - 1];
      return std::string_view(keys.data() + from, ends[i] - from);
    }
  };

  static void put(std::string& keys, std::string_view value) {
    if (value.size() < LONG_VALUE) {
      keys.push_back(static_cast<char>(value.size()));
    } else {
      const std::uint64_t size = value.size();
      keys.push_back(static_cast<char>(LONG_VALUE));
      keys.append(reinterpret_cast<const char*>(&size), sizeof size);
    }
    keys.append(value.data(), value.size());
  }
  // The value at `p` of a key; p moves past it.
  static std::string_view take(const char*& p) {
    std::uint64_t size = static_cast<unsigned char>(*p++);
    if (size == LONG_VALUE) {
      std::memcpy(&size, p, sizeof size);
      p += sizeof size;
    }
    const std::string_view value(p, size);
    p += size;
    return value;
  }

  static void emit(const Field* fields, const std::string& scratch, Chunk& r) {
    const std::string_view address = view(fields[ADDRESS], scratch);
    if (address.empty()) return;
    const std::size_t begin = r.keys.size();
    put(r.keys, view(fields[NUMBER], scratch));
    put(r.keys, view(fields[NAME], scratch));
    put(r.keys, address);
    put(r.keys, first_n(view(fields[PATENT], scratch), 3));
    put(r.keys, view(fields[PATENT_JP], scratch));
    put(r.keys, first_n(view(fields[DESIGN], scratch), 2));
    put(r.keys, view(fields[DESIGN_JP], scratch));
    put(r.keys, view(fields[TRADEMARK], scratch));
    put(r.keys, view(fields[TRADEMARK_JP], scratch));
    r.ends.push_back(r.keys.size());
    r.hashes.push_back(table_internal::hash_bytes(std::string_view(r.keys.data() + begin, r.keys.size() - begin)));
    r.codes.push_back(internal::get_pref_code(address));
  }
  static std::string finish_chunk(Chunk&) { return {}; }

  // One byte per row of all chunks (numbered one chunk after another): 1 for
  // the first row of its group of equal keys. The rows are split by the top
  // bits of their hash into parts small enough for their hash sets to stay in
  // the cache; each part's rows are taken in file order, and the keys that a
  // row will be compared with are fetched a few rows before its turn. Empty
  // when stopped.
  static std::vector<std::uint8_t> first_of_equal_keys(std::vector<Chunk>& chunks, const std::vector<std::size_t>& base,
                                                       unsigned threads, const StopToken& stop) {
    using table_internal::parallel_for;
    struct KeyRef {
      const char* data;
      std::uint64_t size;
      std::uint64_t hash;
    };
    const std::size_t nchunks = chunks.size();
    const std::size_t n = base[nchunks];
    std::vector<KeyRef> keys;
    table_internal::resize_fresh(keys, n, threads);
    parallel_for(nchunks, threads, [&](std::size_t k) {
      Chunk& r = chunks[k];
      for (std::size_t i = 0; i < r.ends.size(); ++i) {
        const std::string_view key = r.key(i);
        keys[base[k] + i] = KeyRef{key.data(), key.size(), r.hashes[i]};
      }
      r.hashes = {};
    });
    std::vector<std::uint8_t> first(n, 0);
    if (stop.stop_requested()) return {};
    constexpr std::size_t PARTS = 256;
    constexpr int SHIFT = 64 - 8;
    const table_internal::Partitioned members = table_internal::partition_rows(
        n, PARTS, threads, [&](std::size_t g) -> std::size_t { return keys[g].hash >> SHIFT; },
        [](std::size_t) { return true; });
    parallel_for(PARTS, threads, [&](std::size_t p) {
      const std::uint32_t* rows = members.rows.data() + members.start[p];
      const std::size_t m = members.start[p + 1] - members.start[p];
      struct Slot {
        const char* data = nullptr;  // nullptr: a free slot
        std::uint64_t size = 0;
        std::uint64_t hash = 0;
      };
      const std::size_t mask = table_internal::table_capacity(m) - 1;
      std::vector<Slot> slots(mask + 1);
      constexpr std::size_t AHEAD = 16, HALF = AHEAD / 2;
      for (std::size_t j = 0; j < m; ++j) {
        if (j + 2 * AHEAD < m) __builtin_prefetch(&keys[rows[j + 2 * AHEAD]]);
        if (j + AHEAD < m) {
          const KeyRef& later = keys[rows[j + AHEAD]];
          __builtin_prefetch(&slots[later.hash & mask]);
          __builtin_prefetch(later.data);
        }
        if (j + HALF < m) {
          const KeyRef& soon = keys[rows[j + HALF]];
          const Slot& home = slots[soon.hash & mask];
          if (home.data != nullptr && home.hash == soon.hash) {
            __builtin_prefetch(home.data);
            __builtin_prefetch(home.data + 64);
          }
        }
        const KeyRef& key = keys[rows[j]];
        std::size_t s = key.hash & mask;
        bool duplicate = false;
        while (slots[s].data != nullptr) {
          const Slot& other = slots[s];
          if (other.hash == key.hash && other.size == key.size && std::memcmp(other.data, key.data, key.size) == 0) {
            duplicate = true;
            break;
          }
          s = (s + 1) & mask;
        }
        if (!duplicate) {
          slots[s] = Slot{key.data, key.size, key.hash};
          first[rows[j]] = 1;
        }
      }
    });
    return first;
  }

  static ShapingOutcome whole_table(std::vector<Chunk>& chunks, const StopToken& stop) {
    using table_internal::parallel_for;
    const unsigned threads = default_thread_count();
    const std::size_t nchunks = chunks.size();
    std::vector<std::size_t> base(nchunks + 1, 0);
    for (std::size_t k = 0; k < nchunks; ++k) base[k + 1] = base[k] + chunks[k].ends.size();
    const std::size_t n = base[nchunks];
    if (n > UINT32_MAX) throw std::length_error("the patent information has too many rows");
    // The first row of each group of equal keys, in file order.
    std::vector<std::uint8_t> first = first_of_equal_keys(chunks, base, threads, stop);
    if (first.size() != n) return std::optional<Table>();
    if (stop.stop_requested()) return std::optional<Table>();
    // Per chunk: its kept rows and their bytes per column; then where each
    // chunk's rows and bytes go in the final columns.
    std::vector<std::array<std::uint64_t, TEXT_COLUMNS>> bytes_of(nchunks + 1);
    std::vector<std::size_t> rows_before(nchunks + 1, 0);
    parallel_for(nchunks, threads, [&](std::size_t k) {
      Chunk& r = chunks[k];
      std::array<std::uint64_t, TEXT_COLUMNS> sizes{};
      for (std::size_t i = 0; i < r.ends.size(); ++i) {
        if (!first[base[k] + i]) continue;
        r.kept.push_back(static_cast<std::uint32_t>(i));
        const char* p = r.key(i).data();
        for (std::size_t c = 0; c < TEXT_COLUMNS; ++c) sizes[c] += take(p).size();
      }
      bytes_of[k + 1] = sizes;
      rows_before[k + 1] = r.kept.size();
    });
    first = {};
    bytes_of[0] = {};
    for (std::size_t k = 0; k < nchunks; ++k) {
      rows_before[k + 1] += rows_before[k];
      for (std::size_t c = 0; c < TEXT_COLUMNS; ++c) bytes_of[k + 1][c] += bytes_of[k][c];
    }
    const std::size_t rows = rows_before[nchunks];
    std::vector<std::string> bytes(TEXT_COLUMNS);
    std::vector<std::vector<std::uint64_t>> offsets(TEXT_COLUMNS);
    std::vector<std::uint8_t> codes(rows);
    {
      table_internal::Prefault prefault;
      for (std::size_t c = 0; c < TEXT_COLUMNS; ++c) {
        bytes[c].reserve(bytes_of[nchunks][c]);
        offsets[c].reserve(rows + 1);
        prefault.add_capacity(bytes[c]);
        prefault.add_capacity(offsets[c]);
      }
      prefault.run(threads);
      parallel_for(TEXT_COLUMNS, threads, [&](std::size_t c) {
        bytes[c].resize(bytes_of[nchunks][c]);
        offsets[c].resize(rows + 1);
        offsets[c][0] = 0;
      });
    }
    if (stop.stop_requested()) return std::optional<Table>();
    parallel_for(nchunks, threads, [&](std::size_t k) {
      Chunk& r = chunks[k];
      std::array<std::uint64_t, TEXT_COLUMNS> at = bytes_of[k];
      std::size_t row = rows_before[k];
      for (const std::uint32_t i : r.kept) {
        const char* p = r.key(i).data();
        for (std::size_t c = 0; c < TEXT_COLUMNS; ++c) {
          const std::string_view value = take(p);
          std::memcpy(bytes[c].data() + at[c], value.data(), value.size());
          at[c] += value.size();
          offsets[c][row + 1] = at[c];
        }
        codes[row] = r.codes[i];
        ++row;
      }
      r = Chunk();
    });
    chunks.clear();
    std::vector<Column> columns;
    auto text = [&](std::size_t c) {
      return std::make_shared<const TextColumn>(std::move(bytes[c]), std::move(offsets[c]),
                                                std::vector<std::uint8_t>{});
    };
    columns.emplace_back(text(0));
    columns.emplace_back(text(1));
    columns.emplace_back(std::make_shared<const UInt8Column>(std::move(codes), std::vector<std::uint8_t>{}));
    for (std::size_t c = 2; c < TEXT_COLUMNS; ++c) columns.emplace_back(text(c));
    const auto& all = by_patent_info_columns();
    auto table = Table::make(std::vector<std::string>(all.begin(), all.begin() + 10), std::move(columns));
    if (!table) return make_error(table.error());
    return std::optional<Table>(std::move(*table));
  }
};

// Gathers the fields of one record as spans of the input (a field with doubled
// quotes arrives in pieces and is joined in the record's scratch text), and
// hands each whole record to the shape. The tokenizer ends every field of a
// record (or names it missing), so each record overwrites all of them.
template <class Shape>
struct RecordSink {
  static constexpr std::size_t NO_FIELD = ~std::size_t{0};
  Field fields[MAX_COLUMNS];
  std::string scratch;
  std::size_t open = NO_FIELD;  // the field whose pieces are arriving
  typename Shape::Chunk* result = nullptr;

  void append(std::size_t c, const char* p, std::size_t n) {
    Field& f = fields[c];
    if (open != c) {
      open = c;
      f.data = p;
      f.size = n;
      f.scratch = false;
      return;
    }
    if (!f.scratch) {
      f.scratch = true;
      f.scratch_at = scratch.size();
      scratch.append(f.data, f.size);
    }
    scratch.append(p, n);
    f.size += n;
  }
  void end_field(std::size_t c) {
    Field& f = fields[c];
    if (open != c) {  // no piece at all
      f.data = nullptr;
      f.size = 0;
      f.scratch = false;
    }
    f.present = true;
    open = NO_FIELD;
  }
  void null_field(std::size_t c) { fields[c].present = false; }
  void end_row() {
    Shape::emit(fields, scratch, *result);
    scratch.clear();
  }
};

// Parses the records that begin in data[bounds.front(), bounds.back()) chunk by
// chunk and appends the chunks' shaped rows to `chunks` (nothing when the scan
// fails or stops); `stopped_at` is then where the last record ended.
template <class Shape>
csv::ScanOutcome scan_into(std::string_view data, const std::vector<std::size_t>& bounds, bool has_header,
                           unsigned threads, const PageDropper& drop_pages, const StopToken& stop,
                           std::vector<typename Shape::Chunk>& chunks, std::size_t& stopped_at) {
  struct Job {
    // Every record and the header have the layout's width: a file that lost or
    // gained a column would otherwise be shaped into shifted values.
    csv::Tokenizer tokenizer;
    std::vector<typename Shape::Chunk> results;

    void parse(std::size_t k, std::size_t start, std::size_t end, bool header, csv::ChunkScan& scan) {
      auto& r = results[k];
      r = typename Shape::Chunk();
      r.prepare(end > start ? end - start : 0);
      RecordSink<Shape> sink;
      sink.result = &r;
      tokenizer.parse(start, end, header, sink, scan);
    }
    void finish(std::size_t k, csv::ChunkScan& scan) {
      std::string error = Shape::finish_chunk(results[k]);
      if (!error.empty()) {
        scan.failed = true;
        scan.error_line = std::string::npos;
        scan.error = std::move(error);
      }
    }
    void discard(std::size_t k) { results[k] = typename Shape::Chunk(); }
  } job{csv::Tokenizer(data.data(), data.size(), Shape::NCOL, /*exact=*/true),
        std::vector<typename Shape::Chunk>(bounds.size() - 1)};
  std::vector<csv::ChunkScan> scans;
  csv::ScanOutcome scanned = csv::scan_chunks(data, bounds, has_header, threads, drop_pages, stop, scans, job);
  if (scanned.end != csv::ScanEnd::DONE) return scanned;
  stopped_at = scans.back().stop;
  chunks.insert(chunks.end(), std::make_move_iterator(job.results.begin()), std::make_move_iterator(job.results.end()));
  return scanned;
}

// A shaping read that begins while the bytes are still being inflated: each
// call parses the records that lie wholly in the final bytes, in batches of a
// few chunks, over a view that ends where the final bytes do (so nothing beyond
// them is read). A batch counts only when its last record ends well inside that
// view: every record then reads as it does in the whole bytes. Anything else
// (a record longer than what is left, a parse error) ends the early reading,
// and the read over the whole bytes starts afresh. The read over the whole
// bytes goes on where it stopped, with all threads.
template <class Shape>
class EarlyShaping final : public net::EarlyReader {
 public:
  explicit EarlyShaping(const ShapingReadOptions& options)
      : has_header_(options.has_header),
        threads_(options.num_threads ? options.num_threads : default_thread_count()),
        chunk_bytes_(std::max<std::size_t>(options.chunk_bytes, 1)) {}

  std::size_t read_on(std::string_view bytes, std::size_t final_bytes, const StopToken& stop) override {
    // Beside the inflate, which has a core of its own; three threads outpace it,
    // and fewer threads in a batch end it sooner on a stop.
    const unsigned threads = std::clamp(threads_ - 1, 1u, 3u);
    const std::size_t batch = std::size_t{threads} * 2 * chunk_bytes_;
    const std::size_t margin = std::min(MARGIN, chunk_bytes_);
    if (given_up_ || final_bytes > bytes.size() || final_bytes < pos_ + std::min(batch, chunk_bytes_) + margin) {
      return pos_;
    }
    const std::string_view visible = bytes.substr(0, final_bytes);
    if (!begun_) {
      data_ = bytes.data();
      size_ = bytes.size();
      pos_ = csv::bom_length(visible);
    }
    const std::size_t want = std::min(final_bytes - margin, pos_ + batch);
    const void* lf = std::memchr(visible.data() + want, '\n', final_bytes - want);
    if (lf == nullptr) return pos_;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - visible.data()) + 1;
    const std::vector<std::size_t> bounds = csv::chunk_bounds(visible.substr(0, end), pos_, chunk_bytes_, threads);
    std::size_t stopped_at = 0;
    const std::size_t before = chunks_.size();
    const csv::ScanOutcome scanned =
        scan_into<Shape>(visible, bounds, has_header_ && !begun_, threads, PageDropper(), stop, chunks_, stopped_at);
    if (scanned.end == csv::ScanEnd::STOPPED) return pos_;  // the whole read stops
    if (scanned.end == csv::ScanEnd::FAILED || stopped_at + 1 >= final_bytes) {
      chunks_.resize(before);
      give_up();
      return pos_;
    }
    begun_ = true;
    pos_ = stopped_at;
    return pos_;
  }

  // For the read over the whole `data` with `options`: the rows shaped so far
  // (moved to `chunks`) and where the records after them begin. False (and
  // nothing taken) when this reading is of other bytes or options, read
  // nothing, gave up, or was taken already.
  bool take(std::string_view data, const ShapingReadOptions& options, std::vector<typename Shape::Chunk>& chunks,
            std::size_t& from) {
    if (taken_.exchange(true)) return false;
    if (given_up_ || !begun_ || data.data() != data_ || data.size() != size_ || options.has_header != has_header_) {
      return false;
    }
    chunks = std::move(chunks_);
    chunks_.clear();
    from = pos_;
    return true;
  }

 private:
  // What a batch leaves unread before the end of the final bytes, at least (or
  // a chunk's size, when that is less).
  static constexpr std::size_t MARGIN = std::size_t{64} << 10;

  void give_up() {
    given_up_ = true;
    chunks_ = {};
  }

  const bool has_header_;
  const unsigned threads_;
  const std::size_t chunk_bytes_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool begun_ = false;  // a batch was read (the header, when there is one, with it)
  bool given_up_ = false;
  std::size_t pos_ = 0;  // where the records not yet read begin
  std::vector<typename Shape::Chunk> chunks_;
  std::atomic<bool> taken_{false};
};

template <class Shape>
Expected<std::optional<Table>> read_and_shape_buffer(std::string_view data, const ShapingReadOptions& options,
                                                     const StopToken& stop, const PageDropper& drop_pages) {
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();
  std::vector<typename Shape::Chunk> chunks;
  std::size_t from = csv::bom_length(data);
  const auto early = std::dynamic_pointer_cast<EarlyShaping<Shape>>(options.begun);
  const bool going_on = early && early->take(data, options, chunks, from);
  // Nominal boundaries: just after a line feed near each split point. A boundary
  // that falls inside a quoted line break is found out and tokenized again.
  const std::vector<std::size_t> bounds =
      csv::chunk_bounds(data, from, std::max<std::size_t>(options.chunk_bytes, 1), threads);
  // The search for the boundaries touched the bytes around each of them, and a
  // fault maps a whole (large) page of the system's file cache at once: let
  // those go before the scan, which lets each chunk go once it is parsed.
  drop_pages(0, data.size());
  std::size_t stopped_at = 0;
  const csv::ScanOutcome scanned =
      scan_into<Shape>(data, bounds, options.has_header && !going_on, threads, drop_pages, stop, chunks, stopped_at);
  if (scanned.end == csv::ScanEnd::STOPPED) return std::optional<Table>();
  if (scanned.end == csv::ScanEnd::FAILED) {
    if (!going_on) return make_error(scanned.error);
    // The error's line is counted from the start of the whole bytes.
    ShapingReadOptions afresh = options;
    afresh.begun = nullptr;
    return read_and_shape_buffer<Shape>(data, afresh, stop, drop_pages);
  }
  if (stop.stop_requested()) return std::optional<Table>();
  return Shape::whole_table(chunks, stop);
}

template <class Shape>
ShapingOutcome read_and_shape_file(const std::string& path, const ShapingReadOptions& options, const StopToken& stop) {
  auto file = MappedFile::open(path_from_utf8(path), MapAccess::SEQUENTIAL);
  if (!file) return make_error(file.error());
  return read_and_shape_buffer<Shape>(file->bytes(), options, stop, PageDropper(*file));
}

// The outcome of a read that cannot be stopped.
Expected<Table> finished(ShapingOutcome outcome) {
  if (!outcome) return make_error(outcome.error());
  return std::move(**outcome);
}

}  // namespace

std::shared_ptr<net::EarlyReader> begin_kihon_reading(const ShapingReadOptions& options) {
  return std::make_shared<EarlyShaping<KihonShape>>(options);
}
std::shared_ptr<net::EarlyReader> begin_tokkyo_reading(const ShapingReadOptions& options) {
  return std::make_shared<EarlyShaping<TokkyoShape>>(options);
}
ShapingOutcome shape_kihon_file(const std::string& path, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_file<KihonShape>(path, options, stop);
}
ShapingOutcome shape_tokkyo_file(const std::string& path, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_file<TokkyoShape>(path, options, stop);
}
ShapingOutcome shape_kihon_buffer(std::string_view data, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_buffer<KihonShape>(data, options, stop, options.drop_pages);
}
ShapingOutcome shape_tokkyo_buffer(std::string_view data, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_buffer<TokkyoShape>(data, options, stop, options.drop_pages);
}
Expected<Table> read_and_shape_kihon_file(const std::string& path, const ShapingReadOptions& options) {
  return finished(read_and_shape_file<KihonShape>(path, options, StopToken::never()));
}
Expected<Table> read_and_shape_kihon_buffer(std::string_view data, const ShapingReadOptions& options) {
  return finished(read_and_shape_buffer<KihonShape>(data, options, StopToken::never(), PageDropper()));
}
Expected<Table> read_and_shape_tokkyo_file(const std::string& path, const ShapingReadOptions& options) {
  return finished(read_and_shape_file<TokkyoShape>(path, options, StopToken::never()));
}
Expected<Table> read_and_shape_tokkyo_buffer(std::string_view data, const ShapingReadOptions& options) {
  return finished(read_and_shape_buffer<TokkyoShape>(data, options, StopToken::never(), PageDropper()));
}

}  // namespace hojinavi::downloader
