// Files the project writes must read identically in polars and DuckDB, and the
// files they write must read identically in the project. The peers run in node
// (tests/interop/peers.js), which builds the same table as sample_table().
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define HOJINAVI_HAS_RUSAGE 1
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/parquet/parquet.h"
#include "core/table/csv.h"
#include "tests/support/temp_dir.h"

namespace hojinavi {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t ROWS = 50000;

// Must match sample() in peers.js.
Table sample_table(std::size_t rows) {
  // Texts of three-byte and four-byte UTF-8 characters, picked by i % 4. Rows with i % 5 == 0 are
  // null instead, and as 4 and 5 share no factor all four texts still occur: row 5 is null, row 6
  // gets the third.
  const char* addresses[] = {"東京都千代田区丸の内1-1", "大阪府大阪市", "①㈱～髙", "😀"};
  TextColumnBuilder number, name, address, empty, longer;
  UInt8ColumnBuilder pref, pref_right;
  for (std::size_t i = 0; i < rows; ++i) {
    number.append(std::to_string(1000000000000ULL + i * 7919));
    // Row 7 gives a name with a comma, quotes and a line break, which CSV must quote. The other
    // names repeat by i % 1000, so rows 2 and 1002 share one.
    name.append(i % 7 == 0 ? "株式会社" + std::to_string(i) + ",\"q\"\n改行"
                           : "株式会社テスト" + std::to_string(i % 1000));
    if (i % 5 == 0)
      address.append_null();
    else
      address.append(addresses[i % 4]);
    // Empty text and null take turns with a real value, so a reader or writer that confuses the
    // two makes the tables differ.
    if (i % 3 == 0)
      empty.append("");
    else if (i % 3 == 1)
      empty.append_null();
    else
      empty.append("e");
    std::string l;
    // 0 to 49 characters of three bytes each, so text lengths vary from row to row: row 49 has 147
    // bytes and then its two digits.
    for (std::size_t k = 0; k < i % 50; ++k) l += "長";
    longer.append(l + std::to_string(i));
    pref.append(static_cast<std::uint8_t>(i % 48));
    if (i % 6 == 0)
      pref_right.append_null();
    else
      pref_right.append(static_cast<std::uint8_t>((i * 7) % 256));
  }
  // Names and columns pair up by position. ConvertBetweenCsvAndParquet looks up PrefCode by its
  // index 5, so a column added before it changes that test as well as peers.js.
  return *Table::make({"CorporateNumber", "CorporateName", "Address", "Empty", "Long", "PrefCode", "PrefCode_right"},
                      {Column(number.finish()), Column(name.finish()), Column(address.finish()), Column(empty.finish()),
                       Column(longer.finish()), Column(pref.finish()), Column(pref_right.finish())});
}

// Makes one shell word of s. Inside single quotes the shell takes everything literally except the
// quote itself, so that one is written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

struct RunResult {
  int code;
  std::string output;
};

// Runs a shell command; output holds stdout and stderr, or only stderr.
RunResult run(const std::string& command, bool stderr_only = false) {
  RunResult r{-1, ""};
  // The order of redirections matters: 2>&1 first points stderr at the pipe, then stdout alone
  // goes to /dev/null. The other way round both would be discarded. The suffix binds to the last
  // command, so pass a single one.
  FILE* p = popen((command + (stderr_only ? " 2>&1 >/dev/null" : " 2>&1")).c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  // Reached once the output has been read to its end. pclose waits for the shell, which also makes
  // its resource use count under RUSAGE_CHILDREN, and returns a wait status that must be unpacked
  // to get the exit code.
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Passes args to the shell as they are, so callers quote the paths in them. The verdict is the
// exit code; the output serves as the failure message, and KeyValueMetadataIsSharedWithThePeers
// also searches it.
RunResult peers(const std::string& args) {
  std::string src = HOJINAVI_SOURCE_DIR;
  return run("NODE_PATH=" + quote(src + "/bench/node_modules") + " node " + quote(src + "/tests/interop/peers.js") +
             " " + args);
}

TEST(Interop, ProjectFilesReadIdenticallyInPolarsAndDuckDB) {
  const test::TempDir dir("hojinavi-interop-");
  Table t = sample_table(ROWS);
  struct Case {
    const char* name;
    ParquetWriteOptions options;
  };
  ParquetWriteOptions groups;
  // Does not divide ROWS evenly: 50000 rows make two groups of 20000 and a last one of 10000.
  groups.row_group_rows = 20000;
  ParquetWriteOptions plain = groups;
  plain.dictionary = false;
  for (const Case& c : {Case{"default", {}}, Case{"row groups", groups}, Case{"plain", plain}}) {
    // The name "row groups" puts a space into the path, which reaches the peer as one argument
    // thanks to quote().
    std::string path = dir / (std::string(c.name) + ".parquet");
    Status st = write_parquet(t, path, c.options);
    ASSERT_TRUE(st.ok()) << st.error();
    RunResult r = peers("check " + quote(path) + " " + std::to_string(ROWS));
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.output;
  }
}

// A dictionary page of several zstd frames (the writer's form of a large
// dictionary) reads in the peers as the same table as plain pages do.
TEST(Interop, LargeDictionaryPagesReadIdenticallyInThePeers) {
  const test::TempDir dir("hojinavi-interop-");
  TextColumnBuilder big, gaps;
  for (std::size_t i = 0; i < 300000; ++i) {
    // 7919 and 100000 share no factor, so k takes 100000 different values before it repeats, and
    // 300000 rows hold each value three times, in scattered order.
    const std::size_t k = (i * 7919) % 100000;
    const std::string v = "株式会社大きな辞書" + std::to_string(k * 104729);
    big.append(v);
    if (i % 7 == 3)
      gaps.append_null();
    else
      gaps.append(v);
  }
  Table t = *Table::make({"Big", "Gaps"}, {Column(big.finish()), Column(gaps.finish())});
  ParquetWriteOptions plain;
  plain.dictionary = false;
  const std::string framed = dir / "framed.parquet", reference = dir / "plain.parquet";
  ASSERT_TRUE(write_parquet(t, framed).ok());
  ASSERT_TRUE(write_parquet(t, reference, plain).ok());
  // Guards the test itself: with each value stored once instead of three times the default file is
  // the smaller one. If the writer fell back to plain pages, the comparison below would prove
  // nothing about dictionaries.
  ASSERT_LT(fs::file_size(framed), fs::file_size(reference));  // dictionary-encoded
  RunResult r = peers("same " + quote(framed) + " " + quote(reference));
  EXPECT_EQ(r.code, 0) << r.output;
}

// Key-value metadata in the footer: the peers still read the table and DuckDB
// sees the pairs; the pairs DuckDB writes are read by the project.
TEST(Interop, KeyValueMetadataIsSharedWithThePeers) {
  const test::TempDir dir("hojinavi-interop-");
  std::string path = dir / "kv.parquet";
  ParquetWriteOptions o;
  o.row_group_rows = 20000;
  o.key_values = {{"hojinavi.pair", "3f2a9c-20261218"}, {"名前", "値"}};
  ASSERT_TRUE(write_parquet(sample_table(ROWS), path, o).ok());
  RunResult check = peers("check " + quote(path) + " " + std::to_string(ROWS));
  EXPECT_EQ(check.code, 0) << check.output;
  RunResult kv = peers("kv " + quote(path));
  ASSERT_EQ(kv.code, 0) << kv.output;
  // The line break in the searched text pins the end of the value, so a longer value would not
  // match.
  EXPECT_NE(kv.output.find("hojinavi.pair=3f2a9c-20261218\n"), std::string::npos) << kv.output;
  EXPECT_NE(kv.output.find("名前=値\n"), std::string::npos) << kv.output;

  std::string theirs = dir / "duckdb_kv.parquet";
  RunResult w = peers("duckdb-kv-write " + quote(theirs) + " 1000");
  ASSERT_EQ(w.code, 0) << w.output;
  ParquetKeyValues pairs;
  auto t = read_parquet(theirs, 0, &pairs);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->num_rows(), 1000u);
  const std::string* a = find_key_value(pairs, "a");
  const std::string* name = find_key_value(pairs, "名前");
  ASSERT_TRUE(a && name);
  EXPECT_EQ(*a, "1");
  EXPECT_EQ(*name, "値");
  auto alone = read_parquet_key_values(theirs);
  ASSERT_TRUE(alone.ok()) << alone.error();
  EXPECT_EQ(*alone, pairs);
}

TEST(Interop, PeerFilesReadIdenticallyInTheProject) {
  const test::TempDir dir("hojinavi-interop-");
  RunResult w = peers("write " + quote(dir.str()) + " " + std::to_string(ROWS));
  ASSERT_EQ(w.code, 0) << w.output;
  Table expected = sample_table(ROWS);
  for (const char* name : {"polars_uncompressed", "polars_zstd", "polars_snappy", "duckdb_snappy", "duckdb_zstd",
                           "duckdb_uncompressed", "duckdb_v2"}) {
    auto t = read_parquet(dir / (std::string(name) + ".parquet"));
    ASSERT_TRUE(t.ok()) << name << ": " << t.error();
    EXPECT_EQ(t->column_names(), expected.column_names()) << name;
    EXPECT_TRUE(t->equals(expected)) << name;
  }
}

#ifdef HOJINAVI_CLI_PATH
RunResult cli(const std::string& args) { return run(quote(HOJINAVI_CLI_PATH) + " " + args); }

TEST(Interop, ConvertRoundTripsAPolarsFile) {
  const test::TempDir dir("hojinavi-interop-");
  std::string a = dir / "polars.parquet", b = dir / "project.parquet";
  RunResult w = peers("polars-write " + quote(a) + " " + std::to_string(ROWS));
  ASSERT_EQ(w.code, 0) << w.output;
  RunResult c = cli("convert " + quote(a) + " " + quote(b));
  ASSERT_EQ(c.code, 0) << c.output;
  RunResult same = peers("polars-same " + quote(a) + " " + quote(b));
  EXPECT_EQ(same.code, 0) << same.output;
}

TEST(Interop, ConvertBetweenCsvAndParquet) {
  const test::TempDir dir("hojinavi-interop-");
  Table t = sample_table(1000);
  std::string pq = dir / "t.parquet", csv = dir / "t.csv", pq2 = dir / "t2.parquet", csv2 = dir / "t2.csv";
  ASSERT_TRUE(write_parquet(t, pq).ok());
  RunResult r1 = cli("convert " + quote(pq) + " " + quote(csv));
  ASSERT_EQ(r1.code, 0) << r1.output;
  // The CSV is what the writer writes (missing values as empty fields).
  auto expected_csv = write_csv_string(t);
  ASSERT_TRUE(expected_csv.ok());
  std::ifstream in(csv, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), *expected_csv);
  // CSV to Parquet gives text columns; back to CSV gives the same file.
  RunResult r2 = cli("convert " + quote(csv) + " " + quote(pq2));
  ASSERT_EQ(r2.code, 0) << r2.output;
  auto back = read_parquet(pq2);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->column_names(), t.column_names());
  // PrefCode was a number in t and comes back as text, so the tables cannot be compared as a
  // whole; the names here and the second CSV below are compared instead.
  EXPECT_TRUE(back->column(5).is_text());
  RunResult r3 = cli("convert " + quote(pq2) + " " + quote(csv2));
  ASSERT_EQ(r3.code, 0) << r3.output;
  std::ifstream in2(csv2, std::ios::binary);
  std::stringstream ss2;
  ss2 << in2.rdbuf();
  EXPECT_EQ(ss2.str(), *expected_csv);
}

TEST(Interop, ConvertErrorsGoToStderrWithNonZeroExit) {
  const test::TempDir dir("hojinavi-interop-");
  std::string bad = dir / "bad.parquet";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a command reads it.
  std::ofstream(bad) << "not parquet";
  struct Case {
    std::string args;
    std::string message_part;
  };
  std::vector<Case> cases = {
      {"convert " + quote(bad) + " " + quote(dir / "o.csv"), "PAR1"},
      {"convert " + quote(dir / "none.csv") + " " + quote(dir / "o.parquet"), "none.csv"},
      {"convert " + quote(bad) + " " + quote(dir / "o.txt"), ".txt"},
      {"convert " + quote(bad), "usage"},
  };
  for (const auto& c : cases) {
    // Calls run() rather than cli() to capture stderr alone: a message printed to stdout would not
    // be found.
    RunResult r = run(quote(HOJINAVI_CLI_PATH) + " " + c.args, true);
    EXPECT_NE(r.code, 0) << c.args;
    EXPECT_NE(r.output.find(c.message_part), std::string::npos) << c.args << ": " << r.output;
  }
  // o.csv is the target of the first case: a failed conversion must leave no output file.
  EXPECT_FALSE(fs::exists(dir / "o.csv"));
}

// A CSV file of 10 MB whose header is 10 M commas: refused (no column may be
// unnamed) without taking much more memory than a few times the file holds.
TEST(Interop, ConvertRefusesAHeaderOfMillionsOfEmptyNamesInLittleMemory) {
  const test::TempDir dir("hojinavi-interop-");
  const std::string csv = dir / "wide.csv";
  std::ofstream(csv, std::ios::binary) << std::string(10'000'000, ',') << "\na\n";
  RunResult r = run(quote(HOJINAVI_CLI_PATH) + " convert " + quote(csv) + " " + quote(dir / "o.parquet"), true);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.output.find("empty column name"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "o.parquet"));
#ifdef HOJINAVI_HAS_RUSAGE
  // The largest resident size of the children this test waited for (the
  // shell and the command), in KiB.
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // 1024 * 1024 KiB is 1 GiB, about a hundred times the size of the input.
  EXPECT_LT(usage.ru_maxrss, 1024L * 1024L) << usage.ru_maxrss / 1024 << " MiB at the peak";
#endif
}
#endif

}  // namespace
}  // namespace hojinavi
