// The Parquet writer: column chunks encoded (dictionary where it pays, zstd
// pages) one row group after another, written beside the target and renamed.
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "core/common/file_io.h"
#include "core/common/parallel.h"
#include "core/parquet/internal.h"
#include "core/parquet/parquet.h"
#include "core/parquet/thrift.h"
#include "core/table/internal.h"

namespace hojinavi {

using namespace parquet;
using table_internal::hash_bytes;

namespace {

constexpr std::size_t PAGE_ROWS = 1u << 16;
// The text bytes of a page of plain text, at most (unless one value is longer).
constexpr std::uint64_t PAGE_TEXT = 1u << 20;
// The decompressed bytes of one zstd frame of a dictionary page.
constexpr std::size_t DICTIONARY_FRAME = 1u << 20;

// One column of one row group, from encoding to the footer. Its offsets count from the chunk's
// first byte because the file position is not known while the columns are encoded in parallel. A
// non-empty error means the bytes are incomplete and must not be written.
struct EncodedChunk {
  std::string bytes;
  std::int64_t compressed = 0;  // bytes.size(), kept after the bytes are written and freed
  // Counts page headers as well as the page bodies before compression.
  std::int64_t uncompressed = 0;
  std::int64_t dictionary_offset = -1;  // relative to the chunk start
  std::int64_t data_offset = 0;         // relative
  bool dictionary = false;
  std::string error;
};

class ChunkEncoder {
 public:
  // Frames carry a checksum, so that damaged pages are found when read.
  ChunkEncoder(int level) : cctx_(ZSTD_createCCtx()) {
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1);
  }
  ~ChunkEncoder() { ZSTD_freeCCtx(cctx_); }

  // Appends one page (header + zstd body). A large dictionary page is
  // compressed as several zstd frames, one after another (a reader
  // decompresses them as one; ours decompresses them at once on several
  // threads): a data page only waits for its dictionary.
  bool page(EncodedChunk& chunk, int type, const std::string& body, std::int32_t num_values, int encoding) {
    const std::size_t frame = type == PAGE_DICTIONARY ? DICTIONARY_FRAME : std::max<std::size_t>(body.size(), 1);
    std::size_t bound = 0;
    for (std::size_t at = 0; at < body.size() || at == 0; at += frame) {
      bound += ZSTD_compressBound(std::min(frame, body.size() - at));
      if (body.empty()) break;
    }
    compressed_.resize(bound);
    std::size_t csize = 0;
    for (std::size_t at = 0; at < body.size() || at == 0; at += frame) {
      const std::size_t n = std::min(frame, body.size() - at);
      const std::size_t got =
          ZSTD_compress2(cctx_, compressed_.data() + csize, compressed_.size() - csize, body.data() + at, n);
      if (ZSTD_isError(got)) {
        chunk.error = std::string("zstd: ") + ZSTD_getErrorName(got);
        return false;
      }
      csize += got;
      if (body.empty()) break;
    }
    ThriftWriter w;
    w.begin_struct();
    w.i32(1, type);
    w.i32(2, static_cast<std::int32_t>(body.size()));
    w.i32(3, static_cast<std::int32_t>(csize));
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
      w.i32(3, ENC_RLE);
      w.i32(4, ENC_RLE);
      w.end_struct();
    }
    w.end_struct();
    chunk.bytes.append(w.out());
    chunk.bytes.append(compressed_.data(), csize);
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
  if (!col.has_nulls()) {
    // Without nulls the levels are one run: the row count shifted left by one, then the value 1. A
    // full page of 65536 rows takes four bytes, 80 80 08 01 in hex.
    put_varint(levels, static_cast<std::uint64_t>(hi - lo) << 1);
    levels.push_back(1);
  } else {
    const auto& v = col.validity();
    encode_hybrid(levels, hi - lo, 1, [&](std::size_t k) -> std::uint32_t { return v[lo + k] ? 1 : 0; });
  }
  put_u32(body, static_cast<std::uint32_t>(levels.size()));
  body.append(levels);
}

// Marks a free slot in the hash table; entry numbers must stay below it.
constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

void encode_text_chunk(const TextColumn& col, std::size_t lo, std::size_t hi, const ParquetWriteOptions& options,
                       EncodedChunk& chunk) {
  ChunkEncoder enc(options.zstd_level);
  const auto& off = col.offsets();
  std::size_t present = 0;
  std::uint64_t plain_bytes = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    if (col.is_null(i)) continue;
    ++present;
    plain_bytes += 4 + (off[i + 1] - off[i]);
  }
  // Dictionary: entries in first-seen order, ids per present value. The
  // dictionary page's body (each entry as its length and bytes) is built as the
  // entries are found, and a probe compares a value with its entry there: the
  // entries lie together, not spread over the column. A slot holds an entry,
  // 32 bits of its value's hash and where the entry lies.
  std::vector<std::uint32_t> ids;
  std::vector<std::uint64_t> entry_at;  // where each entry's length starts in dict_body
  std::string dict_body;
  bool use_dict = false;
  if (options.dictionary && present > 0) {
    struct Slot {
      std::uint32_t entry;
      std::uint32_t check;
      std::uint64_t at;  // entry_at[entry]
    };
    std::size_t cap = 1024;
    std::vector<Slot> slots(cap, Slot{NO_ENTRY, 0, 0});
    std::vector<std::uint64_t> hashes;  // per entry, for growing the slots
    ids.reserve(present);
    std::uint64_t dict_bytes = 0;
    const std::size_t max_entries = present / 2 + 1;
    bool gave_up = false;
    // The hashes of the next AHEAD values: a value's slot is fetched AHEAD rows
    // before its turn and the entry that slot names HALF rows before.
    constexpr std::size_t AHEAD = 16, HALF = AHEAD / 2;
    std::uint64_t ahead[AHEAD];
    auto hash_of = [&](std::size_t i) { return col.is_null(i) ? 0 : hash_bytes(col.view(i)); };
    for (std::size_t k = 0; k < AHEAD && lo + k < hi; ++k) {
      ahead[k] = hash_of(lo + k);
      __builtin_prefetch(&slots[ahead[k] & (cap - 1)]);
    }
    for (std::size_t i = lo; i < hi && !gave_up; ++i) {
      const std::size_t k = (i - lo) % AHEAD;
      const std::uint64_t h = ahead[k];
      if (i + AHEAD < hi) {
        const std::uint64_t later = hash_of(i + AHEAD);
        ahead[k] = later;
        __builtin_prefetch(&slots[later & (cap - 1)]);
      }
      if (i + HALF < hi) {
        const Slot& soon = slots[ahead[(k + HALF) % AHEAD] & (cap - 1)];
        if (soon.entry != NO_ENTRY) __builtin_prefetch(dict_body.data() + soon.at);
      }
      if (col.is_null(i)) continue;
      const std::string_view v = col.view(i);
      const std::uint32_t check = static_cast<std::uint32_t>(h >> 32);
      std::size_t s = h & (cap - 1);
      for (;;) {
        const Slot slot = slots[s];
        if (slot.entry == NO_ENTRY) {
          if (hashes.size() >= max_entries || dict_bytes * 2 > plain_bytes) {
            gave_up = true;
            break;
          }
          const std::uint32_t e = static_cast<std::uint32_t>(hashes.size());
          slots[s] = Slot{e, check, dict_body.size()};
          ids.push_back(e);
          entry_at.push_back(dict_body.size());
          put_u32(dict_body, static_cast<std::uint32_t>(v.size()));
          dict_body.append(v);
          hashes.push_back(h);
          dict_bytes += 4 + v.size();
          if (hashes.size() * 2 > cap) {
            cap *= 2;
            std::vector<Slot> grown(cap, Slot{NO_ENTRY, 0, 0});
            for (std::uint32_t k2 = 0; k2 < hashes.size(); ++k2) {
              std::size_t t = hashes[k2] & (cap - 1);
              while (grown[t].entry != NO_ENTRY) t = (t + 1) & (cap - 1);
              grown[t] = Slot{k2, static_cast<std::uint32_t>(hashes[k2] >> 32), entry_at[k2]};
            }
            slots.swap(grown);
          }
          break;
        }
        if (slot.check == check) {
          std::uint32_t size;
          std::memcpy(&size, dict_body.data() + slot.at, 4);
          if (size == v.size() && std::memcmp(dict_body.data() + slot.at + 4, v.data(), size) == 0) {
            ids.push_back(slot.entry);
            break;
          }
        }
        s = (s + 1) & (cap - 1);
      }
    }
    if (!gave_up) {
      const std::size_t entries = hashes.size();
      std::uint64_t index_bytes =
          (present * static_cast<std::uint64_t>(std::max(1, bit_width_for(entries - 1))) + 7) / 8;
      use_dict = dict_bytes + index_bytes < plain_bytes;
    }
  }
  chunk.dictionary = use_dict;
  std::string body;
  const std::size_t entries = entry_at.size();
  if (use_dict) {
    chunk.dictionary_offset = 0;
    if (!enc.page(chunk, PAGE_DICTIONARY, dict_body, static_cast<std::int32_t>(entries), ENC_PLAIN)) return;
  }
  std::string().swap(dict_body);
  chunk.data_offset = static_cast<std::int64_t>(chunk.bytes.size());
  const int bw = use_dict ? std::max(1, bit_width_for(entries - 1)) : 0;
  std::size_t id_pos = 0;
  const auto& offsets = col.offsets();
  for (std::size_t p = lo, q; p < hi; p = q) {
    q = std::min(hi, p + PAGE_ROWS);
    // A page of plain text ends after PAGE_TEXT bytes (or one longer value), so
    // that a reader has pages to decompress at once on several threads.
    if (!use_dict) {
      const auto first = offsets.begin() + static_cast<std::ptrdiff_t>(p);
      q = static_cast<std::size_t>(
          std::lower_bound(first + 1, offsets.begin() + static_cast<std::ptrdiff_t>(q), offsets[p] + PAGE_TEXT) -
          offsets.begin());
    }
    body.clear();
    append_def_levels(body, col, p, q);
    if (use_dict) {
      std::size_t count = 0;
      for (std::size_t i = p; i < q; ++i) count += col.is_valid(i);
      body.push_back(static_cast<char>(bw));
      const std::uint32_t* page_ids = ids.data() + id_pos;
      encode_hybrid(body, count, bw, [&](std::size_t k) { return page_ids[k]; });
      id_pos += count;
      if (!enc.page(chunk, PAGE_DATA, body, static_cast<std::int32_t>(q - p), ENC_RLE_DICTIONARY)) return;
    } else {
      for (std::size_t i = p; i < q; ++i) {
        if (col.is_null(i)) continue;
        std::string_view v = col.view(i);
        put_u32(body, static_cast<std::uint32_t>(v.size()));
        body.append(v);
      }
      if (!enc.page(chunk, PAGE_DATA, body, static_cast<std::int32_t>(q - p), ENC_PLAIN)) return;
    }
  }
}

// Encodes rows [lo, hi) of a uint8 column. With dictionaries enabled, one present value is enough
// to use one; plain pages serve disabled dictionaries and ranges without a present value.
void encode_uint8_chunk(const UInt8Column& col, std::size_t lo, std::size_t hi, const ParquetWriteOptions& options,
                        EncodedChunk& chunk) {
  ChunkEncoder enc(options.zstd_level);
  const auto& v = col.values();
  std::string body;
  if (options.dictionary) {
    // A direct table from value to id, -1 meaning not seen yet. For the values 7, 3, 7 the entries
    // are 7 and 3, and the ids 0, 1, 0.
    int id_of[256];
    std::fill(id_of, id_of + 256, -1);
    std::vector<std::uint8_t> entries;
    for (std::size_t i = lo; i < hi; ++i) {
      if (col.is_null(i) || id_of[v[i]] >= 0) continue;
      id_of[v[i]] = static_cast<int>(entries.size());
      entries.push_back(v[i]);
    }
    if (!entries.empty()) {
      chunk.dictionary = true;
      // Each byte is widened to 32 bits, as in the plain pages below, so both paths store the same
      // physical type.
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
  // The second condition lets an empty range through once, giving a page with zero values instead
  // of a chunk without pages.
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

Status write_parquet_impl(const Table& table, const std::string& path, const ParquetWriteOptions& options) {
  const std::size_t ncol = table.num_columns();
  const std::size_t rows = table.num_rows();
  const std::size_t per_group = std::max<std::size_t>(1, options.row_group_rows);
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t lo = 0; lo < rows; lo += per_group) groups.emplace_back(lo, std::min(rows, lo + per_group));
  std::vector<EncodedChunk> chunks(groups.size() * ncol);
  const unsigned threads = options.num_threads ? options.num_threads : pool_threads();
  // The columns are encoded largest first, so that no large one starts last
  // and leaves the other threads idle at the end of a group.
  std::vector<std::size_t> order(ncol);
  for (std::size_t c = 0; c < ncol; ++c) order[c] = c;
  auto cost = [&](std::size_t c) -> std::size_t {
    const TextColumn* t = table.column(c).text();
    return t ? t->bytes().size() + 8 * rows : rows;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });

  // Row groups are encoded one after another (the columns of a group in
  // parallel) and written as soon as they are done, so that only one group's
  // encoded bytes are held at a time.
  auto write_file = [&](OutputFile& out) -> Status {
    std::vector<std::int64_t> offsets(chunks.size());
    std::int64_t pos = 4;
    out.write("PAR1", 4);
    for (std::size_t g = 0; !out.failed() && g < groups.size(); ++g) {
      parallel_tasks(ncol, threads, [&](std::size_t k) {
        const std::size_t c = order[k];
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
        if (!ch.error.empty()) return make_error("cannot write Parquet: " + ch.error);
      }
      for (std::size_t c = 0; !out.failed() && c < ncol; ++c) {
        EncodedChunk& ch = chunks[g * ncol + c];
        offsets[g * ncol + c] = pos;
        ch.compressed = static_cast<std::int64_t>(ch.bytes.size());
        pos += ch.compressed;
        out.write(ch.bytes);
        std::string().swap(ch.bytes);
      }
    }
    if (out.failed()) return Status::success();  // reported as the failed write
    std::vector<WrittenColumn> columns(ncol);
    for (std::size_t c = 0; c < ncol; ++c) columns[c] = {table.name(c), table.column(c).is_text()};
    std::vector<WrittenRowGroup> written(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      WrittenRowGroup& wg = written[g];
      wg.num_rows = static_cast<std::int64_t>(groups[g].second - groups[g].first);
      wg.file_offset = ncol > 0 ? offsets[g * ncol] : 0;
      for (std::size_t c = 0; c < ncol; ++c) {
        const EncodedChunk& ch = chunks[g * ncol + c];
        const std::int64_t base = offsets[g * ncol + c];
        wg.chunks.push_back({wg.num_rows, ch.uncompressed, ch.compressed, base + ch.data_offset,
                             ch.dictionary ? base + ch.dictionary_offset : -1});
      }
    }
    std::string meta = write_file_meta(columns, static_cast<std::int64_t>(rows), written, options.key_values);
    put_u32(meta, static_cast<std::uint32_t>(meta.size()));
    meta += "PAR1";
    out.write(meta);
    return Status::success();
  };
  return write_file_replacing(path_from_utf8(path), write_file).status();
}
}  // namespace

Status write_parquet(const Table& table, const std::string& path, const ParquetWriteOptions& options) {
  // Exceptions, such as a failed allocation, become an error status here, so callers have one way
  // of failure to handle.
  try {
    return write_parquet_impl(table, path, options);
  } catch (...) {
    return make_error("cannot write Parquet: " + table_internal::exception_message(std::current_exception()));
  }
}

}  // namespace hojinavi
