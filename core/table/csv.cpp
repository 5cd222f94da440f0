/*
 * Reads CSV text into a table and writes tables out, using several threads but keeping file order.
 * A read cuts the text into chunks after line feeds, parses each on the guess that a record starts
 * there, then walks them in order and parses wrongly guessed chunks again. Without a transform,
 * that first parse only measures and a second fills columns allocated once; with one, each chunk
 * becomes a table, is reduced, and the results are joined. A write formats blocks of rows in
 * parallel and hands them in order to a sink, which grows a string or fills a temporary file
 * renamed over the target.
 */
#include "core/table/csv.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/table/cp932.h"
#include "core/table/internal.h"

namespace hojinavi {

using namespace table_internal;

// ---- UTF-8 validation ----------------------------------------------------------

std::size_t find_invalid_utf8(std::string_view text) {
  // The result is the index of the lead byte of the first bad sequence, even when a later byte of
  // it is at fault, and npos for empty text. A character cut off at the end counts as invalid, so
  // a caller checking a slice must cut it on a character boundary.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      // A byte of plain ASCII has its top bit clear, so one test of two words combined clears 16
      // bytes. When the test fails, the byte loop below runs up to the exact non-ASCII byte, which
      // the outer loop then decodes.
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
      // Lengths are compared as n - i, which cannot wrap because i < n, and before any
      // continuation byte is read.
      if (n - i < 3) return i;
      unsigned char c1 = p[i + 1], c2 = p[i + 2];
      if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return i;
      // For example, E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80 would be the
      // surrogate U+D800.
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
      // Reached by a stray continuation byte (80 to BF), by C0 and C1, which could only start
      // overlong forms, and by F5 and above, which would pass U+10FFFF.
      return i;
    }
  }
  return std::string_view::npos;
}

// ---- Reading -----------------------------------------------------------------------

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Sets the top bit of bytes that are zero. The subtraction can borrow into higher bytes and mark
// some of those wrongly, but only above a real zero byte, so the lowest mark is exact and a result
// of 0 means there was none. Callers may rely on just those two facts.
inline std::uint64_t has_zero_byte(std::uint64_t v) { return (v - ONES) & ~v & HIGHS; }

// Position of the first ',' or '\n' in [p, end), or end.
inline const char* find_delim(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lf = _mm_set1_epi8('\n');
  // Full vectors only, so nothing at or past end is read. Bit k of the mask stands for byte k, and
  // counting trailing zeros gives the first match.
  while (p + 16 <= end) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)));
    if (m) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p + 8 <= end) {
    std::uint64_t v = load_u64(p);
    // XOR with a repeated character turns the matching bytes into zero. The lowest mark sits in
    // bit 7 of its byte, so dividing its bit position by 8 gives the index: a match in byte 2 sets
    // bit 23, and 23 >> 3 is 2. This needs the first byte in memory to be the lowest one of the
    // word.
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
  // Records only; blank lines add to lines but not to rows.
  std::size_t rows = 0;
  // A parse that fails returns before it sets stop and lines, so those stay 0.
  bool failed = false;
  std::size_t error_line = 0;  // local (0-based from start); npos: no line
  std::string error;
};

// Counts the bytes and missing values per column (first pass).
struct CountSink {
  // Sizes are of the decoded text: enclosing quotes are left out and a doubled quote counts once.
  // The second pass depends on these totals being exact.
  std::vector<std::uint64_t> bytes;
  std::vector<std::uint8_t> has_null;
  explicit CountSink(std::size_t ncol) : bytes(ncol, 0), has_null(ncol, 0) {}
  void append(std::size_t c, const char*, std::size_t n) { bytes[c] += n; }
  void end_field(std::size_t) {}
  void null_field(std::size_t c) { has_null[c] = 1; }
};

// Writes straight into the final column buffers (second pass).
struct FillSink {
  // There are no bounds checks here. The sink relies on the second parse giving the same sequence
  // of calls as the counting parse, and on each chunk having its own range of bytes and rows, so
  // that threads can write to the same columns without locks.
  std::vector<char*> dst;
  std::vector<std::uint64_t> at;
  std::vector<std::uint64_t*> off;
  std::vector<std::uint8_t*> valid;  // nullptr: the column has no missing values
  // Counted from the chunk's first row, because the valid pointers already include the rows of
  // earlier chunks.
  std::size_t row = 0;
  void append(std::size_t c, const char* p, std::size_t n) {
    std::memcpy(dst[c] + at[c], p, n);
    at[c] += n;
  }
  void end_field(std::size_t c) { *off[c]++ = at[c]; }
  void null_field(std::size_t c) {
    *off[c]++ = at[c];
    // Validity starts out as all 1, so only missing values need a write.
    valid[c][row] = 0;
  }
  void end_row() { ++row; }
};

// Per-chunk column buffers (for the transform path, where each chunk becomes a table).
struct PartSink {
  // offsets has one more entry than there are rows, and value i spans offsets[i] to offsets[i +
  // 1]. validity stays empty until the first missing value.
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
    // Rows already finished are marked present in one go. With offsets {0, 3, 5} two rows precede
    // this one, so validity becomes {1, 1} and then gains the 0.
    if (p.validity.empty()) p.validity.assign(p.offsets.size() - 1, 1);
    p.offsets.push_back(p.bytes.size());
    p.validity.push_back(0);
  }
};

template <class S>
inline void end_row(S& sink) {
  // Just the sink that tracks its row number defines end_row; for the others this compiles to
  // nothing.
  if constexpr (requires { sink.end_row(); }) sink.end_row();
}

// Holds only the input and the column count and never changes, so the worker threads share one
// parser; all progress lives in the sink and the ChunkScan. A record that begins before the
// nominal end is read to its real end, as far as the end of the whole input.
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
    // The header may itself run past nominal_end, as with a quoted line break in a name. The loop
    // below then does not run, and stop tells the next chunk where to begin.
    if (skip_first && pos < n_) {
      if (!skip_record(pos, line, r)) return;
    }
    const std::string more = "more fields than the " + std::to_string(ncol_) + " columns";
    // Each turn starts at the beginning of a record. Testing only this position against
    // nominal_end gives each record to exactly one chunk.
    while (pos < nominal_end) {
      char c = d_[pos];
      // A line with nothing on it yields no row, but it still counts towards line numbers in
      // errors.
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
        // Checked before the field is handed to the sink, because sinks index their columns by
        // field without a check.
        if (field >= ncol_) return fail(r, line, more);
        bool end_record;
        // A quote is special only as the first character of a field; inside an unquoted field it
        // is kept as ordinary text.
        if (pos < n_ && d_[pos] == '"') {
          std::size_t open_line = line;
          ++pos;
          for (;;) {
            // With nothing left after the opening quote the search length is 0 and the result is
            // null, so this also covers a quote that ends the input. The error names the line
            // where the quote opened, since the scan may have crossed many lines by then.
            const char* q = static_cast<const char*>(std::memchr(d_ + pos, '"', n_ - pos));
            if (!q) return fail(r, open_line, "a quoted field is not closed");
            std::size_t qpos = static_cast<std::size_t>(q - d_);
            line += count_lf(d_ + pos, q);
            if (qpos + 1 < n_ && d_[qpos + 1] == '"') {
              // For "a""b" the first call passes a and one quote, pos jumps over the second quote,
              // and the next round passes b, giving a"b. One field can thus take several append
              // calls, and end_field closes it.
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
          // The search runs to the end of the input rather than to the nominal end, since the
          // record may cross it.
          const char* e = find_delim(d_ + pos, d_ + n_);
          std::size_t epos = static_cast<std::size_t>(e - d_);
          std::size_t len = epos - pos;
          // The bound is tested first because e points past the data when no delimiter was found.
          // A last line without a line feed is a full record, but it does not add to the line
          // count.
          if (epos >= n_ || *e == '\n') {
            // Drops the CR of a CR LF pair, or one that ends the input. The test on len keeps it
            // from looking at a byte before the field.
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
          // The extra field is empty, not missing. With three columns, a final line "a," gives a,
          // an empty value and a missing one, while "a" alone gives a and two missing ones.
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
    // Normally at or past nominal_end. Its difference from the next chunk's assumed start is what
    // reveals a wrong split.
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
      // A doubled quote flips the state twice and leaves it as it was, so escaped quotes need no
      // case of their own.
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
    // Input that ends without a line feed still counts as a complete header.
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
    // Tries the names with empty columns first, so a bad schema is reported before any parsing and
    // the later dereference of Table::make in the workers can rely on the names.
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
    // For 100 MiB and 8 threads this is max(min(100, 32), 25) = 32 chunks. For 1 GiB it is
    // max(min(1024, 32), 256) = 256, so that chunks stay near 4 MiB however large the input is.
    nchunks = std::max<std::size_t>(std::min<std::size_t>(body / MIN_CHUNK, threads * 4), body / TARGET_CHUNK);
  }
  std::vector<std::size_t> bounds{offset};
  for (std::size_t k = 1; k < nchunks; ++k) {
    std::size_t target = offset + body * k / nchunks;
    // A very long line can push one boundary past later split points, and those are skipped.
    // Boundaries therefore strictly increase and there may be fewer chunks than planned.
    if (target <= bounds.back()) continue;
    const char* lf = static_cast<const char*>(std::memchr(d + target, '\n', n - target));
    if (!lf) break;
    // The line feed found may lie inside a quoted field, which cannot be known without parsing
    // from the start. The walk over the chunks corrects that case.
    std::size_t b = static_cast<std::size_t>(lf - d) + 1;
    // A boundary at the very end would only add an empty chunk.
    if (b >= n) break;
    if (b > bounds.back()) bounds.push_back(b);
  }
  bounds.push_back(n);
  nchunks = bounds.size() - 1;

  auto release = [&](std::size_t from, std::size_t to) {
    if (!release_pages) return;
    const std::size_t page = 4096;
    // Rounds inwards to whole pages, because the pages at the edges also hold bytes of the
    // neighbouring chunks. From 5000 to 13000, only 8192 to 12288 is dropped. Used just for the
    // file mapping, whose pages are loaded from the file again if the second pass or a repeated
    // parse reads them.
    std::size_t a = (from + page - 1) / page * page;
    std::size_t b = to / page * page;
    if (reinterpret_cast<std::uintptr_t>(d) % page != 0 || b <= a) return;
    madvise(const_cast<char*>(d) + a, b - a, MADV_DONTNEED);
  };
  // Validates [from, to) before the parse (so that the parse finds the bytes in
  // the cache); returns the offset of a bad byte or npos.
  auto validate = [&](std::size_t from, std::size_t to) -> std::size_t {
    if (to <= from) return std::string_view::npos;
    // Chunk ends and record ends lie after a line feed or at the end of the input, so a range
    // never cuts a valid character in two.
    std::size_t bad = find_invalid_utf8(std::string_view(d + from, to - from));
    return bad == std::string_view::npos ? bad : from + bad;
  };
  // After the parse: checks the part past the nominal end, and keeps whichever
  // error comes first.
  auto finish_validation = [&](ChunkScan& r, std::size_t nominal_end, std::size_t bad) {
    // Bytes past the nominal end belong to this chunk only when its last record ran over, so they
    // are checked once stop is known. A failed parse has no usable stop.
    if (bad == std::string_view::npos && !r.failed && r.stop > nominal_end) bad = validate(nominal_end, r.stop);
    if (bad == std::string_view::npos) return;
    // Counted from the chunk's start so that it compares with error_line. On the same line the
    // parse error wins.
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
  // Runs on worker threads at the guessed start, and again from the walk at the real start. Each
  // call replaces everything kept for chunk k, so results and errors of a wrong guess leave no
  // trace.
  auto first_pass = [&](std::size_t k, std::size_t start) {
    // Only chunk 0 has a header to skip, and its start is never corrected.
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
      // Chunks are transformed concurrently, possibly from a wrongly guessed start, and the same
      // rows may be passed again later. The transform must therefore be callable from several
      // threads and must not gather results on the side.
      auto out = transform(*Table::make(names, std::move(cols)));
      if (!out) {
        scans[k].failed = true;
        // Marks an error that belongs to no line, so the message is passed on without a line
        // number.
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
      // Chunk k - 1 is final by now, either because its guess held or because it was parsed again,
      // so its stop is a true record boundary. This is why the walk must go in order and cannot
      // run in parallel.
      std::size_t expected = scans[k - 1].stop;
      if (scans[k].start != expected) {
        if (expected >= bounds[k + 1]) {
          // The previous record swallowed this whole chunk.
          scans[k] = ChunkScan();
          // An empty range at expected hands the same position on to the next chunk and adds no
          // rows or lines.
          scans[k].start = scans[k].stop = expected;
          if (transform) tables[k].reset(); else counts[k] = CountSink(ncol);
          continue;
        }
        if (transform) tables[k].reset();
        // The chunk keeps its nominal end, so a corrected start often brings the following chunks
        // back in step.
        first_pass(k, expected);
      }
    }
    // Failure is looked at only after the start is confirmed, since a chunk that began inside a
    // quoted field may report errors that are not in the file. Going in order also reports the
    // earliest failing chunk.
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
      // Chunks swallowed by an earlier record have no table and are passed over.
      if (t) parts.push_back(std::move(*t));
    }
    tables.clear();
    if (parts.empty()) return Table();
    return concat(parts);
  }

  // Allocate the columns once, then fill them in parallel from the same chunks.
  std::vector<std::uint64_t> row_base(nchunks + 1, 0);
  // Running sums give each chunk its first row, and below its first byte in each column. Chunks of
  // 10, 0 and 5 rows give 0, 10, 10, 15, so the third starts at row 10.
  for (std::size_t k = 0; k < nchunks; ++k) row_base[k + 1] = row_base[k] + scans[k].rows;
  const std::size_t rows = row_base[nchunks];
  std::vector<std::vector<std::uint64_t>> byte_base(ncol, std::vector<std::uint64_t>(nchunks + 1, 0));
  std::vector<bool> nulls(ncol, false);
  for (std::size_t c = 0; c < ncol; ++c) {
    for (std::size_t k = 0; k < nchunks; ++k) {
      byte_base[c][k + 1] = byte_base[c][k] + counts[k].bytes[c];
      // One missing value anywhere gives the whole column a validity array; the other columns keep
      // an empty one.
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
    // Stays within the reserved capacity, so the buffers do not move after their pages were
    // faulted in.
    bytes[c].resize(byte_base[c][nchunks]);
    offsets[c].resize(rows + 1);
    // Belongs to no chunk: the fill writes only the end offset of each value, beginning at index
    // 1.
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
      // Each value writes its end offset, hence the + 1. A chunk whose first row is 10 writes from
      // offsets[11]; offsets[10] is written by the chunk before it, and both agree because
      // byte_base continues that chunk's count.
      sink.off[c] = offsets[c].data() + row_base[k] + 1;
      sink.valid[c] = nulls[c] ? validity[c].data() + row_base[k] : nullptr;
    }
    ChunkScan again;
    // The real stop serves as the nominal end here. The last record ended exactly there, so this
    // parse visits the same records and makes the same calls as the counting parse.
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
    // Saved before the close, which may change errno.
    int e = errno;
    ::close(fd);
    return make_error("cannot read \"" + path + "\": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("\"" + path + "\" is not a regular file");
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file takes the buffer path and gets the same schema
  // checks.
  if (size == 0) {
    ::close(fd);
    return read_csv_buffer(std::string_view(), options, transform);
  }
  // The mapping stays usable after the descriptor is closed.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return make_error("cannot map \"" + path + "\": " + std::strerror(errno));
  ::madvise(map, size, MADV_SEQUENTIAL);
  Expected<Table> result = make_error("");
  // Exceptions are caught here so that the unmapping below runs on failure too. The columns own
  // copies of their bytes, so the table outlives the mapping.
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
  // There is always at least one field, so empty input gives a single empty name.
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  bool quoted = false;
  std::size_t field_start = 0;
  while (i < data.size()) {
    char c = data[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes, commas and line breaks are plain text, and a doubled quote stands for one
        // quote.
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
    // A quote opens a quoted field only at the field's first byte, as in the record parser.
    if (c == '"' && i == field_start) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
      field_start = i + 1;
    } else if (c == '\n') {
      // A CR is dropped before a line feed or at the end of the data and kept as text anywhere
      // else.
      break;
    } else if (!(c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') && !(c == '\r' && i + 1 == data.size())) {
      fields.back().push_back(c);
    }
    ++i;
  }
  if (quoted) return make_error("line 1: a quoted field is not closed");
  for (const auto& f : fields) {
    // Checked on the finished names only, so bad bytes further down the input do not matter here.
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
  // Kept outside the loop because a quoted name may span two blocks.
  bool quoted = false;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // still count. The loop therefore goes by gcount and stops on its next test.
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

// ---- Writing ---------------------------------------------------------------------------

bool csv_needs_quotes(std::string_view field) {
  const char* p = field.data();
  const char* end = p + field.size();
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                lf = _mm_set1_epi8('\n');
  // Whole vectors only; the loop below handles the remaining 0 to 15 bytes. An empty field needs
  // no quotes.
  for (; p + 16 <= end; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (_mm_movemask_epi8(m)) return true;
  }
#endif
  for (; p < end; ++p) {
    char c = *p;
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void append_csv_field(std::string& out, std::string_view field) {
  if (!csv_needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  // Doubles the inner quotes: a"b becomes "a""b".
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

namespace {

struct EncodeFailure {
  std::string message;
};

// Appends text (already quoted as needed) in the target encoding, turning LF into CR LF if asked.
// Returns false with the failing character's description in `failure`.
bool append_encoded(std::string& out, std::string_view text, bool cp932, bool crlf, std::string& failure) {
  if (!cp932 && !crlf) {
    out.append(text);
    return true;
  }
  if (!cp932) {
    for (char c : text) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    return true;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c == '\n' && crlf) out.push_back('\r');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and value bits come from the lead byte, and continuation bytes are not checked, so
    // the text has to be valid UTF-8. For E3 81 82 the value goes from 3 to 0xC1 and then to
    // 0x3042.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c >= 0xF0 ? (c & 0x07) : c >= 0xE0 ? (c & 0x0F) : (c & 0x1F);
    for (std::size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (!append_cp932(out, cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
      failure = std::string("cannot encode ") + buf + " '" + std::string(text.substr(i, len)) + "' in code page 932";
      return false;
    }
    i += len;
  }
  return true;
}

bool append_field_encoded(std::string& out, std::string_view field, bool cp932, bool crlf, std::string& failure) {
  // Quoting is decided on the UTF-8 text, where the bytes of comma, quote, CR and LF never occur
  // inside a longer character. The quotes added are ASCII and pass through the encoder like other
  // text.
  if (!csv_needs_quotes(field)) return append_encoded(out, field, cp932, crlf, failure);
  std::string quoted;
  append_csv_field(quoted, field);
  return append_encoded(out, quoted, cp932, crlf, failure);
}

struct Writer {
  // Held by reference, so both must outlive the writer. Its methods are const, which lets several
  // threads format different blocks at once.
  const Table& table;
  const CsvWriteOptions& options;
  bool cp932;

  bool header(std::string& out, std::string& failure) const {
    // The byte order mark is written even when the header row is turned off.
    if (options.encoding == CsvEncoding::UTF8_BOM) out.append("\xEF\xBB\xBF");
    if (!options.header) return true;
    for (std::size_t c = 0; c < table.num_columns(); ++c) {
      if (c) out.push_back(',');
      if (!append_field_encoded(out, table.name(c), cp932, options.crlf, failure)) {
        failure += " (header, column \"" + table.name(c) + "\")";
        return false;
      }
    }
    if (options.crlf) out.push_back('\r');
    out.push_back('\n');
    return true;
  }

  // Copies a field that needs no quotes, or returns nullptr (nothing usable
  // written) when it needs them. Copies 16 bytes at a time while checking them;
  // it may write up to 15 bytes past the field (the buffer has room for that)
  // and reads past the field only inside the column's bytes (`src_end`).
  static char* copy_unquoted(char* o, const char* s, std::size_t len, const char* src_end) {
#ifdef __SSE2__
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    // The second condition lets a short field use one full vector when 16 readable bytes remain in
    // the column. Short fields at the very end of the column go through the byte loop.
    while (len >= 16 || (len > 0 && s + 16 <= src_end)) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
      std::size_t step = len < 16 ? len : 16;
      // Ignores matches in bytes past the field. With 5 bytes left the mask is 0x1F, so a comma in
      // byte 6, which belongs to the next value, does not force quotes.
      if (step < 16) bits &= (1u << step) - 1;
      if (bits) return nullptr;
      s += step;
      o += step;
      len -= step;
    }
#endif
    for (; len > 0; --len) {
      char c = *s++;
      if (c == ',' || c == '"' || c == '\r' || c == '\n') return nullptr;
      *o++ = c;
    }
    return o;
  }

  // UTF-8 with LF line ends: one buffer with room for every row unquoted, written
  // through a pointer; it grows only when quoted fields need more.
  // Returns the bytes used; the buffer keeps its (larger) size for the next block.
  std::size_t plain_rows(std::size_t lo, std::size_t hi, std::string& out) const {
    const std::size_t ncol = table.num_columns();
    constexpr std::size_t SLACK = 64;
    std::vector<const TextColumn*> texts(ncol);
    std::vector<const UInt8Column*> ints(ncol);
    // Four bytes per cell cover a comma and three digits, and text lengths are added below. The
    // slack takes the up to 15 bytes that copy_unquoted writes past a field.
    std::size_t bound = (hi - lo) * (ncol * 4 + 2) + SLACK;
    for (std::size_t c = 0; c < ncol; ++c) {
      texts[c] = table.column(c).text();
      ints[c] = table.column(c).uint8();
      if (texts[c]) bound += texts[c]->offsets()[hi] - texts[c]->offsets()[lo];
    }
    if (out.size() < bound) out.resize(bound);
    // From here on, the space after o holds at least the unquoted size of what is left, plus the
    // slack and extra_room. Copies without quotes need no check because of this; new output must
    // keep it true.
    char* o = out.data();
    // Bytes still owed to the rows not yet written beyond their unquoted size.
    std::size_t extra_room = out.size() - bound;
    for (std::size_t i = lo; i < hi; ++i) {
      for (std::size_t c = 0; c < ncol; ++c) {
        if (c) *o++ = ',';
        if (const TextColumn* t = texts[c]) {
          const std::uint64_t* off = t->offsets().data();
          const char* base = t->bytes().data();
          const char* src = base + off[i];
          const std::size_t len = off[i + 1] - off[i];
          // On null, o has not moved, so the quoted form overwrites whatever was copied.
          if (char* e = copy_unquoted(o, src, len, base + t->bytes().size())) {
            o = e;
            continue;
          }
          // Quoted: two quotes and one more per quote inside.
          std::size_t more = 2;
          for (std::size_t k = 0; k < len; ++k) more += src[k] == '"';
          if (more > extra_room) {
            std::size_t at = static_cast<std::size_t>(o - out.data());
            // Growing by at least a quarter keeps repeated growth rare when many fields need
            // quotes. The resize may move the buffer, so o is kept as an index across it.
            std::size_t grow = std::max(more, out.size() / 4);
            out.resize(out.size() + grow);
            o = out.data() + at;
            extra_room += grow;
          }
          extra_room -= more;
          *o++ = '"';
          for (std::size_t k = 0; k < len; ++k) {
            if (src[k] == '"') *o++ = '"';
            *o++ = src[k];
          }
          *o++ = '"';
        } else {
          const UInt8Column* u = ints[c];
          // A missing number leaves nothing between its commas.
          if (u->is_null(i)) continue;
          int v = u->value(i);
          // Digits are written without leading zeros: 205 gives 2, 0, 5 and 7 gives just 7.
          if (v >= 100) *o++ = static_cast<char>('0' + v / 100);
          if (v >= 10) *o++ = static_cast<char>('0' + v / 10 % 10);
          *o++ = static_cast<char>('0' + v % 10);
        }
      }
      *o++ = '\n';
    }
    return static_cast<std::size_t>(o - out.data());
  }

  bool rows(std::size_t lo, std::size_t hi, std::string& out, std::size_t& used, std::string& failure) const {
    if (!cp932 && !options.crlf) {
      // The buffer may be longer than its content here, so the caller must go by used and not by
      // the string's size.
      used = plain_rows(lo, hi, out);
      return true;
    }
    out.clear();
    bool ok = rows_encoded(lo, hi, out, failure);
    used = out.size();
    return ok;
  }

  bool rows_encoded(std::size_t lo, std::size_t hi, std::string& out, std::string& failure) const {
    const std::size_t ncol = table.num_columns();
    char num[4];
    for (std::size_t i = lo; i < hi; ++i) {
      for (std::size_t c = 0; c < ncol; ++c) {
        if (c) out.push_back(',');
        const Column& col = table.column(c);
        if (const TextColumn* t = col.text()) {
          if (t->is_null(i)) continue;
          if (!append_field_encoded(out, t->view(i), cp932, options.crlf, failure)) {
            // Rows count from 1 without the header.
            failure += " (row " + std::to_string(i + 1) + ", column \"" + table.name(c) + "\")";
            return false;
          }
        } else {
          const UInt8Column* u = col.uint8();
          if (u->is_null(i)) continue;
          int v = u->value(i), k = 0;
          if (v >= 100) num[k++] = static_cast<char>('0' + v / 100);
          if (v >= 10) num[k++] = static_cast<char>('0' + v / 10 % 10);
          num[k++] = static_cast<char>('0' + v % 10);
          out.append(num, static_cast<std::size_t>(k));
        }
      }
      if (options.crlf) out.push_back('\r');
      out.push_back('\n');
    }
    return true;
  }
};

constexpr std::size_t WRITE_BLOCK_ROWS = 1u << 13;

// Produces the text block by block in parallel batches and hands the blocks to
// sink in order, on one writer thread that writes a batch while the next one is
// produced (two sets of block buffers take turns).
template <class Sink>
Status produce_csv(const Table& table, const CsvWriteOptions& options, Sink&& sink) {
  Writer w{table, options, options.encoding == CsvEncoding::CP932};
  std::string head, failure;
  if (!w.header(head, failure)) return make_error(failure);
  // Written on the calling thread before the writer thread exists, so the header comes first.
  if (!sink(head)) return make_error("cannot write the file");
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();
  const std::size_t n = table.num_rows();
  const std::size_t blocks = (n + WRITE_BLOCK_ROWS - 1) / WRITE_BLOCK_ROWS;
  // One block per thread and batch: producing is much faster than writing, so
  // more blocks in flight would only hold more memory.
  const std::size_t batch = std::max<std::size_t>(1, threads);
  std::vector<std::string> sets[2] = {std::vector<std::string>(batch), std::vector<std::string>(batch)};
  std::vector<std::size_t> used_sets[2] = {std::vector<std::size_t>(batch), std::vector<std::size_t>(batch)};
  std::vector<std::string> fail(batch);
  std::vector<char> ok(batch, 1);
  std::thread writer;
  bool write_ok = true;
  std::size_t turn = 0;
  for (std::size_t b0 = 0; b0 < blocks; b0 += batch, turn ^= 1) {
    std::size_t nb = std::min(batch, blocks - b0);
    std::vector<std::string>& out = sets[turn];
    parallel_for(nb, threads, [&](std::size_t j) {
      // Block b0 + j covers a fixed range of rows and goes to buffer j, so writing the buffers by
      // index restores row order.
      std::size_t lo = (b0 + j) * WRITE_BLOCK_ROWS, hi = std::min(n, lo + WRITE_BLOCK_ROWS);
      ok[j] = w.rows(lo, hi, out[j], used_sets[turn][j], fail[j]) ? 1 : 0;
    });
    // The join lets this thread read write_ok without a lock, ends the use of the other buffer set
    // before the next batch fills it, and keeps sink calls from overlapping. It also has to come
    // before the returns below, since destroying a joinable thread ends the program.
    if (writer.joinable()) writer.join();
    if (!write_ok) return make_error("cannot write the file");
    for (std::size_t j = 0; j < nb; ++j) {
      // Blocks are checked in order, so the error reported is from the earliest failing block.
      // Earlier batches have already gone to the sink by then, so the caller must discard partial
      // output.
      if (!ok[j]) return make_error(fail[j]);
    }
    // nb and turn are copied because the loop changes them while this thread still runs.
    writer = std::thread([&, nb, turn] {
      for (std::size_t j = 0; j < nb && write_ok; ++j) {
        write_ok = sink(std::string_view(sets[turn][j].data(), used_sets[turn][j]));
      }
    });
  }
  if (writer.joinable()) writer.join();
  if (!write_ok) return make_error("cannot write the file");
  return Status::success();
}

}  // namespace

Expected<std::string> write_csv_string(const Table& table, const CsvWriteOptions& options) try {
  std::string all;
  Status s = produce_csv(table, options, [&](std::string_view part) {
    all.append(part);
    return true;
  });
  if (!s) return make_error(s.error());
  return all;
} catch (...) {
  return make_error(exception_message(std::current_exception()));
}

Status write_csv_file(const Table& table, const std::string& path, const CsvWriteOptions& options) {
  namespace fs = std::filesystem;
  fs::path target(path);
  std::error_code ec;
  if (fs::is_directory(target, ec)) return make_error("\"" + path + "\" is a folder");
  std::random_device rd;
  fs::path tmp = target;
  // Appending to the target's own path keeps the temporary file in the same folder, so the final
  // rename stays within one file system. The process id and a random number keep parallel writers
  // apart.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return make_error("cannot create \"" + tmp.string() + "\": " + std::strerror(errno));
  std::string write_error;
  auto sink = [&](std::string_view part) {
    std::size_t done = 0;
    while (done < part.size()) {
      // write may accept only part of the data, so the loop goes on from done; a call interrupted
      // by a signal is repeated.
      ssize_t w = ::write(fd, part.data() + done, part.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Set on the writer thread or on the calling one, and read only after produce_csv has
        // returned.
        write_error = std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    return true;
  };
  Status s;
  try {
    s = produce_csv(table, options, sink);
  } catch (...) {
    s = make_error(exception_message(std::current_exception()));
  }
  // Some write errors appear only at close, so its result decides before the target is replaced.
  // The two branches together close the descriptor once.
  if (s && ::close(fd) != 0) {
    s = make_error(std::string("cannot write the file: ") + std::strerror(errno));
  } else if (!s) {
    ::close(fd);
  }
  if (!s) {
    fs::remove(tmp, ec);
    // The system's reason replaces the general message from produce_csv, while encoding errors
    // keep their own text.
    if (!write_error.empty()) return make_error("cannot write \"" + path + "\": " + write_error);
    return s;
  }
  // Until this point the target is untouched; the rename swaps in the finished file in a single
  // step.
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return make_error("cannot replace \"" + path + "\": " + ec.message());
  }
  return Status::success();
}

}  // namespace hojinavi
