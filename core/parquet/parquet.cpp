/*
 * Turns tables of text and unsigned 8-bit columns into Parquet files and back. Writing cuts the
 * rows into groups, encodes a group's columns in parallel into zstd pages, appends them to a
 * temporary file with the footer last, and renames it over the target. Reading checks the footer,
 * makes one ChunkDecoder per row group and column, and runs its steps in order: read,
 * load_dictionary, load_page, pages_loaded, fill. Sizes learned while loading let each column's
 * buffers be allocated once, and pages then fill separate slices in parallel. The public functions
 * turn exceptions into error values.
 */
#include "core/parquet/parquet.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/parquet/snappy.h"
#include "core/parquet/thrift.h"
#include "core/table/csv.h"
#include "core/table/internal.h"

namespace hojinavi {

using namespace parquet;
using table_internal::hash_bytes;
using table_internal::parallel_for;

namespace {

// Parquet enumerations used here.
constexpr int T_INT32 = 1;
constexpr int T_BYTE_ARRAY = 6;
constexpr int REP_REQUIRED = 0;
constexpr int REP_OPTIONAL = 1;
constexpr int CONV_UTF8 = 0;
constexpr int CONV_UINT_8 = 11;
constexpr int ENC_PLAIN = 0;
// Accepted when reading, both on dictionary pages and on index pages; the writer uses ENC_PLAIN
// and ENC_RLE_DICTIONARY for these.
constexpr int ENC_PLAIN_DICTIONARY = 2;
constexpr int ENC_RLE = 3;
constexpr int ENC_DELTA_BINARY_PACKED = 5;
constexpr int ENC_DELTA_LENGTH_BYTE_ARRAY = 6;
constexpr int ENC_DELTA_BYTE_ARRAY = 7;
constexpr int ENC_RLE_DICTIONARY = 8;
constexpr int CODEC_UNCOMPRESSED = 0;
constexpr int CODEC_SNAPPY = 1;
constexpr int CODEC_ZSTD = 6;
constexpr int PAGE_DATA = 0;
// Passed over when reading; such a page adds no rows.
constexpr int PAGE_INDEX = 1;
constexpr int PAGE_DICTIONARY = 2;
constexpr int PAGE_DATA_V2 = 3;

// Rows per data page, missing ones included. A chunk of 150000 rows becomes pages of 65536, 65536
// and 18928 rows. The reader hands out work by page, so this also sets how finely a large column
// is shared among threads.
constexpr std::size_t PAGE_ROWS = 1u << 16;

// Shifts instead of copying the integer's memory, so the file gets little-endian bytes on a host
// of either byte order.
void put_u32(std::string& out, std::uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

// Needs 4 readable bytes at p and does not check for them; the length is tested by the caller, or
// was tested when the same page was loaded.
std::uint32_t get_u32(const unsigned char* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bits needed to write max_value: 0 gives 0, 1 gives 1, 255 gives 8 and 256 gives 9. The
// dictionary writers pass the highest index and raise a result of 0 to 1.
int bit_width_for(std::size_t max_value) {
  int w = 0;
  while (max_value > 0) {
    ++w;
    max_value >>= 1;
  }
  return w;
}

// ---- RLE / bit-packed hybrid ------------------------------------------------------

void put_varint(std::string& out, std::uint64_t v) {
  // Seven bits go out per byte, lowest first, and the top bit says that more follow: 300 becomes
  // AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Encodes values (each < 2^bit_width) as RLE runs where a value repeats at least
// 8 times and bit-packed groups elsewhere.
template <class Get>
void encode_hybrid(std::string& out, std::size_t n, int bit_width, Get get) {
  // A repeated run stores its value in whole bytes: widths 1 to 8 take one byte, 9 to 16 take two.
  const std::size_t value_bytes = static_cast<std::size_t>((bit_width + 7) / 8);
  std::size_t i = 0;
  while (i < n) {
    std::uint32_t v = get(i);
    std::size_t run = 1;
    while (i + run < n && get(i + run) == v) ++run;
    // A repeated run has a header with low bit 0. The value 3 repeated 10 times at width 2 is
    // written as header 20 and one byte 3, whatever the run length.
    if (run >= 8) {
      put_varint(out, static_cast<std::uint64_t>(run) << 1);
      for (std::size_t b = 0; b < value_bytes; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
      i += run;
      continue;
    }
    // Bit-packed groups of 8 until a long run starts at a group boundary (or the end).
    std::size_t start = i;
    // Counts the groups first, because the header with their number has to precede the packed
    // bits.
    std::size_t groups = 0;
    while (i < n) {
      std::uint32_t w = get(i);
      std::size_t r = 1;
      while (r < 8 && i + r < n && get(i + r) == w) ++r;
      // The first group is taken without this test, as the run at its start is already known to be
      // shorter than 8; that also guarantees progress. For 1, 2 and then twenty 7s, the first
      // group takes 1, 2 and six 7s, and the other fourteen become a repeated run.
      if (groups > 0 && r >= 8) break;
      i = std::min(n, i + 8);
      ++groups;
    }
    // Low bit 1 marks packed groups. The number stored is that of groups, not of values, so the
    // reader must know the value count from elsewhere.
    put_varint(out, (static_cast<std::uint64_t>(groups) << 1) | 1);
    std::uint64_t acc = 0;
    int bits = 0;
    // Runs to the end of the last group, past n if need be, and fills up with zeros. Five levels
    // at width 1 still take a full group of one byte. A short group can occur just at the very
    // end, since the others advance by 8.
    for (std::size_t k = start; k < start + groups * 8; ++k) {
      std::uint64_t val = k < n ? get(k) : 0;
      acc |= val << bits;
      bits += bit_width;
      // Whole bytes leave at once, so at most 7 bits wait in acc before the next value is added; 7
      // + 32 bits fit easily into 64.
      while (bits >= 8) {
        out.push_back(static_cast<char>(acc & 0xFF));
        acc >>= 8;
        bits -= 8;
      }
    }
    if (bits > 0) out.push_back(static_cast<char>(acc & 0xFF));
  }
}

// Decodes `count` values; false when the data ends early or is malformed.
bool decode_hybrid(const unsigned char* p, std::size_t len, int bit_width, std::size_t count, std::uint32_t* out) {
  // For dictionary indices the width is a byte taken from the page, so it can be any number up to
  // 255 and is tested before it is used as a shift.
  if (bit_width < 0 || bit_width > 32) return false;
  // With width 0 the one possible value is 0 and nothing is read from the input.
  if (bit_width == 0) {
    std::fill(out, out + count, 0u);
    return true;
  }
  const std::size_t value_bytes = static_cast<std::size_t>((bit_width + 7) / 8);
  const std::uint64_t mask = bit_width == 32 ? 0xFFFFFFFFull : ((1ull << bit_width) - 1);
  std::size_t i = 0, o = 0;
  while (o < count) {
    std::uint64_t header = 0;
    for (int shift = 0;; shift += 7) {
      // Allows six header bytes, that is 42 bits. That is enough for any real run and small enough
      // that the multiplications by 8 and by the bit width below cannot overflow 64 bits.
      if (i >= len || shift > 35) return false;
      unsigned char b = p[i++];
      header |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    if ((header & 1) == 0) {
      // A run of length 0 yields no values but still uses up input bytes, so the outer loop ends
      // when the data does.
      std::uint64_t run = header >> 1;
      if (value_bytes > len - i) return false;
      std::uint32_t v = 0;
      for (std::size_t b = 0; b < value_bytes; ++b) v |= static_cast<std::uint32_t>(p[i + b]) << (8 * b);
      i += value_bytes;
      // The run may be longer than what is still wanted. Cutting it to count - o keeps the writes
      // inside out, which has room for count values.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(run, count - o));
      std::fill(out + o, out + o + take, v);
      o += take;
    } else {
      std::uint64_t values = (header >> 1) * 8;
      std::uint64_t bytes = (header >> 1) * static_cast<std::uint64_t>(bit_width);
      std::size_t avail = len - i;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(values, count - o));
      // The last run may be cut short by writers; the values needed must be present.
      std::size_t need_bytes = (take * static_cast<std::size_t>(bit_width) + 7) / 8;
      // Tests the bytes needed, not the bytes announced: 10 values of 3 bits need 4 bytes,
      // although their two groups announce 6.
      if (need_bytes > avail) return false;
      const unsigned char* q = p + i;
      std::uint64_t acc = 0;
      int bits = 0;
      std::size_t qi = 0;
      for (std::size_t k = 0; k < take; ++k) {
        // Tops up by bytes until one value is complete. Fewer than bit_width bits are left over
        // beforehand, so acc holds at most 39 bits even at width 32.
        while (bits < bit_width) {
          acc |= static_cast<std::uint64_t>(q[qi++]) << bits;
          bits += 8;
        }
        out[o + k] = static_cast<std::uint32_t>(acc & mask);
        acc >>= bit_width;
        bits -= bit_width;
      }
      o += take;
      // Steps over the whole announced run, padding included, so that i stands on the next header;
      // a run cut short by the end of the data stops there.
      i += static_cast<std::size_t>(std::min<std::uint64_t>(bytes, avail));
    }
  }
  return true;
}

// Takes up to ten bytes, the most a 64-bit value needs. i has moved past the bytes looked at even
// when the result is false, so a caller cannot retry from the same i.
bool read_uleb(const unsigned char* p, std::size_t len, std::size_t& i, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (i >= len) return false;
    unsigned char b = p[i++];
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// DELTA_BINARY_PACKED: decodes `count` values starting at p[i]; i ends after the
// last miniblock used.
bool decode_delta(const unsigned char* p, std::size_t len, std::size_t& i, std::size_t count,
                  std::vector<std::int64_t>& out) {
  // The header holds the block size, the miniblocks per block, the total value count and the first
  // value in zigzag form.
  std::uint64_t block, minis, total, first;
  if (!read_uleb(p, len, i, block) || !read_uleb(p, len, i, minis) || !read_uleb(p, len, i, total) ||
      !read_uleb(p, len, i, first)) {
    return false;
  }
  // Blocks are multiples of 128 values and miniblocks multiples of 32, so a miniblock fills whole
  // bytes: 32 values of 5 bits take 20. More miniblocks than values need their own test, because
  // the division then gives 0, which passes the modulo test.
  if (block == 0 || minis == 0 || block % 128 != 0 || block / minis % 32 != 0 || minis > block) return false;
  // More values than asked for are fine and the rest is not decoded; fewer are an error.
  if (total < count) return false;
  const std::uint64_t per_mini = block / minis;
  out.resize(count);
  if (count == 0) return true;
  // Undoes the zigzag form in unsigned arithmetic, where wrapping is defined. The second term is 0
  // for even input and all ones for odd input, so 2 gives 1 and 3 gives -2.
  std::uint64_t value = (first >> 1) ^ (~(first & 1) + 1);
  out[0] = static_cast<std::int64_t>(value);
  std::size_t o = 1;
  std::vector<unsigned char> widths(minis);
  while (o < count) {
    std::uint64_t zz;
    if (!read_uleb(p, len, i, zz)) return false;
    std::uint64_t min_delta = (zz >> 1) ^ (~(zz & 1) + 1);
    // Each miniblock has one width byte, and all of a block's widths come before its packed data.
    if (minis > len - i) return false;
    std::memcpy(widths.data(), p + i, minis);
    i += minis;
    for (std::uint64_t m = 0; m < minis && o < count; ++m) {
      unsigned w = widths[m];
      if (w > 64) return false;
      std::size_t bytes = static_cast<std::size_t>(per_mini * w / 8);
      // The data may stop inside the last miniblock. Just the bits of the values still wanted must
      // be there, which the test in the loop sees to.
      std::size_t avail = std::min(bytes, len - i);
      const unsigned char* q = p + i;
      std::uint64_t mask = w == 64 ? ~0ull : ((1ull << w) - 1);
      std::size_t bit = 0;
      for (std::uint64_t k = 0; k < per_mini && o < count; ++k) {
        std::uint64_t d = 0;
        // Width 0 stores no bits: every step in the miniblock equals min_delta.
        if (w > 0) {
          if ((bit + w + 7) / 8 > avail) return false;
          // Gather w bits starting at `bit` (LSB first).
          std::size_t byte = bit / 8, shift = bit % 8;
          unsigned __int128 acc = 0;
          // A value can start in the middle of a byte. With a shift of 7 and 64 bits it spans 9
          // bytes, more than a 64-bit integer holds, hence the 128-bit accumulator.
          std::size_t need = (shift + w + 7) / 8;
          for (std::size_t b = 0; b < need; ++b) acc |= static_cast<unsigned __int128>(q[byte + b]) << (8 * b);
          d = static_cast<std::uint64_t>(acc >> shift) & mask;
          bit += w;
        }
        // Each value is the previous one plus the block's minimum step plus the stored excess:
        // from 10, with minimum -2 and excess 5, comes 13. Negative steps work through unsigned
        // wrapping.
        value += min_delta + d;
        out[o++] = static_cast<std::int64_t>(value);
      }
      // Moves past the whole miniblock even if the loop stopped early, so that i does not end
      // inside packed bits.
      i += avail;
    }
  }
  return true;
}

// ---- Writing --------------------------------------------------------------------------

struct EncodedChunk {
  // The chunk's pages back to back, headers included, just as they go into the file. The string is
  // emptied after writing, while the numbers below stay for the footer.
  std::string bytes;
  std::int64_t compressed = 0;  // bytes.size(), kept after the bytes are written and freed
  // Page headers plus bodies before compression.
  std::int64_t uncompressed = 0;
  std::int64_t dictionary_offset = -1;  // relative to the chunk start
  std::int64_t data_offset = 0;         // relative
  bool dictionary = false;
  // Empty means success. The encoders run in parallel and return nothing, so the writer looks here
  // after they have finished.
  std::string error;
};

// Holds one zstd context and one output buffer for the pages of a chunk. Each encode function
// makes its own, so column tasks running in parallel share neither.
class ChunkEncoder {
 public:
  // Frames carry a checksum, so that damaged pages are found when read.
  ChunkEncoder(int level) : cctx_(ZSTD_createCCtx()) {
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1);
  }
  ~ChunkEncoder() { ZSTD_freeCCtx(cctx_); }

  // Appends one page (header + zstd body).
  bool page(EncodedChunk& chunk, int type, const std::string& body, std::int32_t num_values, int encoding) {
    // compressBound is the worst case for this input size, so compression cannot fail for lack of
    // room.
    compressed_.resize(ZSTD_compressBound(body.size()));
    std::size_t csize = ZSTD_compress2(cctx_, compressed_.data(), compressed_.size(), body.data(), body.size());
    // The message stays in the chunk, and false makes the encode function stop at once.
    if (ZSTD_isError(csize)) {
      chunk.error = std::string("zstd: ") + ZSTD_getErrorName(csize);
      return false;
    }
    ThriftWriter w;
    w.begin_struct();
    w.i32(1, type);
    // Both sizes count the body without this header. The compressed one is known just now, which
    // is why the header is built after compression and appended before the body.
    w.i32(2, static_cast<std::int32_t>(body.size()));
    w.i32(3, static_cast<std::int32_t>(csize));
    // The field id tells readers which kind of page struct follows, 7 for a dictionary and 5 for a
    // v1 data page, and has to agree with the type in field 1.
    if (type == PAGE_DICTIONARY) {
      w.struct_field(7);
      w.begin_struct();
      w.i32(1, num_values);
      w.i32(2, ENC_PLAIN);
      w.end_struct();
    } else {
      w.struct_field(5);
      w.begin_struct();
      w.i32(1, num_values);
      w.i32(2, encoding);
      // Encodings of the definition and repetition levels. Flat columns write no repetition
      // levels, but the format requires the field.
      w.i32(3, ENC_RLE);
      w.i32(4, ENC_RLE);
      w.end_struct();
    }
    w.end_struct();
    chunk.bytes.append(w.out());
    chunk.bytes.append(compressed_.data(), csize);
    // The header is counted as well, as the format asks for in the chunk's total size.
    chunk.uncompressed += static_cast<std::int64_t>(w.out().size() + body.size());
    return true;
  }

 private:
  ZSTD_CCtx* cctx_;
  std::string compressed_;
};

// Definition levels of rows [lo, hi) as a v1 page prefix (4-byte length + hybrid).
template <class Col>
void append_def_levels(std::string& body, const Col& col, std::size_t lo, std::size_t hi) {
  std::string levels;
  // Without missing values a single repeated run of ones will do. For 65536 rows the header is
  // 131072, which takes 3 bytes, plus one byte for the value 1.
  if (!col.has_nulls()) {
    put_varint(levels, static_cast<std::uint64_t>(hi - lo) << 1);
    levels.push_back(1);
  } else {
    // Level 1 means present. has_nulls speaks for the whole column, so a page that misses nothing
    // can come here too; the encoder then finds one long run by itself.
    const auto& v = col.validity();
    encode_hybrid(levels, hi - lo, 1, [&](std::size_t k) -> std::uint32_t { return v[lo + k] ? 1 : 0; });
  }
  // The length stands in front of the levels, so they are encoded into a string of their own
  // first.
  put_u32(body, static_cast<std::uint32_t>(levels.size()));
  body.append(levels);
}

// Marks a free slot in the hash table of encode_text_chunk. Entry numbers start at 0, so 0 could
// not serve.
constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

// Sizes the rows as plain text, then tries to build a dictionary and keeps it if the estimate
// comes out smaller. With a dictionary the chunk is one dictionary page and then index pages;
// without one it is plain pages. Missing rows appear in the definition levels alone. Failures end
// up in chunk.error.
void encode_text_chunk(const TextColumn& col, std::size_t lo, std::size_t hi, const ParquetWriteOptions& options,
                       EncodedChunk& chunk) {
  ChunkEncoder enc(options.zstd_level);
  const auto& off = col.offsets();
  std::size_t present = 0;
  std::uint64_t plain_bytes = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    if (col.is_null(i)) continue;
    ++present;
    // A plain value costs a 4-byte length and its text, so "ab" and "abc" together take 13 bytes.
    plain_bytes += 4 + (off[i + 1] - off[i]);
  }
  // Dictionary: entries in first-seen order, ids per present value.
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> entries;  // row number of each entry's first occurrence
  bool use_dict = false;
  if (options.dictionary && present > 0) {
    // Kept a power of two so that a bit mask can replace the remainder when a hash is turned into
    // a slot.
    std::size_t cap = 1024;
    std::vector<std::uint32_t> slots(cap, NO_ENTRY);
    std::vector<std::uint64_t> hashes;
    ids.reserve(present);
    std::uint64_t dict_bytes = 0;
    // Once more than about half of the values are distinct, a dictionary saves little. For 100
    // present values the attempt ends when a 52nd distinct one turns up.
    const std::size_t max_entries = present / 2 + 1;
    bool gave_up = false;
    for (std::size_t i = lo; i < hi && !gave_up; ++i) {
      if (col.is_null(i)) continue;
      std::string_view v = col.view(i);
      std::uint64_t h = hash_bytes(v);
      std::size_t s = h & (cap - 1);
      for (;;) {
        std::uint32_t e = slots[s];
        if (e == NO_ENTRY) {
          // Tested just when a new entry would be added, as repeats cost no dictionary space.
          // After giving up, ids covers part of the rows and is not used, since use_dict stays
          // false.
          if (entries.size() >= max_entries || dict_bytes * 2 > plain_bytes) {
            gave_up = true;
            break;
          }
          slots[s] = static_cast<std::uint32_t>(entries.size());
          ids.push_back(static_cast<std::uint32_t>(entries.size()));
          entries.push_back(static_cast<std::uint32_t>(i));
          hashes.push_back(h);
          dict_bytes += 4 + v.size();
          // The table stays at most half full, so a probe meets either its text or a free slot and
          // the endless loop ends. The first growth, from 1024 slots, comes with entry 513.
          if (entries.size() * 2 > cap) {
            cap *= 2;
            std::vector<std::uint32_t> grown(cap, NO_ENTRY);
            for (std::uint32_t k = 0; k < entries.size(); ++k) {
              // The saved hashes spare reading the texts again. The entries are known to differ
              // from one another, so finding a free slot is enough and no comparison is needed.
              std::size_t t = hashes[k] & (cap - 1);
              while (grown[t] != NO_ENTRY) t = (t + 1) & (cap - 1);
              grown[t] = k;
            }
            slots.swap(grown);
          }
          break;
        }
        // The hash comparison weeds out most mismatches cheaply. The text comparison is still
        // required, because different texts can have the same hash.
        if (hashes[e] == h && col.view(entries[e]) == v) {
          ids.push_back(e);
          break;
        }
        s = (s + 1) & (cap - 1);
      }
    }
    if (!gave_up) {
      // Estimates the index size as if all indices were bit-packed: 1000 values over 5 entries
      // need 3 bits each, so 375 bytes. At least one value was present and entered, so entries is
      // not empty and the subtraction cannot wrap.
      std::uint64_t index_bytes = (present * static_cast<std::uint64_t>(std::max(1, bit_width_for(entries.size() - 1))) + 7) / 8;
      use_dict = dict_bytes + index_bytes < plain_bytes;
    }
  }
  chunk.dictionary = use_dict;
  std::string body;
  if (use_dict) {
    body.reserve(4 * entries.size());
    // The entries are written in the order of their numbers, because an index is nothing but the
    // position in this page.
    for (std::uint32_t r : entries) {
      std::string_view v = col.view(r);
      put_u32(body, static_cast<std::uint32_t>(v.size()));
      body.append(v);
    }
    // The dictionary page comes first in the chunk, ahead of the pages that refer to it.
    chunk.dictionary_offset = 0;
    if (!enc.page(chunk, PAGE_DICTIONARY, body, static_cast<std::int32_t>(entries.size()), ENC_PLAIN)) return;
  }
  chunk.data_offset = static_cast<std::int64_t>(chunk.bytes.size());
  // One entry would give width 0, which is raised to 1. The estimate above uses the same rule.
  const int bw = use_dict ? std::max(1, bit_width_for(entries.size() - 1)) : 0;
  // ids has no element for a missing row, so a page's first index cannot be computed from its row
  // number and is carried along here.
  std::size_t id_pos = 0;
  for (std::size_t p = lo; p < hi; p += PAGE_ROWS) {
    std::size_t q = std::min(hi, p + PAGE_ROWS);
    body.clear();
    append_def_levels(body, col, p, q);
    if (use_dict) {
      std::size_t count = 0;
      for (std::size_t i = p; i < q; ++i) count += col.is_valid(i);
      // Index data starts with its bit width in one byte, and the runs follow without a length,
      // unlike the definition levels.
      body.push_back(static_cast<char>(bw));
      const std::uint32_t* page_ids = ids.data() + id_pos;
      encode_hybrid(body, count, bw, [&](std::size_t k) { return page_ids[k]; });
      id_pos += count;
      // The header counts rows, missing ones included, while the indices in the body cover the
      // present ones.
      if (!enc.page(chunk, PAGE_DATA, body, static_cast<std::int32_t>(q - p), ENC_RLE_DICTIONARY)) return;
    } else {
      for (std::size_t i = p; i < q; ++i) {
        // A missing row leaves no trace among the values, not even a length of 0; that would be
        // read as an empty text.
        if (col.is_null(i)) continue;
        std::string_view v = col.view(i);
        put_u32(body, static_cast<std::uint32_t>(v.size()));
        body.append(v);
      }
      if (!enc.page(chunk, PAGE_DATA, body, static_cast<std::int32_t>(q - p), ENC_PLAIN)) return;
    }
  }
}

// With the option on, a chunk that has a value gets a dictionary without any cost estimate: there
// are at most 256 entries, so an index takes at most 8 bits where a plain value takes 32. Chunks
// without a value, or with the option off, are written plain.
void encode_uint8_chunk(const UInt8Column& col, std::size_t lo, std::size_t hi, const ParquetWriteOptions& options,
                        EncodedChunk& chunk) {
  ChunkEncoder enc(options.zstd_level);
  const auto& v = col.values();
  std::string body;
  if (options.dictionary) {
    int id_of[256];
    // Indexed by the value itself; -1 means not seen yet. This takes the place of the hash table
    // used for text.
    std::fill(id_of, id_of + 256, -1);
    std::vector<std::uint8_t> entries;
    for (std::size_t i = lo; i < hi; ++i) {
      if (col.is_null(i) || id_of[v[i]] >= 0) continue;
      id_of[v[i]] = static_cast<int>(entries.size());
      entries.push_back(v[i]);
    }
    // When every row is missing there is no dictionary to write, and the plain path below produces
    // pages that hold levels alone.
    if (!entries.empty()) {
      chunk.dictionary = true;
      // The column's physical type is a 32-bit integer, so each entry takes 4 bytes although its
      // value fits in one.
      for (auto e : entries) put_u32(body, e);
      chunk.dictionary_offset = 0;
      if (!enc.page(chunk, PAGE_DICTIONARY, body, static_cast<std::int32_t>(entries.size()), ENC_PLAIN)) return;
      chunk.data_offset = static_cast<std::int64_t>(chunk.bytes.size());
      const int bw = std::max(1, bit_width_for(entries.size() - 1));
      std::vector<std::uint32_t> ids;
      for (std::size_t p = lo; p < hi; p += PAGE_ROWS) {
        std::size_t q = std::min(hi, p + PAGE_ROWS);
        body.clear();
        append_def_levels(body, col, p, q);
        ids.clear();
        for (std::size_t i = p; i < q; ++i) {
          // Present values were all entered in the first pass, so id_of cannot be -1 here.
          if (col.is_valid(i)) ids.push_back(static_cast<std::uint32_t>(id_of[v[i]]));
        }
        body.push_back(static_cast<char>(bw));
        encode_hybrid(body, ids.size(), bw, [&](std::size_t k) { return ids[k]; });
        if (!enc.page(chunk, PAGE_DATA, body, static_cast<std::int32_t>(q - p), ENC_RLE_DICTIONARY)) return;
      }
      return;
    }
  }
  chunk.data_offset = 0;
  // An empty range still gets one page with no values: the second half of the condition lets the
  // loop start and the break at its end stops it.
  for (std::size_t p = lo; p < hi || (p == lo && lo == hi); p += PAGE_ROWS) {
    std::size_t q = std::min(hi, p + PAGE_ROWS);
    body.clear();
    append_def_levels(body, col, p, q);
    for (std::size_t i = p; i < q; ++i) {
      if (col.is_valid(i)) put_u32(body, v[i]);
    }
    if (!enc.page(chunk, PAGE_DATA, body, static_cast<std::int32_t>(q - p), ENC_PLAIN)) return;
    if (lo == hi) break;
  }
}

// Builds the footer from what the encoders recorded. chunks and chunk_offsets are indexed by group
// times ncol plus column, so with 3 columns group 2, column 1 is element 7. The compressed sizes
// and the offsets are set while the chunks are written, so this has to come after the last of
// them.
std::string file_metadata(const Table& table, const std::vector<std::pair<std::size_t, std::size_t>>& groups,
                          const std::vector<EncodedChunk>& chunks, const std::vector<std::int64_t>& chunk_offsets) {
  const std::size_t ncol = table.num_columns();
  ThriftWriter w;
  w.begin_struct();
  w.i32(1, 1);
  // One element more than there are columns, for the root that has to lead the list.
  w.list_header(2, CT_STRUCT, ncol + 1);
  w.begin_struct();
  w.binary(4, "schema");
  w.i32(5, static_cast<std::int32_t>(ncol));
  w.end_struct();
  for (std::size_t c = 0; c < ncol; ++c) {
    bool text = table.column(c).is_text();
    w.begin_struct();
    w.i32(1, text ? T_BYTE_ARRAY : T_INT32);
    // Columns are declared optional even when nothing is missing, which matches the definition
    // levels that the encoders put into each data page.
    w.i32(3, REP_OPTIONAL);
    w.binary(4, table.name(c));
    w.i32(6, text ? CONV_UTF8 : CONV_UINT_8);
    w.struct_field(10);
    w.begin_struct();
    if (text) {
      // The string type has no parameters, so its struct stays empty; that it is there at all
      // carries the meaning.
      w.struct_field(1);
      w.begin_struct();
      w.end_struct();
    } else {
      w.struct_field(10);
      w.begin_struct();
      // Width 8 and signed false, the pair the reader asks for before it takes an integer column.
      w.byte(1, 8);
      w.boolean(2, false);
      w.end_struct();
    }
    w.end_struct();
    w.end_struct();
  }
  w.i64(3, static_cast<std::int64_t>(table.num_rows()));
  w.list_header(4, CT_STRUCT, groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::int64_t total_uncompressed = 0, total_compressed = 0;
    w.begin_struct();
    w.list_header(1, CT_STRUCT, ncol);
    for (std::size_t c = 0; c < ncol; ++c) {
      const EncodedChunk& ch = chunks[g * ncol + c];
      std::int64_t base = chunk_offsets[g * ncol + c];
      bool text = table.column(c).is_text();
      total_uncompressed += ch.uncompressed;
      total_compressed += ch.compressed;
      w.begin_struct();
      // The format requires this older offset field. It is written as 0, and the positions that
      // count go into fields 9 and 11.
      w.i64(2, 0);
      w.struct_field(3);
      w.begin_struct();
      w.i32(1, text ? T_BYTE_ARRAY : T_INT32);
      std::vector<int> encodings = {ENC_PLAIN, ENC_RLE};
      if (ch.dictionary) encodings.push_back(ENC_RLE_DICTIONARY);
      w.list_header(2, CT_I32, encodings.size());
      for (int e : encodings) w.list_i32_value(e);
      w.list_header(3, CT_BINARY, 1);
      w.list_binary_value(table.name(c));
      w.i32(4, CODEC_ZSTD);
      // The number of rows, missing ones included. The reader compares it with the row group's
      // count to rule out nested data.
      w.i64(5, static_cast<std::int64_t>(groups[g].second - groups[g].first));
      w.i64(6, ch.uncompressed);
      w.i64(7, ch.compressed);
      // The encoders know positions inside their chunk alone, so the chunk's place in the file is
      // added here. With the chunk at 4 and a dictionary page of 100 bytes, the dictionary is at 4
      // and the data at 104.
      w.i64(9, base + ch.data_offset);
      if (ch.dictionary) w.i64(11, base + ch.dictionary_offset);
      w.end_struct();
      w.end_struct();
    }
    w.i64(2, total_uncompressed);
    w.i64(3, static_cast<std::int64_t>(groups[g].second - groups[g].first));
    // A group starts where its first column's chunk starts, as the chunks are written in column
    // order.
    w.i64(5, chunk_offsets[g * ncol]);
    w.i64(6, total_compressed);
    // The group's number, written by hand as a field header and a zigzag varint.
    w.field(7, CT_I16);
    w.varint(ThriftWriter::zigzag(static_cast<std::int64_t>(g)));
    w.end_struct();
  }
  w.binary(6, "HOJINAVI table library");
  w.end_struct();
  return std::move(w.out());
}

// ---- Reading ------------------------------------------------------------------------------

struct SchemaElement {
  // Stays -1 for the root, which has children instead of a type.
  int type = -1;
  int repetition = REP_OPTIONAL;
  std::string name;
  // 0 for a column. The root's number has to match the count of all other elements, which is how
  // nested schemas are recognised.
  int num_children = 0;
  // The older way to state a column's meaning; -1 when the file gives none.
  int converted = -1;
  bool logical_string = false;
  bool logical_int = false;
  // Bits and sign count just when logical_int is set.
  int int_bits = 0;
  bool int_signed = true;
};

// The defaults are chosen to fail later tests when a field is absent: type -1 matches no column,
// and a data page offset of -1 lies before the first possible position.
struct ColumnMeta {
  int type = -1;
  int codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_compressed = 0;
  std::int64_t data_page_offset = -1;
  std::int64_t dictionary_page_offset = -1;
};

// The columns are in schema order without the root, so columns[c] belongs to schema element c + 1.
struct RowGroupMeta {
  std::vector<ColumnMeta> columns;
  std::int64_t num_rows = 0;
};

// Flat list of the schema tree: element 0 is the root and the rest are its columns.
struct FileMeta {
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroupMeta> row_groups;
};

// Notes just the two logical types this reader can use. Any other leaves both flags false, and the
// converted type then decides about integers.
void read_logical(ThriftReader& r, SchemaElement& e) {
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    if (id == 1 && t == CT_STRUCT) {
      e.logical_string = true;
      r.skip(t);
    } else if (id == 10 && t == CT_STRUCT) {
      e.logical_int = true;
      r.begin_struct();
      int fid;
      std::uint8_t ft;
      while (r.next_field(fid, ft)) {
        if (fid == 1 && ft == CT_BYTE) e.int_bits = static_cast<std::int8_t>(r.byte());
        else if (fid == 2 && (ft == CT_TRUE || ft == CT_FALSE)) e.int_signed = r.boolean(ft);
        else r.skip(ft);
      }
      r.end_struct();
    } else {
      r.skip(t);
    }
  }
  r.end_struct();
}

// Picks out the fields needed to find and decode a chunk. The rest, such as encodings and
// statistics, is skipped, but skipped in full, or the next field would be read from the middle of
// it.
void read_column_meta(ThriftReader& r, ColumnMeta& m) {
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    switch (id) {
      case 1: m.type = static_cast<int>(r.integer()); break;
      case 4: m.codec = static_cast<int>(r.integer()); break;
      case 5: m.num_values = r.integer(); break;
      case 7: m.total_compressed = r.integer(); break;
      case 9: m.data_page_offset = r.integer(); break;
      case 11: m.dictionary_page_offset = r.integer(); break;
      default: r.skip(t);
    }
  }
  r.end_struct();
}

// Collects the schema and the row groups without judging them; whether they agree with each other
// is tested by read_parquet_impl. Damage is remembered by the reader, ends the element loops and
// is reported once at the bottom.
bool read_file_meta(const unsigned char* p, std::size_t n, FileMeta& meta, std::string& error) {
  ThriftReader r(p, n);
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    if (id == 2 && t == CT_LIST) {
      std::uint8_t elem;
      std::size_t count = r.list_header(elem);
      // The count comes from the file, so elements are added one at a time and r.ok() is asked
      // each time, instead of making room for count elements beforehand.
      for (std::size_t k = 0; k < count && r.ok(); ++k) {
        SchemaElement e;
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        while (r.next_field(fid, ft)) {
          switch (fid) {
            case 1: e.type = static_cast<int>(r.integer()); break;
            case 3: e.repetition = static_cast<int>(r.integer()); break;
            case 4: e.name = std::string(r.binary()); break;
            case 5: e.num_children = static_cast<int>(r.integer()); break;
            case 6: e.converted = static_cast<int>(r.integer()); break;
            case 10:
              if (ft == CT_STRUCT) read_logical(r, e); else r.skip(ft);
              break;
            default: r.skip(ft);
          }
        }
        r.end_struct();
        meta.schema.push_back(std::move(e));
      }
    } else if (id == 3 && t == CT_I64) {
      meta.num_rows = r.integer();
    } else if (id == 4 && t == CT_LIST) {
      std::uint8_t elem;
      std::size_t count = r.list_header(elem);
      for (std::size_t k = 0; k < count && r.ok(); ++k) {
        RowGroupMeta g;
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        while (r.next_field(fid, ft)) {
          if (fid == 1 && ft == CT_LIST) {
            std::uint8_t ce;
            std::size_t cols = r.list_header(ce);
            for (std::size_t c = 0; c < cols && r.ok(); ++c) {
              ColumnMeta m;
              r.begin_struct();
              int cid;
              std::uint8_t ct;
              while (r.next_field(cid, ct)) {
                // A path here would mean that the chunk's offsets refer to a different file.
                if (cid == 1 && ct == CT_BINARY) {
                  r.binary();
                  r.fail("column data in another file is not supported");
                } else if (cid == 3 && ct == CT_STRUCT) {
                  read_column_meta(r, m);
                } else {
                  r.skip(ct);
                }
              }
              r.end_struct();
              // Added even if its metadata was absent, because later code finds a chunk by its
              // column position.
              g.columns.push_back(m);
            }
          } else if (fid == 3) {
            g.num_rows = r.integer();
          } else {
            r.skip(ft);
          }
        }
        r.end_struct();
        meta.row_groups.push_back(std::move(g));
      }
    } else {
      r.skip(t);
    }
  }
  if (!r.ok()) {
    error = "damaged Parquet metadata: " + r.error();
    return false;
  }
  return true;
}

// One struct for all page types. The kind-specific structs of a page header are read into the same
// fields, so type has to be looked at before the v2 fields mean anything.
struct PageHeader {
  int type = -1;
  std::int64_t uncompressed = -1;
  std::int64_t compressed = -1;
  // Counts missing values too in data pages; in a dictionary page it is the number of entries. The
  // -1 lets callers notice that the struct was absent.
  std::int64_t num_values = -1;
  int encoding = 0;
  // v2
  std::int64_t num_nulls = 0;
  // Sizes in bytes of the levels that stand uncompressed in front of a v2 page's values.
  std::int64_t def_length = 0;
  std::int64_t rep_length = 0;
  // A v2 page can leave its values uncompressed even if the chunk names a codec. For a v1 page it
  // stays true and has no effect.
  bool is_compressed = true;
};

// n is the space left in the chunk, not the header's length, which comes out as header_size. h
// should be freshly made, because fields absent from the file are left untouched.
bool read_page_header(const unsigned char* p, std::size_t n, PageHeader& h, std::size_t& header_size, std::string& error) {
  ThriftReader r(p, n);
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    switch (id) {
      case 1: h.type = static_cast<int>(r.integer()); break;
      case 2: h.uncompressed = r.integer(); break;
      case 3: h.compressed = r.integer(); break;
      case 5:
      case 7:
      case 8: {
        // The bytes must be consumed even if the type is not the expected one, or the fields after
        // it could not be read.
        if (t != CT_STRUCT) {
          r.skip(t);
          break;
        }
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        while (r.next_field(fid, ft)) {
          if (id == 5) {  // DataPageHeader
            if (fid == 1) h.num_values = r.integer();
            else if (fid == 2) h.encoding = static_cast<int>(r.integer());
            else r.skip(ft);
          } else if (id == 7) {  // DictionaryPageHeader
            if (fid == 1) h.num_values = r.integer();
            else if (fid == 2) h.encoding = static_cast<int>(r.integer());
            else r.skip(ft);
          } else {  // DataPageHeaderV2
            switch (fid) {
              case 1: h.num_values = r.integer(); break;
              case 2: h.num_nulls = r.integer(); break;
              case 4: h.encoding = static_cast<int>(r.integer()); break;
              case 5: h.def_length = r.integer(); break;
              case 6: h.rep_length = r.integer(); break;
              case 7: h.is_compressed = r.boolean(ft); break;
              default: r.skip(ft);
            }
          }
        }
        r.end_struct();
        break;
      }
      default: r.skip(t);
    }
  }
  if (!r.ok()) {
    error = "damaged page header: " + r.error();
    return false;
  }
  if (h.compressed < 0 || h.uncompressed < 0) {
    error = "damaged page header: missing sizes";
    return false;
  }
  // The page body starts at this distance from p.
  header_size = r.position();
  return true;
}

enum class Kind { TEXT, UINT8 };

struct ColumnInfo {
  std::string name;
  Kind kind;
  // If set, data pages carry definition levels that have to be read before the values.
  bool optional;
};

// Decodes one column of one row group. read comes first, then load_dictionary if has_dictionary,
// then load_page for every page, then pages_loaded once, then fill once per page. Different pages
// may be loaded or filled at the same time, as each call changes its own Page alone and the rest
// is read. The column info and metadata are held by reference and must outlive the object.
class ChunkDecoder {
 public:
  ChunkDecoder(const unsigned char* file, std::size_t file_size, const ColumnInfo& info, const ColumnMeta& meta,
               std::int64_t num_rows)
      : f_(file), n_(file_size), info_(info), meta_(meta), rows_(num_rows) {}

  // First step: reads the chunk's page headers and its dictionary; the data
  // pages are only located (load_page decodes them, on any thread).
  bool read(std::string& error) {
    // Puts the column name in front of the message; the steps below do the same, as the private
    // functions do not name the column.
    if (!read_pages(error)) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    return true;
  }
  std::size_t num_pages() const { return pages_.size(); }
  // Stays true after the dictionary is decoded, so it can be asked at any step.
  bool has_dictionary() const { return dict_pending_; }
  // Decodes the chunk's dictionary page and hands the dictionary to the data
  // pages that follow it (before they are loaded).
  bool load_dictionary(std::string& error) {
    if (!dict_pending_) return true;
    if (!dictionary_page(dict_header_, dict_body_, dict_size_, error)) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    for (Page& p : pages_) {
      // Pages that came before the dictionary in the chunk have no claim on it, so an index page
      // among them is reported as an error when loaded.
      if (!p.has_dict) continue;
      p.dictionary = dict_;
      p.int_dict = dict_ints_;
    }
    return true;
  }
  // Where the page's body lies in the file.
  std::pair<const unsigned char*, std::size_t> raw_range(std::size_t k) const {
    return {raw_[k].first, raw_[k].second};
  }

  // Second step, per data page: decompresses it and reads its levels, its
  // dictionary indices or integers, and its text size. `scratch` and `levels`
  // are the calling thread's buffers.
  bool load_page(std::size_t k, std::string& scratch, std::vector<std::uint32_t>& levels, std::string& error) {
    Page& page = pages_[k];
    bool ok = data_page(page.header, page.raw, page.raw_size, page, scratch, levels, error);
    if (ok && page.kind == PageKind::INTEGERS) {
      // Kept as bytes until filled (checked here): a quarter of the memory.
      page.small.resize(page.ints.size());
      for (std::size_t v = 0; v < page.ints.size(); ++v) {
        std::int64_t x = page.ints[v];
        // Plain and dictionary integers were read as signed 32-bit numbers, so the bytes FF FF FF
        // FF arrive as -1 and are refused here.
        if (x < 0 || x > 255) {
          error = "value " + std::to_string(x) + " does not fit an unsigned 8-bit integer";
          ok = false;
          break;
        }
        page.small[v] = static_cast<std::uint8_t>(x);
      }
      // Swapping with an empty vector gives the memory back, which clear would not do.
      std::vector<std::int64_t>().swap(page.ints);
    }
    if (!ok) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    return true;
  }
  // After every page is loaded: the chunk's text size and whether it has missing values.
  void pages_loaded() {
    has_nulls_ = false;
    text_bytes_ = 0;
    for (Page& p : pages_) {
      has_nulls_ = has_nulls_ || !p.defs.empty();
      // A running sum in page order: text sizes of 10, 0 and 25 give starts 0, 10 and 10 and a
      // total of 35. The parallel fills can then write without waiting for one another.
      p.byte_start = text_bytes_;
      text_bytes_ += p.bytes;
    }
  }
  bool has_nulls() const { return has_nulls_; }
  std::uint64_t text_bytes() const { return text_bytes_; }

  // Third step, per data page: writes the page's rows into the column's
  // buffers. For text, `dst` + `at` is where the chunk's bytes go, `offsets` its
  // rows' end offsets; for uint8, `values`. `validity` (nullptr when the column
  // has no missing values) gets one byte per row. The page's memory is freed.
  bool fill(std::size_t k, char* dst, std::uint64_t at, std::uint64_t* offsets, std::uint8_t* values,
            std::uint8_t* validity, std::string& scratch, std::vector<std::uint32_t>& ids, std::string& error) {
    Page& p = pages_[k];
    // Saved before the call because the page is reset afterwards.
    const std::size_t r = p.row_start;
    bool ok = fill_page(p, dst, at + p.byte_start, offsets ? offsets + r : nullptr, values ? values + r : nullptr,
                        validity ? validity + r : nullptr, scratch, ids, error);
    // Frees the page's levels, integers and text on success and on failure alike. A page can
    // therefore be filled just once.
    p = Page();
    if (!ok) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    return true;
  }

 private:
  // Tells fill_page where the values are: length-prefixed text in the page, indices into the
  // dictionary, text already put together in the text field, or checked integers.
  enum class PageKind { PLAIN_TEXT, DICTIONARY, MATERIALIZED_TEXT, INTEGERS };
  struct TextDictionary {
    std::string bytes;
    // Starts with 0, so entry id spans offsets[id] to offsets[id + 1] and the number of entries is
    // one less than the size.
    std::vector<std::uint64_t> offsets{0};
  };
  struct Page {
    PageKind kind = PageKind::PLAIN_TEXT;
    // count is the number of rows and present the number of those that have a value; the values in
    // the page number present.
    std::size_t count = 0, present = 0;
    std::vector<std::uint8_t> defs;   // empty: every value present
    // A compressed page of plain text is decompressed again when filled, so that
    // the decompressed pages are not all held at once.
    bool reload = false;
    // The compressed bytes in the file, and what is needed to unpack them again. values_offset is
    // the place in the unpacked page where the levels end.
    const unsigned char* body = nullptr;
    std::size_t body_size = 0, unpacked_size = 0, values_offset = 0;
    // Start of the values. It may point into the loading thread's scratch buffer, which the next
    // page overwrites, so it is set anew for pages with reload.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::vector<std::uint32_t> ids;   // dictionary indices
    std::vector<std::int64_t> ints;   // integers, or text lengths when materialized
    std::vector<std::uint8_t> small;  // the integers once checked (INTEGERS pages)
    std::string text;                 // materialized text
    std::uint64_t bytes = 0;          // text bytes the page contributes
    std::shared_ptr<const TextDictionary> dictionary;
    // Known from the first pass over the chunk (headers only): the page's header
    // and body, and the dictionary that precedes it.
    PageHeader header;
    const unsigned char* raw = nullptr;
    std::size_t raw_size = 0;
    bool has_dict = false;
    std::shared_ptr<const std::vector<std::int32_t>> int_dict;
    // Where the page's rows and text bytes start within the chunk.
    std::size_t row_start = 0;
    std::uint64_t byte_start = 0;
  };

  // Tells whether p lies in the scratch buffer and not in the file. The end position counts as
  // inside, so that a page whose values take no bytes is recognised too.
  static bool data_in(const std::string& scratch, const unsigned char* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(scratch.data());
    return !scratch.empty() && p >= b && p <= b + scratch.size();
  }

  // Walks the page headers and records where the bodies are, without decompressing anything.
  // Afterwards the pages' rows add up to exactly rows_.
  bool read_pages(std::string& error) {
    if (meta_.codec != CODEC_UNCOMPRESSED && meta_.codec != CODEC_SNAPPY && meta_.codec != CODEC_ZSTD) {
      error = "compression codec " + std::to_string(meta_.codec) + " is not supported";
      return false;
    }
    // A flat column has one value slot per row; repeated values would give a different count.
    if (meta_.num_values != rows_) {
      error = "value count differs from the row count (nested data is not supported)";
      return false;
    }
    std::int64_t start = meta_.data_page_offset;
    // The chunk starts at the dictionary page if one lies before the data. Offsets 0 and -1 both
    // mean there is none.
    if (meta_.dictionary_page_offset > 0 && meta_.dictionary_page_offset < start) start = meta_.dictionary_page_offset;
    // No chunk can start inside the 4-byte mark at the front. start is compared with n_ before it
    // is subtracted from it, so the unsigned difference cannot wrap.
    if (start < 4 || meta_.total_compressed < 0 || static_cast<std::uint64_t>(start) > n_ ||
        static_cast<std::uint64_t>(meta_.total_compressed) > n_ - static_cast<std::uint64_t>(start)) {
      error = "column chunk lies outside the file";
      return false;
    }
    std::size_t pos = static_cast<std::size_t>(start);
    const std::size_t end = pos + static_cast<std::size_t>(meta_.total_compressed);
    std::int64_t done = 0;
    // Goes by rows, not by bytes: pages after the last row are not looked at, and a group without
    // rows reads none.
    while (done < rows_) {
      if (pos >= end) {
        error = "column chunk ends after " + std::to_string(done) + " of " + std::to_string(rows_) + " values";
        return false;
      }
      PageHeader h;
      std::size_t hsize;
      if (!read_page_header(f_ + pos, end - pos, h, hsize, error)) return false;
      pos += hsize;
      // h.compressed is known not to be negative, because read_page_header refuses that, so the
      // cast is harmless.
      if (static_cast<std::uint64_t>(h.compressed) > end - pos) {
        error = "page runs past the column chunk";
        return false;
      }
      const unsigned char* body = f_ + pos;
      const std::size_t body_size = static_cast<std::size_t>(h.compressed);
      pos += body_size;
      if (h.type == PAGE_DICTIONARY) {
        // Decoded later (load_dictionary), alongside other chunks' pages.
        if (dict_pending_) {
          error = "more than one dictionary page in a column chunk";
          return false;
        }
        // Just the place is noted. Pages recorded from here on are marked as having a dictionary.
        dict_pending_ = true;
        dict_header_ = h;
        dict_body_ = body;
        dict_size_ = body_size;
        have_dict_ = true;
      } else if (h.type == PAGE_DATA || h.type == PAGE_DATA_V2) {
        // Limits the page to the rows still open, so row_start plus the page's rows stays within
        // the slice that the group gets in the column's buffers.
        if (h.num_values < 0 || h.num_values > rows_ - done) {
          error = "page holds more values than the row group";
          return false;
        }
        Page& page = pages_.emplace_back();
        page.header = h;
        page.raw = body;
        page.raw_size = body_size;
        page.has_dict = have_dict_;
        page.dictionary = dict_;
        page.int_dict = dict_ints_;
        page.row_start = static_cast<std::size_t>(done);
        // Kept apart from pages_, since the caller asks for this range after fill has reset the
        // page.
        raw_.push_back({body, body_size});
        done += h.num_values;
      } else if (h.type == PAGE_INDEX) {
        // pos is already past the body, so nothing is left to do.
        continue;
      } else {
        error = "unknown page type " + std::to_string(h.type);
        return false;
      }
    }
    return true;
  }

  // Decompresses into `owned` (or points at the input when uncompressed).
  bool decompress(const unsigned char* in, std::size_t in_size, std::size_t out_size, bool compressed,
                  std::string& owned, const unsigned char*& data, std::string& error) {
    // Nothing is copied here: data points into the file, and owned keeps whatever it held.
    // Otherwise data points into owned and is good until owned changes.
    if (!compressed || meta_.codec == CODEC_UNCOMPRESSED) {
      if (in_size != out_size) {
        error = "uncompressed page size mismatch";
        return false;
      }
      data = in;
      return true;
    }
    if (meta_.codec == CODEC_SNAPPY) {
      if (!snappy_decompress(std::string_view(reinterpret_cast<const char*>(in), in_size), owned, error)) return false;
      // The header's size is what callers use as the length of data, so a result of another length
      // cannot be accepted.
      if (owned.size() != out_size) {
        error = "snappy page size mismatch";
        return false;
      }
    } else {
      // A page that unpacks to more than stated makes zstd report an error for lack of room; one
      // that unpacks to less is caught by the size test below.
      owned.resize(out_size);
      std::size_t got = ZSTD_decompress(owned.data(), out_size, in, in_size);
      if (ZSTD_isError(got)) {
        error = std::string("zstd: ") + ZSTD_getErrorName(got);
        return false;
      }
      if (got != out_size) {
        error = "zstd page size mismatch";
        return false;
      }
    }
    data = reinterpret_cast<const unsigned char*>(owned.data());
    return true;
  }

  // Decodes the plain entries into one string with offsets for text, or into 32-bit integers. The
  // result is stored in the members at the very end, so a failure leaves no half-made dictionary
  // behind.
  bool dictionary_page(const PageHeader& h, const unsigned char* body, std::size_t size, std::string& error) {
    if (h.encoding != ENC_PLAIN && h.encoding != ENC_PLAIN_DICTIONARY) {
      error = "dictionary encoding " + std::to_string(h.encoding) + " is not supported";
      return false;
    }
    const unsigned char* data;
    std::string owned;
    std::size_t usize = static_cast<std::size_t>(h.uncompressed);
    if (!decompress(body, size, usize, true, owned, data, error)) return false;
    // An entry takes at least 4 bytes, so a count above the page size cannot be right. It is
    // refused before memory is reserved for that many entries.
    if (h.num_values < 0 || static_cast<std::uint64_t>(h.num_values) > usize + 1) {
      error = "bad dictionary size";
      return false;
    }
    std::size_t count = static_cast<std::size_t>(h.num_values);
    auto dict = std::make_shared<TextDictionary>();
    if (info_.kind == Kind::TEXT) {
      dict->bytes.reserve(usize);
      dict->offsets.reserve(count + 1);
    }
    auto ints = std::make_shared<std::vector<std::int32_t>>();
    std::size_t i = 0;
    for (std::size_t k = 0; k < count; ++k) {
      // i does not pass usize, so the difference cannot wrap.
      if (usize - i < 4) {
        error = "dictionary page is truncated";
        return false;
      }
      std::uint32_t v = get_u32(data + i);
      i += 4;
      if (info_.kind == Kind::TEXT) {
        if (v > usize - i) {
          error = "dictionary page is truncated";
          return false;
        }
        dict->bytes.append(reinterpret_cast<const char*>(data + i), v);
        dict->offsets.push_back(dict->bytes.size());
        i += v;
      } else {
        ints->push_back(static_cast<std::int32_t>(v));
      }
    }
    // The entries' text is looked at once here; rows filled from the dictionary are not looked at
    // again.
    if (info_.kind == Kind::TEXT && find_invalid_utf8(dict->bytes) != std::string_view::npos) {
      error = "the text is not valid UTF-8";
      return false;
    }
    dict_ = std::move(dict);
    dict_ints_ = std::move(ints);
    have_dict_ = true;
    return true;
  }

  // The first `want` bytes of a zstd frame into `out` (error when it is shorter).
  static bool zstd_prefix(const unsigned char* in, std::size_t in_size, std::size_t want, std::string& out,
                          std::string& error) {
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!d) throw std::bad_alloc();
    // The buffer grows but does not shrink, so it can be longer than want; just the first want
    // bytes count.
    if (out.size() < want) out.resize(want);
    ZSTD_inBuffer ib{in, in_size, 0};
    ZSTD_outBuffer ob{out.data(), want, 0};
    while (ob.pos < want) {
      const std::size_t in_before = ib.pos, out_before = ob.pos;
      std::size_t r = ZSTD_decompressStream(d.get(), &ob, &ib);
      if (ZSTD_isError(r)) {
        error = std::string("zstd: ") + ZSTD_getErrorName(r);
        return false;
      }
      // Ends the loop when the frame is finished, or when a call neither took input nor gave
      // output, which would otherwise repeat for ever.
      if (ob.pos < want && (r == 0 || (ib.pos == in_before && ob.pos == out_before))) {
        error = "data page is truncated";
        return false;
      }
    }
    return true;
  }

  // A zstd v1 page of plain text: its text size follows from the page size, the
  // levels and the number of present values, so only the levels at its start are
  // decompressed here; the values are checked while they are filled.
  bool sized_plain_page(const PageHeader& h, const unsigned char* body, std::size_t size, Page& page,
                        std::string& scratch, std::vector<std::uint32_t>& lv, std::string& error) {
    // Loading leaves the page compressed and works out its text size alone. The size rests on the
    // header, and fill_plain_streamed later holds the real values to it.
    const std::size_t count = static_cast<std::size_t>(h.num_values);
    const std::size_t usize = static_cast<std::size_t>(h.uncompressed);
    page.count = count;
    page.present = count;
    std::size_t values_offset = 0;
    if (info_.optional) {
      if (usize < 4) {
        error = "data page is truncated";
        return false;
      }
      // Guesses that the levels fit in 16384 bytes. A page of 65536 rows with bit-packed levels
      // needs 8192 plus run headers, so one attempt is enough for it.
      if (!zstd_prefix(body, size, std::min<std::size_t>(usize, 4 + 16384), scratch, error)) return false;
      std::size_t levels_size = get_u32(reinterpret_cast<const unsigned char*>(scratch.data()));
      if (levels_size > usize - 4) {
        error = "definition levels run past the page";
        return false;
      }
      // The guess was too short. The second call starts over from the beginning of the frame, as
      // zstd_prefix keeps no state between calls.
      if (4 + levels_size > std::min<std::size_t>(usize, 4 + 16384) &&
          !zstd_prefix(body, size, 4 + levels_size, scratch, error)) {
        return false;
      }
      lv.resize(count);
      if (!decode_hybrid(reinterpret_cast<const unsigned char*>(scratch.data()) + 4, levels_size, 1, count, lv.data())) {
        error = "damaged definition levels";
        return false;
      }
      std::size_t present = 0;
      for (std::size_t k = 0; k < count; ++k) present += lv[k] != 0;
      page.present = present;
      // The levels are kept just when something is missing; an empty defs means that every row has
      // a value, and pages_loaded reads it that way.
      if (present != count) page.defs.assign(lv.begin(), lv.end());
      values_offset = 4 + levels_size;
    }
    // What is not text: the levels and a 4-byte length per present value. A page of 1000 bytes
    // with 24 bytes before the values and 100 present values holds 1000 - 24 - 400 = 576 bytes of
    // text.
    const std::size_t overhead = values_offset + 4 * page.present;
    if (overhead > usize) {
      error = "data page is truncated";
      return false;
    }
    page.kind = PageKind::PLAIN_TEXT;
    page.bytes = usize - overhead;
    page.reload = true;
    page.body = body;
    page.body_size = size;
    page.unpacked_size = usize;
    page.values_offset = values_offset;
    // Nothing of the page is kept unpacked, so there is no position to remember.
    page.data = nullptr;
    page.size = 0;
    return true;
  }

  bool data_page(const PageHeader& h, const unsigned char* body, std::size_t size, Page& page, std::string& scratch,
                 std::vector<std::uint32_t>& lv, std::string& error) {
    // Finds the levels and the values in the page, counts the present rows, then checks the values
    // by encoding and adds up their text size. v1 pages compress levels and values together; v2
    // pages keep the levels uncompressed in front.
    const std::size_t count = static_cast<std::size_t>(h.num_values);
    page.count = count;
    const unsigned char* data;
    std::size_t data_size;
    const unsigned char* levels = nullptr;
    std::size_t levels_size = 0;
    const unsigned char* packed = body;
    std::size_t packed_size = size, unpacked = 0;
    // The common case of large text pages avoids unpacking the page twice in full.
    if (h.type == PAGE_DATA && meta_.codec == CODEC_ZSTD && h.encoding == ENC_PLAIN && info_.kind == Kind::TEXT) {
      return sized_plain_page(h, body, size, page, scratch, lv, error);
    }
    if (h.type == PAGE_DATA) {
      std::size_t usize = static_cast<std::size_t>(h.uncompressed);
      if (!decompress(body, size, usize, true, scratch, data, error)) return false;
      data_size = usize;
      unpacked = usize;
      if (info_.optional) {
        if (data_size < 4) {
          error = "data page is truncated";
          return false;
        }
        // In a v1 page a 4-byte length precedes the levels, and the values start right after them.
        levels_size = get_u32(data);
        if (levels_size > data_size - 4) {
          error = "definition levels run past the page";
          return false;
        }
        levels = data + 4;
        data += 4 + levels_size;
        data_size -= 4 + levels_size;
      }
    } else {
      // The levels must fit both in the stored body and in the stated unpacked size, or the
      // subtractions below would go under zero.
      if (h.def_length < 0 || h.rep_length < 0 || static_cast<std::uint64_t>(h.def_length + h.rep_length) > size ||
          h.uncompressed < h.def_length + h.rep_length) {
        error = "damaged v2 page header";
        return false;
      }
      // No length prefix here: a v2 page has its level sizes in the header.
      levels = body;
      levels_size = static_cast<std::size_t>(h.def_length);
      std::size_t skip = static_cast<std::size_t>(h.def_length + h.rep_length);
      // The unpacked size in a v2 header includes the levels, so 1000 bytes with 20 bytes of
      // levels leave 980 for the values.
      std::size_t usize = static_cast<std::size_t>(h.uncompressed) - skip;
      if (!decompress(body + skip, size - skip, usize, h.is_compressed, scratch, data, error)) return false;
      data_size = usize;
      packed = body + skip;
      packed_size = size - skip;
      unpacked = usize;
      // A required column has no missing rows to look up, but its level bytes, if there are any,
      // have been stepped over all the same.
      if (!info_.optional) levels = nullptr;
    }
    page.present = count;
    if (levels) {
      lv.resize(count);
      // Width 1 is enough, since a flat optional column has just the levels 0 and 1.
      if (!decode_hybrid(levels, levels_size, 1, count, lv.data())) {
        error = "damaged definition levels";
        return false;
      }
      std::size_t present = 0;
      for (std::size_t k = 0; k < count; ++k) present += lv[k] != 0;
      page.present = present;
      if (present != count) page.defs.assign(lv.begin(), lv.end());
    }
    const std::size_t present = page.present;
    page.data = data;
    page.size = data_size;
    if (h.encoding == ENC_PLAIN) {
      if (info_.kind == Kind::TEXT) {
        page.kind = PageKind::PLAIN_TEXT;
        // Walks the lengths to add up the text size and to prove that each value lies inside the
        // page. fill_page copies the same bytes without testing them again.
        std::size_t i = 0;
        for (std::size_t k = 0; k < present; ++k) {
          if (data_size - i < 4) {
            error = "data page is truncated";
            return false;
          }
          std::uint32_t len = get_u32(data + i);
          i += 4;
          if (len > data_size - i) {
            error = "data page is truncated";
            return false;
          }
          i += len;
          page.bytes += len;
        }
        // The values are in the scratch buffer, which the next page will overwrite. Their distance
        // from its start is saved instead of a pointer, as the buffer may be elsewhere in memory
        // by the time of filling.
        if (data_in(scratch, data)) {
          page.reload = true;
          page.body = packed;
          page.body_size = packed_size;
          page.unpacked_size = unpacked;
          page.values_offset = static_cast<std::size_t>(data - reinterpret_cast<const unsigned char*>(scratch.data()));
        }
      } else {
        page.kind = PageKind::INTEGERS;
        if (present * 4 > data_size) {
          error = "data page is truncated";
          return false;
        }
        page.ints.resize(present);
        // Read as signed, so that a number out of range is reported with the value it has in a
        // 32-bit column.
        for (std::size_t k = 0; k < present; ++k) page.ints[k] = static_cast<std::int32_t>(get_u32(data + 4 * k));
      }
      return true;
    }
    if (h.encoding == ENC_RLE_DICTIONARY || h.encoding == ENC_PLAIN_DICTIONARY) {
      if (!page.has_dict) {
        error = "dictionary-encoded page without a dictionary";
        return false;
      }
      page.ids.resize(present);
      // The first byte is the bit width of the indices. A page whose rows are all missing may have
      // no bytes here at all.
      if (present > 0 && (data_size < 1 || !decode_hybrid(data + 1, data_size - 1, data[0], present, page.ids.data()))) {
        error = "damaged dictionary indices";
        return false;
      }
      if (info_.kind == Kind::TEXT) {
        page.kind = PageKind::DICTIONARY;
        const auto& offs = page.dictionary->offsets;
        const std::size_t dict_size = offs.size() - 1;
        // Tests each index and adds up the text it stands for. fill_page decodes the same bytes
        // again and relies on this test.
        for (std::uint32_t id : page.ids) {
          if (id >= dict_size) {
            error = "dictionary index out of range";
            return false;
          }
          page.bytes += offs[id + 1] - offs[id];
        }
        // The indices are decoded again when the page is filled (from the file,
        // or after decompressing the page again), so they are not all held.
        page.ids = {};
        page.data = data;
        page.size = data_size;
        if (data_in(scratch, data)) {
          page.reload = true;
          page.body = packed;
          page.body_size = packed_size;
          page.unpacked_size = unpacked;
          page.values_offset = static_cast<std::size_t>(data - reinterpret_cast<const unsigned char*>(scratch.data()));
        }
      } else {
        page.kind = PageKind::INTEGERS;
        page.ints.resize(present);
        for (std::size_t k = 0; k < present; ++k) {
          if (page.ids[k] >= page.int_dict->size()) {
            error = "dictionary index out of range";
            return false;
          }
          // Integers are looked up at once, so filling treats them like integers of any other
          // encoding.
          page.ints[k] = (*page.int_dict)[page.ids[k]];
        }
        page.ids = {};
      }
      return true;
    }
    if (h.encoding == ENC_DELTA_BINARY_PACKED && info_.kind == Kind::UINT8) {
      std::size_t i = 0;
      page.kind = PageKind::INTEGERS;
      // Produces 64-bit numbers; load_page tests their range and shrinks them to bytes.
      if (!decode_delta(data, data_size, i, present, page.ints)) {
        error = "damaged delta-encoded values";
        return false;
      }
      return true;
    }
    if ((h.encoding == ENC_DELTA_LENGTH_BYTE_ARRAY || h.encoding == ENC_DELTA_BYTE_ARRAY) && info_.kind == Kind::TEXT) {
      page.kind = PageKind::MATERIALIZED_TEXT;
      // One position runs through the page: prefix lengths first, if the encoding has them, then
      // the lengths of the stored text, then the text itself. decode_delta moves it to the start
      // of the next part.
      std::size_t i = 0;
      std::vector<std::int64_t> prefixes;
      if (h.encoding == ENC_DELTA_BYTE_ARRAY && !decode_delta(data, data_size, i, present, prefixes)) {
        error = "damaged delta-encoded prefix lengths";
        return false;
      }
      std::vector<std::int64_t> lengths;
      if (!decode_delta(data, data_size, i, present, lengths)) {
        error = "damaged delta-encoded lengths";
        return false;
      }
      std::string previous;
      page.ints.resize(present);
      for (std::size_t v = 0; v < present; ++v) {
        std::int64_t n = lengths[v];
        if (n < 0 || static_cast<std::uint64_t>(n) > data_size - i) {
          error = "delta-encoded text runs past the page";
          return false;
        }
        std::string_view suffix(reinterpret_cast<const char*>(data + i), static_cast<std::size_t>(n));
        i += static_cast<std::size_t>(n);
        if (h.encoding == ENC_DELTA_BYTE_ARRAY) {
          // The value reuses the first pre bytes of the one before it: after "apple", prefix 3 and
          // suffix "ly" give "apply". For the first value previous is empty, so a prefix other
          // than 0 is refused.
          std::int64_t pre = prefixes[v];
          if (pre < 0 || static_cast<std::uint64_t>(pre) > previous.size()) {
            error = "damaged delta-encoded prefix";
            return false;
          }
          previous.resize(static_cast<std::size_t>(pre));
          previous.append(suffix);
          page.text.append(previous);
          // The length of the whole value, not of the suffix, because filling cuts the text field
          // apart with it.
          page.ints[v] = static_cast<std::int64_t>(previous.size());
        } else {
          page.text.append(suffix);
          page.ints[v] = n;
        }
      }
      page.bytes = page.text.size();
      if (find_invalid_utf8(page.text) != std::string_view::npos) {
        error = "the text is not valid UTF-8";
        return false;
      }
      return true;
    }
    error = "value encoding " + std::to_string(h.encoding) + " is not supported";
    return false;
  }

  // Writes one page's rows: `offsets`, `values` and `validity` point at the
  // page's first row, `dst` + `at` where its bytes go.
  // A zstd page of plain text, decompressed through a small window while its
  // values are copied (so that a thread does not hold a whole large page).
  bool fill_plain_streamed(Page& p, char* dst, std::uint64_t at, std::uint64_t* offsets, std::uint8_t* validity,
                           std::string& w, std::string& error) {
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!d) throw std::bad_alloc();
    ZSTD_inBuffer in{p.body, p.body_size, 0};
    // Starting size of the window. A single value that is longer makes it grow.
    constexpr std::size_t WINDOW = 1u << 20;
    if (w.size() < WINDOW) w.resize(WINDOW);
    std::size_t lo = 0, hi = 0;  // decompressed bytes not used yet: w[lo, hi)
    bool ended = false;
    // One step of decompression into w from `hi` (which has room); false on a
    // zstd error or when the page ends before its frame does.
    auto step = [&]() -> bool {
      ZSTD_outBuffer out{w.data(), w.size(), hi};
      const std::size_t in_before = in.pos, out_before = hi;
      std::size_t r = ZSTD_decompressStream(d.get(), &out, &in);
      if (ZSTD_isError(r)) {
        error = std::string("zstd: ") + ZSTD_getErrorName(r);
        return false;
      }
      hi = out.pos;
      if (r == 0) {
        ended = true;  // the frame is complete and its checksum verified
      } else if (in.pos == in_before && hi == out_before) {
        error = "zstd: the page ends early";
        return false;
      }
      return true;
    };
    // At least k bytes in w[lo, hi).
    auto need = [&](std::size_t k) -> bool {
      if (hi - lo >= k) return true;
      // Moves the unused bytes to the front to make room. Positions in w change here, so callers
      // must work from lo after the call and not keep a pointer from before it.
      if (lo > 0) {
        std::memmove(w.data(), w.data() + lo, hi - lo);
        hi -= lo;
        lo = 0;
      }
      // At least doubles, so that a series of ever longer values does not cause a new allocation
      // each time.
      if (k > w.size()) w.resize(std::max(k, w.size() * 2));
      // lo is 0 by now, so hi is the number of bytes available. w is at least k long, so step has
      // room to write.
      while (hi < k) {
        if (ended) {
          error = "data page is truncated";
          return false;
        }
        if (!step()) return false;
      }
      return true;
    };
    // The levels were decoded when the page was loaded and are just stepped over.
    if (!need(p.values_offset)) return false;
    lo += p.values_offset;
    // The slice this page owns in the column's text. Its neighbours may be written by other
    // threads at the same moment, so no byte may go outside it.
    const std::uint64_t page_start = at, page_end = at + p.bytes;
    for (std::size_t k = 0; k < p.count; ++k) {
      bool present = p.defs.empty() || p.defs[k];
      if (validity) validity[k] = present ? 1 : 0;
      if (present) {
        if (!need(4)) return false;
        std::uint32_t len = get_u32(reinterpret_cast<const unsigned char*>(w.data()) + lo);
        lo += 4;
        // at does not pass page_end, so the difference cannot wrap, and a false length is caught
        // before anything is copied.
        if (len > page_end - at) {
          error = "data page is truncated";
          return false;
        }
        if (!need(len)) return false;
        std::memcpy(dst + at, w.data() + lo, len);
        lo += len;
        at += len;
      }
      // The end of the row's text. It is set for missing rows too, which gives them length 0.
      offsets[k] = at;
    }
    // The lengths have to add up to the size computed at loading. Otherwise a gap would stay
    // between this page's text and the next page's.
    if (at != page_end) {
      error = "data page is truncated";
      return false;
    }
    // The rest of the frame, so that its checksum is verified.
    while (!ended) {
      // The remaining output is not needed, so the window is reused from its start each time.
      lo = hi = 0;
      if (!step()) return false;
    }
    // Done on the copied text in one go, as a character may be split between two fillings of the
    // window.
    if (find_invalid_utf8(std::string_view(dst + page_start, at - page_start)) != std::string_view::npos) {
      error = "the text is not valid UTF-8";
      return false;
    }
    return true;
  }

  bool fill_page(Page& p, char* dst, std::uint64_t at, std::uint64_t* offsets, std::uint8_t* values,
                 std::uint8_t* validity, std::string& scratch, std::vector<std::uint32_t>& ids, std::string& error) {
    // offsets is set for text columns, so this sends zstd pages of plain text to the streaming
    // version.
    if (p.reload && p.kind == PageKind::PLAIN_TEXT && meta_.codec == CODEC_ZSTD && offsets) {
      return fill_plain_streamed(p, dst, at, offsets, validity, scratch, error);
    }
    std::size_t row = 0;
    {
      const std::uint64_t page_start = at;
      std::size_t v = 0, i = 0;
      // The page was unpacked once to check it and is unpacked again now; data and size are
      // recomputed for the buffer of the thread that fills.
      if (p.reload) {
        const unsigned char* unpacked;
        if (!decompress(p.body, p.body_size, p.unpacked_size, true, scratch, unpacked, error)) return false;
        p.data = unpacked + p.values_offset;
        p.size = p.unpacked_size - p.values_offset;
      }
      if (p.kind == PageKind::DICTIONARY && p.present > 0) {
        ids.resize(p.present);
        // The same bytes were decoded when the page was loaded, so the indices come out the same
        // and within the dictionary.
        if (p.size < 1 || !decode_hybrid(p.data + 1, p.size - 1, p.data[0], p.present, ids.data())) {
          error = "damaged dictionary indices";
          return false;
        }
      }
      // Three positions move at their own pace: row with each row, v with each present value and i
      // with the bytes of text used.
      for (std::size_t k = 0; k < p.count; ++k, ++row) {
        bool present = p.defs.empty() || p.defs[k];
        if (validity) validity[row] = present ? 1 : 0;
        if (present) {
          switch (p.kind) {
            case PageKind::PLAIN_TEXT: {
              // The length was tested when the page was loaded.
              std::uint32_t len = get_u32(p.data + i);
              std::memcpy(dst + at, p.data + i + 4, len);
              i += 4 + len;
              at += len;
              break;
            }
            case PageKind::DICTIONARY: {
              std::uint32_t id = ids[v];
              std::uint64_t from = p.dictionary->offsets[id];
              std::uint64_t len = p.dictionary->offsets[id + 1] - from;
              std::memcpy(dst + at, p.dictionary->bytes.data() + from, len);
              at += len;
              break;
            }
            case PageKind::MATERIALIZED_TEXT: {
              std::uint64_t len = static_cast<std::uint64_t>(p.ints[v]);
              std::memcpy(dst + at, p.text.data() + i, len);
              i += len;
              at += len;
              break;
            }
            case PageKind::INTEGERS: {
              values[row] = p.small[v];
              break;
            }
          }
          ++v;
        } else if (values) {
          // A missing integer gets 0, so the values buffer has defined contents in each row;
          // validity tells it from a real 0.
          values[row] = 0;
        }
        if (offsets) offsets[row] = at;
      }
      // Just plain text is still unseen at this point. Dictionary entries and delta-encoded text
      // were tested while loading.
      if (p.kind == PageKind::PLAIN_TEXT &&
          find_invalid_utf8(std::string_view(dst + page_start, at - page_start)) != std::string_view::npos) {
        error = "the text is not valid UTF-8";
        return false;
      }
    }
    return true;
  }

  const unsigned char* f_;
  // The end of the usable bytes. The reader passes the position where the footer starts, so no
  // chunk can reach into it.
  std::size_t n_;
  // References to elements owned by read_parquet_impl, whose containers no longer change once the
  // decoders exist.
  const ColumnInfo& info_;
  const ColumnMeta& meta_;
  std::int64_t rows_;
  std::vector<Page> pages_;
  bool has_nulls_ = false;
  std::uint64_t text_bytes_ = 0;
  bool have_dict_ = false;
  // Shared with the pages, so they all use one copy.
  std::shared_ptr<const TextDictionary> dict_;
  std::shared_ptr<const std::vector<std::int32_t>> dict_ints_;
  bool dict_pending_ = false;  // a dictionary page was found (decoded by load_dictionary)
  PageHeader dict_header_;
  const unsigned char* dict_body_ = nullptr;
  std::size_t dict_size_ = 0;
  std::vector<std::pair<const unsigned char*, std::size_t>> raw_;  // each data page's body
};

// Each thread's buffers for decoding pages (a decompressed page, levels or indices), reused from page to page.
struct PageBuffers {
  std::string scratch;
  std::vector<std::uint32_t> numbers;
};
// One per thread, so page tasks need no locks for their working memory.
thread_local PageBuffers page_buffers;

// Drops the whole 4 KB pages inside [p, p + n) of a read-only file mapping from
// the process's memory (they are read again from the file if touched again).
void drop_mapped_pages(const void* p, std::size_t n) {
  constexpr std::uintptr_t PAGE = 4096;
  // The start is rounded up and the end down, so a memory page shared with neighbouring data
  // stays. For address 5000 and 10000 bytes, just 8192 to 12288 is dropped.
  std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(p) + PAGE - 1) & ~(PAGE - 1);
  std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(PAGE - 1);
  if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// `mapped_file`: `file` is a private read-only mapping of a file, whose pages
// may be dropped once read (so that the file's bytes and the table are not held
// at once).
Expected<Table> read_parquet_impl(std::string_view file, unsigned num_threads, bool mapped_file) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t n = file.size();
  // 12 bytes is the least possible: a mark at each end and the 4-byte footer length.
  if (n < 12 || std::memcmp(p, "PAR1", 4) != 0) return make_error("not a Parquet file (no PAR1 at the start)");
  if (std::memcmp(p + n - 4, "PAR1", 4) != 0) return make_error("truncated Parquet file (no PAR1 at the end)");
  std::uint32_t footer = get_u32(p + n - 8);
  // n is at least 12 here, so the subtraction cannot wrap, and a footer that passes leaves the
  // first mark untouched.
  if (footer > n - 12) return make_error("truncated Parquet file (footer length " + std::to_string(footer) + ")");
  FileMeta meta;
  std::string error;
  if (!read_file_meta(p + n - 8 - footer, footer, meta, error)) return make_error(error);
  if (meta.schema.empty()) return make_error("damaged Parquet metadata: no schema");
  const SchemaElement& root = meta.schema[0];
  // In a flat schema all other elements are children of the root. With a nested one the root has
  // fewer children than there are elements after it.
  if (root.num_children != static_cast<int>(meta.schema.size()) - 1) {
    return make_error("nested Parquet schemas are not supported");
  }
  std::vector<ColumnInfo> infos;
  for (std::size_t c = 1; c < meta.schema.size(); ++c) {
    const SchemaElement& e = meta.schema[c];
    if (e.num_children != 0) return make_error("nested column \"" + e.name + "\" is not supported");
    if (e.repetition != REP_OPTIONAL && e.repetition != REP_REQUIRED) {
      return make_error("repeated column \"" + e.name + "\" is not supported");
    }
    ColumnInfo s{e.name, Kind::TEXT, e.repetition == REP_OPTIONAL};
    // Accepted whether or not the file calls it text; the UTF-8 test on the contents decides
    // later.
    if (e.type == T_BYTE_ARRAY) {
      s.kind = Kind::TEXT;
    } else if (e.type == T_INT32 &&
               ((e.logical_int && e.int_bits == 8 && !e.int_signed) || (!e.logical_int && e.converted == CONV_UINT_8))) {
      // A logical integer type is believed over the converted type, which counts just when the
      // logical one is absent.
      s.kind = Kind::UINT8;
    } else {
      return make_error("column \"" + e.name + "\" has a type other than text or unsigned 8-bit integer");
    }
    infos.push_back(std::move(s));
  }
  const std::size_t ncol = infos.size();
  std::int64_t total_rows = 0;
  for (const auto& g : meta.row_groups) {
    if (g.columns.size() != ncol) return make_error("damaged Parquet metadata: row group column count");
    if (g.num_rows < 0) return make_error("damaged Parquet metadata: negative row count");
    total_rows += g.num_rows;
    for (std::size_t c = 0; c < ncol; ++c) {
      int expect = infos[c].kind == Kind::TEXT ? T_BYTE_ARRAY : T_INT32;
      // Also refuses chunks whose metadata was absent, since their type is still -1.
      if (g.columns[c].type != expect) return make_error("damaged Parquet metadata: column type differs from the schema");
    }
  }
  // The buffers are sized from the groups' sum, and the footer's own total has to agree with it.
  if (total_rows != meta.num_rows) return make_error("damaged Parquet metadata: row counts disagree");
  if (total_rows > 0xFFFFFFFEll) return make_error("table too large");
  const std::size_t groups = meta.row_groups.size();
  const unsigned threads = num_threads ? num_threads : default_thread_count();
  // Step 1, per (row group, column): read the pages and learn the sizes.
  std::vector<std::unique_ptr<ChunkDecoder>> decoders(groups * ncol);
  // One slot per task, so threads can report without a lock and the first error in file order is
  // the one returned.
  std::vector<std::string> errors(groups * ncol);
  parallel_for(groups * ncol, threads, [&](std::size_t task) {
    // Tasks are numbered group by group. Without columns there are no tasks, so the division by
    // ncol does not happen.
    std::size_t g = task / ncol, c = task % ncol;
    decoders[task] = std::make_unique<ChunkDecoder>(p, n - 8 - footer, infos[c], meta.row_groups[g].columns[c],
                                                    meta.row_groups[g].num_rows);
    decoders[task]->read(errors[task]);
  });
  for (const auto& e : errors) {
    if (!e.empty()) return make_error("cannot read the Parquet data: " + e);
  }
  // Every data page of every chunk is one task, so that a large column does not
  // leave the other threads waiting.
  // Tasks (chunk, page), page NO_PAGE being the chunk's dictionary: the
  // dictionaries first, then the pages of chunks without one, then the pages
  // that use a dictionary.
  constexpr std::uint32_t NO_PAGE = 0xFFFFFFFFu;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> page_tasks;
  for (std::size_t task = 0; task < decoders.size(); ++task) {
    if (decoders[task]->has_dictionary()) page_tasks.push_back({static_cast<std::uint32_t>(task), NO_PAGE});
  }
  // Two rounds over the chunks, first those without a dictionary and then those with one. This
  // gives the dictionaries time to finish before a page asks for them.
  for (int with_dictionary = 0; with_dictionary < 2; ++with_dictionary) {
    for (std::size_t task = 0; task < decoders.size(); ++task) {
      if (decoders[task]->has_dictionary() != (with_dictionary == 1)) continue;
      for (std::size_t k = 0; k < decoders[task]->num_pages(); ++k) {
        page_tasks.push_back({static_cast<std::uint32_t>(task), static_cast<std::uint32_t>(k)});
      }
    }
  }
  // A page that needs its chunk's dictionary waits for it: the dictionaries are
  // first in the list, so each is taken by a thread before any page waits on it.
  std::vector<std::atomic<int>> dict_state(decoders.size());  // 0 decoding, 1 done, 2 failed
  for (auto& st : dict_state) st.store(0);
  std::vector<std::string> page_errors(page_tasks.size());
  parallel_for(page_tasks.size(), threads, [&](std::size_t t) {
    PageBuffers& pb = page_buffers;
    auto [task, k] = page_tasks[t];
    if (k == NO_PAGE) {
      // The state is set however the decoding ends (also by an exception), so
      // that no page waits for ever.
      struct Publish {
        // The destructor runs on each way out, and the value starts as failed, so an exception is
        // published as a failure. The state is stored before the waiting threads are woken.
        std::atomic<int>& state;
        int value = 2;
        ~Publish() {
          state.store(value);
          state.notify_all();
        }
      } publish{dict_state[task]};
      if (decoders[task]->load_dictionary(page_errors[t])) publish.value = 1;
      return;
    }
    if (decoders[task]->has_dictionary()) {
      // Blocks while the state is 0. If the dictionary failed, the page gives up without a
      // message, because the dictionary's task has already recorded one.
      dict_state[task].wait(0);
      if (dict_state[task].load() != 1) return;
    }
    decoders[task]->load_page(k, pb.scratch, pb.numbers, page_errors[t]);
  });
  // Frees the buffers of the calling thread, which may have run tasks too.
  page_buffers = PageBuffers();
  for (const auto& e : page_errors) {
    if (!e.empty()) return make_error("cannot read the Parquet data: " + e);
  }
  // The fill below goes over the data pages only.
  page_tasks.erase(std::remove_if(page_tasks.begin(), page_tasks.end(),
                                  [&](const auto& pt) { return pt.second == NO_PAGE; }),
                   page_tasks.end());
  // The dictionary tasks are gone from the list, so task numbers have shifted and the messages
  // start afresh.
  page_errors.assign(page_tasks.size(), std::string());
  // Has to come after the last page is loaded and before has_nulls and text_bytes are asked below.
  for (auto& d : decoders) d->pages_loaded();
  // The pages that are filled from the file are read again page by page below.
  if (mapped_file) drop_mapped_pages(file.data(), file.size());
  // The pages' buffers are free again: give them back before the columns take their memory.
  table_internal::release_free_memory();
  // Each column's buffers, allocated once at their final size.
  const std::size_t rows = static_cast<std::size_t>(total_rows);
  // First row of each group in the finished table: groups of 100, 100 and 50 rows give 0, 100, 200
  // and 250. The last element is the total.
  std::vector<std::size_t> row_base(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) row_base[g + 1] = row_base[g] + static_cast<std::size_t>(meta.row_groups[g].num_rows);
  struct Buffers {
    std::string bytes;
    std::vector<std::uint64_t> offsets;
    // validity stays empty for a column without missing values.
    std::vector<std::uint8_t> values, validity;
    // The same kind of running sum as row_base, but for the column's text bytes.
    std::vector<std::uint64_t> byte_base;
  };
  // Reserved first, their pages faulted in on all threads, then sized (which then
  // only writes resident memory).
  std::vector<Buffers> buffers(ncol);
  std::vector<char> column_nulls(ncol, 0);
  table_internal::Prefault prefault;
  for (std::size_t c = 0; c < ncol; ++c) {
    Buffers& b = buffers[c];
    b.byte_base.assign(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
      b.byte_base[g + 1] = b.byte_base[g] + decoders[g * ncol + c]->text_bytes();
      // One group with a missing value is enough for the whole column to get a validity buffer;
      // pages without missing rows then write ones into it.
      if (decoders[g * ncol + c]->has_nulls()) column_nulls[c] = 1;
    }
    if (infos[c].kind == Kind::TEXT) {
      b.bytes.reserve(b.byte_base[groups]);
      // One more than the rows, as row i spans offsets[i] to offsets[i + 1].
      b.offsets.reserve(rows + 1);
      table_internal::advise_huge(b.bytes.data(), b.bytes.capacity());
      table_internal::advise_huge(b.offsets.data(), b.offsets.capacity() * sizeof(std::uint64_t));
      prefault.add_capacity(b.bytes);
      prefault.add_capacity(b.offsets);
    } else {
      b.values.reserve(rows);
      prefault.add_capacity(b.values);
    }
    if (column_nulls[c]) {
      b.validity.reserve(rows);
      prefault.add_capacity(b.validity);
    }
  }
  prefault.run(threads);
  // The sizes stay within what was reserved, so the buffers keep their place and the memory
  // faulted in is the memory used.
  parallel_for(ncol, threads, [&](std::size_t c) {
    Buffers& b = buffers[c];
    if (infos[c].kind == Kind::TEXT) {
      b.bytes.resize(b.byte_base[groups]);
      b.offsets.resize(rows + 1);
      b.offsets[0] = 0;
    } else {
      b.values.resize(rows);
    }
    if (column_nulls[c]) b.validity.resize(rows);
  });
  // Step 2: every chunk writes its slice.
  parallel_for(page_tasks.size(), threads, [&](std::size_t t) {
    PageBuffers& pb = page_buffers;
    std::size_t task = page_tasks[t].first;
    std::size_t g = task / ncol, c = task % ncol;
    Buffers& b = buffers[c];
    bool text = infos[c].kind == Kind::TEXT;
    // Each page writes a range of rows and text bytes that no other page touches, so the tasks
    // need no lock. The offsets pointer is one ahead because fill writes row ends: the row at 100
    // ends at offsets[101]. The result is not needed, as the message tells of a failure.
    decoders[task]->fill(page_tasks[t].second, text ? b.bytes.data() : nullptr, b.byte_base[g],
                         text ? b.offsets.data() + row_base[g] + 1 : nullptr,
                         text ? nullptr : b.values.data() + row_base[g],
                         b.validity.empty() ? nullptr : b.validity.data() + row_base[g], pb.scratch, pb.numbers,
                         page_errors[t]);
    if (mapped_file) {
      auto [raw, raw_size] = decoders[task]->raw_range(page_tasks[t].second);
      // The page's bytes have been copied into the column by now and are not read again.
      drop_mapped_pages(raw, raw_size);
    }
  });
  // Frees dictionaries and leftover pages before the columns are built.
  decoders.clear();
  page_buffers = PageBuffers();  // the calling thread's, when it ran tasks itself
  for (const auto& e : page_errors) {
    if (!e.empty()) return make_error("cannot read the Parquet data: " + e);
  }
  std::vector<std::string> names;
  std::vector<Column> cols(ncol);
  for (const auto& s : infos) names.push_back(s.name);
  parallel_for(ncol, threads, [&](std::size_t c) {
    Buffers& b = buffers[c];
    if (infos[c].kind == Kind::TEXT) {
      if (b.offsets.empty()) b.offsets.assign(1, 0);
      cols[c] = Column(std::make_shared<const TextColumn>(std::move(b.bytes), std::move(b.offsets), std::move(b.validity)));
    } else {
      cols[c] = Column(std::make_shared<const UInt8Column>(std::move(b.values), std::move(b.validity)));
    }
  });
  // A file without columns passes the checks above and becomes an empty table.
  if (ncol == 0) return Table();
  auto t = Table::make(std::move(names), std::move(cols));
  if (!t) return make_error("Parquet file: " + t.error());
  return t;
}

}  // namespace

namespace {
Status write_parquet_impl(const Table& table, const std::string& path, const ParquetWriteOptions& options);
}

// Catches whatever the work below throws, such as a failed allocation or a library exception, so
// that callers deal with a Status alone.
Status write_parquet(const Table& table, const std::string& path, const ParquetWriteOptions& options) {
  try {
    return write_parquet_impl(table, path, options);
  } catch (...) {
    return make_error("cannot write Parquet: " + table_internal::exception_message(std::current_exception()));
  }
}

namespace {
// Writes to a temporary file and moves it into place at the end, so the target keeps its old
// contents until the new file is complete.
Status write_parquet_impl(const Table& table, const std::string& path, const ParquetWriteOptions& options) {
  namespace fs = std::filesystem;
  const std::size_t ncol = table.num_columns();
  const std::size_t rows = table.num_rows();
  // A setting of 0 would keep the loop below from advancing, so at least one row goes into a
  // group.
  const std::size_t per_group = std::max<std::size_t>(1, options.row_group_rows);
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  // 2500 rows at 1000 per group give [0, 1000), [1000, 2000) and [2000, 2500). A table without
  // rows gives no groups, and the file then holds just the marks and the footer.
  for (std::size_t lo = 0; lo < rows; lo += per_group) groups.emplace_back(lo, std::min(rows, lo + per_group));
  std::vector<EncodedChunk> chunks(groups.size() * ncol);
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();

  fs::path target(path);
  std::error_code ec;
  if (fs::is_directory(target, ec)) return make_error("\"" + path + "\" is a folder");
  std::random_device rd;
  // Placed beside the target, so the final rename stays within one file system. The process id and
  // a random number keep writers of the same path apart.
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return make_error("cannot create \"" + tmp.string() + "\": " + std::strerror(errno));
  auto write_all = [&](const char* data, std::size_t size) {
    while (size > 0) {
      // A write may take fewer bytes than offered, so the loop goes on with the rest; an
      // interrupted call is simply repeated. On false, errno still tells the reason.
      ssize_t w = ::write(fd, data, size);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += w;
      size -= static_cast<std::size_t>(w);
    }
    return true;
  };
  // For errors while the file is still open: closes it and removes the temporary file before the
  // message is returned.
  auto fail = [&](const std::string& message) {
    ::close(fd);
    fs::remove(tmp, ec);
    return make_error(message);
  };
  // Row groups are encoded one after another (the columns of a group in
  // parallel) and written as soon as they are done, so that only one group's
  // encoded bytes are held at a time.
  std::vector<std::int64_t> offsets(chunks.size());
  // The first chunk starts right after the 4-byte mark.
  std::int64_t pos = 4;
  bool ok = write_all("PAR1", 4);
  // Saved at once, because later calls may change errno before the message is made.
  int err = ok ? 0 : errno;
  for (std::size_t g = 0; ok && g < groups.size(); ++g) {
    parallel_for(ncol, threads, [&](std::size_t c) {
      EncodedChunk& chunk = chunks[g * ncol + c];
      const Column& col = table.column(c);
      if (const TextColumn* t = col.text()) {
        encode_text_chunk(*t, groups[g].first, groups[g].second, options, chunk);
      } else {
        encode_uint8_chunk(*col.uint8(), groups[g].first, groups[g].second, options, chunk);
      }
    });
    for (std::size_t c = 0; c < ncol; ++c) {
      const EncodedChunk& ch = chunks[g * ncol + c];
      // All columns of the group are looked at before a byte of it is written.
      if (!ch.error.empty()) return fail("cannot write Parquet: " + ch.error);
    }
    for (std::size_t c = 0; ok && c < ncol; ++c) {
      EncodedChunk& ch = chunks[g * ncol + c];
      // Position of the chunk in the file, to which the footer adds the offsets inside the chunk.
      offsets[g * ncol + c] = pos;
      ch.compressed = static_cast<std::int64_t>(ch.bytes.size());
      pos += ch.compressed;
      ok = write_all(ch.bytes.data(), ch.bytes.size());
      // Returns the memory now; assigning an empty string could keep the capacity.
      std::string().swap(ch.bytes);
    }
    if (!ok) err = errno;
  }
  if (ok) {
    std::string meta = file_metadata(table, groups, chunks, offsets);
    // The reader works backwards from the end: the mark, then the footer's length, then the footer
    // itself.
    std::string tail;
    put_u32(tail, static_cast<std::uint32_t>(meta.size()));
    tail += "PAR1";
    ok = write_all(meta.data(), meta.size()) && write_all(tail.data(), tail.size());
    if (!ok) err = errno;
  }
  // Closing can report a write that failed late. It is called in any case, but its error counts
  // just when nothing went wrong earlier.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    fs::remove(tmp, ec);
    return make_error("cannot write \"" + path + "\": " + std::strerror(err));
  }
  // Replaces an existing file in a single step, so another process sees the old file or the new
  // one, not a half-written one.
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return make_error("cannot replace \"" + path + "\": " + ec.message());
  }
  return Status::success();
}
}  // namespace

Expected<Table> read_parquet_buffer(std::string_view data, unsigned num_threads) {
  try {
    // The caller's memory is not a file mapping. Dropping its pages could lose the contents
    // instead of having them read again, hence false.
    return read_parquet_impl(data, num_threads, false);
  } catch (...) {
    return make_error("cannot read the Parquet data: " + table_internal::exception_message(std::current_exception()));
  }
}

// Maps the file and decodes it in place. The columns built from it own their memory, so the
// mapping can go before the table is returned.
Expected<Table> read_parquet(const std::string& path, unsigned num_threads) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open \"" + path + "\": " + std::strerror(errno));
  struct stat st;
  // Refuses folders, pipes and devices, whose size says nothing about what can be mapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("\"" + path + "\" is not a readable file");
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // An empty file cannot be mapped, so it gets a message of its own.
  if (size == 0) {
    ::close(fd);
    return make_error("\"" + path + "\" is empty, not a Parquet file");
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return make_error("cannot map \"" + path + "\": " + std::strerror(errno));
  Expected<Table> result = make_error("not read");
  try {
    // The mapping is private and read-only, so its pages may be dropped as decoding goes along.
    // Catching here makes sure that the unmapping below is reached.
    result = read_parquet_impl(std::string_view(static_cast<const char*>(map), size), num_threads, true);
  } catch (...) {
    result = make_error("cannot read the Parquet data: " + table_internal::exception_message(std::current_exception()));
  }
  ::munmap(map, size);
  table_internal::release_free_memory();
  // The messages from decoding do not name the file, so the path is added here.
  if (!result) return make_error("\"" + path + "\": " + result.error());
  return result;
}

}  // namespace hojinavi
