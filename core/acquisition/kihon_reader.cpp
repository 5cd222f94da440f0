/*
 * Turns the 22-column basic-information CSV into the 18-column by-business-items table, working on
 * pieces of the input in parallel. The file entry point maps the file and passes its bytes to the
 * buffer entry point, which cuts them just after line feeds and lets one read-only Parser fill a
 * separate ChunkResult per piece. A cut may fall inside a quoted field, so a sequential walk then
 * compares each chunk's start with the previous chunk's stop and parses again where they differ.
 * That walk has to end before the columns are joined, because only then are the rows and line
 * numbers settled.
 */
#include "core/acquisition/kihon_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::size_t NCOL = 22;
// Positions (0-based) in the 22-column layout.
constexpr std::size_t ADDRESS = 5, STATUS = 6, ITEMS = 15, LAST_UPDATED = 20;
// The 17 kept positions, in output order (the five placeholders 3, 4, 7, 8, 16 go).
constexpr std::size_t KEPT[17] = {0, 1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21};

// One field of the current record: a span of the input, or (when the field held
// doubled quotes) of the record's scratch text.
struct Field {
  const char* data = nullptr;
  std::size_t size = 0;
  bool scratch = false;
  // An offset rather than a pointer, because the scratch string may move its buffer while later
  // fields of the same record are appended.
  std::size_t scratch_at = 0;
  bool present = false;
};

// What one chunk yields. Offsets (start, stop) refer to the whole input, while lines and
// error_line count from 0 at the chunk's own start. A failed parse leaves stop and lines at 0, so
// check failed before using them.
struct ChunkResult {
  std::size_t start = 0;
  std::size_t stop = 0;
  std::size_t lines = 0;
  bool failed = false;
  std::size_t error_line = 0;
  std::string error;
  std::vector<TextColumnBuilder> columns;
  UInt8ColumnBuilder codes;
};

// Holds only the input's address and length, and parse is const with its state in locals and in
// the caller's ChunkResult, so several threads can share one Parser as long as each has its own
// result.
class Parser {
 public:
  Parser(const char* d, std::size_t n) : d_(d), n_(n) {}

  // Parses the records that begin in [start, nominal_end).
  void parse(std::size_t start, std::size_t nominal_end, bool skip_first, ChunkResult& r) const {
    r = ChunkResult();
    r.columns.resize(17);
    r.start = start;
    std::size_t pos = start;
    std::size_t line = 0;
    if (skip_first && pos < n_ && !skip_record(pos, line, r)) return;
    static const std::string more = "more fields than the 22 columns";
    Field fields[NCOL];
    std::string scratch;
    // nominal_end limits only where a record may begin. The inner loops read up to n_, so the last
    // record may run past it, and stop then tells where the next chunk really has to start.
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
      // A record with fewer than 22 fields is accepted: positions it never reaches stay not
      // present, and view gives them as empty text.
      for (auto& f : fields) f.present = false;
      scratch.clear();
      std::size_t field = 0;
      for (;;) {
        if (field >= NCOL) return fail(r, line, more);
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
            if (q == nullptr) return fail(r, open_line, "a quoted field is not closed");
            const std::size_t qpos = static_cast<std::size_t>(q - d_);
            line += static_cast<std::size_t>(std::count(d_ + pos, q, '\n'));
            // Two quotes in a row stand for one quote in the value. For "a""b" the first piece is
            // a" (the text plus one of the two quotes), the second is b, and the field becomes the
            // three characters a"b in scratch.
            const bool doubled = qpos + 1 < n_ && d_[qpos + 1] == '"';
            const std::size_t piece = doubled ? qpos + 1 - pos : qpos - pos;
            // With no doubled quote the field is a plain span of the input and nothing is copied.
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
            return fail(r, line, "unexpected character after a closing quote");
          }
        } else {
          const char* e = find_delimiter(d_ + pos, d_ + n_);
          const std::size_t epos = static_cast<std::size_t>(e - d_);
          std::size_t len = epos - pos;
          // The bound is tested first because e may be the end of the input, which must not be
          // read. The last record therefore needs no line feed.
          if (epos >= n_ || *e == '\n') {
            // The carriage return of a CRLF line end is not part of the value; one inside the line
            // stays.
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
          if (field + 1 >= NCOL) return fail(r, line, more);
          fields[field + 1] = Field();
          fields[field + 1].present = true;
          field += 1;
          end_record = true;
        }
        if (end_record) break;
        ++field;
      }
      emit(fields, scratch, r);
    }
    r.stop = pos;
    r.lines = line;
  }

 private:
  static std::string_view view(const Field& f, const std::string& scratch) {
    if (!f.present) return {};  // a missing field counts as empty text
    if (f.scratch) return std::string_view(scratch.data() + f.scratch_at, f.size);
    return std::string_view(f.data, f.size);
  }

  // The shaping of one record: the filter, the cut date, the prefecture code.
  static void emit(const Field* fields, const std::string& scratch, ChunkResult& r) {
    const std::string_view items = view(fields[ITEMS], scratch);
    const std::string_view status = view(fields[STATUS], scratch);
    const std::string_view address = view(fields[ADDRESS], scratch);
    // The filter runs before the first append, so a record adds a value to all 18 builders or to
    // none, and the columns keep equal lengths.
    if (items.empty() || !status.empty() || address.empty()) return;
    for (std::size_t k = 0; k < 17; ++k) {
      std::string_view value = view(fields[KEPT[k]], scratch);
      if (KEPT[k] == LAST_UPDATED) value = value.substr(0, first_chars_length(value, 10));
      r.columns[k].append(value);
    }
    r.codes.append(_get_pref_code(address));
  }

  static const char* find_delimiter(const char* p, const char* end) {
    while (p < end) {
      const void* comma = std::memchr(p, ',', static_cast<std::size_t>(end - p));
      const char* limit = comma ? static_cast<const char*>(comma) : end;
      // The line feed is searched only up to the comma already found. In "ab,c" plus a line feed,
      // the comma at 2 limits the search to "ab", so the comma is returned.
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(limit - p));
      return lf ? static_cast<const char*>(lf) : limit;
    }
    return end;
  }

  void fail(ChunkResult& r, std::size_t line, std::string message) const {
    r.failed = true;
    r.error_line = line;
    r.error = std::move(message);
  }

  // Steps over the header without checking its field count. A doubled quote flips in_quotes twice
  // and so leaves it as it was, and a line feed inside quotes does not end the header. A header
  // without a line feed uses up the whole input and still succeeds.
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
      fail(r, open_line, "a quoted field is not closed");
      return false;
    }
    return true;
  }

  const char* d_;
  std::size_t n_;
};

// Runs fn(0) to fn(tasks - 1) on at most `threads` workers, in no fixed order, and returns once
// the workers have ended. Each call must write only to its own slot, as nothing here locks the
// results.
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
          // An exception that left a thread's function would end the process, so the first one is
          // kept and thrown again after the joins. Setting next to tasks keeps the other workers
          // from taking further chunks.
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

}  // namespace

Expected<Table> read_and_shape_kihon_buffer(std::string_view data, const KihonReadOptions& options) {
  const char* d = data.data();
  const std::size_t n = data.size();
  std::size_t offset = 0;
  // A UTF-8 byte order mark is passed over, so that it does not become part of the first field.
  if (n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) offset = 3;
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();
  const std::size_t chunk = std::max<std::size_t>(options.chunk_bytes, 1);

  // Nominal boundaries: just after a line feed near each split point. A boundary
  // that falls inside a quoted line break is found out below and parsed again.
  std::vector<std::size_t> bounds{offset};
  for (std::size_t target = offset + chunk; target < n; target += chunk) {
    // A long line can carry the last boundary past several split points. With chunk 10, n 25 and
    // line feeds at 7 and 18, target 10 gives the boundary 19, target 20 finds no line feed, and
    // the bounds are 0, 19, 25.
    if (target <= bounds.back()) continue;
    const char* lf = static_cast<const char*>(std::memchr(d + target, '\n', n - target));
    if (lf == nullptr) break;
    const std::size_t b = static_cast<std::size_t>(lf - d) + 1;
    if (b >= n) break;
    if (b > bounds.back()) bounds.push_back(b);
  }
  bounds.push_back(n);
  const std::size_t nchunks = bounds.size() - 1;

  const Parser parser(d, n);
  std::vector<ChunkResult> results(nchunks);
  // Gives the offset of the first invalid byte in the whole input, or npos. The ranges start just
  // after a line feed or at the input's start, so no valid multi-byte character is cut in two.
  auto validate = [&](std::size_t from, std::size_t to) -> std::size_t {
    if (to <= from) return std::string_view::npos;
    const std::size_t bad = find_invalid_utf8(std::string_view(d + from, to - from));
    return bad == std::string_view::npos ? bad : from + bad;
  };
  auto parse_chunk = [&](std::size_t k, std::size_t start) {
    ChunkResult& r = results[k];
    std::size_t bad = validate(start, bounds[k + 1]);
    parser.parse(start, bounds[k + 1], k == 0 && options.has_header, r);
    // The last record may reach beyond the nominal end, and those bytes were not covered by the
    // first check.
    if (bad == std::string_view::npos && !r.failed && r.stop > bounds[k + 1]) bad = validate(bounds[k + 1], r.stop);
    if (bad == std::string_view::npos) return;
    const std::size_t bad_line = static_cast<std::size_t>(std::count(d + r.start, d + bad, '\n'));
    // Of a syntax error and an encoding error the one on the earlier line is reported; on the same
    // line the syntax error wins.
    if (r.failed && r.error_line <= bad_line) return;
    if (!r.failed && bad >= r.stop) return;
    r.failed = true;
    r.error_line = bad_line;
    r.error = "the text is not valid UTF-8";
  };
  run_parallel(nchunks, threads, [&](std::size_t k) { parse_chunk(k, bounds[k]); });

  // Walk the chain: a chunk whose start differs from where the previous one really
  // stopped (a quoted line break across the split) is parsed again from there.
  std::size_t line_base = 1;
  std::vector<bool> used(nchunks, true);
  for (std::size_t k = 0; k < nchunks; ++k) {
    if (k > 0) {
      const std::size_t expected = results[k - 1].stop;
      // Only a chunk that began at the true record boundary counts. A failure from a wrong start
      // is thus replaced by the new parse before failed is looked at, and results[k - 1].stop is
      // valid because a failed predecessor has already returned.
      if (results[k].start != expected) {
        if (expected >= bounds[k + 1]) {
          used[k] = false;  // the previous record swallowed this whole chunk
          results[k] = ChunkResult();
          // The empty result passes the true position on to the next chunk. Its lines stay 0, as
          // the record that covered it has counted them.
          results[k].start = results[k].stop = expected;
          continue;
        }
        parse_chunk(k, expected);
      }
    }
    if (results[k].failed) {
      return make_error("line " + std::to_string(line_base + results[k].error_line) + ": " + results[k].error);
    }
    line_base += results[k].lines;
  }

  const auto& names = by_business_items_columns();
  std::vector<Column> columns;
  // Columns 0 to 16 are the kept text columns and 17 holds the prefecture codes; parts are
  // gathered in chunk order, which keeps the rows in file order.
  for (std::size_t c = 0; c < 18; ++c) {
    std::vector<Column> parts;
    for (std::size_t k = 0; k < nchunks; ++k) {
      if (!used[k] || results[k].columns.empty()) continue;
      if (c < 17) parts.emplace_back(results[k].columns[c].finish());
      else parts.emplace_back(results[k].codes.finish());
    }
    if (parts.empty()) {
      if (c < 17) columns.emplace_back(TextColumn::from({}));
      else columns.emplace_back(UInt8Column::from({}));
    } else {
      columns.push_back(concat_columns(parts));
    }
  }
  return Table::make(names, std::move(columns));
}

Expected<Table> read_and_shape_kihon_file(const std::string& path, const KihonReadOptions& options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The text is taken before close, which may change errno.
    const std::string message = std::strerror(errno);
    ::close(fd);
    return make_error("cannot read \"" + path + "\": " + message);
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file goes through the buffer version as empty data and
  // gives a table without rows.
  if (size == 0) {
    ::close(fd);
    return read_and_shape_kihon_buffer(std::string_view(), options);
  }
  // The mapping stays valid after the descriptor is closed, so only the mapping needs releasing
  // later, on the normal path and on an exception alike.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return make_error("cannot map \"" + path + "\": " + std::strerror(errno));
  ::madvise(map, size, MADV_SEQUENTIAL);
  try {
    auto table = read_and_shape_kihon_buffer(std::string_view(static_cast<const char*>(map), size), options);
    ::munmap(map, size);
    return table;
  } catch (...) {
    ::munmap(map, size);
    throw;
  }
}

}  // namespace hojinavi::downloader
