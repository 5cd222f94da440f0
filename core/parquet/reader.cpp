// The Parquet reader: the footer, then every column chunk's pages located,
// decoded and filled into the columns on all threads.
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

#include "core/common/file_io.h"
#include "core/common/parallel.h"
#include "core/parquet/internal.h"
#include "core/parquet/parquet.h"
#include "core/parquet/snappy.h"
#include "core/table/csv.h"
#include "core/table/internal.h"

namespace hojinavi {

using namespace parquet;

namespace {

// Whether a column's text is valid UTF-8; the column's error when not.
bool valid_text(std::string_view text, std::string& error) {
  if (find_invalid_utf8(text) == std::string_view::npos) return true;
  error = "the text is not valid UTF-8";
  return false;
}

constexpr std::uint64_t MAX_VALUES_PER_BYTE = 1u << 14;
// Zero bytes after a text dictionary's last entry.
constexpr std::size_t DICTIONARY_PADDING = 32;
// Compressed pages of plain text up to this size are decompressed whole when
// filled, larger ones through a window.
constexpr std::size_t WHOLE_PAGE = 8u << 20;

enum class Kind { TEXT, UINT8 };

struct ColumnInfo {
  std::string name;
  Kind kind;
  bool optional;
};

// Buffers for decoding pages, reused from page to page: a task borrows a set
// for one page and gives it back. They belong to one read and are freed with it
// (the pool's threads outlive it).
struct PageBuffers {
  std::string scratch;               // a decompressed page, or a window of one
  std::vector<std::uint8_t> levels;  // definition levels
  std::vector<std::uint32_t> ids;    // dictionary indices
  // The zstd decompression context, made on first use.
  ZSTD_DCtx* zstd() {
    if (!dctx_) {
      dctx_.reset(ZSTD_createDCtx());
      if (!dctx_) throw std::bad_alloc();
    }
    return dctx_.get();
  }

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
  };
  std::unique_ptr<ZSTD_DCtx, FreeContext> dctx_;
};

class ChunkDecoder {
 public:
  ChunkDecoder(const unsigned char* file, std::size_t file_size, const ColumnInfo& info, const ColumnMeta& meta,
               std::int64_t num_rows)
      : f_(file), n_(file_size), info_(info), meta_(meta), rows_(num_rows) {}

  // First step: reads the chunk's page headers and its dictionary; the data
  // pages are only located (load_page decodes them, on any thread).
  bool read(std::string& error) {
    if (!read_pages(error)) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    return true;
  }
  std::size_t num_pages() const { return pages_.size(); }
  bool has_dictionary() const { return dict_pending_; }
  // The decompressed size of the chunk's dictionary page (0 without one): its
  // decoding time, roughly.
  std::size_t dictionary_bytes() const {
    return dict_pending_ ? static_cast<std::size_t>(dict_header_.uncompressed) : 0;
  }
  // The chunk's dictionary page is decoded in pieces: begin_dictionary()
  // checks its header and gives the number of pieces, its zstd frames when they
  // tell their sizes (else 1); dictionary_piece(k) decompresses piece k (on any
  // thread, the pieces in any order); after every piece, finish_dictionary()
  // reads the entries and hands the dictionary to the data pages that follow
  // it (before they are loaded).
  bool begin_dictionary(std::size_t& pieces, std::string& error) {
    pieces = 0;
    if (!dict_pending_) return true;
    if (!plan_dictionary(dict_header_, dict_body_, dict_size_, error)) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    pieces = frames_.size();
    return true;
  }
  void dictionary_piece(std::size_t k, PageBuffers& buffers) {
    Frame& f = frames_[k];
    char* out = dict_->bytes.get() + f.at;
    if (f.zstd) {
      const std::size_t got = ZSTD_decompressDCtx(buffers.zstd(), out, f.size, f.in, f.in_size);
      if (ZSTD_isError(got)) {
        f.error = std::string("zstd: ") + ZSTD_getErrorName(got);
      } else if (got != f.size) {
        f.error = "zstd page size mismatch";
      }
      return;
    }
    std::string owned;
    const unsigned char* data;
    if (decompress(f.in, f.in_size, f.size, true, owned, data, f.error)) std::memcpy(out, data, f.size);
  }
  bool finish_dictionary(std::string& error) {
    if (!dict_pending_) return true;
    for (const Frame& f : frames_) {
      if (!f.error.empty()) error = f.error;
    }
    frames_.clear();
    if (error.empty()) read_entries(dict_header_, error);
    if (!error.empty()) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    for (Page& p : pages_) {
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
  bool load_page(std::size_t k, PageBuffers& buffers, std::string& error) {
    Page& page = pages_[k];
    bool ok = data_page(page.header, page.raw, page.raw_size, page, buffers, error);
    if (ok && page.kind == PageKind::INTEGERS) {
      // Kept as bytes until filled (checked here): a quarter of the memory.
      page.small.resize(page.ints.size());
      for (std::size_t v = 0; v < page.ints.size(); ++v) {
        std::int64_t x = page.ints[v];
        if (x < 0 || x > 255) {
          error = "value " + std::to_string(x) + " does not fit an unsigned 8-bit integer";
          ok = false;
          break;
        }
        page.small[v] = static_cast<std::uint8_t>(x);
      }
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
      p.byte_start = text_bytes_;
      text_bytes_ += p.bytes;
    }
  }
  bool has_nulls() const { return has_nulls_; }
  // Roughly what filling page k costs: its text bytes and its rows.
  std::uint64_t fill_weight(std::size_t k) const { return pages_[k].bytes + 8 * pages_[k].count; }
  std::uint64_t text_bytes() const { return text_bytes_; }

  // Third step, per data page: writes the page's rows into the column's
  // buffers. For text, `dst` + `at` is where the chunk's bytes go, `offsets` its
  // rows' end offsets; for uint8, `values`. `validity` (nullptr when the column
  // has no missing values) gets one byte per row. The page's memory is freed.
  bool fill(std::size_t k, char* dst, std::uint64_t at, std::uint64_t* offsets, std::uint8_t* values,
            std::uint8_t* validity, PageBuffers& buffers, std::string& error) {
    Page& p = pages_[k];
    const std::size_t r = p.row_start;
    bool ok = fill_page(p, dst, at + p.byte_start, offsets ? offsets + r : nullptr, values ? values + r : nullptr,
                        validity ? validity + r : nullptr, buffers, error);
    p = Page();
    if (!ok) {
      error = "column \"" + info_.name + "\": " + error;
      return false;
    }
    return true;
  }

 private:
  enum class PageKind { PLAIN_TEXT, DICTIONARY, MATERIALIZED_TEXT, INTEGERS };
  // A text dictionary as its page holds it: entry k is bytes
  // [offsets[k] + GAP, offsets[k + 1]), after its 4-byte length (zeroed).
  // The buffer is not zeroed first (its pieces are written on several threads).
  struct TextDictionary {
    static constexpr std::uint64_t GAP = 4;
    std::unique_ptr<char[]> bytes;
    std::vector<std::uint64_t> offsets{0};
  };
  // One piece of a dictionary page: `in_size` bytes at `in` that decompress to
  // `size` bytes at `at` of the dictionary's buffer.
  struct Frame {
    const unsigned char* in = nullptr;
    std::size_t in_size = 0, at = 0, size = 0;
    bool zstd = false;  // one zstd frame (else the whole page, any codec)
    std::string error;
  };
  struct Page {
    PageKind kind = PageKind::PLAIN_TEXT;
    std::size_t count = 0, present = 0;
    std::vector<std::uint8_t> defs;  // empty: every value present
    // A compressed page of plain text is decompressed again when filled, so that
    // the decompressed pages are not all held at once.
    bool reload = false;
    const unsigned char* body = nullptr;
    std::size_t body_size = 0, unpacked_size = 0, values_offset = 0;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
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

  static bool data_in(const std::string& scratch, const unsigned char* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(scratch.data());
    return !scratch.empty() && p >= b && p <= b + scratch.size();
  }

  bool read_pages(std::string& error) {
    if (meta_.codec != CODEC_UNCOMPRESSED && meta_.codec != CODEC_SNAPPY && meta_.codec != CODEC_ZSTD) {
      error = "compression codec " + std::to_string(meta_.codec) + " is not supported";
      return false;
    }
    if (meta_.num_values != rows_) {
      error = "value count differs from the row count (nested data is not supported)";
      return false;
    }
    std::int64_t start = meta_.data_page_offset;
    if (meta_.dictionary_page_offset > 0 && meta_.dictionary_page_offset < start) start = meta_.dictionary_page_offset;
    if (start < 4 || meta_.total_compressed < 0 || static_cast<std::uint64_t>(start) > n_ ||
        static_cast<std::uint64_t>(meta_.total_compressed) > n_ - static_cast<std::uint64_t>(start)) {
      error = "column chunk lies outside the file";
      return false;
    }
    std::size_t pos = static_cast<std::size_t>(start);
    const std::size_t end = pos + static_cast<std::size_t>(meta_.total_compressed);
    std::int64_t done = 0;
    while (done < rows_) {
      if (pos >= end) {
        error = "column chunk ends after " + std::to_string(done) + " of " + std::to_string(rows_) + " values";
        return false;
      }
      PageHeader h;
      std::size_t hsize;
      if (!read_page_header(f_ + pos, end - pos, h, hsize, error)) return false;
      pos += hsize;
      if (static_cast<std::uint64_t>(h.compressed) > end - pos) {
        error = "page runs past the column chunk";
        return false;
      }
      const unsigned char* body = f_ + pos;
      const std::size_t body_size = static_cast<std::size_t>(h.compressed);
      pos += body_size;
      if ((h.type == PAGE_DICTIONARY || h.type == PAGE_DATA || h.type == PAGE_DATA_V2) &&
          !check_page_size(h, body, body_size, error)) {
        return false;
      }
      if (h.type == PAGE_DICTIONARY) {
        // Decoded later (begin_dictionary...), alongside other chunks' pages.
        if (dict_pending_) {
          error = "more than one dictionary page in a column chunk";
          return false;
        }
        dict_pending_ = true;
        dict_header_ = h;
        dict_body_ = body;
        dict_size_ = body_size;
        have_dict_ = true;
      } else if (h.type == PAGE_DATA || h.type == PAGE_DATA_V2) {
        if (h.num_values < 0 || h.num_values > rows_ - done) {
          error = "page holds more values than the row group";
          return false;
        }
        if (h.num_values == 0) continue;  // holds no rows
        Page& page = pages_.emplace_back();
        page.header = h;
        page.raw = body;
        page.raw_size = body_size;
        page.has_dict = have_dict_;
        page.dictionary = dict_;
        page.int_dict = dict_ints_;
        page.row_start = static_cast<std::size_t>(done);
        raw_.push_back({body, body_size});
        done += h.num_values;
      } else if (h.type == PAGE_INDEX) {
        continue;
      } else {
        error = "unknown page type " + std::to_string(h.type);
        return false;
      }
    }
    return true;
  }

  // Checks a page's declared size against what its bytes can hold (before
  // anything is allocated for it): the same size when not compressed, the
  // length a snappy block declares (bounded by its bytes), the content size of
  // zstd frames or the most their blocks can decompress to.
  bool check_size(const unsigned char* in, std::size_t in_size, std::uint64_t out_size, bool compressed,
                  std::string& error) const {
    if (!compressed || meta_.codec == CODEC_UNCOMPRESSED) {
      if (in_size != out_size) {
        error = "uncompressed page size mismatch";
        return false;
      }
      return true;
    }
    if (meta_.codec == CODEC_SNAPPY) {
      std::uint64_t length;
      if (!snappy_uncompressed_length(std::string_view(reinterpret_cast<const char*>(in), in_size), length, error)) {
        return false;
      }
      if (length != out_size) {
        error = "snappy page size mismatch";
        return false;
      }
      return true;
    }
    ZstdSize z;
    if (!zstd_size_bound(in, in_size, z, error)) return false;
    if (out_size > z.bound || (z.exact != ZstdSize::UNKNOWN && z.exact != out_size)) {
      error = "zstd page size mismatch (the page declares " + std::to_string(out_size) + " bytes)";
      return false;
    }
    return true;
  }

  bool check_page_size(const PageHeader& h, const unsigned char* body, std::size_t size, std::string& error) const {
    if (h.type != PAGE_DATA_V2) {
      return check_size(body, size, static_cast<std::uint64_t>(h.uncompressed), true, error);
    }
    if (h.def_length < 0 || h.rep_length < 0 || static_cast<std::uint64_t>(h.def_length) > size ||
        static_cast<std::uint64_t>(h.rep_length) > size - static_cast<std::uint64_t>(h.def_length) ||
        h.uncompressed < h.def_length + h.rep_length) {
      error = "damaged v2 page header";
      return false;
    }
    const std::size_t skip = static_cast<std::size_t>(h.def_length + h.rep_length);
    return check_size(body + skip, size - skip, static_cast<std::uint64_t>(h.uncompressed) - skip, h.is_compressed,
                      error);
  }

  // Decompresses into `owned` (or points at the input when uncompressed).
  // `dctx`: a zstd context to use, or nullptr.
  bool decompress(const unsigned char* in, std::size_t in_size, std::size_t out_size, bool compressed,
                  std::string& owned, const unsigned char*& data, std::string& error, ZSTD_DCtx* dctx = nullptr) {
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
      if (owned.size() != out_size) {
        error = "snappy page size mismatch";
        return false;
      }
    } else {
      owned.resize(out_size);
      std::size_t got = dctx ? ZSTD_decompressDCtx(dctx, owned.data(), out_size, in, in_size)
                             : ZSTD_decompress(owned.data(), out_size, in, in_size);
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

  bool plan_dictionary(const PageHeader& h, const unsigned char* body, std::size_t size, std::string& error) {
    if (h.encoding != ENC_PLAIN && h.encoding != ENC_PLAIN_DICTIONARY) {
      error = "dictionary encoding " + std::to_string(h.encoding) + " is not supported";
      return false;
    }
    const std::size_t usize = static_cast<std::size_t>(h.uncompressed);
    // Every entry takes at least its 4 bytes.
    if (h.num_values < 0 || static_cast<std::uint64_t>(h.num_values) > usize / 4) {
      error = "bad dictionary size";
      return false;
    }
    auto dict = std::make_shared<TextDictionary>();
    dict->bytes.reset(new char[usize + DICTIONARY_PADDING]);
    dict_ = std::move(dict);
    frames_.clear();
    if (meta_.codec == CODEC_ZSTD) {
      // The frames, when each one tells its compressed and decompressed size
      // and together they make the page.
      std::size_t pos = 0, at = 0;
      while (pos < size) {
        const std::size_t in_size = ZSTD_findFrameCompressedSize(body + pos, size - pos);
        if (ZSTD_isError(in_size)) break;
        const unsigned long long out = ZSTD_getFrameContentSize(body + pos, in_size);
        if (out == ZSTD_CONTENTSIZE_UNKNOWN || out == ZSTD_CONTENTSIZE_ERROR || out > usize - at) break;
        Frame& f = frames_.emplace_back();
        f.in = body + pos;
        f.in_size = in_size;
        f.at = at;
        f.size = static_cast<std::size_t>(out);
        f.zstd = true;
        pos += in_size;
        at += f.size;
      }
      if (pos != size || at != usize) frames_.clear();
    }
    if (frames_.empty()) {
      Frame& f = frames_.emplace_back();
      f.in = body;
      f.in_size = size;
      f.size = usize;
      f.zstd = meta_.codec == CODEC_ZSTD;
    }
    return true;
  }

  // The entries of the decompressed dictionary page.
  bool read_entries(const PageHeader& h, std::string& error) {
    const std::size_t usize = static_cast<std::size_t>(h.uncompressed);
    const std::size_t count = static_cast<std::size_t>(h.num_values);
    auto ints = std::make_shared<std::vector<std::int32_t>>();
    TextDictionary& dict = const_cast<TextDictionary&>(*dict_);
    // Text entries stay where the decompressed page has them; their lengths
    // are zeroed once read, so that one check of the whole buffer checks each
    // entry as UTF-8 text on its own (a zero byte ends any character).
    char* b = dict.bytes.get();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(b);
    if (info_.kind == Kind::TEXT) {
      dict.offsets.reserve(count + 1);
    } else {
      ints->reserve(count);
    }
    std::size_t i = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (usize - i < 4) {
        error = "dictionary page is truncated";
        return false;
      }
      const std::uint32_t v = get_u32(data + i);
      if (info_.kind == Kind::TEXT) {
        std::memset(b + i, 0, 4);
        i += 4;
        if (v > usize - i) {
          error = "dictionary page is truncated";
          return false;
        }
        i += v;
        dict.offsets.push_back(i);
      } else {
        i += 4;
        ints->push_back(static_cast<std::int32_t>(v));
      }
    }
    if (info_.kind == Kind::TEXT) {
      if (!valid_text(std::string_view(b, i), error)) return false;
      // Room for the fill's fixed-size copies of short entries (past the last entry).
      std::memset(b + i, 0, DICTIONARY_PADDING);
    } else {
      dict_.reset();
    }
    dict_ints_ = std::move(ints);
    have_dict_ = true;
    return true;
  }

  // The first `want` bytes of a zstd frame into `out` (error when it is shorter).
  static bool zstd_prefix(ZSTD_DCtx* d, const unsigned char* in, std::size_t in_size, std::size_t want,
                          std::string& out, std::string& error) {
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    if (out.size() < want) out.resize(want);
    ZSTD_inBuffer ib{in, in_size, 0};
    ZSTD_outBuffer ob{out.data(), want, 0};
    while (ob.pos < want) {
      const std::size_t in_before = ib.pos, out_before = ob.pos;
      std::size_t r = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(r)) {
        error = std::string("zstd: ") + ZSTD_getErrorName(r);
        return false;
      }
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
                        PageBuffers& buffers, std::string& error) {
    std::string& scratch = buffers.scratch;
    std::vector<std::uint8_t>& lv = buffers.levels;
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
      if (!zstd_prefix(buffers.zstd(), body, size, std::min<std::size_t>(usize, 4 + 16384), scratch, error))
        return false;
      std::size_t levels_size = get_u32(reinterpret_cast<const unsigned char*>(scratch.data()));
      if (levels_size > usize - 4) {
        error = "definition levels run past the page";
        return false;
      }
      if (4 + levels_size > std::min<std::size_t>(usize, 4 + 16384) &&
          !zstd_prefix(buffers.zstd(), body, size, 4 + levels_size, scratch, error)) {
        return false;
      }
      lv.resize(count);
      std::size_t present;
      if (!decode_levels(reinterpret_cast<const unsigned char*>(scratch.data()) + 4, levels_size, count, lv.data(),
                         present)) {
        error = "damaged definition levels";
        return false;
      }
      page.present = present;
      if (present != count) page.defs.assign(lv.begin(), lv.end());
      values_offset = 4 + levels_size;
    }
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
    page.data = nullptr;
    page.size = 0;
    return true;
  }

  bool data_page(const PageHeader& h, const unsigned char* body, std::size_t size, Page& page, PageBuffers& buffers,
                 std::string& error) {
    std::string& scratch = buffers.scratch;
    std::vector<std::uint8_t>& lv = buffers.levels;
    const std::size_t count = static_cast<std::size_t>(h.num_values);
    page.count = count;
    const unsigned char* data;
    std::size_t data_size;
    const unsigned char* levels = nullptr;
    std::size_t levels_size = 0;
    const unsigned char* packed = body;
    std::size_t packed_size = size, unpacked = 0;
    if (h.type == PAGE_DATA && meta_.codec == CODEC_ZSTD && h.encoding == ENC_PLAIN && info_.kind == Kind::TEXT) {
      return sized_plain_page(h, body, size, page, buffers, error);
    }
    if (h.type == PAGE_DATA) {
      std::size_t usize = static_cast<std::size_t>(h.uncompressed);
      if (!decompress(body, size, usize, true, scratch, data, error, buffers.zstd())) return false;
      data_size = usize;
      unpacked = usize;
      if (info_.optional) {
        if (data_size < 4) {
          error = "data page is truncated";
          return false;
        }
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
      if (h.def_length < 0 || h.rep_length < 0 || static_cast<std::uint64_t>(h.def_length + h.rep_length) > size ||
          h.uncompressed < h.def_length + h.rep_length) {
        error = "damaged v2 page header";
        return false;
      }
      levels = body;
      levels_size = static_cast<std::size_t>(h.def_length);
      std::size_t skip = static_cast<std::size_t>(h.def_length + h.rep_length);
      std::size_t usize = static_cast<std::size_t>(h.uncompressed) - skip;
      if (!decompress(body + skip, size - skip, usize, h.is_compressed, scratch, data, error, buffers.zstd())) {
        return false;
      }
      data_size = usize;
      packed = body + skip;
      packed_size = size - skip;
      unpacked = usize;
      if (!info_.optional) levels = nullptr;
    }
    page.present = count;
    if (levels) {
      lv.resize(count);
      std::size_t present;
      if (!decode_levels(levels, levels_size, count, lv.data(), present)) {
        error = "damaged definition levels";
        return false;
      }
      page.present = present;
      if (present != count) page.defs.assign(lv.begin(), lv.end());
    }
    const std::size_t present = page.present;
    page.data = data;
    page.size = data_size;
    if (h.encoding == ENC_PLAIN) {
      if (info_.kind == Kind::TEXT) {
        page.kind = PageKind::PLAIN_TEXT;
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
        for (std::size_t k = 0; k < present; ++k) page.ints[k] = static_cast<std::int32_t>(get_u32(data + 4 * k));
      }
      return true;
    }
    if (h.encoding == ENC_RLE_DICTIONARY || h.encoding == ENC_PLAIN_DICTIONARY) {
      if (!page.has_dict) {
        error = "dictionary-encoded page without a dictionary";
        return false;
      }
      std::vector<std::uint32_t>& ids = buffers.ids;
      ids.resize(present);
      if (present > 0 && (data_size < 1 || !decode_hybrid(data + 1, data_size - 1, data[0], present, ids.data()))) {
        error = "damaged dictionary indices";
        return false;
      }
      if (info_.kind == Kind::TEXT) {
        page.kind = PageKind::DICTIONARY;
        const auto& offs = page.dictionary->offsets;
        const std::size_t dict_size = offs.size() - 1;
        const std::uint64_t* entry = offs.data();
        std::uint64_t bytes = 0;  // in a register, not in the page
        bool in_range = true;
        for (std::uint32_t id : ids) {
          in_range &= id < dict_size;
          const std::uint32_t at = id < dict_size ? id : 0;
          bytes += entry[at + 1] - entry[at] - TextDictionary::GAP;
        }
        if (!in_range) {
          error = "dictionary index out of range";
          return false;
        }
        page.bytes = bytes;
        // The indices are decoded again when the page is filled (from the file,
        // or after decompressing the page again), so they are not all held.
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
          if (ids[k] >= page.int_dict->size()) {
            error = "dictionary index out of range";
            return false;
          }
          page.ints[k] = (*page.int_dict)[ids[k]];
        }
      }
      return true;
    }
    if (h.encoding == ENC_DELTA_BINARY_PACKED && info_.kind == Kind::UINT8) {
      std::size_t i = 0;
      page.kind = PageKind::INTEGERS;
      if (!decode_delta(data, data_size, i, present, page.ints)) {
        error = "damaged delta-encoded values";
        return false;
      }
      return true;
    }
    if ((h.encoding == ENC_DELTA_LENGTH_BYTE_ARRAY || h.encoding == ENC_DELTA_BYTE_ARRAY) && info_.kind == Kind::TEXT) {
      page.kind = PageKind::MATERIALIZED_TEXT;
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
          std::int64_t pre = prefixes[v];
          if (pre < 0 || static_cast<std::uint64_t>(pre) > previous.size()) {
            error = "damaged delta-encoded prefix";
            return false;
          }
          previous.resize(static_cast<std::size_t>(pre));
          previous.append(suffix);
          page.text.append(previous);
          page.ints[v] = static_cast<std::int64_t>(previous.size());
        } else {
          page.text.append(suffix);
          page.ints[v] = n;
        }
      }
      page.bytes = page.text.size();
      if (!valid_text(page.text, error)) return false;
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
                           PageBuffers& buffers, std::string& error) {
    std::string& w = buffers.scratch;
    ZSTD_DCtx* d = buffers.zstd();
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    ZSTD_inBuffer in{p.body, p.body_size, 0};
    constexpr std::size_t WINDOW = 1u << 20;
    if (w.size() < WINDOW) w.resize(WINDOW);
    std::size_t lo = 0, hi = 0;  // decompressed bytes not used yet: w[lo, hi)
    bool ended = false;
    // One step of decompression into w from `hi` (which has room); false on a
    // zstd error or when the page ends before its frame does.
    auto step = [&]() -> bool {
      ZSTD_outBuffer out{w.data(), w.size(), hi};
      const std::size_t in_before = in.pos, out_before = hi;
      std::size_t r = ZSTD_decompressStream(d, &out, &in);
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
      if (lo > 0) {
        std::memmove(w.data(), w.data() + lo, hi - lo);
        hi -= lo;
        lo = 0;
      }
      if (k > w.size()) w.resize(std::max(k, w.size() * 2));
      while (hi < k) {
        if (ended) {
          error = "data page is truncated";
          return false;
        }
        if (!step()) return false;
      }
      return true;
    };
    if (!need(p.values_offset)) return false;
    lo += p.values_offset;
    const std::uint64_t page_start = at, page_end = at + p.bytes;
    for (std::size_t k = 0; k < p.count; ++k) {
      bool present = p.defs.empty() || p.defs[k];
      if (validity) validity[k] = present ? 1 : 0;
      if (present) {
        if (!need(4)) return false;
        std::uint32_t len = get_u32(reinterpret_cast<const unsigned char*>(w.data()) + lo);
        lo += 4;
        if (len > page_end - at) {
          error = "data page is truncated";
          return false;
        }
        if (!need(len)) return false;
        std::memcpy(dst + at, w.data() + lo, len);
        lo += len;
        at += len;
      }
      offsets[k] = at;
    }
    if (at != page_end) {
      error = "data page is truncated";
      return false;
    }
    // The rest of the frame, so that its checksum is verified.
    while (!ended) {
      lo = hi = 0;
      if (!step()) return false;
    }
    if (!valid_text(std::string_view(dst + page_start, at - page_start), error)) return false;
    return true;
  }

  // The same for a page of at most WHOLE_PAGE bytes, decompressed at once.
  bool fill_plain_whole(Page& p, char* dst, std::uint64_t at, std::uint64_t* offsets, std::uint8_t* validity,
                        PageBuffers& buffers, std::string& error) {
    const unsigned char* data;
    if (!decompress(p.body, p.body_size, p.unpacked_size, true, buffers.scratch, data, error, buffers.zstd())) {
      return false;
    }
    const unsigned char* q = data + p.values_offset;
    const std::size_t size = p.unpacked_size - p.values_offset;
    const std::uint64_t page_start = at, page_end = at + p.bytes;
    std::size_t i = 0;
    for (std::size_t k = 0; k < p.count; ++k) {
      const bool present = p.defs.empty() || p.defs[k];
      if (validity) validity[k] = present ? 1 : 0;
      if (present) {
        if (size - i < 4) {
          error = "data page is truncated";
          return false;
        }
        const std::uint32_t len = get_u32(q + i);
        i += 4;
        if (len > size - i || len > page_end - at) {
          error = "data page is truncated";
          return false;
        }
        std::memcpy(dst + at, q + i, len);
        i += len;
        at += len;
      }
      offsets[k] = at;
    }
    if (at != page_end) {
      error = "data page is truncated";
      return false;
    }
    if (!valid_text(std::string_view(dst + page_start, at - page_start), error)) return false;
    return true;
  }

  // Writes the dictionary entries of `count` rows to dst + at (up to `end`)
  // and each row's end to `offsets`; `defs` (nullptr: every row present) tells
  // which rows have a value, `ids` their entries. The entries are copied 32
  // bytes at a time where the range has room (the dictionary has it), which is
  // cheaper than a call per short value. Everything is passed by value, so
  // that the copies cannot be taken to change it.
  static void gather(char* __restrict dst, std::uint64_t at, std::uint64_t end, const std::uint64_t* entry,
                     const char* from, const std::uint32_t* ids, const std::uint8_t* defs, std::size_t count,
                     std::uint64_t* __restrict offsets) {
    std::size_t v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (!defs || defs[k]) {
        const std::uint32_t id = ids[v++];
        const std::uint64_t begin = entry[id] + TextDictionary::GAP, len = entry[id + 1] - begin;
        if (len <= DICTIONARY_PADDING && at + DICTIONARY_PADDING <= end) {
          std::memcpy(dst + at, from + begin, 16);
          std::memcpy(dst + at + 16, from + begin + 16, 16);
        } else {
          std::memcpy(dst + at, from + begin, len);
        }
        at += len;
      }
      offsets[k] = at;
    }
  }

  bool fill_page(Page& p, char* dst, std::uint64_t at, std::uint64_t* offsets, std::uint8_t* values,
                 std::uint8_t* validity, PageBuffers& buffers, std::string& error) {
    if (p.reload && p.kind == PageKind::PLAIN_TEXT && meta_.codec == CODEC_ZSTD && offsets) {
      if (p.unpacked_size <= WHOLE_PAGE) return fill_plain_whole(p, dst, at, offsets, validity, buffers, error);
      return fill_plain_streamed(p, dst, at, offsets, validity, buffers, error);
    }
    std::string& scratch = buffers.scratch;
    std::vector<std::uint32_t>& ids = buffers.ids;
    std::size_t row = 0;
    {
      const std::uint64_t page_start = at;
      std::size_t v = 0, i = 0;
      if (p.reload) {
        const unsigned char* unpacked;
        if (!decompress(p.body, p.body_size, p.unpacked_size, true, scratch, unpacked, error, buffers.zstd())) {
          return false;
        }
        p.data = unpacked + p.values_offset;
        p.size = p.unpacked_size - p.values_offset;
      }
      if (p.kind == PageKind::DICTIONARY && p.present > 0) {
        ids.resize(p.present);
        if (p.size < 1 || !decode_hybrid(p.data + 1, p.size - 1, p.data[0], p.present, ids.data())) {
          error = "damaged dictionary indices";
          return false;
        }
      }
      if (p.kind == PageKind::DICTIONARY && offsets) {
        const std::uint8_t* defs = p.defs.empty() ? nullptr : p.defs.data();
        gather(dst, at, page_start + p.bytes, p.dictionary->offsets.data(), p.dictionary->bytes.get(), ids.data(), defs,
               p.count, offsets);
        // The levels are bytes 0 or 1, as the validity is.
        if (validity && defs) {
          std::memcpy(validity, defs, p.count);
        } else if (validity) {
          std::memset(validity, 1, p.count);
        }
        return true;
      }
      for (std::size_t k = 0; k < p.count; ++k, ++row) {
        bool present = p.defs.empty() || p.defs[k];
        if (validity) validity[row] = present ? 1 : 0;
        if (present) {
          switch (p.kind) {
            case PageKind::PLAIN_TEXT: {
              std::uint32_t len = get_u32(p.data + i);
              std::memcpy(dst + at, p.data + i + 4, len);
              i += 4 + len;
              at += len;
              break;
            }
            case PageKind::DICTIONARY: {
              std::uint32_t id = ids[v];
              std::uint64_t from = p.dictionary->offsets[id] + TextDictionary::GAP;
              std::uint64_t len = p.dictionary->offsets[id + 1] - from;
              std::memcpy(dst + at, p.dictionary->bytes.get() + from, len);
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
          values[row] = 0;
        }
        if (offsets) offsets[row] = at;
      }
      if (p.kind == PageKind::PLAIN_TEXT && !valid_text(std::string_view(dst + page_start, at - page_start), error)) {
        return false;
      }
    }
    return true;
  }

  const unsigned char* f_;
  std::size_t n_;
  const ColumnInfo& info_;
  const ColumnMeta& meta_;
  std::int64_t rows_;
  std::vector<Page> pages_;
  bool has_nulls_ = false;
  std::uint64_t text_bytes_ = 0;
  bool have_dict_ = false;
  std::shared_ptr<const TextDictionary> dict_;
  std::vector<Frame> frames_;  // the dictionary page's pieces while it is decoded
  std::shared_ptr<const std::vector<std::int32_t>> dict_ints_;
  bool dict_pending_ = false;  // a dictionary page was found (decoded by begin_dictionary...)
  PageHeader dict_header_;
  const unsigned char* dict_body_ = nullptr;
  std::size_t dict_size_ = 0;
  std::vector<std::pair<const unsigned char*, std::size_t>> raw_;  // each data page's body
};

class PageBufferPool {
 public:
  class Lease {
   public:
    Lease(PageBufferPool& pool, std::unique_ptr<PageBuffers> buffers) : pool_(pool), buffers_(std::move(buffers)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.give(std::move(buffers_)); }
    PageBuffers& operator*() { return *buffers_; }
    PageBuffers* operator->() { return buffers_.get(); }

   private:
    PageBufferPool& pool_;
    std::unique_ptr<PageBuffers> buffers_;
  };

  Lease take() {
    std::unique_ptr<PageBuffers> b;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        b = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!b) b = std::make_unique<PageBuffers>();
    return Lease(*this, std::move(b));
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.clear();
  }
  // The sets given back so far, now the caller's.
  std::vector<std::unique_ptr<PageBuffers>> take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(free_);
  }

 private:
  void give(std::unique_ptr<PageBuffers> b) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(b));
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<PageBuffers>> free_;
};

// The footer's length from the file's first 4 and last 8 bytes (`head`, `tail`)
// and its size `n`.
Expected<std::uint32_t> footer_length(const unsigned char* head, const unsigned char* tail, std::uint64_t n) {
  if (n < 12 || std::memcmp(head, "PAR1", 4) != 0) return make_error("not a Parquet file (no PAR1 at the start)");
  if (std::memcmp(tail + 4, "PAR1", 4) != 0) return make_error("truncated Parquet file (no PAR1 at the end)");
  std::uint32_t footer = get_u32(tail);
  if (footer > n - 12) return make_error("truncated Parquet file (footer length " + std::to_string(footer) + ")");
  return footer;
}

// Column names become table and CSV header names: each must be UTF-8 text.
// The error text, or empty when all are.
std::string check_column_names(const std::vector<SchemaElement>& schema) {
  for (std::size_t c = 1; c < schema.size(); ++c) {
    if (find_invalid_utf8(schema[c].name) != std::string_view::npos) {
      return "damaged Parquet metadata: the name of column " + std::to_string(c) + " is not valid UTF-8";
    }
  }
  return {};
}

// The flat columns the schema names, or why the reader cannot take them.
Expected<std::vector<ColumnInfo>> column_infos(const FileMeta& meta) {
  if (meta.schema.empty()) return make_error("damaged Parquet metadata: no schema");
  const SchemaElement& root = meta.schema[0];
  if (root.num_children != static_cast<int>(meta.schema.size()) - 1) {
    return make_error("nested Parquet schemas are not supported");
  }
  if (auto bad = check_column_names(meta.schema); !bad.empty()) return make_error(bad);
  std::vector<ColumnInfo> infos;
  for (std::size_t c = 1; c < meta.schema.size(); ++c) {
    const SchemaElement& e = meta.schema[c];
    if (e.num_children != 0) return make_error("nested column \"" + e.name + "\" is not supported");
    if (e.repetition != REP_OPTIONAL && e.repetition != REP_REQUIRED) {
      return make_error("repeated column \"" + e.name + "\" is not supported");
    }
    ColumnInfo s{e.name, Kind::TEXT, e.repetition == REP_OPTIONAL};
    if (e.type == T_BYTE_ARRAY) {
      s.kind = Kind::TEXT;
    } else if (e.type == T_INT32 && ((e.logical_int && e.int_bits == 8 && !e.int_signed) ||
                                     (!e.logical_int && e.converted == CONV_UINT_8))) {
      s.kind = Kind::UINT8;
    } else {
      return make_error("column \"" + e.name + "\" has a type other than text or unsigned 8-bit integer");
    }
    infos.push_back(std::move(s));
  }
  return infos;
}

// Work that becomes ready while other work runs: a task may add tasks, and
// the threads take the most urgent one queued (the higher priority, then the
// earlier added). run() returns when nothing is queued or running; the first
// exception a task throws ends the run (tasks still queued are dropped) and is
// thrown again from run(). A thread only waits while another one runs a task.
class TaskQueue {
 public:
  void add(std::uint64_t priority, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heap_.push_back(Item{priority, next_++, std::move(fn)});
      std::push_heap(heap_.begin(), heap_.end());
    }
    ready_.notify_one();
  }
  void run(unsigned threads) {
    threads = std::max(1u, threads);
    parallel_tasks(threads, threads, [&](std::size_t) { work(); });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Item {
    std::uint64_t priority, order;
    std::function<void()> fn;
    bool operator<(const Item& o) const { return priority != o.priority ? priority < o.priority : order > o.order; }
  };
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!heap_.empty() && !error_) {
        std::pop_heap(heap_.begin(), heap_.end());
        std::function<void()> fn = std::move(heap_.back().fn);
        heap_.pop_back();
        ++running_;
        lock.unlock();
        std::exception_ptr failure;
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
        fn = nullptr;
        lock.lock();
        --running_;
        if (failure && !error_) error_ = failure;
        if (running_ == 0 && (heap_.empty() || error_)) ready_.notify_all();
        continue;
      }
      if (running_ == 0) return;
      ready_.wait(lock);
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Item> heap_;
  std::uint64_t next_ = 0;
  std::size_t running_ = 0;
  std::exception_ptr error_;
};

// A column's buffers, allocated once at their final size.
struct Buffers : table_internal::ColumnBuffers {
  std::vector<std::uint64_t> byte_base;  // where each row group's text starts
};

// How far one column is: its pages still to load, then its buffers' steps
// (pieces to fault in, then buffers to size) still to run.
struct ColumnWork {
  std::atomic<std::size_t> loads_left{0};
  std::atomic<std::size_t> steps_left{0};
  Buffers buffers;
  table_internal::ColumnShape shape;
  bool nulls = false;
  std::uint64_t size_bytes = 0;  // the buffers' bytes
};

// Buffers smaller than this are sized in the task that allocates them.
constexpr std::uint64_t SMALL_COLUMN = 4u << 20;

// `drop` gives the file's pages back to the system once they have been read
// (a no-op unless `file` is a mapped file), so that the file's bytes and the
// table are not held at once.
Expected<Table> read_parquet_impl(std::string_view file, unsigned num_threads, const PageDropper& drop,
                                  ParquetKeyValues* key_values) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t n = file.size();
  if (n < 12) return make_error("not a Parquet file (no PAR1 at the start)");
  auto footer_size = footer_length(p, p + n - 8, n);
  if (!footer_size) return make_error(footer_size.error());
  const std::uint32_t footer = *footer_size;
  FileMeta meta;
  std::string error;
  if (!read_file_meta(p + n - 8 - footer, footer, meta, error)) return make_error(error);
  if (key_values) *key_values = meta.key_values;
  auto columns = column_infos(meta);
  if (!columns) return make_error(columns.error());
  std::vector<ColumnInfo> infos = std::move(*columns);
  const std::size_t ncol = infos.size();
  std::int64_t total_rows = 0;
  for (const auto& g : meta.row_groups) {
    if (g.columns.size() != ncol) return make_error("damaged Parquet metadata: row group column count");
    if (g.num_rows < 0) return make_error("damaged Parquet metadata: negative row count");
    if (g.num_rows > 0xFFFFFFFEll - total_rows) return make_error("table too large");
    total_rows += g.num_rows;
    for (std::size_t c = 0; c < ncol; ++c) {
      int expect = infos[c].kind == Kind::TEXT ? T_BYTE_ARRAY : T_INT32;
      if (g.columns[c].type != expect)
        return make_error("damaged Parquet metadata: column type differs from the schema");
    }
  }
  if (total_rows != meta.num_rows) return make_error("damaged Parquet metadata: row counts disagree");
  // The values a file can hold: no writer puts more than a few thousand values
  // (rows times columns) into a byte even for columns of one repeated value or
  // only missing values; a file that claims more is refused before the reader
  // takes memory for its rows.
  if (static_cast<std::uint64_t>(total_rows) * std::max<std::size_t>(ncol, 1) > MAX_VALUES_PER_BYTE * n) {
    return make_error("damaged Parquet metadata: " + std::to_string(total_rows) + " rows are more than a file of " +
                      std::to_string(n) + " bytes can hold");
  }
  const std::size_t groups = meta.row_groups.size();
  const unsigned threads = num_threads ? num_threads : pool_threads();
  PageBufferPool page_buffers;
  // Step 1, per (row group, column): read the pages and learn the sizes.
  std::vector<std::unique_ptr<ChunkDecoder>> decoders(groups * ncol);
  std::vector<std::string> errors(groups * ncol);
  table_internal::parallel_for(groups * ncol, threads, [&](std::size_t task) {
    std::size_t g = task / ncol, c = task % ncol;
    decoders[task] = std::make_unique<ChunkDecoder>(p, n - 8 - footer, infos[c], meta.row_groups[g].columns[c],
                                                    meta.row_groups[g].num_rows);
    decoders[task]->read(errors[task]);
  });
  for (const auto& e : errors) {
    if (!e.empty()) return make_error("cannot read the Parquet data: " + e);
  }
  // The rest is one set of tasks that make the next ones ready as they end, so
  // that no step waits for the slowest task of the step before: a chunk's
  // dictionary, then its data pages (decompressed, levels and indices read,
  // text sized); a column whose pages are all loaded gets its buffers, faulted
  // in piece by piece and sized, and then its pages are filled in.
  // The largest dictionaries go first (one thread decodes each, the longest is
  // the read's critical path), a column's later steps before pages still to
  // load, and within each kind the larger task first.
  const std::size_t rows = static_cast<std::size_t>(total_rows);
  std::vector<std::size_t> row_base(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g)
    row_base[g + 1] = row_base[g] + static_cast<std::size_t>(meta.row_groups[g].num_rows);
  std::vector<std::size_t> first_page(decoders.size() + 1, 0);
  for (std::size_t task = 0; task < decoders.size(); ++task)
    first_page[task + 1] = first_page[task] + decoders[task]->num_pages();
  std::vector<std::string> dictionary_errors(decoders.size()), page_errors(first_page.back());
  std::vector<ColumnWork> work(ncol);
  for (std::size_t task = 0; task < decoders.size(); ++task)
    work[task % ncol].loads_left += decoders[task]->num_pages();
  // The buffers whose size the row count gives are taken here, before the
  // threads start: a mapping made while other threads fault in pages of theirs
  // makes them wait. A column's validity is taken whether or not it turns out
  // to have missing values (unused, it is only address space) and given back
  // after the read when it has none.
  for (std::size_t c = 0; c < ncol; ++c) {
    Buffers& b = work[c].buffers;
    if (infos[c].kind == Kind::TEXT) {
      b.offsets.reserve(rows + 1);
    } else {
      b.values.reserve(rows);
    }
    b.validity.reserve(rows);
  }
  std::vector<std::atomic<std::size_t>> pieces_left(decoders.size());  // of each dictionary
  std::atomic<bool> failed{false};
  TaskQueue queue;
  constexpr std::uint64_t DICTIONARY = 3ull << 60, COLUMN_STEP = 2ull << 60, PAGE_LOAD = 1ull << 60;
  // A dictionary's pieces before the dictionaries not begun.
  constexpr std::uint64_t DICTIONARY_PIECE = 1ull << 59;

  auto fill_pages = [&](std::size_t c) {
    ColumnWork& cw = work[c];
    const bool text = infos[c].kind == Kind::TEXT;
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t task = g * ncol + c;
      for (std::size_t k = 0; k < decoders[task]->num_pages(); ++k) {
        queue.add(COLUMN_STEP + decoders[task]->fill_weight(k), [&, task, g, k, text] {
          if (failed.load(std::memory_order_relaxed)) return;
          Buffers& b = cw.buffers;
          auto pb = page_buffers.take();
          std::string& error = page_errors[first_page[task] + k];
          decoders[task]->fill(k, text ? b.bytes.data() : nullptr, b.byte_base[g],
                               text ? b.offsets.data() + row_base[g] + 1 : nullptr,
                               text ? nullptr : b.values.data() + row_base[g],
                               b.validity.empty() ? nullptr : b.validity.data() + row_base[g], *pb, error);
          if (!error.empty()) failed = true;
          auto [raw, raw_size] = decoders[task]->raw_range(k);
          drop(static_cast<std::size_t>(raw - p), static_cast<std::size_t>(raw - p) + raw_size);
        });
      }
    }
  };
  // Sizing writes zeros over the faulted-in capacity; each buffer is one task.
  auto size_buffers = [&](std::size_t c) {
    ColumnWork& cw = work[c];
    Buffers& b = cw.buffers;
    std::vector<std::function<void()>> steps = table_internal::sizing_steps(b, cw.shape);
    if (cw.size_bytes < SMALL_COLUMN) {
      for (auto& step : steps) step();
      fill_pages(c);
      return;
    }
    cw.steps_left = steps.size();
    for (auto& step : steps) {
      queue.add(COLUMN_STEP + cw.size_bytes, [&, c, step = std::move(step)] {
        step();
        if (--work[c].steps_left == 0) fill_pages(c);
      });
    }
  };
  auto column_ready = [&](std::size_t c) {
    if (failed.load(std::memory_order_relaxed)) return;
    ColumnWork& cw = work[c];
    Buffers& b = cw.buffers;
    b.byte_base.assign(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
      ChunkDecoder& d = *decoders[g * ncol + c];
      d.pages_loaded();
      b.byte_base[g + 1] = b.byte_base[g] + d.text_bytes();
      if (d.has_nulls()) cw.nulls = true;
    }
    table_internal::ColumnShape& shape = cw.shape;
    shape.text = infos[c].kind == Kind::TEXT;
    shape.rows = rows;
    shape.bytes = b.byte_base[groups];
    shape.validity = cw.nulls;
    // (Offsets, values and validity were reserved before the threads started.)
    table_internal::Prefault prefault;
    table_internal::reserve_column(b, shape, prefault);
    cw.size_bytes = (shape.text ? shape.bytes + 8 * (rows + 1) : rows) + (shape.validity ? rows : 0);
    auto pieces = prefault.take_pieces();
    if (pieces.empty()) {
      size_buffers(c);
      return;
    }
    cw.steps_left = pieces.size();
    for (const auto& piece : pieces) {
      queue.add(COLUMN_STEP + piece.second, [&, c, piece] {
        table_internal::Prefault::touch(piece);
        if (--work[c].steps_left == 0) size_buffers(c);
      });
    }
  };
  auto load_pages = [&](std::size_t task) {
    const std::size_t c = task % ncol;
    for (std::size_t k = 0; k < decoders[task]->num_pages(); ++k) {
      queue.add(PAGE_LOAD + decoders[task]->raw_range(k).second, [&, task, c, k] {
        if (failed.load(std::memory_order_relaxed)) return;
        auto pb = page_buffers.take();
        std::string& error = page_errors[first_page[task] + k];
        if (!decoders[task]->load_page(k, *pb, error)) {
          failed = true;
          return;
        }
        if (--work[c].loads_left == 0) column_ready(c);
      });
    }
  };
  for (std::size_t task = 0; task < decoders.size(); ++task) {
    if (decoders[task]->has_dictionary()) {
      queue.add(DICTIONARY + decoders[task]->dictionary_bytes(), [&, task] {
        if (failed.load(std::memory_order_relaxed)) return;
        ChunkDecoder& d = *decoders[task];
        std::size_t pieces;
        if (!d.begin_dictionary(pieces, dictionary_errors[task])) {
          failed = true;
          return;
        }
        auto finish = [&, task] {
          if (!decoders[task]->finish_dictionary(dictionary_errors[task])) {
            failed = true;
            return;
          }
          load_pages(task);
        };
        if (pieces == 1) {
          auto pb = page_buffers.take();
          d.dictionary_piece(0, *pb);
          finish();
          return;
        }
        pieces_left[task] = pieces;
        for (std::size_t k = 0; k < pieces; ++k) {
          queue.add(DICTIONARY + DICTIONARY_PIECE + decoders[task]->dictionary_bytes(), [&, task, k, finish] {
            {
              auto pb = page_buffers.take();
              decoders[task]->dictionary_piece(k, *pb);
            }
            if (--pieces_left[task] == 0) finish();
          });
        }
      });
    } else {
      load_pages(task);
    }
  }
  for (std::size_t c = 0; c < ncol; ++c) {
    if (work[c].loads_left == 0) column_ready(c);
  }
  queue.run(threads);
  {
    // What the read no longer needs (the pages' state, the dictionaries, the
    // page buffers) is freed on a pool thread: giving back the mappings costs
    // time that the caller need not wait for.
    auto leftovers = std::make_unique<std::pair<decltype(decoders), std::vector<std::unique_ptr<PageBuffers>>>>(
        std::move(decoders), page_buffers.take_all());
    std::shared_ptr<void> held(std::move(leftovers));
    run_on_pool([held = std::move(held)]() mutable { held.reset(); });
  }
  for (const auto& e : dictionary_errors) {
    if (!e.empty()) return make_error("cannot read the Parquet data: " + e);
  }
  for (const auto& e : page_errors) {
    if (!e.empty()) return make_error("cannot read the Parquet data: " + e);
  }
  std::vector<std::string> names;
  names.reserve(infos.size());
  std::vector<Column> cols(ncol);
  for (const auto& s : infos) names.push_back(s.name);
  table_internal::parallel_for(ncol, threads, [&](std::size_t c) {
    Buffers& b = work[c].buffers;
    if (!work[c].nulls) std::vector<std::uint8_t>().swap(b.validity);
    cols[c] = table_internal::make_column(b, infos[c].kind == Kind::TEXT);
  });
  if (ncol == 0) return Table();
  auto t = Table::make(std::move(names), std::move(cols));
  if (!t) return make_error("Parquet file: " + t.error());
  return t;
}

}  // namespace

Expected<Table> read_parquet_buffer(std::string_view data, unsigned num_threads, ParquetKeyValues* key_values) {
  try {
    return read_parquet_impl(data, num_threads, PageDropper(), key_values);
  } catch (...) {
    return make_error("cannot read the Parquet data: " + table_internal::exception_message(std::current_exception()));
  }
}

Expected<Table> read_parquet(const std::string& path, unsigned num_threads, ParquetKeyValues* key_values) {
  Expected<Table> result = make_error("not read");
  try {
    auto file = MappedFile::open(path_from_utf8(path), MapAccess::SEQUENTIAL);
    if (!file) return make_error(file.error());
    if (file->size() == 0) return make_error("\"" + path + "\" is empty, not a Parquet file");
    result = read_parquet_impl(file->bytes(), num_threads, PageDropper(*file), key_values);
  } catch (...) {
    result = make_error("cannot read the Parquet data: " + table_internal::exception_message(std::current_exception()));
  }
  table_internal::release_free_memory();
  if (!result) return make_error("\"" + path + "\": " + result.error());
  return result;
}

namespace {

// The footer of the file at `path`: only the footer's pages of the mapping are
// read, the column data is not read or checked. Errors name the file.
Expected<FileMeta> read_footer(const std::string& path) {
  try {
    auto file = MappedFile::open(path_from_utf8(path), MapAccess::RANDOM);
    if (!file) return make_error(file.error());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file->bytes().data());
    const std::size_t n = file->size();
    if (n < 12) return make_error("\"" + path + "\": not a Parquet file (no PAR1 at the start)");
    auto footer = footer_length(p, p + n - 8, n);
    if (!footer) return make_error("\"" + path + "\": " + footer.error());
    FileMeta meta;
    std::string error;
    if (!read_file_meta(p + n - 8 - *footer, *footer, meta, error)) return make_error("\"" + path + "\": " + error);
    return meta;
  } catch (...) {
    return make_error("\"" + path + "\": " + table_internal::exception_message(std::current_exception()));
  }
}

}  // namespace

Expected<Table> read_parquet_layout(const std::string& path) {
  auto meta = read_footer(path);
  if (!meta) return make_error(meta.error());
  try {
    auto infos = column_infos(*meta);
    if (!infos) return make_error("\"" + path + "\": " + infos.error());
    if (infos->empty()) return Table();
    std::vector<std::string> names;
    std::vector<Column> cols;
    for (const auto& info : *infos) {
      names.push_back(info.name);
      if (info.kind == Kind::TEXT) {
        cols.emplace_back(std::make_shared<const TextColumn>(std::string(), std::vector<std::uint64_t>{0},
                                                             std::vector<std::uint8_t>{}));
      } else {
        cols.emplace_back(
            std::make_shared<const UInt8Column>(std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{}));
      }
    }
    auto t = Table::make(std::move(names), std::move(cols));
    if (!t) return make_error("\"" + path + "\": " + t.error());
    return t;
  } catch (...) {
    return make_error("\"" + path + "\": " + table_internal::exception_message(std::current_exception()));
  }
}

Expected<ParquetKeyValues> read_parquet_key_values(const std::string& path) {
  auto meta = read_footer(path);
  if (!meta) return make_error(meta.error());
  return std::move(meta->key_values);
}

const std::string* find_key_value(const ParquetKeyValues& key_values, std::string_view key) {
  for (const auto& kv : key_values) {
    if (kv.first == key) return &kv.second;
  }
  return nullptr;
}

}  // namespace hojinavi
