#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"
#include "core/parquet/parquet.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zstd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/file_io.h"
#include "core/parquet/internal.h"
#include "core/parquet/snappy.h"

namespace hojinavi {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// A table with every kind of value: unique and repeated text, empty text,
// missing values in runs and alternating, multi-byte text and uint8 with nulls.
Table sample(std::size_t n) {
  TextColumnBuilder unique, repeated, sparse, alternating, empty;
  UInt8ColumnBuilder code, code_nulls;
  for (std::size_t i = 0; i < n; ++i) {
    unique.append("法人" + std::to_string(i * 7919 % 1000003) + "番");
    repeated.append(i % 3 == 0 ? "東京都" : (i % 3 == 1 ? "" : "大阪府大阪市"));
    if (i % 1000 < 20)
      sparse.append("s" + std::to_string(i));
    else
      sparse.append_null();
    if (i % 2)
      alternating.append("x");
    else
      alternating.append_null();
    empty.append_null();
    code.append(static_cast<std::uint8_t>(i % 48));
    if (i % 5 == 0)
      code_nulls.append_null();
    else
      code_nulls.append(static_cast<std::uint8_t>(255 - i % 3));
  }
  return *Table::make(
      {"Unique", "Repeated", "Sparse", "Alternating", "AllMissing", "PrefCode", "PrefCode_right"},
      {Column(unique.finish()), Column(repeated.finish()), Column(sparse.finish()), Column(alternating.finish()),
       Column(empty.finish()), Column(code.finish()), Column(code_nulls.finish())});
}

TEST(Parquet, RoundTripKeepsColumnsTypesValuesAndNulls) {
  const test::TempDir dir("hojinavi-parquet-");
  struct Case {
    const char* name;
    std::size_t rows;
    ParquetWriteOptions options;
  };
  ParquetWriteOptions small_groups;
  small_groups.row_group_rows = 30000;
  ParquetWriteOptions plain;
  plain.dictionary = false;
  ParquetWriteOptions one_thread;
  one_thread.num_threads = 1;
  one_thread.zstd_level = 9;
  std::vector<Case> cases = {
      {"default", 100000, {}},
      {"several row groups and pages", 200001, small_groups},
      {"no dictionary", 70000, plain},
      {"one thread", 1000, one_thread},
      {"one row", 1, {}},
      {"no rows", 0, {}},
  };
  for (const auto& c : cases) {
    Table t = sample(c.rows);
    std::string path = dir / "t.parquet";
    Status st = write_parquet(t, path, c.options);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
    auto back = read_parquet(path);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
    EXPECT_EQ(back->column_names(), t.column_names()) << c.name;
    EXPECT_EQ(back->column(5).type(), DataType::UINT8);
    EXPECT_TRUE(back->equals(t)) << c.name;
  }
}

// Values longer than the reader's decompression window (1 MB) and values that
// straddle its edges, with missing values between them: a value of more than
// 8 MB makes its page one that is read through the window (the smaller ones
// before it in the page cross the window's edges), the pages between them are
// decompressed whole.
TEST(Parquet, LongTextValuesRoundTrip) {
  const test::TempDir dir("hojinavi-parquet-");
  TextColumnBuilder text;
  for (std::size_t i = 0; i < 400; ++i) {
    if (i % 9 == 4) {
      text.append_null();
      continue;
    }
    std::size_t len = i % 100 == 7 ? (9u << 20) + i : (i * 7919) % 40000;
    std::string v(len, static_cast<char>('a' + i % 26));
    if (!v.empty()) v[v.size() / 2] = static_cast<char>('A' + i % 26);
    text.append(v);
  }
  Table t = *Table::make({"Long"}, {Column(text.finish())});
  ParquetWriteOptions plain;
  plain.dictionary = false;
  std::string path = dir / "long.parquet";
  ASSERT_TRUE(write_parquet(t, path, plain).ok());
  auto back = read_parquet(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->equals(t));
}

// Dictionary entries of every length from empty to well past 32 bytes, short
// and long ones next to each other and at the ends of pages, every value
// present (the fill's fast path) and with missing values between them.
TEST(Parquet, DictionaryEntriesOfEveryLengthRoundTrip) {
  const test::TempDir dir("hojinavi-parquet-");
  std::vector<std::string> entries;
  for (std::size_t k = 0; k < 600; ++k) {
    std::string v;
    while (v.size() < k % 97) v += (k % 3 == 0) ? "あ" : std::string(1, static_cast<char>('a' + k % 26));
    v += std::to_string(k);
    entries.push_back(v.substr(0, k % 97 == 0 ? 0 : v.size()));
  }
  TextColumnBuilder full, gaps;
  for (std::size_t i = 0; i < 150001; ++i) {
    const std::string& v = entries[(i * 7919 + i / 3) % entries.size()];
    full.append(v);
    if (i % 11 == 5)
      gaps.append_null();
    else
      gaps.append(v);
  }
  Table t = *Table::make({"Full", "Gaps"}, {Column(full.finish()), Column(gaps.finish())});
  const std::string path = dir / "dictionary.parquet";
  ASSERT_TRUE(write_parquet(t, path).ok());
  for (unsigned threads : {1u, 0u}) {
    auto back = read_parquet(path, threads);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->equals(t)) << threads;
  }
  EXPECT_LT(fs::file_size(path), 1u << 20);  // dictionary-encoded
}

// A dictionary page larger than one zstd frame's worth is written as several
// frames, read back whole on one thread or many, and a damaged frame is an
// error of its column.
TEST(Parquet, LargeDictionaryPagesAreWrittenAndReadInFrames) {
  const test::TempDir dir("hojinavi-parquet-");
  TextColumnBuilder big, gaps;
  for (std::size_t i = 0; i < 300000; ++i) {
    const std::size_t k = (i * 7919) % 100000;
    const std::string v = "株式会社大きな辞書" + std::to_string(k * 104729) + (k % 3 ? "支店" : "");
    big.append(v);
    if (i % 7 == 3)
      gaps.append_null();
    else
      gaps.append(v);
  }
  Table t = *Table::make({"Big", "Gaps"}, {Column(big.finish()), Column(gaps.finish())});
  const std::string path = dir / "big.parquet";
  ASSERT_TRUE(write_parquet(t, path).ok());
  const std::string bytes = read_file(path);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t footer = parquet::get_u32(p + bytes.size() - 8);
  parquet::FileMeta meta;
  std::string error;
  ASSERT_TRUE(parquet::read_file_meta(p + bytes.size() - 8 - footer, footer, meta, error)) << error;
  const std::size_t at = static_cast<std::size_t>(meta.row_groups[0].columns[0].dictionary_page_offset);
  parquet::PageHeader h;
  std::size_t header_size;
  ASSERT_TRUE(parquet::read_page_header(p + at, bytes.size() - at, h, header_size, error)) << error;
  ASSERT_EQ(h.type, parquet::PAGE_DICTIONARY);
  std::vector<std::size_t> frames;  // where each frame starts in the file
  for (std::size_t pos = 0; pos < static_cast<std::size_t>(h.compressed);) {
    frames.push_back(at + header_size + pos);
    const std::size_t n = ZSTD_findFrameCompressedSize(p + frames.back(), static_cast<std::size_t>(h.compressed) - pos);
    ASSERT_FALSE(ZSTD_isError(n));
    pos += n;
  }
  EXPECT_GE(frames.size(), 3u) << h.uncompressed << " bytes of dictionary";
  for (unsigned threads : {1u, 0u}) {
    auto back = read_parquet(path, threads);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->equals(t)) << threads;
  }
  std::string bad = bytes;
  const std::size_t in_second = (frames[1] + frames[2]) / 2;
  bad[in_second] = static_cast<char>(bad[in_second] ^ 0x5A);
  auto damaged = read_parquet_buffer(bad);
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().find("\"Big\""), std::string::npos) << damaged.error();
}

// Bit-packed values of every width come back as written, for counts that end
// in any place of a group, with runs between the groups.
TEST(Parquet, HybridValuesOfEveryBitWidthRoundTrip) {
  for (int w = 1; w <= 32; ++w) {
    const std::uint64_t mask = w == 32 ? 0xFFFFFFFFull : (1ull << w) - 1;
    for (std::size_t n : {1u, 7u, 8u, 9u, 63u, 200u, 1003u}) {
      std::vector<std::uint32_t> values(n);
      std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(w) + n;
      for (std::size_t i = 0; i < n; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        values[i] = (i / 40) % 3 == 1 ? values[i > 0 ? i - 1 : 0] : static_cast<std::uint32_t>((x >> 17) & mask);
      }
      std::string data;
      parquet::encode_hybrid(data, n, w, [&](std::size_t i) { return values[i]; });
      std::vector<std::uint32_t> back(n, 0xDEADBEEF);
      ASSERT_TRUE(
          parquet::decode_hybrid(reinterpret_cast<const unsigned char*>(data.data()), data.size(), w, n, back.data()))
          << "width " << w << ", " << n << " values";
      EXPECT_EQ(back, values) << "width " << w << ", " << n << " values";
    }
  }
}

// Definition levels decoded into bytes agree with the general hybrid decoder
// on runs, bit-packed groups, counts that end inside a group, a run value
// other than 0 or 1, and every truncation.
TEST(Parquet, LevelsDecodeAsTheHybridDecoderDoes) {
  struct Case {
    const char* name;
    std::string data;
    std::size_t count;
  };
  std::vector<Case> cases;
  auto levels = [](std::size_t n, auto level) {
    std::string out;
    parquet::encode_hybrid(out, n, 1, level);
    return out;
  };
  cases.push_back({"all present", levels(70000, [](std::size_t) { return 1u; }), 70000});
  cases.push_back({"all missing", levels(65536, [](std::size_t) { return 0u; }), 65536});
  cases.push_back({"alternating", levels(1001, [](std::size_t i) { return static_cast<std::uint32_t>(i % 2); }), 1001});
  cases.push_back(
      {"runs and groups",
       levels(50000, [](std::size_t i) { return static_cast<std::uint32_t>((i / 13) % 3 == 0 || i % 7 == 0); }),
       50000});
  cases.push_back({"count inside the last group",
                   levels(21, [](std::size_t i) { return static_cast<std::uint32_t>(i % 3 != 0); }), 19});
  cases.push_back({"run of value 2", std::string("\x0A\x02", 2), 5});
  for (const Case& c : cases) {
    for (std::size_t len = 0; len <= c.data.size(); ++len) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.data.data());
      std::vector<std::uint32_t> want(c.count);
      std::vector<std::uint8_t> got(c.count, 7);
      std::size_t present = 0;
      const bool want_ok = parquet::decode_hybrid(p, len, 1, c.count, want.data());
      const bool got_ok = parquet::decode_levels(p, len, c.count, got.data(), present);
      ASSERT_EQ(got_ok, want_ok) << c.name << ", " << len << " bytes";
      if (!got_ok) continue;
      std::size_t want_present = 0;
      for (std::size_t k = 0; k < c.count; ++k) {
        ASSERT_EQ(got[k], want[k] != 0 ? 1 : 0) << c.name << " at " << k;
        want_present += want[k] != 0;
      }
      EXPECT_EQ(present, want_present) << c.name;
    }
  }
}

TEST(Parquet, DictionaryIsUsedWhereItPays) {
  const test::TempDir dir("hojinavi-parquet-");
  Table t = sample(100000);
  ParquetWriteOptions plain;
  plain.dictionary = false;
  ASSERT_TRUE(write_parquet(*select(t, {"Repeated"}), dir / "d.parquet").ok());
  ASSERT_TRUE(write_parquet(*select(t, {"Repeated"}), dir / "p.parquet", plain).ok());
  EXPECT_LT(fs::file_size(dir / "d.parquet"), fs::file_size(dir / "p.parquet"));
  std::string bytes = read_file(dir / "d.parquet");
  EXPECT_EQ(bytes.substr(0, 4), "PAR1");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "PAR1");
}

TEST(Parquet, DamagedFilesGiveErrorsNotCrashes) {
  const test::TempDir dir("hojinavi-parquet-");
  std::string path = dir / "t.parquet";
  ParquetWriteOptions o;
  o.row_group_rows = 300;
  ASSERT_TRUE(write_parquet(sample(1000), path, o).ok());
  const std::string good = read_file(path);
  // Every truncation.
  for (std::size_t len = 0; len < good.size(); len += (len < 64 || good.size() - len < 4096) ? 1 : 97) {
    auto r = read_parquet_buffer(std::string_view(good.data(), len), 1);
    EXPECT_FALSE(r.ok()) << "truncated to " << len;
  }
  // Overwritten bytes anywhere: an error or a table, never a crash; in the
  // column data the checks catch it.
  std::uint64_t x = 42;
  int errors = 0;
  for (int k = 0; k < 1500; ++k) {
    std::string bad = good;
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::size_t at = static_cast<std::size_t>((x >> 20) % bad.size());
    bad[at] = static_cast<char>(bad[at] ^ static_cast<char>(1 + (x >> 56) % 255));
    auto r = read_parquet_buffer(bad, 1);
    if (!r.ok()) {
      ++errors;
      EXPECT_FALSE(r.error().empty());
    }
  }
  EXPECT_GT(errors, 0);
  auto not_parquet = read_parquet_buffer("hello, this is not a parquet file at all");
  ASSERT_FALSE(not_parquet.ok());
  EXPECT_NE(not_parquet.error().find("PAR1"), std::string::npos);
  auto missing = read_parquet(dir / "none.parquet");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("none.parquet"), std::string::npos);
}

TEST(Parquet, KeyValueMetadataRoundTrips) {
  const test::TempDir dir("hojinavi-parquet-");
  struct Case {
    const char* name;
    std::size_t rows;
    ParquetKeyValues pairs;
  };
  std::vector<Case> cases = {
      {"none", 100, {}},
      {"two pairs", 1000, {{"hojinavi.pair", "3f2a-20261218"}, {"hojinavi.date", "2026-12-18"}}},
      {"empty value, UTF-8, repeated key", 0, {{"k", ""}, {"名前", "値\n二行目"}, {"k", "second"}}},
      {"many pairs", 10, {}},
  };
  for (int k = 0; k < 40; ++k) cases.back().pairs.push_back({"key" + std::to_string(k), std::string(k * 3, 'v')});
  for (const auto& c : cases) {
    ParquetWriteOptions o;
    o.key_values = c.pairs;
    std::string path = dir / "kv.parquet";
    ASSERT_TRUE(write_parquet(sample(c.rows), path, o).ok()) << c.name;
    ParquetKeyValues with_table = {{"stale", "entry"}};
    auto t = read_parquet(path, 0, &with_table);
    ASSERT_TRUE(t.ok()) << c.name << ": " << t.error();
    EXPECT_TRUE(t->equals(sample(c.rows))) << c.name;
    EXPECT_EQ(with_table, c.pairs) << c.name;
    auto alone = read_parquet_key_values(path);
    ASSERT_TRUE(alone.ok()) << c.name << ": " << alone.error();
    EXPECT_EQ(*alone, c.pairs) << c.name;
    ParquetKeyValues from_buffer;
    ASSERT_TRUE(read_parquet_buffer(read_file(path), 1, &from_buffer).ok()) << c.name;
    EXPECT_EQ(from_buffer, c.pairs) << c.name;
  }
  ParquetKeyValues kv = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  ASSERT_NE(find_key_value(kv, "a"), nullptr);
  EXPECT_EQ(*find_key_value(kv, "a"), "1");
  EXPECT_EQ(*find_key_value(kv, "b"), "2");
  EXPECT_EQ(find_key_value(kv, "c"), nullptr);
  // Only the footer is read: damaged column data does not matter, a damaged
  // footer or a file that is not Parquet does.
  std::string path = dir / "kv.parquet";
  ParquetWriteOptions o;
  o.key_values = {{"id", "x"}};
  ASSERT_TRUE(write_parquet(sample(100), path, o).ok());
  std::string bytes = read_file(path);
  for (std::size_t i = 4; i < 40; ++i) bytes[i] = '\x55';
  std::ofstream(path, std::ios::binary) << bytes;
  auto damaged_data = read_parquet_key_values(path);
  ASSERT_TRUE(damaged_data.ok()) << damaged_data.error();
  EXPECT_EQ(*damaged_data, o.key_values);
  std::string long_footer = bytes;
  long_footer[long_footer.size() - 6] = '\x7F';  // a footer length beyond the file
  std::ofstream(path, std::ios::binary) << long_footer;
  EXPECT_FALSE(read_parquet_key_values(path).ok());
  std::ofstream(path, std::ios::binary) << "not a parquet file";
  EXPECT_FALSE(read_parquet_key_values(path).ok());
  auto missing = read_parquet_key_values(dir / "none.parquet");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("none.parquet"), std::string::npos);
}

TEST(Parquet, FailedWriteKeepsTheExistingFile) {
  const test::TempDir dir("hojinavi-parquet-");
  std::string path = dir / "keep.parquet";
  ASSERT_TRUE(write_parquet(sample(10), path).ok());
  std::string before = read_file(path);
  EXPECT_FALSE(write_parquet(sample(10), dir / "no/such/folder/x.parquet").ok());
  EXPECT_FALSE(write_parquet(sample(10), dir / "").ok());
  EXPECT_EQ(read_file(path), before);
}

// A killed save leaves its temporary file beside the target: the next save of
// that target removes it (a save of a process still running is left alone);
// file names are UTF-8.
TEST(Parquet, SaveRemovesTemporariesOfKilledSavesAndTakesUtf8Names) {
  const test::TempDir dir("hojinavi-parquet-");
  const std::string path = dir / "法人データ.parquet";
  const unsigned long ended = test::ended_process_id();  // a process that no longer runs
  ASSERT_NE(ended, 0u);
  test::RunningProcess other;
  ASSERT_NE(other.id(), 0u);
  const std::string stale = path + ".saving-" + std::to_string(ended) + ".tmp";
  const std::string running = path + ".saving-" + std::to_string(other.id()) + ".tmp";
  // The names are UTF-8 text: as paths they go through the same conversion as the save's.
  std::ofstream(path_from_utf8(stale)) << "left by a killed save";
  std::ofstream(path_from_utf8(running)) << "another save in progress";
  ASSERT_TRUE(fs::exists(path_from_utf8(stale)) && fs::exists(path_from_utf8(running)));
  ASSERT_TRUE(write_parquet(sample(50), path).ok());
  EXPECT_FALSE(fs::exists(path_from_utf8(stale)));
  EXPECT_TRUE(fs::exists(path_from_utf8(running)));
  auto back = read_parquet(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->equals(sample(50)));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(dir / ""))) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the file and the running save's temporary, nothing else
}

TEST(Snappy, DecompressesLiteralsAndOverlappingCopies) {
  std::string out, error;
  // "abc" then a copy of 9 bytes from 3 back (overlapping), then a 2-byte-offset copy.
  std::string block = std::string(
                          "\x0F\x08"
                          "abc"
                          "\x15\x03",
                          7) +
                      std::string("\x0A\x0C\x00", 3);
  ASSERT_TRUE(parquet::snappy_decompress(block, out, error)) << error;
  EXPECT_EQ(out, "abcabcabcabcabc");
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(parquet::snappy_decompress(parquet::snappy_compress_literals(text), out, error)) << error;
  EXPECT_EQ(out, text);
  struct Bad {
    std::string block;
  };
  for (const std::string& bad : {std::string("\x05\x08"
                                             "ab",
                                             4),
                                 std::string("\x03\x08"
                                             "abc"
                                             "\x15\x09",
                                             7),
                                 std::string("\x03\x15\x01", 3), std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6),
                                 std::string("\x09\x08"
                                             "abc"
                                             "\x15\x00",
                                             7)}) {
    EXPECT_FALSE(parquet::snappy_decompress(bad, out, error));
  }
}

}  // namespace
}  // namespace hojinavi
