#include "core/acquisition/shaping_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/acquisition/downloader.h"
#include "core/table/csv.h"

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

struct ChunkResult {
  std::size_t start = 0;
  std::size_t stop = 0;
  std::size_t lines = 0;
  bool failed = false;
  std::size_t error_line = 0;
  std::size_t error_at = 0;  // input position where the parse failed
  std::string error;
  std::vector<TextColumnBuilder> columns;
  UInt8ColumnBuilder codes;
  std::optional<Table> table;  // the chunk's shaped rows, once parsed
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

  static void emit(const Field* fields, const std::string& scratch, ChunkResult& r) {
    const std::string_view items = view(fields[ITEMS], scratch);
    const std::string_view status = view(fields[STATUS], scratch);
    const std::string_view address = view(fields[ADDRESS], scratch);
    if (items.empty() || !status.empty() || address.empty()) return;
    for (std::size_t k = 0; k < TEXT_COLUMNS; ++k) {
      std::string_view value = view(fields[KEPT[k]], scratch);
      if (KEPT[k] == LAST_UPDATED) value = first_n(value, 10);
      r.columns[k].append(value);
    }
    r.codes.append(_get_pref_code(address));
  }
  static Expected<Table> chunk_table(ChunkResult& r) {
    std::vector<Column> columns;
    for (auto& builder : r.columns) columns.emplace_back(builder.finish());
    columns.emplace_back(r.codes.finish());
    return Table::make(by_business_items_columns(), std::move(columns));
  }
  static Expected<Table> whole_table(Table table) { return table; }
};

// The patent information: keep the rows with an address; derive the main
// categories and PrefCode; keep ten columns; distinct rows.
struct TokkyoShape {
  static constexpr std::size_t NCOL = 16;
  static constexpr std::size_t TEXT_COLUMNS = 9;
  static constexpr std::size_t NUMBER = 0, NAME = 1, ADDRESS = 2, PATENT = 8, PATENT_JP = 9, DESIGN = 11,
                               DESIGN_JP = 12, TRADEMARK = 13, TRADEMARK_JP = 14;

  static void emit(const Field* fields, const std::string& scratch, ChunkResult& r) {
    const std::string_view address = view(fields[ADDRESS], scratch);
    if (address.empty()) return;
    r.columns[0].append(view(fields[NUMBER], scratch));
    r.columns[1].append(view(fields[NAME], scratch));
    r.columns[2].append(address);
    r.columns[3].append(first_n(view(fields[PATENT], scratch), 3));
    r.columns[4].append(view(fields[PATENT_JP], scratch));
    r.columns[5].append(first_n(view(fields[DESIGN], scratch), 2));
    r.columns[6].append(view(fields[DESIGN_JP], scratch));
    r.columns[7].append(view(fields[TRADEMARK], scratch));
    r.columns[8].append(view(fields[TRADEMARK_JP], scratch));
    r.codes.append(_get_pref_code(address));
  }
  static Expected<Table> chunk_table(ChunkResult& r) {
    std::vector<Column> columns;
    columns.emplace_back(r.columns[0].finish());
    columns.emplace_back(r.columns[1].finish());
    columns.emplace_back(r.codes.finish());
    for (std::size_t k = 2; k < TEXT_COLUMNS; ++k) columns.emplace_back(r.columns[k].finish());
    const auto& all = by_patent_info_columns();
    auto table = Table::make(std::vector<std::string>(all.begin(), all.begin() + 10), std::move(columns));
    if (!table) return table;
    return distinct(*table);
  }
  static Expected<Table> whole_table(Table table) { return distinct(table); }
};

template <class Shape>
class Parser {
 public:
  Parser(const char* d, std::size_t n) : d_(d), n_(n) {}

  // Parses the records that begin in [start, nominal_end).
  void parse(std::size_t start, std::size_t nominal_end, bool skip_first, ChunkResult& r) const {
    r = ChunkResult();
    r.columns.resize(Shape::TEXT_COLUMNS);
    r.start = start;
    std::size_t pos = start;
    std::size_t line = 0;
    if (skip_first && pos < n_ && !skip_record(pos, line, r)) return;
    static const std::string more = "more fields than the " + std::to_string(Shape::NCOL) + " columns";
    Field fields[MAX_COLUMNS];
    std::string scratch;
    while (pos < nominal_end) {
      const char c = d_[pos];
      if (c == '\n') {
        ++pos;
        ++line;
        continue;
      }
      if (c == '\r' && pos + 1 < n_ && d_[pos + 1] == '\n') {
        pos += 2;
        ++line;
        continue;
      }
      for (auto& f : fields) f.present = false;
      scratch.clear();
      std::size_t field = 0;
      for (;;) {
        if (field >= Shape::NCOL) return fail(r, line, more, pos);
        Field& f = fields[field];
        f = Field();
        f.present = true;
        bool end_record;
        if (pos < n_ && d_[pos] == '"') {
          const std::size_t open_line = line;
          ++pos;
          bool first_piece = true;
          for (;;) {
            const char* q = static_cast<const char*>(std::memchr(d_ + pos, '"', n_ - pos));
            if (q == nullptr) return fail(r, open_line, "a quoted field is not closed", n_);
            const std::size_t qpos = static_cast<std::size_t>(q - d_);
            line += static_cast<std::size_t>(std::count(d_ + pos, q, '\n'));
            const bool doubled = qpos + 1 < n_ && d_[qpos + 1] == '"';
            const std::size_t piece = doubled ? qpos + 1 - pos : qpos - pos;
            if (first_piece && !doubled) {
              f.data = d_ + pos;
              f.size = piece;
            } else {
              if (first_piece) {
                f.scratch = true;
                f.scratch_at = scratch.size();
              }
              scratch.append(d_ + pos, piece);
              f.size += piece;
            }
            first_piece = false;
            if (doubled) {
              pos = qpos + 2;
              continue;
            }
            pos = qpos + 1;
            break;
          }
          if (pos >= n_) {
            end_record = true;
          } else if (d_[pos] == ',') {
            ++pos;
            end_record = false;
          } else if (d_[pos] == '\n') {
            ++pos;
            ++line;
            end_record = true;
          } else if (d_[pos] == '\r' && (pos + 1 == n_ || d_[pos + 1] == '\n')) {
            pos += (pos + 1 == n_) ? 1 : 2;
            ++line;
            end_record = true;
          } else {
            return fail(r, line, "unexpected character after a closing quote", pos);
          }
        } else {
          const char* e = find_delimiter(d_ + pos, d_ + n_);
          const std::size_t epos = static_cast<std::size_t>(e - d_);
          std::size_t len = epos - pos;
          if (epos >= n_ || *e == '\n') {
            if (len > 0 && d_[epos - 1] == '\r') --len;
            f.data = d_ + pos;
            f.size = len;
            if (epos < n_) ++line;
            pos = epos < n_ ? epos + 1 : n_;
            end_record = true;
          } else {
            f.data = d_ + pos;
            f.size = len;
            pos = epos + 1;
            end_record = false;
          }
        }
        if (!end_record && pos >= n_) {
          // A comma at the very end of the input: one more, empty field.
          if (field + 1 >= Shape::NCOL) return fail(r, line, more, pos);
          fields[field + 1] = Field();
          fields[field + 1].present = true;
          field += 1;
          end_record = true;
        }
        if (end_record) break;
        ++field;
      }
      Shape::emit(fields, scratch, r);
    }
    r.stop = pos;
    r.lines = line;
  }

 private:
  // The first ',' or '\n' in [p, end), or end.
  static const char* find_delimiter(const char* p, const char* end) {
    if (p >= end) return end;
    const void* comma = std::memchr(p, ',', static_cast<std::size_t>(end - p));
    const char* limit = comma ? static_cast<const char*>(comma) : end;
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(limit - p));
    return lf ? static_cast<const char*>(lf) : limit;
  }

  void fail(ChunkResult& r, std::size_t line, std::string message, std::size_t at) const {
    r.failed = true;
    r.error_line = line;
    r.error_at = at;
    r.error = std::move(message);
  }

  bool skip_record(std::size_t& pos, std::size_t& line, ChunkResult& r) const {
    bool in_quotes = false;
    std::size_t open_line = line;
    while (pos < n_) {
      const char c = d_[pos++];
      if (c == '"') {
        if (!in_quotes) open_line = line;
        in_quotes = !in_quotes;
      } else if (c == '\n') {
        ++line;
        if (!in_quotes) return true;
      }
    }
    if (in_quotes) {
      fail(r, open_line, "a quoted field is not closed", n_);
      return false;
    }
    return true;
  }

  const char* d_;
  std::size_t n_;
};

template <class F>
void run_parallel(std::size_t tasks, unsigned threads, F&& fn) {
  if (threads <= 1 || tasks <= 1) {
    for (std::size_t t = 0; t < tasks; ++t) fn(t);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  std::vector<std::thread> pool;
  const std::size_t n = std::min<std::size_t>(threads, tasks);
  for (std::size_t w = 0; w < n; ++w) {
    pool.emplace_back([&] {
      for (;;) {
        const std::size_t t = next.fetch_add(1);
        if (t >= tasks) return;
        try {
          fn(t);
        } catch (...) {
          std::lock_guard<std::mutex> lock(failure_mutex);
          if (!failure) failure = std::current_exception();
          next.store(tasks);
          return;
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// Drops the parsed part of a memory-mapped input from the resident set (whole
// pages only; the file's pages stay in the system's cache).
void release_pages(const char* data, std::size_t from, std::size_t to) {
  constexpr std::size_t PAGE = 4096;
  if (reinterpret_cast<std::uintptr_t>(data) % PAGE != 0) return;  // not a mapping
  const std::size_t a = (from + PAGE - 1) / PAGE * PAGE;
  const std::size_t b = to / PAGE * PAGE;
  if (b > a) ::madvise(const_cast<char*>(data) + a, b - a, MADV_DONTNEED);
}

template <class Shape>
Expected<Table> read_and_shape_buffer(std::string_view data, const ShapingReadOptions& options) {
  const char* d = data.data();
  const std::size_t n = data.size();
  std::size_t offset = 0;
  if (n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) offset = 3;
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();
  const std::size_t chunk = std::max<std::size_t>(options.chunk_bytes, 1);

  // Nominal boundaries: just after a line feed near each split point. A boundary
  // that falls inside a quoted line break is found out below and parsed again.
  std::vector<std::size_t> bounds{offset};
  for (std::size_t target = offset + chunk; target < n; target += chunk) {
    if (target <= bounds.back()) continue;
    const char* lf = static_cast<const char*>(std::memchr(d + target, '\n', n - target));
    if (lf == nullptr) break;
    const std::size_t b = static_cast<std::size_t>(lf - d) + 1;
    if (b >= n) break;
    if (b > bounds.back()) bounds.push_back(b);
  }
  bounds.push_back(n);
  const std::size_t nchunks = bounds.size() - 1;

  const Parser<Shape> parser(d, n);
  std::vector<ChunkResult> results(nchunks);
  auto validate = [&](std::size_t from, std::size_t to) -> std::size_t {
    if (to <= from) return std::string_view::npos;
    const std::size_t bad = find_invalid_utf8(std::string_view(d + from, to - from));
    return bad == std::string_view::npos ? bad : from + bad;
  };
  auto parse_chunk = [&](std::size_t k, std::size_t start) {
    ChunkResult& r = results[k];
    std::size_t bad = validate(start, bounds[k + 1]);
    parser.parse(start, bounds[k + 1], k == 0 && options.has_header, r);
    if (bad == std::string_view::npos && !r.failed && r.stop > bounds[k + 1]) bad = validate(bounds[k + 1], r.stop);
    if (bad == std::string_view::npos && r.failed && r.error_at > bounds[k + 1]) {
      // The failing record ran past the nominal end: a bad byte before the failure
      // (up to the end of the failing line) is the earlier error.
      const void* lf = std::memchr(d + r.error_at, '\n', n - std::min(r.error_at, n));
      const std::size_t line_end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - d) + 1 : n;
      bad = validate(bounds[k + 1], line_end);
    }
    if (bad != std::string_view::npos) {
      const std::size_t bad_line = static_cast<std::size_t>(std::count(d + r.start, d + bad, '\n'));
      if (!(r.failed && r.error_line <= bad_line) && !(!r.failed && bad >= r.stop)) {
        r.failed = true;
        r.error_line = bad_line;
        r.error = "the text is not valid UTF-8";
      }
    }
    if (r.failed) return;
    release_pages(d, r.start, r.stop);
    auto table = Shape::chunk_table(r);
    if (!table) {
      r.failed = true;
      r.error_line = std::string::npos;
      r.error = table.error();
      return;
    }
    r.table = std::move(*table);
  };
  run_parallel(nchunks, threads, [&](std::size_t k) { parse_chunk(k, bounds[k]); });

  // Walk the chain: a chunk whose start differs from where the previous one really
  // stopped (a quoted line break across the split) is parsed again from there.
  std::size_t line_base = 1;
  for (std::size_t k = 0; k < nchunks; ++k) {
    if (k > 0) {
      const std::size_t expected = results[k - 1].stop;
      if (results[k].start != expected) {
        if (expected >= bounds[k + 1]) {
          results[k] = ChunkResult();  // the previous record swallowed this whole chunk
          results[k].start = results[k].stop = expected;
          continue;
        }
        parse_chunk(k, expected);
      }
    }
    if (results[k].failed) {
      if (results[k].error_line == std::string::npos) return make_error(results[k].error);
      return make_error("line " + std::to_string(line_base + results[k].error_line) + ": " + results[k].error);
    }
    line_base += results[k].lines;
  }

  std::vector<Table> parts;
  for (auto& r : results) {
    if (r.table) parts.push_back(std::move(*r.table));
  }
  results.clear();
  if (parts.empty()) {
    ChunkResult empty;
    empty.columns.resize(Shape::TEXT_COLUMNS);
    auto table = Shape::chunk_table(empty);
    if (!table) return table;
    parts.push_back(std::move(*table));
  }
  auto whole = parts.size() == 1 ? Expected<Table>(std::move(parts.front())) : concat(parts);
  if (!whole) return whole;
  return Shape::whole_table(std::move(*whole));
}

template <class Shape>
Expected<Table> read_and_shape_file(const std::string& path, const ShapingReadOptions& options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string message = std::strerror(errno);
    ::close(fd);
    return make_error("cannot read \"" + path + "\": " + message);
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return read_and_shape_buffer<Shape>(std::string_view(), options);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return make_error("cannot map \"" + path + "\": " + std::strerror(errno));
  ::madvise(map, size, MADV_SEQUENTIAL);
  try {
    auto table = read_and_shape_buffer<Shape>(std::string_view(static_cast<const char*>(map), size), options);
    ::munmap(map, size);
    return table;
  } catch (...) {
    ::munmap(map, size);
    throw;
  }
}

}  // namespace

Expected<Table> read_and_shape_kihon_file(const std::string& path, const ShapingReadOptions& options) {
  return read_and_shape_file<KihonShape>(path, options);
}
Expected<Table> read_and_shape_kihon_buffer(std::string_view data, const ShapingReadOptions& options) {
  return read_and_shape_buffer<KihonShape>(data, options);
}
Expected<Table> read_and_shape_tokkyo_file(const std::string& path, const ShapingReadOptions& options) {
  return read_and_shape_file<TokkyoShape>(path, options);
}
Expected<Table> read_and_shape_tokkyo_buffer(std::string_view data, const ShapingReadOptions& options) {
  return read_and_shape_buffer<TokkyoShape>(data, options);
}

}  // namespace hojinavi::downloader
