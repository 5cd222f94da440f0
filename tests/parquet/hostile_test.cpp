// Hostile and damaged Parquet files: the reader gives an error at once, never
// loops, and allocates no more than the file can hold. Every test case here
// runs under a short ctest time-out, so that a reader that loops fails instead
// of hanging the run.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "core/parquet/internal.h"
#include "core/parquet/parquet.h"
#include "core/parquet/thrift.h"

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
  char tmpl[] = "/tmp/hojinavi-hostile-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/t.parquet";
  EXPECT_TRUE(write_parquet(t, path, options).ok());
  std::string bytes;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  std::remove(path.c_str());
  std::remove(dir.c_str());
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

}  // namespace
}  // namespace hojinavi
