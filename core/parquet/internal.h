#pragma once
// Pieces shared by the Parquet reader and writer (not part of the public API):
// the format's enumerations, the value encodings (encodings.cpp) and the
// file and page metadata (metadata.cpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hojinavi::parquet {

// Parquet enumerations used here.
constexpr int T_INT32 = 1;
constexpr int T_BYTE_ARRAY = 6;
constexpr int REP_REQUIRED = 0;
constexpr int REP_OPTIONAL = 1;
constexpr int CONV_UTF8 = 0;
constexpr int CONV_UINT_8 = 11;
constexpr int ENC_PLAIN = 0;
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
constexpr int PAGE_INDEX = 1;
constexpr int PAGE_DICTIONARY = 2;
constexpr int PAGE_DATA_V2 = 3;

// ---- Little-endian integers and varints ---------------------------------------------

inline void put_u32(std::string& out, std::uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

inline std::uint32_t get_u32(const unsigned char* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline int bit_width_for(std::size_t max_value) {
  int w = 0;
  while (max_value > 0) {
    ++w;
    max_value >>= 1;
  }
  return w;
}

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads a ULEB128 varint at p[i]; false when the data ends first.
bool read_uleb(const unsigned char* p, std::size_t len, std::size_t& i, std::uint64_t& v);

// ---- RLE / bit-packed hybrid ----------------------------------------------------------

// Encodes values (each < 2^bit_width) as RLE runs where a value repeats at least
// 8 times and bit-packed groups elsewhere.
template <class Get>
void encode_hybrid(std::string& out, std::size_t n, int bit_width, Get get) {
  const std::size_t value_bytes = static_cast<std::size_t>((bit_width + 7) / 8);
  std::size_t i = 0;
  while (i < n) {
    std::uint32_t v = get(i);
    std::size_t run = 1;
    while (i + run < n && get(i + run) == v) ++run;
    if (run >= 8) {
      put_varint(out, static_cast<std::uint64_t>(run) << 1);
      for (std::size_t b = 0; b < value_bytes; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
      i += run;
      continue;
    }
    // Bit-packed groups of 8 until a long run starts at a group boundary (or the end).
    std::size_t start = i;
    std::size_t groups = 0;
    while (i < n) {
      std::uint32_t w = get(i);
      std::size_t r = 1;
      while (r < 8 && i + r < n && get(i + r) == w) ++r;
      if (groups > 0 && r >= 8) break;
      i = std::min(n, i + 8);
      ++groups;
    }
    put_varint(out, (static_cast<std::uint64_t>(groups) << 1) | 1);
    // A group of 8 values of bit_width bits fills bit_width bytes exactly.
    const std::size_t at = out.size();
    out.resize(at + groups * static_cast<std::size_t>(bit_width));
    char* dst = out.data() + at;
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::size_t k = start; k < start + groups * 8; ++k) {
      std::uint64_t val = k < n ? get(k) : 0;
      acc |= val << bits;
      bits += bit_width;
      while (bits >= 8) {
        *dst++ = static_cast<char>(acc & 0xFF);
        acc >>= 8;
        bits -= 8;
      }
    }
  }
}

// Decodes `count` values; false when the data ends early or is malformed.
bool decode_hybrid(const unsigned char* p, std::size_t len, int bit_width, std::size_t count, std::uint32_t* out);

// The definition levels of a flat OPTIONAL column (the hybrid of bit width 1)
// as one byte a value, 1 (any non-zero level) or 0; `present` receives the
// number of ones. The values decode_hybrid gives, in bytes; false as there.
bool decode_levels(const unsigned char* p, std::size_t len, std::size_t count, std::uint8_t* out,
                   std::size_t& present);

// DELTA_BINARY_PACKED: decodes `count` values starting at p[i]; i ends after the
// last miniblock used.
bool decode_delta(const unsigned char* p, std::size_t len, std::size_t& i, std::size_t count,
                  std::vector<std::int64_t>& out);

// ---- Compressed pages -------------------------------------------------------------

struct ZstdSize {
  static constexpr std::uint64_t UNKNOWN = ~std::uint64_t(0);
  std::uint64_t bound = 0;  // the most the frames can decompress to
  std::uint64_t exact = 0;  // the sum of the frames' content sizes, or UNKNOWN
};

// What the zstd frames of a page (`in`, `n` bytes) can decompress to, from their
// headers and block headers alone. False with a message when they are damaged.
bool zstd_size_bound(const unsigned char* in, std::size_t n, ZstdSize& size, std::string& error);

// ---- File metadata as read ---------------------------------------------------------------

struct SchemaElement {
  int type = -1;
  int repetition = REP_OPTIONAL;
  std::string name;
  int num_children = 0;
  int converted = -1;
  bool logical_string = false;
  bool logical_int = false;
  int int_bits = 0;
  bool int_signed = true;
};

struct ColumnMeta {
  int type = -1;
  int codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_compressed = 0;
  std::int64_t data_page_offset = -1;
  std::int64_t dictionary_page_offset = -1;
};

struct RowGroupMeta {
  std::vector<ColumnMeta> columns;
  std::int64_t num_rows = 0;
};

struct FileMeta {
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroupMeta> row_groups;
  std::vector<std::pair<std::string, std::string>> key_values;
};

// Parses the footer (FileMetaData); false with a message in `error` when it is damaged.
bool read_file_meta(const unsigned char* p, std::size_t n, FileMeta& meta, std::string& error);

struct PageHeader {
  int type = -1;
  std::int64_t uncompressed = -1;
  std::int64_t compressed = -1;
  std::int64_t num_values = -1;
  int encoding = 0;
  // v2
  std::int64_t num_nulls = 0;
  std::int64_t def_length = 0;
  std::int64_t rep_length = 0;
  bool is_compressed = true;
};

// Parses one page header at p (at most n bytes); header_size receives its length.
bool read_page_header(const unsigned char* p, std::size_t n, PageHeader& h, std::size_t& header_size,
                      std::string& error);

// ---- File metadata as written ------------------------------------------------------------

struct WrittenColumn {
  std::string name;
  bool text = true;  // else an unsigned 8-bit integer column
};

struct WrittenChunk {
  std::int64_t num_values = 0;
  std::int64_t uncompressed = 0;  // page headers included
  std::int64_t compressed = 0;    // page headers included
  std::int64_t data_page_offset = 0;
  std::int64_t dictionary_page_offset = -1;  // -1: no dictionary
  int codec = CODEC_ZSTD;
};

struct WrittenRowGroup {
  std::int64_t num_rows = 0;
  std::int64_t file_offset = 0;
  std::vector<WrittenChunk> chunks;  // one per column
};

// The footer (FileMetaData) of a file with these columns and row groups.
std::string write_file_meta(const std::vector<WrittenColumn>& columns, std::int64_t num_rows,
                            const std::vector<WrittenRowGroup>& row_groups,
                            const std::vector<std::pair<std::string, std::string>>& key_values);

}  // namespace hojinavi::parquet
