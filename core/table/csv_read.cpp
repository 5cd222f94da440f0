// CSV reading: the parallel chunked parser, the header reader, UTF-8 validation.
#include "core/table/csv.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/table/internal.h"

namespace hojinavi {

using namespace table_internal;

// ---- UTF-8 validation ----------------------------------------------------------

std::size_t find_invalid_utf8(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      while (i + 16 <= n) {
        std::uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        if (((a | b) & 0x8080808080808080ULL) != 0) break;
        i += 16;
      }
      while (i < n && p[i] < 0x80) ++i;
      continue;
    }
    if ((c & 0xF0) == 0xE0) {  // three bytes: most Japanese text
      if (n - i < 3) return i;
      unsigned char c1 = p[i + 1], c2 = p[i + 2];
      if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return i;
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return i;  // overlong, surrogate
      i += 3;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (n - i < 2 || (p[i + 1] & 0xC0) != 0x80) return i;
      i += 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (n - i < 4) return i;
      unsigned char c1 = p[i + 1];
      if ((c1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) return i;
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return i;  // overlong, above U+10FFFF
      i += 4;
    } else {
      return i;
    }
  }
  return std::string_view::npos;
}

// ---- Reading -----------------------------------------------------------------------

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

inline std::uint64_t has_zero_byte(std::uint64_t v) { return (v - ONES) & ~v & HIGHS; }

// Position of the first ',' or '\n' in [p, end), or end.
inline const char* find_delim(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lf = _mm_set1_epi8('\n');
  while (p + 16 <= end) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)));
    if (m) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p + 8 <= end) {
    std::uint64_t v = load_u64(p);
    std::uint64_t m = has_zero_byte(v ^ (ONES * ',')) | has_zero_byte(v ^ (ONES * '\n'));
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  while (p < end && *p != ',' && *p != '\n') ++p;
  return p;
}

std::size_t count_lf(const char* p, const char* end) {
  return static_cast<std::size_t>(std::count(p, end, '\n'));
}

// What one parse of a chunk found.
struct ChunkScan {
  std::size_t start = 0;  // where parsing began
  std::size_t stop = 0;   // after the last record that began before the nominal end
  std::size_t lines = 0;  // line feeds between start and stop
  std::size_t rows = 0;
  bool failed = false;
  std::size_t error_line = 0;  // local (0-based from start); npos: no line
  std::string error;
};

// Counts the bytes and missing values per column (first pass).
struct CountSink {
  std::vector<std::uint64_t> bytes;
  std::vector<std::uint8_t> has_null;
  explicit CountSink(std::size_t ncol) : bytes(ncol, 0), has_null(ncol, 0) {}
  void append(std::size_t c, const char*, std::size_t n) { bytes[c] += n; }
  void end_field(std::size_t) {}
  void null_field(std::size_t c) { has_null[c] = 1; }
};

// Writes straight into the final column buffers (second pass).
struct FillSink {
  std::vector<char*> dst;
  std::vector<std::uint64_t> at;
  std::vector<std::uint64_t*> off;
  std::vector<std::uint8_t*> valid;  // nullptr: the column has no missing values
  std::size_t row = 0;
  void append(std::size_t c, const char* p, std::size_t n) {
    std::memcpy(dst[c] + at[c], p, n);
    at[c] += n;
  }
  void end_field(std::size_t c) { *off[c]++ = at[c]; }
  void null_field(std::size_t c) {
    *off[c]++ = at[c];
    valid[c][row] = 0;
  }
  void end_row() { ++row; }
};

// Per-chunk column buffers (for the transform path, where each chunk becomes a table).
struct PartSink {
  struct Part {
    std::string bytes;
    std::vector<std::uint64_t> offsets{0};
    std::vector<std::uint8_t> validity;
  };
  std::vector<Part> parts;
  explicit PartSink(std::size_t ncol) : parts(ncol) {}
  void append(std::size_t c, const char* p, std::size_t n) { parts[c].bytes.append(p, n); }
  void end_field(std::size_t c) {
    parts[c].offsets.push_back(parts[c].bytes.size());
    if (!parts[c].validity.empty()) parts[c].validity.push_back(1);
  }
  void null_field(std::size_t c) {
    Part& p = parts[c];
    if (p.validity.empty()) p.validity.assign(p.offsets.size() - 1, 1);
    p.offsets.push_back(p.bytes.size());
    p.validity.push_back(0);
  }
};

template <class S>
inline void end_row(S& sink) {
  if constexpr (requires { sink.end_row(); }) sink.end_row();
}

class ChunkParser {
 public:
  ChunkParser(const char* data, std::size_t size, std::size_t ncol) : d_(data), n_(size), ncol_(ncol) {}

  // Parses the records that begin in [start, nominal_end). skip_first: the first
  // record is the header.
  template <class Sink>
  void parse(std::size_t start, std::size_t nominal_end, bool skip_first, Sink& sink, ChunkScan& r) const {
    r = ChunkScan();
    r.start = start;
    std::size_t pos = start;
    std::size_t line = 0;
    if (skip_first && pos < n_) {
      if (!skip_record(pos, line, r)) return;
    }
    const std::string more = "more fields than the " + std::to_string(ncol_) + " columns";
    while (pos < nominal_end) {
      char c = d_[pos];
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
      std::size_t field = 0;
      for (;;) {
        if (field >= ncol_) return fail(r, line, more);
        bool end_record;
        if (pos < n_ && d_[pos] == '"') {
          std::size_t open_line = line;
          ++pos;
          for (;;) {
            const char* q = static_cast<const char*>(std::memchr(d_ + pos, '"', n_ - pos));
            if (!q) return fail(r, open_line, "a quoted field is not closed");
            std::size_t qpos = static_cast<std::size_t>(q - d_);
            line += count_lf(d_ + pos, q);
            if (qpos + 1 < n_ && d_[qpos + 1] == '"') {
              sink.append(field, d_ + pos, qpos + 1 - pos);  // the text and one quote
              pos = qpos + 2;
              continue;
            }
            sink.append(field, d_ + pos, qpos - pos);
            pos = qpos + 1;
            break;
          }
          sink.end_field(field);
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
          const char* e = find_delim(d_ + pos, d_ + n_);
          std::size_t epos = static_cast<std::size_t>(e - d_);
          std::size_t len = epos - pos;
          if (epos >= n_ || *e == '\n') {
            if (len > 0 && d_[epos - 1] == '\r') --len;
            sink.append(field, d_ + pos, len);
            sink.end_field(field);
            if (epos < n_) ++line;
            pos = epos < n_ ? epos + 1 : n_;
            end_record = true;
          } else {
            sink.append(field, d_ + pos, len);
            sink.end_field(field);
            pos = epos + 1;
            end_record = false;
          }
        }
        if (!end_record && pos >= n_) {
          // A comma at the very end of the input: one more, empty field.
          if (field + 1 >= ncol_) return fail(r, line, more);
          sink.end_field(field + 1);
          field += 1;
          end_record = true;
        }
        if (end_record) break;
        ++field;
      }
      // Columns the line lacks are missing values.
      for (std::size_t f = field + 1; f < ncol_; ++f) sink.null_field(f);
      end_row(sink);
      ++r.rows;
    }
    r.stop = pos;
    r.lines = line;
  }

 private:
  void fail(ChunkScan& r, std::size_t line, std::string message) const {
    r.failed = true;
    r.error_line = line;
    r.error = std::move(message);
  }

  // Skips one record (quote-aware). False on an unterminated quote.
  bool skip_record(std::size_t& pos, std::size_t& line, ChunkScan& r) const {
    bool in_quotes = false;
    std::size_t open_line = line;
    while (pos < n_) {
      char c = d_[pos++];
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
  std::size_t ncol_;
};

Expected<Table> read_csv_impl(std::string_view data, const CsvReadOptions& options,
                              const CsvChunkTransform& transform, bool release_pages) {
  const auto& names = options.column_names;
  if (names.empty()) return make_error("CSV schema has no columns");
  {
    auto check = Table::make(names, std::vector<Column>(names.size()));
    if (!check) return make_error("CSV schema: " + check.error());
  }
  const std::size_t ncol = names.size();
  std::size_t offset = 0;
  if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0) offset = 3;
  const char* d = data.data();
  const std::size_t n = data.size();
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();

  // Nominal chunk boundaries: just after a line feed near each even split point.
  const std::size_t body = n - offset;
  std::size_t nchunks = 1;
  // Chunks of a few MB: enough of them to balance the threads, small enough that
  // the validation and parse of one chunk share the cache.
  constexpr std::size_t MIN_CHUNK = 1u << 20;
  constexpr std::size_t TARGET_CHUNK = 4u << 20;
  if (body > 2 * MIN_CHUNK && threads > 1) {
    nchunks = std::max<std::size_t>(std::min<std::size_t>(body / MIN_CHUNK, threads * 4), body / TARGET_CHUNK);
  }
  std::vector<std::size_t> bounds{offset};
  for (std::size_t k = 1; k < nchunks; ++k) {
    std::size_t target = offset + body * k / nchunks;
    if (target <= bounds.back()) continue;
    const char* lf = static_cast<const char*>(std::memchr(d + target, '\n', n - target));
    if (!lf) break;
    std::size_t b = static_cast<std::size_t>(lf - d) + 1;
    if (b >= n) break;
    if (b > bounds.back()) bounds.push_back(b);
  }
  bounds.push_back(n);
  nchunks = bounds.size() - 1;

  auto release = [&](std::size_t from, std::size_t to) {
    if (!release_pages) return;
    const std::size_t page = 4096;
    std::size_t a = (from + page - 1) / page * page;
    std::size_t b = to / page * page;
    if (reinterpret_cast<std::uintptr_t>(d) % page != 0 || b <= a) return;
    madvise(const_cast<char*>(d) + a, b - a, MADV_DONTNEED);
  };
  // Validates [from, to) before the parse (so that the parse finds the bytes in
  // the cache); returns the offset of a bad byte or npos.
  auto validate = [&](std::size_t from, std::size_t to) -> std::size_t {
    if (to <= from) return std::string_view::npos;
    std::size_t bad = find_invalid_utf8(std::string_view(d + from, to - from));
    return bad == std::string_view::npos ? bad : from + bad;
  };
  // After the parse: checks the part past the nominal end, and keeps whichever
  // error comes first.
  auto finish_validation = [&](ChunkScan& r, std::size_t nominal_end, std::size_t bad) {
    if (bad == std::string_view::npos && !r.failed && r.stop > nominal_end) bad = validate(nominal_end, r.stop);
    if (bad == std::string_view::npos) return;
    std::size_t bad_line = count_lf(d + r.start, d + bad);
    if (r.failed && r.error_line <= bad_line) return;
    if (!r.failed && bad >= r.stop) return;
    r.failed = true;
    r.error_line = bad_line;
    r.error = "the text is not valid UTF-8";
  };

  ChunkParser parser(d, n, ncol);
  std::vector<ChunkScan> scans(nchunks);
  // Transform path: each chunk becomes a table that the transform reduces.
  std::vector<std::optional<Table>> tables;
  // Plain path: the first pass counts, the second writes into the final buffers.
  std::vector<CountSink> counts;
  auto first_pass = [&](std::size_t k, std::size_t start) {
    const bool header = k == 0 && options.has_header;
    std::size_t bad = validate(start, bounds[k + 1]);
    if (transform) {
      PartSink sink(ncol);
      parser.parse(start, bounds[k + 1], header, sink, scans[k]);
      finish_validation(scans[k], bounds[k + 1], bad);
      release(scans[k].start, scans[k].stop);
      if (scans[k].failed) return;
      std::vector<Column> cols;
      cols.reserve(ncol);
      for (auto& p : sink.parts) {
        cols.emplace_back(std::make_shared<const TextColumn>(std::move(p.bytes), std::move(p.offsets),
                                                             std::move(p.validity)));
      }
      auto out = transform(*Table::make(names, std::move(cols)));
      if (!out) {
        scans[k].failed = true;
        scans[k].error_line = std::string::npos;
        scans[k].error = out.error();
        return;
      }
      tables[k] = std::move(*out);
    } else {
      counts[k] = CountSink(ncol);
      parser.parse(start, bounds[k + 1], header, counts[k], scans[k]);
      finish_validation(scans[k], bounds[k + 1], bad);
      release(scans[k].start, scans[k].stop);
    }
  };
  if (transform) tables.resize(nchunks); else counts.resize(nchunks, CountSink(0));
  parallel_for(nchunks, threads, [&](std::size_t k) { first_pass(k, bounds[k]); });

  // Walk the chain: a chunk whose speculative start differs from where the
  // previous chunk really stopped (a quoted line break across the split) is parsed again.
  std::size_t line_base = 1;
  for (std::size_t k = 0; k < nchunks; ++k) {
    if (k > 0) {
      std::size_t expected = scans[k - 1].stop;
      if (scans[k].start != expected) {
        if (expected >= bounds[k + 1]) {
          // The previous record swallowed this whole chunk.
          scans[k] = ChunkScan();
          scans[k].start = scans[k].stop = expected;
          if (transform) tables[k].reset(); else counts[k] = CountSink(ncol);
          continue;
        }
        if (transform) tables[k].reset();
        first_pass(k, expected);
      }
    }
    if (scans[k].failed) {
      if (scans[k].error_line == std::string::npos) return make_error(scans[k].error);
      return make_error("line " + std::to_string(line_base + scans[k].error_line) + ": " + scans[k].error);
    }
    line_base += scans[k].lines;
  }

  if (transform) {
    std::vector<Table> parts;
    parts.reserve(nchunks);
    for (auto& t : tables) {
      if (t) parts.push_back(std::move(*t));
    }
    tables.clear();
    if (parts.empty()) return Table();
    return concat(parts);
  }

  // Allocate the columns once, then fill them in parallel from the same chunks.
  std::vector<std::uint64_t> row_base(nchunks + 1, 0);
  for (std::size_t k = 0; k < nchunks; ++k) row_base[k + 1] = row_base[k] + scans[k].rows;
  const std::size_t rows = row_base[nchunks];
  std::vector<std::vector<std::uint64_t>> byte_base(ncol, std::vector<std::uint64_t>(nchunks + 1, 0));
  std::vector<bool> nulls(ncol, false);
  for (std::size_t c = 0; c < ncol; ++c) {
    for (std::size_t k = 0; k < nchunks; ++k) {
      byte_base[c][k + 1] = byte_base[c][k] + counts[k].bytes[c];
      if (counts[k].has_null[c]) nulls[c] = true;
    }
  }
  counts.clear();
  std::vector<std::string> bytes(ncol);
  std::vector<std::vector<std::uint64_t>> offsets(ncol);
  std::vector<std::vector<std::uint8_t>> validity(ncol);
  // Reserved first, their pages faulted in on all threads (a large column would
  // otherwise leave one thread faulting in all of its pages), then sized.
  Prefault prefault;
  for (std::size_t c = 0; c < ncol; ++c) {
    bytes[c].reserve(byte_base[c][nchunks]);
    offsets[c].reserve(rows + 1);
    advise_huge(bytes[c].data(), bytes[c].capacity());
    advise_huge(offsets[c].data(), offsets[c].capacity() * sizeof(std::uint64_t));
    prefault.add_capacity(bytes[c]);
    prefault.add_capacity(offsets[c]);
    if (nulls[c]) {
      validity[c].reserve(rows);
      prefault.add_capacity(validity[c]);
    }
  }
  prefault.run(threads);
  parallel_for(ncol, threads, [&](std::size_t c) {
    bytes[c].resize(byte_base[c][nchunks]);
    offsets[c].resize(rows + 1);
    offsets[c][0] = 0;
    if (nulls[c]) validity[c].assign(rows, 1);
  });
  parallel_for(nchunks, threads, [&](std::size_t k) {
    if (scans[k].rows == 0) return;
    FillSink sink;
    sink.dst.resize(ncol);
    sink.at.resize(ncol);
    sink.off.resize(ncol);
    sink.valid.resize(ncol);
    for (std::size_t c = 0; c < ncol; ++c) {
      sink.dst[c] = bytes[c].data();
      sink.at[c] = byte_base[c][k];
      sink.off[c] = offsets[c].data() + row_base[k] + 1;
      sink.valid[c] = nulls[c] ? validity[c].data() + row_base[k] : nullptr;
    }
    ChunkScan again;
    parser.parse(scans[k].start, scans[k].stop, k == 0 && options.has_header, sink, again);
    release(scans[k].start, scans[k].stop);
  });
  std::vector<Column> cols(ncol);
  for (std::size_t c = 0; c < ncol; ++c) {
    cols[c] = Column(std::make_shared<const TextColumn>(std::move(bytes[c]), std::move(offsets[c]),
                                                        std::move(validity[c])));
  }
  return Table::make(names, std::move(cols));
}

}  // namespace

Expected<Table> read_csv_buffer(std::string_view data, const CsvReadOptions& options,
                                const CsvChunkTransform& transform) {
  try {
    return read_csv_impl(data, options, transform, false);
  } catch (...) {
    return make_error(exception_message(std::current_exception()));
  }
}

Expected<Table> read_csv_file(const std::string& path, const CsvReadOptions& options,
                              const CsvChunkTransform& transform) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open \"" + path + "\": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return make_error("cannot read \"" + path + "\": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("\"" + path + "\" is not a regular file");
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return read_csv_buffer(std::string_view(), options, transform);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return make_error("cannot map \"" + path + "\": " + std::strerror(errno));
  ::madvise(map, size, MADV_SEQUENTIAL);
  Expected<Table> result = make_error("");
  try {
    result = read_csv_impl(std::string_view(static_cast<const char*>(map), size), options, transform, true);
  } catch (...) {
    result = make_error(exception_message(std::current_exception()));
  }
  ::munmap(map, size);
  release_free_memory();
  return result;
}

Expected<std::vector<std::string>> read_csv_header(std::string_view data) {
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  bool quoted = false;
  std::size_t field_start = 0;
  while (i < data.size()) {
    char c = data[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < data.size() && data[i + 1] == '"') {
          fields.back().push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        fields.back().push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '"' && i == field_start) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
      field_start = i + 1;
    } else if (c == '\n') {
      break;
    } else if (!(c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') && !(c == '\r' && i + 1 == data.size())) {
      fields.back().push_back(c);
    }
    ++i;
  }
  if (quoted) return make_error("line 1: a quoted field is not closed");
  for (const auto& f : fields) {
    if (find_invalid_utf8(f) != std::string_view::npos) return make_error("line 1: the text is not valid UTF-8");
  }
  return fields;
}

Expected<std::vector<std::string>> read_csv_file_header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open \"" + path + "\": " + std::strerror(errno));
  // The header record ends at the first line feed outside quotes; read until then.
  std::string data;
  std::string block(1 << 16, '\0');
  bool quoted = false;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::size_t from = data.size();
    data.append(block.data(), got);
    bool done = false;
    for (std::size_t k = from; k < data.size(); ++k) {
      if (data[k] == '"') quoted = !quoted;
      else if (data[k] == '\n' && !quoted) {
        data.resize(k + 1);
        done = true;
        break;
      }
    }
    if (done) break;
  }
  return read_csv_header(data);
}

}  // namespace hojinavi
