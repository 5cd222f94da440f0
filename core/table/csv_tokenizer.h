#pragma once
// The CSV tokenizer: the one reading of the CSV grammar (see csv.h) that the
// table's CSV reader and the fused shaping passes are built on.
//
// A Tokenizer hands the fields of the records that begin in a piece of the
// input to a sink; `scan_chunks` runs it over chunks of a large input in
// parallel and stitches the chunks together (a chunk whose speculative start
// fell inside a quoted line break is tokenized again from where the previous
// chunk really ended), checks UTF-8, numbers the physical lines for the error
// texts and polls a stop token between chunks.
//
// A sink has these members (called in this order for each record):
//   void append(std::size_t column, const char* p, std::size_t n);  // a piece of the field's text
//   void end_field(std::size_t column);   // the field is complete (it may have had no piece)
//   void null_field(std::size_t column);  // the record has no such field (a short line)
//   void end_row();                       // optional: the record is complete
// A quoted field with doubled quotes arrives in several pieces (each doubled
// quote as one quote at the end of a piece).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/common/file_io.h"
#include "core/common/stop_token.h"
#include "core/table/csv.h"
#include "core/table/internal.h"

namespace hojinavi::csv {

// The ',' and '\n' positions of a 64-byte stretch of the input as a bit mask, so
// that consecutive unquoted fields find their ends without loading their bytes
// again. The stretch starts where a search found no valid one; a stretch that
// covers a position gives the right answer for it whatever came between (the
// input does not change).
struct DelimiterWindow {
  const char* base = nullptr;
  std::uint64_t mask = 0;       // bit k: base[k] is ',' or '\n'
  const char* limit = nullptr;  // base + 64, or the end of the input when that comes first

  // Position of the first ',' or '\n' in [p, end), or end.
  const char* find(const char* p, const char* end) {
    for (;;) {
      if (p >= base && p < limit) {
        const std::uint64_t m = mask & (~std::uint64_t{0} << (p - base));
        if (m) return base + __builtin_ctzll(m);
        p = limit;
        if (p >= end) return end;
      }
      load(p, end);
    }
  }

 private:
  void load(const char* p, const char* end) {
    base = p;
    if (end - p >= 64) {
      limit = p + 64;
#ifdef __SSE2__
      const __m128i comma = _mm_set1_epi8(',');
      const __m128i lf = _mm_set1_epi8('\n');
      std::uint64_t m = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * k));
        const unsigned bits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf))));
        m |= static_cast<std::uint64_t>(bits) << (16 * k);
      }
      mask = m;
      return;
#endif
    } else {
      limit = end;
    }
    std::uint64_t m = 0;
    for (const char* q = p; q < limit; ++q) {
      if (*q == ',' || *q == '\n') m |= std::uint64_t{1} << (q - p);
    }
    mask = m;
  }
};

inline std::size_t count_lf(const char* p, const char* end) {
  return static_cast<std::size_t>(std::count(p, end, '\n'));
}

// What one tokenizing of a piece found.
struct ChunkScan {
  std::size_t start = 0;  // where tokenizing began
  std::size_t stop = 0;   // after the last record that began before the nominal end
  std::size_t lines = 0;  // line feeds between start and stop
  std::size_t rows = 0;   // records handed to the sink (the header not counted)
  bool failed = false;
  std::size_t error_line = 0;  // local (0-based from start); npos: the error names no line
  std::size_t error_at = 0;    // input position where tokenizing failed
  std::string error;
};

// A sink that keeps nothing (the header record, counting passes).
struct NullSink {
  void append(std::size_t, const char*, std::size_t) {}
  void end_field(std::size_t) {}
  void null_field(std::size_t) {}
};

// A sink that counts the fields of a record.
struct FieldCountSink {
  std::size_t fields = 0;
  void append(std::size_t, const char*, std::size_t) {}
  void end_field(std::size_t c) { fields = c + 1; }
  void null_field(std::size_t) {}
};

class Tokenizer {
 public:
  // columns: the most fields a record may have (more is an error). exact: every
  // record, the header too, has exactly `columns` fields (fewer is an error as
  // well); otherwise a record may have fewer and the header any number.
  Tokenizer(const char* data, std::size_t size, std::size_t columns, bool exact = false)
      : d_(data), n_(size), ncol_(columns), exact_(exact) {}

  // Tokenizes the records that begin in [start, nominal_end) (the last one may
  // run past it). With header, blank lines and then the first record are read
  // first and not handed to the sink.
  template <class Sink>
  void parse(std::size_t start, std::size_t nominal_end, bool header, Sink& sink, ChunkScan& r) const {
    r = ChunkScan();
    r.start = start;
    std::size_t pos = start;
    std::size_t line = 0;
    DelimiterWindow window;
    if (header) {
      skip_blank_lines(pos, line, n_);
      if (pos < n_ && !header_record(pos, line, r, window)) return;
    }
    while (true) {
      skip_blank_lines(pos, line, nominal_end);
      if (pos >= nominal_end) break;
      if (!record(pos, line, ncol_, sink, r, window)) return;
      if constexpr (requires { sink.end_row(); }) sink.end_row();
      ++r.rows;
    }
    r.stop = pos;
    r.lines = line;
  }

  // The fields of the first record after blank lines (the header), any number of them.
  // On failure r says why; on success r.stop is the end of the record.
  template <class Sink>
  void first_record(Sink& sink, ChunkScan& r) const {
    r = ChunkScan();
    std::size_t pos = 0, line = 0;
    skip_blank_lines(pos, line, n_);
    r.start = 0;
    DelimiterWindow window;
    if (pos < n_ && !record(pos, line, std::numeric_limits<std::size_t>::max(), sink, r, window)) return;
    r.stop = pos;
    r.lines = line;
  }

 private:
  // The header record: any number of fields, or with exact_ just `ncol_` of them
  // (a longer header fails at its first field too many, however long it is).
  bool header_record(std::size_t& pos, std::size_t& line, ChunkScan& r, DelimiterWindow& window) const {
    if (!exact_) {
      NullSink none;
      return record(pos, line, std::numeric_limits<std::size_t>::max(), none, r, window);
    }
    const std::size_t header_line = line;
    FieldCountSink count;
    if (!record_fields(pos, line, ncol_, count, r, window)) {
      if (r.error == more_fields())
        r.error = "the header has more fields than the " + std::to_string(ncol_) + " columns";
      return false;
    }
    if (count.fields != ncol_) {
      return fail(r, header_line,
                  "the header has " + std::to_string(count.fields) + " fields, not " + std::to_string(ncol_), pos);
    }
    return true;
  }

  // Empty lines (LF or CR LF alone) are not records.
  void skip_blank_lines(std::size_t& pos, std::size_t& line, std::size_t end) const {
    while (pos < end) {
      if (d_[pos] == '\n') {
        ++pos;
        ++line;
      } else if (d_[pos] == '\r' && pos + 1 < n_ && d_[pos + 1] == '\n') {
        pos += 2;
        ++line;
      } else {
        return;
      }
    }
  }

  // One record from pos (not a blank line). False (with r failed) on an error.
  template <class Sink>
  bool record(std::size_t& pos, std::size_t& line, std::size_t limit, Sink& sink, ChunkScan& r,
              DelimiterWindow& window) const {
    if (!exact_ || limit == std::numeric_limits<std::size_t>::max()) {
      return record_fields(pos, line, limit, sink, r, window);
    }
    const std::size_t record_line = line;
    FieldCounter<Sink> counted{sink};
    if (!record_fields(pos, line, limit, counted, r, window)) return false;
    if (counted.fields < limit) return fail(r, record_line, fewer_fields(), pos);
    return true;
  }

  // Passes the fields on to a sink and counts them.
  template <class Sink>
  struct FieldCounter {
    Sink& sink;
    std::size_t fields = 0;
    void append(std::size_t c, const char* p, std::size_t n) { sink.append(c, p, n); }
    void end_field(std::size_t c) {
      fields = c + 1;
      sink.end_field(c);
    }
    void null_field(std::size_t c) { sink.null_field(c); }
  };

  template <class Sink>
  bool record_fields(std::size_t& pos, std::size_t& line, std::size_t limit, Sink& sink, ChunkScan& r,
                     DelimiterWindow& window) const {
    std::size_t field = 0;
    for (;;) {
      if (field >= limit) return fail(r, line, more_fields(), pos);
      bool end_record;
      if (pos < n_ && d_[pos] == '"') {
        const std::size_t open_line = line;
        ++pos;
        for (;;) {
          const char* q = static_cast<const char*>(std::memchr(d_ + pos, '"', n_ - pos));
          if (!q) return fail(r, open_line, "a quoted field is not closed", n_);
          const std::size_t qpos = static_cast<std::size_t>(q - d_);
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
          return fail(r, line, "unexpected character after a closing quote", pos);
        }
      } else {
        const char* e = window.find(d_ + pos, d_ + n_);
        const std::size_t epos = static_cast<std::size_t>(e - d_);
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
        if (field + 1 >= limit) return fail(r, line, more_fields(), pos);
        sink.end_field(field + 1);
        field += 1;
        end_record = true;
      }
      if (end_record) break;
      ++field;
    }
    // Fields the line lacks are missing values.
    if (limit != std::numeric_limits<std::size_t>::max()) {
      for (std::size_t f = field + 1; f < limit; ++f) sink.null_field(f);
    }
    return true;
  }

  std::string more_fields() const { return "more fields than the " + std::to_string(ncol_) + " columns"; }
  std::string fewer_fields() const { return "fewer fields than the " + std::to_string(ncol_) + " columns"; }

  static bool fail(ChunkScan& r, std::size_t line, std::string message, std::size_t at) {
    r.failed = true;
    r.error_line = line;
    r.error_at = at;
    r.error = std::move(message);
    return false;
  }

  const char* d_;
  std::size_t n_;
  std::size_t ncol_;
  bool exact_;
};

// Length of a UTF-8 byte-order mark at the start of the input (0 or 3).
inline std::size_t bom_length(std::string_view data) {
  return data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// Nominal chunk starts from `offset` (each just after a line feed) and the end
// of the input as the last entry. chunk_bytes 0: chunks of a few MB, enough of
// them to balance `threads`.
inline std::vector<std::size_t> chunk_bounds(std::string_view data, std::size_t offset, std::size_t chunk_bytes,
                                             unsigned threads) {
  const char* d = data.data();
  const std::size_t n = data.size();
  const std::size_t body = n - offset;
  if (chunk_bytes == 0) {
    // Small enough that the validation and the tokenizing of one chunk share the cache.
    constexpr std::size_t MIN_CHUNK = 1u << 20;
    constexpr std::size_t TARGET_CHUNK = 4u << 20;
    std::size_t nchunks = 1;
    if (body > 2 * MIN_CHUNK && threads > 1) {
      nchunks =
          std::max<std::size_t>(std::min<std::size_t>(body / MIN_CHUNK, std::size_t{threads} * 4), body / TARGET_CHUNK);
    }
    chunk_bytes = std::max<std::size_t>(1, (body + nchunks - 1) / nchunks);
  }
  std::vector<std::size_t> bounds{offset};
  for (std::size_t target = offset + chunk_bytes; target < n; target += chunk_bytes) {
    if (target <= bounds.back()) continue;
    const char* lf = static_cast<const char*>(std::memchr(d + target, '\n', n - target));
    if (!lf) break;
    const std::size_t b = static_cast<std::size_t>(lf - d) + 1;
    if (b >= n) break;
    if (b > bounds.back()) bounds.push_back(b);
  }
  bounds.push_back(n);
  return bounds;
}

enum class ScanEnd { DONE, FAILED, STOPPED };

struct ScanOutcome {
  ScanEnd end = ScanEnd::DONE;
  std::string error;  // FAILED: the error text ("line N: ..." or the job's own text)
};

// Runs a job over the chunks of `bounds` on `threads` threads; drop_pages is
// given each chunk's bytes once they are tokenized. The job has
//   void parse(std::size_t k, std::size_t start, std::size_t nominal_end, bool header, ChunkScan& r);
//       tokenizes chunk k from `start` with its sink (called again for a chunk whose start moves);
//   void finish(std::size_t k, ChunkScan& r);  // after a chunk passed the checks; may fail it
//                                              // (r.failed, r.error, r.error_line = npos)
//   void discard(std::size_t k);               // chunk k lies inside the previous chunk's last record
// On DONE, scans[k] tells where each chunk's records really start and stop.
template <class Job>
ScanOutcome scan_chunks(std::string_view data, const std::vector<std::size_t>& bounds, bool has_header,
                        unsigned threads, const PageDropper& drop_pages, const StopToken& stop,
                        std::vector<ChunkScan>& scans, Job& job) {
  const char* d = data.data();
  const std::size_t n = data.size();
  const std::size_t nchunks = bounds.size() - 1;
  scans.assign(nchunks, ChunkScan());
  constexpr std::size_t NONE = std::string_view::npos;
  auto validate = [&](std::size_t from, std::size_t to) -> std::size_t {
    if (to <= from) return NONE;
    const std::size_t bad = find_invalid_utf8(std::string_view(d + from, to - from));
    return bad == NONE ? bad : from + bad;
  };
  std::vector<char> skipped(nchunks, 0);
  auto run_chunk = [&](std::size_t k, std::size_t start) {
    ChunkScan& r = scans[k];
    const std::size_t nominal_end = bounds[k + 1];
    // Validated first, so that the tokenizing finds the bytes in the cache.
    std::size_t bad = validate(start, nominal_end);
    job.parse(k, start, nominal_end, k == 0 && has_header, r);
    if (bad == NONE && !r.failed && r.stop > nominal_end) bad = validate(nominal_end, r.stop);
    if (bad == NONE && r.failed && r.error_at > nominal_end) {
      // The failing record ran past the nominal end: a bad byte before the failure
      // (up to the end of the failing line) is the earlier error.
      const std::size_t at = std::min(r.error_at, n);
      const void* lf = std::memchr(d + at, '\n', n - at);
      const std::size_t line_end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - d) + 1 : n;
      bad = validate(nominal_end, line_end);
    }
    if (bad != NONE) {
      const std::size_t bad_line = count_lf(d + r.start, d + bad);
      if (!(r.failed && r.error_line <= bad_line) && !(!r.failed && bad >= r.stop)) {
        r.failed = true;
        r.error_line = bad_line;
        r.error = "the text is not valid UTF-8";
      }
    }
    // The tokenized bytes are not needed again (unless the chunk is tokenized again).
    if (!r.failed) drop_pages(r.start, r.stop);
    if (!r.failed) job.finish(k, r);
  };
  parallel_tasks(nchunks, threads, [&](std::size_t k) {
    if (stop.stop_requested()) {
      skipped[k] = 1;
      return;
    }
    run_chunk(k, bounds[k]);
  });
  if (stop.stop_requested()) return {ScanEnd::STOPPED, {}};

  // Walk the chain: a chunk whose speculative start differs from where the
  // previous chunk really stopped (a quoted line break across the split) is
  // tokenized again from there.
  std::size_t line_base = 1;
  for (std::size_t k = 0; k < nchunks; ++k) {
    const std::size_t expected = k == 0 ? bounds[0] : scans[k - 1].stop;
    if (scans[k].start != expected || skipped[k]) {
      if (expected >= bounds[k + 1]) {
        // The previous record swallowed this whole chunk.
        job.discard(k);
        scans[k] = ChunkScan();
        scans[k].start = scans[k].stop = expected;
        continue;
      }
      if (stop.stop_requested()) return {ScanEnd::STOPPED, {}};
      run_chunk(k, expected);
    }
    if (scans[k].failed) {
      if (scans[k].error_line == NONE) return {ScanEnd::FAILED, scans[k].error};
      return {ScanEnd::FAILED, "line " + std::to_string(line_base + scans[k].error_line) + ": " + scans[k].error};
    }
    line_base += scans[k].lines;
  }
  return {};
}

}  // namespace hojinavi::csv
