// CSV reading: the parallel chunked parser, the header reader, UTF-8 validation.
#include "core/table/csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "core/common/file_io.h"
#include "core/common/platform.h"
#include "core/table/csv_tokenizer.h"
#include "core/table/internal.h"

namespace hojinavi {

using namespace table_internal;

// ---- UTF-8 validation ----------------------------------------------------------

namespace {

// The first invalid position, byte by byte.
std::size_t find_invalid_utf8_bytewise(const unsigned char* p, std::size_t n) {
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

#if defined(__GNUC__) && defined(__x86_64__)
#define HOJINAVI_UTF8_VECTOR 1

// Whole-text check 16 bytes at a time with SSSE3 table look-ups: each byte is
// classified by the high nibble of the byte before it, the low nibble of the
// byte before it and its own high nibble; the three classes share a bit only
// where the pair of bytes is wrong (a lead without continuation, a stray
// continuation, an overlong form, a surrogate, a code point above U+10FFFF).
// The third and fourth bytes of longer sequences are checked against the lead
// two and three bytes back. It only tells whether the text is valid.
struct Utf8Vector {
  __m128i error = _mm_setzero_si128();
  __m128i prev_input = _mm_setzero_si128();
  __m128i prev_incomplete = _mm_setzero_si128();

  __attribute__((target("ssse3"))) static __m128i high_nibbles(__m128i v) {
    return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  }

  __attribute__((target("ssse3"))) void check(__m128i input) {
    constexpr char TOO_SHORT = 1 << 0;                     // a lead not followed by a continuation
    constexpr char TOO_LONG = 1 << 1;                      // ASCII followed by a continuation
    constexpr char OVERLONG_3 = 1 << 2;                    // E0 80..9F
    constexpr char TOO_LARGE = 1 << 3;                     // F4 90..BF, F5.. 90..BF
    constexpr char SURROGATE = 1 << 4;                     // ED A0..BF
    constexpr char OVERLONG_2 = 1 << 5;                    // C0..C1 continuation
    constexpr char TOO_LARGE_1000 = 1 << 6;                // F5.. 80..8F
    constexpr char OVERLONG_4 = 1 << 6;                    // F0 80..8F
    constexpr char TWO_CONTS = static_cast<char>(1 << 7);  // two continuations in a row
    constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
    const __m128i prev1 = _mm_alignr_epi8(input, prev_input, 15);
    const __m128i byte_1_high = _mm_shuffle_epi8(
        _mm_setr_epi8(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS,
                      TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
                      TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4),
        high_nibbles(prev1));
    const __m128i byte_1_low = _mm_shuffle_epi8(
        _mm_setr_epi8(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
                      CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                      CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                      CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                      CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                      CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
                      CARRY | TOO_LARGE | TOO_LARGE_1000),
        _mm_and_si128(prev1, _mm_set1_epi8(0x0F)));
    const __m128i byte_2_high = _mm_shuffle_epi8(
        _mm_setr_epi8(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                      TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
                      TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                      TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                      TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                      TOO_SHORT),
        high_nibbles(input));
    const __m128i special = _mm_and_si128(_mm_and_si128(byte_1_high, byte_1_low), byte_2_high);
    // The third byte after an E0..FF lead and the fourth after an F0..FF lead must
    // be continuations (their TWO_CONTS bit is then expected, not an error).
    const __m128i prev2 = _mm_alignr_epi8(input, prev_input, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, prev_input, 13);
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(TWO_CONTS));
    error = _mm_or_si128(error, _mm_xor_si128(must_continue, special));
    prev_input = input;
  }

  // A sequence that the last bytes of `input` begin and that needs more bytes.
  __attribute__((target("ssse3"))) static __m128i incomplete(__m128i input) {
    const __m128i max = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                      static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm_subs_epu8(input, max);
  }

  __attribute__((target("ssse3"))) void block(const unsigned char* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      // ASCII only: just no sequence may be left open before it.
      error = _mm_or_si128(error, prev_incomplete);
      prev_incomplete = _mm_setzero_si128();
      prev_input = d;
      return;
    }
    check(a);
    check(b);
    check(c);
    check(d);
    prev_incomplete = incomplete(d);
  }

  __attribute__((target("ssse3"))) bool valid(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) block(p + i);
    unsigned char tail[64] = {};  // zero bytes after the end: ASCII that closes nothing
    std::memcpy(tail, p + i, n - i);
    block(tail);
    error = _mm_or_si128(error, prev_incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
  }
};

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}

// The same check 32 bytes at a time (AVX2), where the processor and the system
// allow it: twice the text per step of the table look-ups above.
struct Utf8Vector256 {
  __m256i error, prev_input, prev_incomplete;  // set at the start of valid()

  // The 16-byte table in both lanes.
  __attribute__((target("avx2"))) static __m256i lanes(__m128i table) { return _mm256_broadcastsi128_si256(table); }
  __attribute__((target("avx2"))) static __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }
  // `input` moved on by `N` bytes, the last bytes of `before` coming in first.
  template <int N>
  __attribute__((target("avx2"))) static __m256i previous(__m256i input, __m256i before) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - N);
  }

  __attribute__((target("avx2"))) void check(__m256i input) {
    constexpr char TOO_SHORT = 1 << 0;
    constexpr char TOO_LONG = 1 << 1;
    constexpr char OVERLONG_3 = 1 << 2;
    constexpr char TOO_LARGE = 1 << 3;
    constexpr char SURROGATE = 1 << 4;
    constexpr char OVERLONG_2 = 1 << 5;
    constexpr char TOO_LARGE_1000 = 1 << 6;
    constexpr char OVERLONG_4 = 1 << 6;
    constexpr char TWO_CONTS = static_cast<char>(1 << 7);
    constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
    const __m256i prev1 = previous<1>(input, prev_input);
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        lanes(_mm_setr_epi8(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS,
                            TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
                            TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4)),
        high_nibbles(prev1));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        lanes(_mm_setr_epi8(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
                            CARRY | TOO_LARGE, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                            CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
                            CARRY | TOO_LARGE | TOO_LARGE_1000)),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        lanes(_mm_setr_epi8(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                            TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
                            TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                            TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                            TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                            TOO_SHORT)),
        high_nibbles(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
    const __m256i prev2 = previous<2>(input, prev_input);
    const __m256i prev3 = previous<3>(input, prev_input);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(TWO_CONTS));
    error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
    prev_input = input;
  }

  __attribute__((target("avx2"))) static __m256i incomplete(__m256i input) {
    const __m256i max = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(input, max);
  }

  __attribute__((target("avx2"))) void block(const unsigned char* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      error = _mm256_or_si256(error, prev_incomplete);
      prev_incomplete = _mm256_setzero_si256();
      prev_input = b;
      return;
    }
    check(a);
    check(b);
    prev_incomplete = incomplete(b);
  }

  __attribute__((target("avx2"))) bool valid(const unsigned char* p, std::size_t n) {
    error = prev_input = prev_incomplete = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) block(p + i);
    unsigned char tail[64] = {};
    std::memcpy(tail, p + i, n - i);
    block(tail);
    error = _mm256_or_si256(error, prev_incomplete);
    return _mm256_testz_si256(error, error) != 0;
  }
};

bool has_avx2() {
  static const bool supported = platform::wide_vectors_usable() && __builtin_cpu_supports("avx2");
  return supported;
}
#endif

}  // namespace

std::size_t find_invalid_utf8(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
#ifdef HOJINAVI_UTF8_VECTOR
  // Valid text (the usual case) is confirmed by the vector check; only an
  // invalid one is read again byte by byte for the position.
  if (n >= 64 && has_avx2()) {
    if (Utf8Vector256().valid(p, n)) return std::string_view::npos;
  } else if (n >= 64 && has_ssse3() && Utf8Vector().valid(p, n)) {
    return std::string_view::npos;
  }
#endif
  return find_invalid_utf8_bytewise(p, n);
}

// ---- Reading -----------------------------------------------------------------------

namespace {

using csv::ChunkScan;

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

Expected<Table> read_csv_impl(std::string_view data, const CsvReadOptions& options, const CsvChunkTransform& transform,
                              const PageDropper& release_pages) {
  const auto& names = options.column_names;
  if (names.empty()) return make_error("CSV schema has no columns");
  if (Status check = Table::check_names(names); !check) return make_error("CSV schema: " + check.error());
  const std::size_t ncol = names.size();
  const unsigned threads = options.num_threads ? options.num_threads : thread_count();
  const std::vector<std::size_t> bounds = csv::chunk_bounds(data, csv::bom_length(data), options.chunk_bytes, threads);
  const std::size_t nchunks = bounds.size() - 1;
  const csv::Tokenizer tokenizer(data.data(), data.size(), ncol, options.exact_fields);
  std::vector<ChunkScan> scans;

  // Transform path: each chunk becomes a table that the transform reduces.
  // Plain path: the first pass counts, the second writes into the final buffers.
  struct Job {
    const csv::Tokenizer& tokenizer;
    const std::vector<std::string>& names;
    const CsvChunkTransform& transform;
    std::size_t ncol;
    std::vector<std::optional<Table>> tables;
    std::vector<std::optional<PartSink>> parts;
    std::vector<CountSink> counts;

    void parse(std::size_t k, std::size_t start, std::size_t end, bool header, ChunkScan& r) {
      if (transform) {
        tables[k].reset();
        parts[k].emplace(ncol);
        tokenizer.parse(start, end, header, *parts[k], r);
      } else {
        counts[k] = CountSink(ncol);
        tokenizer.parse(start, end, header, counts[k], r);
      }
    }
    void finish(std::size_t k, ChunkScan& r) {
      if (!transform) return;
      std::vector<Column> cols;
      cols.reserve(ncol);
      for (auto& p : parts[k]->parts) {
        cols.emplace_back(
            std::make_shared<const TextColumn>(std::move(p.bytes), std::move(p.offsets), std::move(p.validity)));
      }
      parts[k].reset();
      auto out = transform(*Table::make(names, std::move(cols)));
      if (!out) {
        r.failed = true;
        r.error_line = std::string::npos;
        r.error = out.error();
        return;
      }
      tables[k] = std::move(*out);
    }
    void discard(std::size_t k) {
      if (transform)
        tables[k].reset();
      else
        counts[k] = CountSink(ncol);
    }
  } job{tokenizer, names, transform, ncol, {}, {}, {}};
  if (transform) {
    job.tables.resize(nchunks);
    job.parts.resize(nchunks);
  } else {
    job.counts.resize(nchunks, CountSink(0));
  }
  const csv::ScanOutcome scanned =
      csv::scan_chunks(data, bounds, options.has_header, threads, release_pages, StopToken::never(), scans, job);
  if (scanned.end != csv::ScanEnd::DONE) return make_error(scanned.error);

  if (transform) {
    std::vector<Table> parts;
    parts.reserve(nchunks);
    for (auto& t : job.tables) {
      if (t) parts.push_back(std::move(*t));
    }
    job.tables.clear();
    if (parts.empty()) return Table();
    return concat(parts);
  }

  // Allocate the columns once, then fill them in parallel from the same chunks.
  std::vector<CountSink>& counts = job.counts;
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
  // Reserved first, their pages faulted in on all threads (a large column would
  // otherwise leave one thread faulting in all of its pages), then sized.
  std::vector<ColumnBuffers> buffers(ncol);
  std::vector<ColumnShape> shapes(ncol);
  for (std::size_t c = 0; c < ncol; ++c) {
    shapes[c].rows = rows;
    shapes[c].bytes = byte_base[c][nchunks];
    shapes[c].validity = nulls[c];
    shapes[c].validity_fill = 1;
    shapes[c].huge = true;
  }
  allocate_columns(buffers, shapes, threads);
  parallel_tasks(nchunks, threads, [&](std::size_t k) {
    if (scans[k].rows == 0) return;
    FillSink sink;
    sink.dst.resize(ncol);
    sink.at.resize(ncol);
    sink.off.resize(ncol);
    sink.valid.resize(ncol);
    for (std::size_t c = 0; c < ncol; ++c) {
      sink.dst[c] = buffers[c].bytes.data();
      sink.at[c] = byte_base[c][k];
      sink.off[c] = buffers[c].offsets.data() + row_base[k] + 1;
      sink.valid[c] = nulls[c] ? buffers[c].validity.data() + row_base[k] : nullptr;
    }
    ChunkScan again;
    tokenizer.parse(scans[k].start, scans[k].stop, k == 0 && options.has_header, sink, again);
    release_pages(scans[k].start, scans[k].stop);
  });
  std::vector<Column> cols(ncol);
  for (std::size_t c = 0; c < ncol; ++c) cols[c] = make_column(buffers[c], true);
  return Table::make(names, std::move(cols));
}

// Collects the fields of one record as texts.
struct HeaderSink {
  std::vector<std::string> fields;
  void append(std::size_t c, const char* p, std::size_t n) {
    if (fields.size() <= c) fields.resize(c + 1);
    fields[c].append(p, n);
  }
  void end_field(std::size_t c) {
    if (fields.size() <= c) fields.resize(c + 1);
  }
  void null_field(std::size_t) {}
};

// The fields of the header record of data (after blank lines).
Expected<std::vector<std::string>> header_of(std::string_view data) {
  const std::size_t bom = csv::bom_length(data);
  data.remove_prefix(bom);
  const csv::Tokenizer tokenizer(data.data(), data.size(), 0);
  HeaderSink sink;
  ChunkScan r;
  {
    // Counted first, so that the fields take their room once (a header of
    // millions of fields would otherwise hold its last growth twice over).
    csv::FieldCountSink count;
    tokenizer.first_record(count, r);
    if (!r.failed) sink.fields.reserve(count.fields);
  }
  tokenizer.first_record(sink, r);
  if (r.failed) return make_error("line " + std::to_string(1 + r.error_line) + ": " + r.error);
  if (const std::size_t bad = find_invalid_utf8(data.substr(0, r.stop)); bad != std::string_view::npos) {
    return make_error("line " + std::to_string(1 + csv::count_lf(data.data(), data.data() + bad)) +
                      ": the text is not valid UTF-8");
  }
  if (sink.fields.empty()) sink.fields.emplace_back();
  return std::move(sink.fields);
}

}  // namespace

Expected<Table> read_csv_buffer(std::string_view data, const CsvReadOptions& options,
                                const CsvChunkTransform& transform) {
  try {
    return read_csv_impl(data, options, transform, PageDropper());
  } catch (...) {
    return make_error(exception_message(std::current_exception()));
  }
}

Expected<Table> read_csv_file(const std::string& path, const CsvReadOptions& options,
                              const CsvChunkTransform& transform) {
  auto file = MappedFile::open(path_from_utf8(path), MapAccess::SEQUENTIAL);
  if (!file) return make_error(file.error());
  Expected<Table> result = make_error("");
  try {
    result = read_csv_impl(file->bytes(), options, transform, PageDropper(*file));
  } catch (...) {
    result = make_error(exception_message(std::current_exception()));
  }
  *file = MappedFile();
  release_free_memory();
  return result;
}

Expected<std::vector<std::string>> read_csv_header(std::string_view data) {
  try {
    return header_of(data);
  } catch (...) {
    return make_error(exception_message(std::current_exception()));
  }
}

Expected<std::vector<std::string>> read_csv_file_header(const std::string& path) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) return make_error("cannot open \"" + path + "\": " + errno_text(errno));
  // Reads blocks until the data holds a whole header record (the tokenizer
  // stops before the end of the data), or the file ends. Each block is as large
  // as the data before it, so that the tokenizing of a long header takes time
  // in proportion to its length.
  std::string data;
  std::string block(1 << 16, '\0');
  while (in) {
    if (block.size() < data.size()) block.resize(data.size());
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    data.append(block.data(), got);
    std::string_view body(data);
    body.remove_prefix(csv::bom_length(body));
    const csv::Tokenizer tokenizer(body.data(), body.size(), 0);
    csv::NullSink none;
    ChunkScan r;
    tokenizer.first_record(none, r);
    if (!r.failed && r.stop < body.size()) break;
  }
  return read_csv_header(data);
}

}  // namespace hojinavi
