// CSV writing: quoting, encodings, parallel production of the text, the file written beside and renamed.
#include <algorithm>
#include <cstdio>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/common/file_io.h"
#include "core/common/parallel.h"
#include "core/table/cp932.h"
#include "core/table/csv.h"
#include "core/table/internal.h"

namespace hojinavi {

using namespace table_internal;

// ---- Writing ---------------------------------------------------------------------------

bool csv_needs_quotes(std::string_view field) {
  const char* p = field.data();
  const char* end = p + field.size();
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                lf = _mm_set1_epi8('\n');
  // The loop only loads whole 16-byte blocks inside the field, so nothing past its end is read. A
  // 20-byte field takes one block here and leaves 4 bytes to the loop below, which also does all
  // the work when SSE2 is absent.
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

// Quotes the field only when it holds a comma, a quote, CR or LF, and doubles the quotes inside:
// a"b becomes "a""b". An empty field adds nothing, not even a pair of quotes.
void append_csv_field(std::string& out, std::string_view field) {
  if (!csv_needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

namespace {

// Appends text (already quoted as needed) in the target encoding, turning LF into CR LF if asked.
// Returns false with the failing character's description in `failure`.
bool append_encoded(std::string& out, std::string_view text, bool cp932, bool crlf, std::string& failure,
                    std::string* character = nullptr) {
  // UTF-8 with LF line ends is the form the text already has, so it is copied whole.
  if (!cp932 && !crlf) {
    out.append(text);
    return true;
  }
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so a '\n' byte is always a real line feed.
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
    // The lead byte gives the sequence length and the top bits, and each following byte adds six
    // more. E3 81 82 starts with cp = 3, then 3 << 6 | 1 = 0xC1, then 0xC1 << 6 | 2 = 0x3042.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c >= 0xF0 ? (c & 0x07) : c >= 0xE0 ? (c & 0x0F) : (c & 0x1F);
    // The bound i + k < n keeps a sequence cut off by the end of the text from reading beyond it.
    for (std::size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (!append_cp932(out, cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
      // The message shows the code point and the character itself; substr clamps the length at the
      // end of the text.
      const std::string described = std::string(buf) + " '" + std::string(text.substr(i, len)) + "'";
      failure = "cannot encode " + described + " in code page 932";
      if (character != nullptr) *character = described;
      return false;
    }
    i += len;
  }
  return true;
}

// Quoting is decided on the UTF-8 text, before any conversion. A CR added later cannot change that
// decision, because the LF it goes with already forces quotes. Fields without special characters
// skip the temporary string.
bool append_field_encoded(std::string& out, std::string_view field, bool cp932, bool crlf, std::string& failure,
                          std::string* character = nullptr) {
  if (!csv_needs_quotes(field)) return append_encoded(out, field, cp932, crlf, failure, character);
  std::string quoted;
  append_csv_field(quoted, field);
  return append_encoded(out, quoted, cp932, crlf, failure, character);
}

// Holds references, so the table and the options must outlive it. Its methods are const and write
// only to what the caller passes in, which lets several blocks be formatted at once from one
// Writer.
struct Writer {
  const Table& table;
  const CsvWriteOptions& options;
  bool cp932;

  bool header(std::string& out, std::string& failure) const {
    // The byte-order mark does not depend on the header option: it is written even when the column
    // names are left out.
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
    // A last piece shorter than 16 bytes still takes the wide path while 16 bytes can be read
    // before src_end. Only a short piece near the end of the column's bytes is left to the byte
    // loop.
    while (len >= 16 || (len > 0 && s + 16 <= src_end)) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
      std::size_t step = len < 16 ? len : 16;
      // Bytes after the field belong to its neighbours and must not count. With 5 bytes left the
      // mask is 0x1F, so a comma at position 5 or later does not force quotes.
      if (step < 16) bits &= (1u << step) - 1;
      // The caller's own output pointer has not moved, so it can write the quoted form over
      // whatever was copied so far.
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
    // Each column needs at most three digits and a comma, and the line feed fits in the 2 added
    // per row; text lengths are added below. Two columns give 10 bytes per row before text. SLACK
    // absorbs the up to 15 bytes that copy_unquoted may write too far.
    std::size_t bound = (hi - lo) * (ncol * 4 + 2) + SLACK;
    for (std::size_t c = 0; c < ncol; ++c) {
      texts[c] = table.column(c).text();
      ints[c] = table.column(c).uint8();
      // The difference of two offsets is the text size of all rows in the block, found without
      // visiting them.
      if (texts[c]) bound += texts[c]->offsets()[hi] - texts[c]->offsets()[lo];
    }
    // Never shrinks: a reused buffer that is already large enough is not resized, and its surplus
    // becomes extra_room.
    if (out.size() < bound) out.resize(bound);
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
          if (char* e = copy_unquoted(o, src, len, base + t->bytes().size())) {
            o = e;
            continue;
          }
          // Quoted: two quotes and one more per quote inside.
          std::size_t more = 2;
          // For a"b this gives 3: the field's 3 bytes are already in the bound, and the quoted
          // form takes 6.
          for (std::size_t k = 0; k < len; ++k) more += src[k] == '"';
          if (more > extra_room) {
            // resize may move the buffer, so the write position is kept as an offset and turned
            // back into a pointer afterwards. Growing by at least a quarter keeps a run of quoted
            // fields from resizing each time.
            std::size_t at = static_cast<std::size_t>(o - out.data());
            std::size_t grow = std::max(more, out.size() / 4);
            out.resize(out.size() + grow);
            o = out.data() + at;
            extra_room += grow;
          }
          // Taking the surplus out here keeps the rule that the space left always covers the
          // remaining rows unquoted, plus SLACK.
          extra_room -= more;
          *o++ = '"';
          for (std::size_t k = 0; k < len; ++k) {
            if (src[k] == '"') *o++ = '"';
            *o++ = src[k];
          }
          *o++ = '"';
        } else {
          const UInt8Column* u = ints[c];
          // A null leaves its field empty; the comma before it is already written, so the columns
          // stay aligned.
          if (u->is_null(i)) continue;
          // Writes one to three digits without leading zeros: 205 gives 2, then 20 % 10 = 0, then
          // 5, while 7 gives only the last digit.
          int v = u->value(i);
          if (v >= 100) *o++ = static_cast<char>('0' + v / 100);
          if (v >= 10) *o++ = static_cast<char>('0' + v / 10 % 10);
          *o++ = static_cast<char>('0' + v % 10);
        }
      }
      *o++ = '\n';
    }
    return static_cast<std::size_t>(o - out.data());
  }

  // The caller must take the first `used` bytes and not out.size(), since plain_rows leaves the
  // buffer larger than its content.
  bool rows(std::size_t lo, std::size_t hi, std::string& out, std::size_t& used, std::string& failure,
            CsvWriteFailure& where) const {
    if (!cp932 && !options.crlf) {
      used = plain_rows(lo, hi, out);
      return true;
    }
    // The encoded path appends, so text left in a reused buffer has to go first.
    out.clear();
    bool ok = rows_encoded(lo, hi, out, failure, where);
    used = out.size();
    return ok;
  }

  bool rows_encoded(std::size_t lo, std::size_t hi, std::string& out, std::string& failure,
                    CsvWriteFailure& where) const {
    const std::size_t ncol = table.num_columns();
    char num[4];
    for (std::size_t i = lo; i < hi; ++i) {
      for (std::size_t c = 0; c < ncol; ++c) {
        if (c) out.push_back(',');
        const Column& col = table.column(c);
        if (const TextColumn* t = col.text()) {
          if (t->is_null(i)) continue;
          if (!append_field_encoded(out, t->view(i), cp932, options.crlf, failure, &where.character)) {
            // The message counts data rows from 1 without the header, while where.row keeps the
            // 0-based index.
            failure += " (row " + std::to_string(i + 1) + ", column \"" + table.name(c) + "\")";
            where.row = i;
            where.column = c;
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

// One block of rows as text. The buffers go back to a free list once written, so
// that the next blocks reuse memory that is already faulted in.
struct Block {
  std::string text;
  std::size_t used = 0;
  bool ok = true;
  std::string failure;
  CsvWriteFailure where;
};

}  // namespace

// Sends the header to the sink first and then the blocks of rows. A field that cannot be encoded
// or a sink that returns false ends the writing, but parts already handed over stay with the sink.
Status write_csv_to(const Table& table, const CsvWriteOptions& options,
                    const std::function<bool(std::string_view)>& sink, CsvWriteFailure* failure) {
  Writer w{table, options, options.encoding == CsvEncoding::CP932};
  // Builds the returned error and, when the caller asked for it, fills the failure record with the
  // same message.
  auto fail_at = [&](CsvWriteFailure where, std::string message) {
    where.message = message;
    if (failure != nullptr) *failure = std::move(where);
    return Status(make_error(std::move(message)));
  };
  std::string head, head_failure;
  if (!w.header(head, head_failure)) return fail_at({}, head_failure);
  if (!sink(head)) return fail_at({}, "cannot write the file");

  const std::size_t n = table.num_rows();
  // Rounds up: 20000 rows make 3 blocks, the last with 3616 rows, and an empty table makes none,
  // so only the header goes out.
  const std::size_t blocks = (n + WRITE_BLOCK_ROWS - 1) / WRITE_BLOCK_ROWS;
  // Guards free_buffers, which the producing and the writing callbacks share. Formatting and sink
  // calls run outside the lock.
  std::mutex free_mutex;
  std::vector<std::string> free_buffers;
  Status result;
  // A few blocks per thread in flight: producing is faster than writing, so
  // more would only hold more memory.
  ordered_pipeline<Block>(
      blocks, 0,
      [&](std::size_t k) {
        Block block;
        {
          std::lock_guard<std::mutex> lock(free_mutex);
          if (!free_buffers.empty()) {
            block.text = std::move(free_buffers.back());
            free_buffers.pop_back();
          }
        }
        const std::size_t lo = k * WRITE_BLOCK_ROWS, hi = std::min(n, lo + WRITE_BLOCK_ROWS);
        block.ok = w.rows(lo, hi, block.text, block.used, block.failure, block.where);
        return block;
      },
      [&](std::size_t, Block& block) {
        if (!block.ok) {
          result = fail_at(block.where, block.failure);
          return false;
        }
        if (!sink(std::string_view(block.text.data(), block.used))) {
          result = fail_at({}, "cannot write the file");
          return false;
        }
        // The buffer may be given back only now, because the view passed to the sink pointed into
        // it.
        std::lock_guard<std::mutex> lock(free_mutex);
        free_buffers.push_back(std::move(block.text));
        return true;
      },
      options.num_threads);
  return result;
}

// The function-level try also turns exceptions, such as running out of memory while appending,
// into an error result.
Expected<std::string> write_csv_string(const Table& table, const CsvWriteOptions& options) try {
  std::string all;
  Status s = write_csv_to(table, options, [&](std::string_view part) {
    all.append(part);
    return true;
  });
  if (!s) return make_error(s.error());
  return all;
} catch (...) {
  return make_error(exception_message(std::current_exception()));
}

Status write_csv_file(const Table& table, const std::string& path, const CsvWriteOptions& options) {
  ReplaceResult replaced;
  try {
    // The path conversion sits inside the try as well, so an exception from it is returned as an
    // error. The status of write_csv_to goes back through the callback, and the outcome is read
    // from `replaced`.
    replaced = write_file_replacing(path_from_utf8(path), [&](OutputFile& file) {
      return write_csv_to(table, options, [&](std::string_view part) { return file.write(part); });
    });
  } catch (...) {
    return make_error(exception_message(std::current_exception()));
  }
  return replaced.status();
}

}  // namespace hojinavi
