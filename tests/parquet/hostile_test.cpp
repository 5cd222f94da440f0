// Hostile and damaged Parquet files: the reader gives an error at once, never
// loops, and allocates no more than the file can hold. Every test case here
// runs under a short ctest time-out, so that a reader that loops fails instead
// of hanging the run.
#include <gtest/gtest.h>
#include <malloc.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "core/parquet/internal.h"
#include "core/parquet/parquet.h"
#include "core/parquet/snappy.h"
#include "core/parquet/thrift.h"
#include "tests/support/parquet_footer.h"
#include "tests/support/temp_dir.h"

// Every allocation through operator new is counted, so that a test can see the
// largest amount of memory a read held at once.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n, std::size_t align) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n, 0); }
void* operator new[](std::size_t n) { return counted_alloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace hojinavi {
namespace {

using namespace parquet;

// A small file of the project's writer (one text and one uint8 column).
std::string small_file(std::size_t rows = 3, const ParquetWriteOptions& options = {}) {
  TextColumnBuilder text;
  UInt8ColumnBuilder code;
  for (std::size_t i = 0; i < rows; ++i) {
    text.append("t" + std::to_string(i % 2));
    code.append(static_cast<std::uint8_t>(i % 48));
  }
  Table t = *Table::make({"Text", "PrefCode"}, {Column(text.finish()), Column(code.finish())});
  const test::TempDir dir("hojinavi-hostile-");
  const std::string path = dir / "t.parquet";
  EXPECT_TRUE(write_parquet(t, path, options).ok());
  std::string bytes;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

std::string footer_of(const std::string& file) {
  std::uint32_t len = get_u32(reinterpret_cast<const unsigned char*>(file.data()) + file.size() - 8);
  return file.substr(file.size() - 8 - len, len);
}

// The file with its footer replaced.
std::string with_footer(const std::string& file, const std::string& footer) {
  std::uint32_t len = get_u32(reinterpret_cast<const unsigned char*>(file.data()) + file.size() - 8);
  std::string out = file.substr(0, file.size() - 8 - len) + footer;
  put_u32(out, static_cast<std::uint32_t>(footer.size()));
  return out + "PAR1";
}

std::string varint(std::uint64_t v) {
  ThriftWriter w;
  w.varint(v);
  return w.out();
}

// The file with `field` (a field header and its value, Thrift compact bytes)
// added at the end of the footer's FileMetaData.
std::string with_footer_field(const std::string& file, const std::string& field) {
  std::string footer = footer_of(file);
  footer.pop_back();  // FileMetaData's STOP
  return with_footer(file, footer + field + std::string(1, '\0'));
}

// An unknown field (id 200) of compact type `type`, then its bytes.
std::string unknown_field(std::uint8_t type, const std::string& value) {
  return std::string(1, static_cast<char>(type)) + varint(ThriftWriter::zigzag(200)) + value;
}

struct Timed {
  Expected<Table> result;
  double seconds;
};
Timed read_timed(const std::string& bytes) {
  auto start = std::chrono::steady_clock::now();
  Expected<Table> r = read_parquet_buffer(bytes, 1);
  return {std::move(r), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The reproducer of the endless read: the footer ends with an unknown map of
// 2^62 boolean entries (booleans inside a container take one byte each, so
// the count is far more than the bytes left).
TEST(ParquetHostile, UnknownMapOfBooleansLongerThanTheFooterFailsAtOnce) {
  const std::string good = small_file();
  const std::string bad = with_footer_field(good, unknown_field(CT_MAP, varint(1ull << 62) + "\x11"));
  EXPECT_LT(bad.size(), 400u);
  Timed t = read_timed(bad);
  ASSERT_FALSE(t.result.ok());
  EXPECT_NE(t.result.error().find("damaged Parquet metadata"), std::string::npos) << t.result.error();
  EXPECT_LT(t.seconds, 1.0);
}

// Every other count and length the metadata declares is bounded by the bytes
// left, and every skip consumes input: each of these fails at once.
TEST(ParquetHostile, CountsAndNestingBeyondTheBytesLeftFailAtOnce) {
  const std::string good = small_file();
  std::string deep;
  for (int k = 0; k < 5000; ++k) deep += "\x19";  // list<list<...>> one element each
  std::string deep_structs;
  for (int k = 0; k < 5000; ++k) deep_structs += "\x1C";  // struct { 1: struct { 1: ... } }
  struct Case {
    const char* name;
    std::string field;
  };
  const Case cases[] = {
      {"map of booleans", unknown_field(CT_MAP, varint(1ull << 40) + "\x22" + "\x01\x01\x01\x01")},
      {"map of structs", unknown_field(CT_MAP, varint(1ull << 62) + "\xCC")},
      {"map with a bad entry type", unknown_field(CT_MAP, varint(3) + "\xD1" + "\x01\x01\x01\x01\x01\x01")},
      {"list of booleans", unknown_field(CT_LIST, std::string("\xF1") + varint(1ull << 62))},
      {"set of booleans", unknown_field(CT_SET, std::string("\xF2") + varint(1ull << 50) + "\x01\x01")},
      {"list of empty structs", unknown_field(CT_LIST, std::string("\xFC") + varint(1ull << 40) + "\x00\x00")},
      {"list of empty lists", unknown_field(CT_LIST, std::string("\xF9") + varint(1ull << 40) + "\x01\x01")},
      {"string longer than the footer", unknown_field(CT_BINARY, varint(1ull << 62) + "abc")},
      {"string of 4 GiB", unknown_field(CT_BINARY, varint(1ull << 32) + "abc")},
      {"lists nested 5000 deep", unknown_field(CT_LIST, deep)},
      {"structs nested 5000 deep", unknown_field(CT_STRUCT, deep_structs)},
      {"varint without an end", unknown_field(CT_I64, std::string(12, '\xFF'))},
      {"unknown type", unknown_field(13, "")},
  };
  for (const Case& c : cases) {
    Timed t = read_timed(with_footer_field(good, c.field));
    EXPECT_FALSE(t.result.ok()) << c.name;
    EXPECT_LT(t.seconds, 1.0) << c.name;
  }
  // The known lists too: schema, row groups, key-value pairs.
  for (int id : {2, 4, 5}) {
    ThriftWriter w;
    w.begin_struct();
    w.i32(1, 1);
    w.list_header(id, CT_STRUCT, std::size_t(1) << 40);
    Timed t = read_timed(with_footer(good, w.out() + std::string(1, '\0')));
    EXPECT_FALSE(t.result.ok()) << "list " << int(id);
    EXPECT_LT(t.seconds, 1.0) << "list " << int(id);
  }
}

// ---- Declared sizes ---------------------------------------------------------------

struct CraftedPage {
  int type = PAGE_DATA;
  std::int64_t uncompressed = 0;  // as declared in the header
  std::string body;
  std::int32_t num_values = 1;
  int encoding = ENC_PLAIN;
  std::int64_t def_length = -1;  // v2 pages
};

std::string page_bytes(const CraftedPage& p) {
  ThriftWriter w;
  w.begin_struct();
  w.i32(1, p.type);
  w.i32(2, static_cast<std::int32_t>(p.uncompressed));
  w.i32(3, static_cast<std::int32_t>(p.body.size()));
  if (p.type == PAGE_DICTIONARY) {
    w.struct_field(7);
    w.begin_struct();
    w.i32(1, p.num_values);
    w.i32(2, ENC_PLAIN);
    w.end_struct();
  } else if (p.type == PAGE_DATA_V2) {
    w.struct_field(8);
    w.begin_struct();
    w.i32(1, p.num_values);
    w.i32(2, 0);
    w.i32(3, p.num_values);
    w.i32(4, p.encoding);
    w.i32(5, static_cast<std::int32_t>(p.def_length));
    w.i32(6, 0);
    w.end_struct();
  } else {
    w.struct_field(5);
    w.begin_struct();
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    w.i32(3, ENC_RLE);
    w.i32(4, ENC_RLE);
    w.end_struct();
  }
  w.end_struct();
  return w.out() + p.body;
}

// A file of one OPTIONAL column (text or uint8) in one row group of `rows`
// rows, whose chunk is the given pages.
std::string crafted_file(int codec, bool text, const std::vector<CraftedPage>& pages, std::int64_t rows) {
  std::string file = "PAR1";
  WrittenChunk chunk;
  chunk.codec = codec;
  chunk.num_values = rows;
  bool data_seen = false;
  for (const CraftedPage& p : pages) {
    const std::int64_t at = static_cast<std::int64_t>(file.size());
    if (p.type == PAGE_DICTIONARY && chunk.dictionary_page_offset < 0) chunk.dictionary_page_offset = at;
    if (p.type != PAGE_DICTIONARY && !data_seen) {
      chunk.data_page_offset = at;
      data_seen = true;
    }
    file += page_bytes(p);
  }
  if (!data_seen) chunk.data_page_offset = static_cast<std::int64_t>(file.size());
  chunk.compressed = chunk.uncompressed = static_cast<std::int64_t>(file.size()) - 4;
  WrittenRowGroup group{rows, 4, {chunk}};
  std::string footer = write_file_meta({{"Column", text}}, rows, {group}, {});
  file += footer;
  put_u32(file, static_cast<std::uint32_t>(footer.size()));
  return file + "PAR1";
}

std::string zstd_of(const std::string& data, bool content_size) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size()));
  ZSTD_freeCCtx(c);
  return out;
}

// Definition levels of a v1 page: `count` values, all present (1) or all missing (0).
std::string levels(std::uint32_t count, bool present) {
  std::string run = varint(static_cast<std::uint64_t>(count) << 1) + std::string(1, present ? '\1' : '\0');
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(run.size()));
  return out + run;
}

constexpr std::int64_t GiB = std::int64_t(1) << 30;

// Small files whose headers declare far more than their bytes hold: each read
// fails, and the most memory it held at once stays within a small multiple of
// the file's size.
TEST(ParquetHostile, DeclaredSizesAreCheckedBeforeMemoryIsTaken) {
  // "abc" in a snappy block whose header declares 1.5 GiB.
  const std::string snappy_claim = varint(3 * GiB / 2) + std::string(
                                                             "\x08"
                                                             "abc",
                                                             4);
  // A zstd frame whose header declares 1 GiB of content, with one raw block of one byte.
  std::string zstd_claim = std::string("\x28\xB5\x2F\xFD", 4) + "\xA0";
  put_u32(zstd_claim, static_cast<std::uint32_t>(GiB));
  zstd_claim += std::string(
      "\x09\x00\x00"
      "x",
      4);
  const std::string one_level = levels(1, true) + "\x01\x02";  // and a dictionary index 0 (bit width 1)
  const std::string all_missing = levels(0x7FFFFFFF, false);
  std::string plain_value = levels(1, true);
  put_u32(plain_value, 1);
  plain_value += "x";
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"snappy data page of 1.5 GiB", crafted_file(CODEC_SNAPPY, true, {{PAGE_DATA, 3 * GiB / 2, snappy_claim}}, 1)},
      {"snappy dictionary page of 1.5 GiB", crafted_file(CODEC_SNAPPY, true,
                                                         {{PAGE_DICTIONARY, 3 * GiB / 2, snappy_claim},
                                                          {PAGE_DATA, static_cast<std::int64_t>(one_level.size()),
                                                           snappy_compress_literals(one_level), 1, ENC_RLE_DICTIONARY}},
                                                         1)},
      {"zstd page of 1 GiB (frame with its content size)",
       crafted_file(CODEC_ZSTD, true, {{PAGE_DATA, GiB, zstd_of(plain_value, true)}}, 1)},
      {"zstd page of 1 GiB (frame without a content size)",
       crafted_file(CODEC_ZSTD, true, {{PAGE_DATA, GiB, zstd_of(plain_value, false)}}, 1)},
      {"zstd frame that declares 1 GiB of content", crafted_file(CODEC_ZSTD, true, {{PAGE_DATA, GiB, zstd_claim}}, 1)},
      {"zstd uint8 page of 1 GiB", crafted_file(CODEC_ZSTD, false, {{PAGE_DATA, GiB, zstd_of(plain_value, false)}}, 1)},
      {"zstd v2 page of 1 GiB",
       crafted_file(CODEC_ZSTD, true, {{PAGE_DATA_V2, GiB, zstd_of("x", false), 1, ENC_PLAIN, 0}}, 1)},
      {"uncompressed page of 1 GiB", crafted_file(CODEC_UNCOMPRESSED, true, {{PAGE_DATA, GiB, plain_value}}, 1)},
      {"dictionary of 2^31 entries in 8 bytes",
       crafted_file(CODEC_UNCOMPRESSED, true,
                    {{PAGE_DICTIONARY, 8, std::string(8, '\0'), 0x7FFFFFFF},
                     {PAGE_DATA, static_cast<std::int64_t>(one_level.size()), one_level, 1, ENC_RLE_DICTIONARY}},
                    1)},
      // 2^31 - 1 missing values in one run of the definition levels: more
      // rows than a file of this size can hold.
      {"2^31 rows of missing values",
       crafted_file(CODEC_UNCOMPRESSED, true,
                    {{PAGE_DATA, static_cast<std::int64_t>(all_missing.size()), all_missing, 0x7FFFFFFF}}, 0x7FFFFFFF)},
  };
  for (const Case& c : cases) {
    g_peak = g_live.load();
    const std::size_t before = g_live.load();
    Timed t = read_timed(c.file);
    const std::size_t peak = g_peak.load() - before;
    EXPECT_FALSE(t.result.ok()) << c.name;
    EXPECT_LT(c.file.size(), 400u) << c.name;
    EXPECT_LT(peak, 64 * 1024 + 64 * c.file.size()) << c.name << ": " << peak << " bytes held at once for a file of "
                                                    << c.file.size() << " bytes (" << t.result.error() << ")";
  }
}

// The same builder and counter on honest files: they are read, and the count
// sees the memory the table takes (so that the limits above mean something).
TEST(ParquetHostile, CraftedFilesOfHonestSizesAreRead) {
  std::string value = levels(3, true);
  for (const char* v : {"ab", "", "東京"}) {
    put_u32(value, static_cast<std::uint32_t>(std::strlen(v)));
    value += v;
  }
  const std::string zstd_value = zstd_of(value, false);
  for (int codec : {CODEC_UNCOMPRESSED, CODEC_ZSTD}) {
    std::string body = codec == CODEC_ZSTD ? zstd_value : value;
    auto t = read_parquet_buffer(
        crafted_file(codec, true, {{PAGE_DATA, static_cast<std::int64_t>(value.size()), body, 3}}, 3), 1);
    ASSERT_TRUE(t.ok()) << codec << ": " << t.error();
    ASSERT_EQ(t->num_rows(), 3u);
    EXPECT_EQ(t->column(0).text()->view(2), "東京");
  }
  std::string big = small_file(200000);
  g_peak = g_live.load();
  const std::size_t before = g_live.load();
  auto t = read_parquet_buffer(big, 1);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_GT(g_peak.load() - before, 200000u * 8);
}

// A zstd dictionary page of two frames cut inside an entry: read whether or
// not the frames tell their sizes (decompressed in pieces, or as one), and an
// error when they hold more than the page declares.
TEST(ParquetHostile, DictionaryPagesOfSeveralFramesAreRead) {
  std::string dictionary;
  for (const char* v : {"ab", "", "東京"}) {
    put_u32(dictionary, static_cast<std::uint32_t>(std::strlen(v)));
    dictionary += v;
  }
  const std::size_t cut = dictionary.size() - 4;  // inside "東京"
  // Indices 0, 1, 2: bit width 2, one bit-packed group of 8.
  const std::string data = levels(3, true) + std::string("\x02\x03\x24\x00", 4);
  struct Case {
    const char* name;
    bool first_size, second_size;
    std::int64_t declared;
    bool ok;
  };
  const std::int64_t size = static_cast<std::int64_t>(dictionary.size());
  for (const Case& c :
       {Case{"both frames sized", true, true, size, true}, Case{"first frame unsized", false, true, size, true},
        Case{"second frame unsized", true, false, size, true},
        Case{"frames hold more than declared", true, true, size - 1, false}}) {
    const std::string body =
        zstd_of(dictionary.substr(0, cut), c.first_size) + zstd_of(dictionary.substr(cut), c.second_size);
    const std::string file =
        crafted_file(CODEC_ZSTD, true,
                     {{PAGE_DICTIONARY, c.declared, body, 3},
                      {PAGE_DATA, static_cast<std::int64_t>(data.size()), zstd_of(data, true), 3, ENC_RLE_DICTIONARY}},
                     3);
    for (unsigned threads : {1u, 4u}) {
      auto t = read_parquet_buffer(file, threads);
      ASSERT_EQ(t.ok(), c.ok) << c.name << ": " << (t.ok() ? "read" : t.error());
      if (!c.ok) continue;
      ASSERT_EQ(t->num_rows(), 3u) << c.name;
      const TextColumn* col = t->column(0).text();
      EXPECT_EQ(col->view(0), "ab") << c.name;
      EXPECT_EQ(col->view(1), "") << c.name;
      EXPECT_EQ(col->view(2), "東京") << c.name;
    }
  }
}

// ---- Required fields and names -----------------------------------------------------

// A footer that lacks a field the format requires is damaged, whether the field
// is one the reader needs (row counts, the lists) or one it only checks.
TEST(ParquetHostile, FootersWithoutARequiredFieldAreDamaged) {
  const std::string good = small_file();
  // The rewriting itself (no field left out) keeps the file readable.
  const std::string rewritten = test::parquet_without_field(good, {99});
  ASSERT_TRUE(read_parquet_buffer(rewritten, 1).ok());
  struct Case {
    const char* name;
    std::vector<int> path;
  };
  const Case cases[] = {
      {"version", {1}},
      {"schema", {2}},
      {"num_rows", {3}},
      {"row_groups", {4}},
      {"a schema element's name", {2, 4}},
      {"a row group's columns", {4, 1}},
      {"a row group's total_byte_size", {4, 2}},
      {"a row group's num_rows", {4, 3}},
      {"a column chunk's file_offset", {4, 1, 2}},
      {"a column chunk's meta_data", {4, 1, 3}},
      {"the chunk's type", {4, 1, 3, 1}},
      {"the chunk's encodings", {4, 1, 3, 2}},
      {"the chunk's path_in_schema", {4, 1, 3, 3}},
      {"the chunk's codec", {4, 1, 3, 4}},
      {"the chunk's num_values", {4, 1, 3, 5}},
      {"the chunk's total_uncompressed_size", {4, 1, 3, 6}},
      {"the chunk's total_compressed_size", {4, 1, 3, 7}},
      {"the chunk's data_page_offset", {4, 1, 3, 9}},
  };
  for (const Case& c : cases) {
    const std::string file = test::parquet_without_field(good, c.path);
    ASSERT_FALSE(file.empty()) << c.name;
    ASSERT_NE(file, rewritten) << c.name;
    auto t = read_parquet_buffer(file, 1);
    ASSERT_FALSE(t.ok()) << c.name << ": read " << t->num_rows() << " rows";
    EXPECT_NE(t.error().find("damaged Parquet metadata"), std::string::npos) << c.name << ": " << t.error();
  }
  // Leaving out a field the format does not require changes nothing.
  const std::string without_creator = test::parquet_without_field(good, {6});
  ASSERT_LT(without_creator.size(), rewritten.size());
  auto t = read_parquet_buffer(without_creator, 1);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->num_rows(), 3u);
}

// Column names come out as CSV headers and table names: text that is not UTF-8
// is refused.
TEST(ParquetHostile, ColumnNamesThatAreNotUtf8AreRefused) {
  struct Case {
    const char* name;
    std::string column;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "Text", true},
      {"Japanese", "住所", true},
      {"a lone continuation byte", "Te\x80t", false},
      {"a truncated sequence", "\xE4\xBD", false},
      {"an overlong slash", "a\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
  };
  for (const Case& c : cases) {
    std::string value = levels(1, true);
    put_u32(value, 1);
    value += "x";
    std::string file =
        crafted_file(CODEC_UNCOMPRESSED, true, {{PAGE_DATA, static_cast<std::int64_t>(value.size()), value}}, 1);
    // The crafted file's one column is named "Column"; the name is swapped in the footer.
    const std::uint32_t len = get_u32(reinterpret_cast<const unsigned char*>(file.data()) + file.size() - 8);
    std::string footer = file.substr(file.size() - 8 - len, len);
    const std::size_t at = footer.find(
        "\x06"
        "Column");
    ASSERT_NE(at, std::string::npos);
    footer.replace(at, 7, varint(c.column.size()) + c.column);
    auto t = read_parquet_buffer(with_footer(file, footer), 1);
    EXPECT_EQ(t.ok(), c.valid) << c.name << ": " << (t.ok() ? "read" : t.error());
    if (t.ok()) {
      EXPECT_EQ(t->column_names().front(), c.column) << c.name;
    } else {
      EXPECT_NE(t.error().find("UTF-8"), std::string::npos) << c.name << ": " << t.error();
    }
  }
}

}  // namespace
}  // namespace hojinavi
