// The fused passes give exactly what the table library's reader followed by the
// shaping steps gives: same rows in the same order, same errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "core/acquisition/shaping_reader.h"
#include "core/net/zip_extract.h"
#include "tests/acquisition/acquisition_support.h"
#include "tests/support/test_https_server.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
using namespace downloader;
using namespace downloader::internal;

// The most bytes that an early reading in expect_same was done with.
std::size_t early_bytes_read = 0;

// Both ways over the same bytes; the fused pass with several chunk sizes, also
// begun early over bytes that become final bit by bit. Returns the row count,
// or -1 when both failed.
long expect_same(DownloadData member, const std::string& what, const std::string& csv) {
  test::write_file("input.csv", csv);
  RowSource source;
  source.path = "input.csv";
  source.member = member;
  source.options.column_names = column_names(member);
  const bool kihon = member == DownloadData::KIHON_JOHO;
  const ShapingQuery query = kihon ? process_kihon_joho(source) : process_tokkyo_joho(source);
  const auto steps = query.evaluate_steps();
  const auto fused_file = query.evaluate();
  EXPECT_EQ(steps.ok(), fused_file.ok()) << what << ": " << steps.error() << " / " << fused_file.error();
  if (steps.ok() != fused_file.ok()) return -2;
  if (!steps.ok()) {
    EXPECT_EQ(steps.error(), fused_file.error()) << what;
  } else {
    EXPECT_TRUE(steps->equals(*fused_file)) << what;
  }
  // (chunk bytes, bytes that become final between two calls of an early
  // reading; 0: no early reading)
  const std::vector<std::pair<std::size_t, std::size_t>> ways = {{7, 0},   {300, 0},  {4096, 0},  {7, 5},      {7, 61},
                                                                 {300, 1}, {300, 97}, {300, 700}, {4096, 1500}};
  for (const auto& [chunk, growth] : ways) {
    const std::string how = what + " chunk " + std::to_string(chunk) + " growth " + std::to_string(growth);
    ShapingReadOptions options;
    options.chunk_bytes = chunk;
    options.num_threads = 4;
    // The bytes as an inflate makes them final (the last part never before the
    // whole read), with what is not final yet taken for quotes or line feeds.
    std::string bytes = growth > 0 ? std::string(csv.size(), growth % 2 ? '"' : '\n') : csv;
    if (growth > 0) {
      options.begun = kihon ? begin_kihon_reading(options) : begin_tokkyo_reading(options);
      // (a few hundred calls at most for a large input)
      const std::size_t step = std::max(growth, csv.size() / 300 + growth % 2);
      for (std::size_t final_bytes = 0; final_bytes < csv.size(); final_bytes += step) {
        bytes.replace(final_bytes - std::min(final_bytes, step), std::min(final_bytes, step), csv,
                      final_bytes - std::min(final_bytes, step), std::min(final_bytes, step));
        const std::size_t done = options.begun->read_on(bytes, final_bytes, StopToken::never());
        EXPECT_LE(done, final_bytes) << how;
        early_bytes_read = std::max(early_bytes_read, done);
      }
      std::copy(csv.begin(), csv.end(), bytes.begin());  // the same bytes, all final now
    }
    const auto fused = kihon ? shape_kihon_buffer(bytes, StopToken::never(), options)
                             : shape_tokkyo_buffer(bytes, StopToken::never(), options);
    EXPECT_TRUE(!fused.ok() || fused->has_value()) << how;
    if (fused.ok() && !fused->has_value()) return -2;
    EXPECT_EQ(steps.ok(), fused.ok()) << how << ": " << fused.error();
    if (steps.ok() != fused.ok()) return -2;
    if (!steps.ok()) {
      EXPECT_EQ(steps.error(), fused.error()) << how;
    } else {
      EXPECT_TRUE(steps->equals(**fused)) << how;
    }
  }
  return steps.ok() ? static_cast<long>(steps->num_rows()) : -1;
}

std::string row(const std::string& number, const std::string& address, const std::string& status,
                const std::string& items, const std::string& updated = "2024-03-02T10:07:13+09:00") {
  // Builds the 22 fields of the basic-information layout. Counted from 0, the address is field 5,
  // the status 6, the items 15 and the update date 20. Arguments go in unquoted, which lets a case
  // pass a stray quote or an invalid byte, but a comma in one of them would shift the later
  // fields.
  return number + ",名前" + number + ",ナマエ,x,1000001," + address + "," + status + ",,,代表,役職,1,2,3,4," + items +
         ",,https://example.jp/,2000-01-01,2000," + updated + ",A";
}

TEST(ShapingReader, GeneratedFilesInBothLineEndings) {
  test::AcquisitionFixture f;
  early_bytes_read = 0;
  for (const bool crlf : {false, true}) {
    for (std::uint64_t seed : {1u, 2u}) {
      gen::GeneratorOptions options;
      options.seed = seed;
      options.kihon_rows = 3000;
      options.crlf = crlf;
      EXPECT_GT(expect_same(DownloadData::KIHON_JOHO, "seed " + std::to_string(seed) + (crlf ? " CRLF" : " LF"),
                            gen::kihon_csv(options)),
                50);
      options.tokkyo_rows = 4000;
      EXPECT_GT(
          expect_same(DownloadData::TOKKYO_JOHO, "patents, seed " + std::to_string(seed), gen::tokkyo_csv(options)),
          50);
    }
  }
  // The early readings read most of a file (a megabyte or more) before the
  // whole read went on.
  EXPECT_GT(early_bytes_read, 1000000u);
}

TEST(ShapingReader, BasicInformationEdgeCases) {
  test::AcquisitionFixture f;
  const std::string header = "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v\n";
  const std::string kept = row("1", "東京都港区", "", "101");
  // (what, input, rows kept or -1 for an error)
  const std::vector<std::tuple<std::string, std::string, long>> cases = {
      {"empty input", "", 0},
      {"header only", header, 0},
      {"header without line end", header.substr(0, header.size() - 1), 0},
      {"byte-order mark", "\xEF\xBB\xBF" + header + kept + "\n", 1},
      {"no final line end", header + kept, 1},
      {"empty lines", header + "\n\n" + kept + "\n\r\n\n" + kept + "\n", 2},
      {"CR LF", header + kept + "\r\n" + row("2", "大阪府", "", "201") + "\r\n", 2},
      {"quoted fields with commas, quotes and line breaks",
       header + "\"3\",\"名前, "
                "\"\"株式会社\"\"\n本社\",x,x,x,\"東京都\n港区\",,x,x,x,\"役\r\n職\",1,2,3,4,\"101,102\",x,x,x,x,"
                "\"2024-01-01T00:00:00\",B\n",
       1},
      {"a quote inside an unquoted field", header + row("4", "東京都港区", "", "1\"01") + "\n", 1},
      {"a lone CR inside an unquoted field", header + row("5", "東京都\r港区", "", "101") + "\n", 1},
      {"fewer fields than the layout", header + "6,名前,ナマエ,x,x,東京都,,x,x,x,x,x,x,x,x,101\n7,短い\n", -1},
      {"empty fields at the end of the line", header + "6,名前,ナマエ,x,x,東京都,,x,x,x,x,x,x,x,x,101,,,,,,\n", 1},
      {"a comma at the very end", header + "8,x,x,x,x,東京都,,x,x,x,x,x,x,x,x,101,,,,,,", 1},
      {"filtered rows",
       header + row("9", "", "", "101") + "\n" + row("10", "東京都", "閉鎖", "101") + "\n" +
           row("11", "東京都", "", "") + "\n" + row("12", "港区", "", "305", "20240302") + "\n",
       1},
      {"a quoted header with a line break", "\"a\nb\"" + header.substr(1) + kept + "\n", 1},
      {"a quote inside an unquoted header field",
       "a,b\"" + header.substr(3) + kept + "\n" + kept + "\n" + row("17", "大阪府", "", "\"201\"") + "\n", 3},
      {"a header of fewer fields", header.substr(2) + kept + "\n", -1},
      {"a header of more fields", "x," + header + kept + "\n", -1},
      {"a header only, of fewer fields", header.substr(2), -1},
      {"blank lines before the header", "\n\r\n" + header + kept + "\n", 1},
      {"more fields than the layout", header + kept + "\n" + kept + ",extra\n", -1},
      {"bytes that are not UTF-8", header + kept + "\n" + row("13", "東京都\xff", "", "101") + "\n", -1},
      {"bytes that are not UTF-8 in a dropped row", header + row("14", "\xfe", "閉鎖", "") + "\n" + kept + "\n", -1},
      {"a quote that never closes", header + kept + "\n\"15,x\n" + kept + "\n", -1},
      {"a character after a closing quote", header + "\"16\"x,a\n", -1},
      {"an error after a quoted line break", header + "\"1\n2\n3\",a\n" + kept + ",x\n", -1},
  };
  for (const auto& [what, csv, rows] : cases) EXPECT_EQ(expect_same(DownloadData::KIHON_JOHO, what, csv), rows) << what;
}

TEST(ShapingReader, PatentEdgeCases) {
  test::AcquisitionFixture f;
  // An address of `bytes` bytes (around the longest length that a single byte holds).
  auto long_address = [](std::size_t bytes) { return "東京都" + std::string(bytes - 9, 'a'); };
  const std::string header = "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p\n";
  auto line = [](const std::string& number, const std::string& address, const std::string& fi,
                 const std::string& design, const std::string& extra = "x") {
    return number + ",名前," + address + ",n," + address + ",特許,2020-1," + extra + "," + fi + ",分類," + "t," +
           design + ",意匠,09,商標,名称\n";
  };
  // (what, input, rows kept or -1 for an error)
  const std::vector<std::tuple<std::string, std::string, long>> cases = {
      {"empty input", "", 0},
      {"duplicates in the kept columns",
       header + line("1", "東京都港区", "A01B1/00", "") + line("1", "東京都港区", "A01C9/99", "", "y") +
           line("1", "東京都港区", "A01B1/00", "", "z") + line("2", "大阪府", "", "C1-01"),
       2},
      {"empty address dropped", header + line("3", "", "A01B", "") + line("3", "東京都", "A01B", ""), 1},
      {"a blank line before the header", "\n" + header + line("3", "東京都", "A01B", ""), 1},
      {"quoted lines",
       header + "4,\"名,\"\"前\"\"\",東京都" + std::string(13, ',') + "\n5" + std::string(15, ',') +
           "\n\"6\",x,\"北海道\n札幌市\"" + std::string(13, ',') + "\n",
       2},
      {"a short line", header + "4,\"名,\"\"前\"\"\",東京都\n", -1},
      {"a header of fewer fields", header.substr(2) + line("3", "東京都", "A01B", ""), -1},
      {"more fields than the layout",
       header + line("7", "東京都", "A", "").substr(0, 40) + ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n", -1},
      {"bytes that are not UTF-8", header + line("8", "東京都\xc0\x80", "A01", ""), -1},
      {"long values, some repeated",
       header + line("9", long_address(254), "A01", "") + line("9", long_address(255), "A01", "") +
           line("9", long_address(300), "A01", "") + line("9", long_address(300), "A01", "", "y") +
           line("9", long_address(300) + "b", "A01", "") + line("9", long_address(255), "A01", ""),
       4},
  };
  for (const auto& [what, csv, rows] : cases)
    EXPECT_EQ(expect_same(DownloadData::TOKKYO_JOHO, what, csv), rows) << what;
}

}  // namespace
}  // namespace hojinavi

namespace hojinavi {
namespace {
using namespace downloader;
using namespace downloader::internal;

// Random small files built from the characters that matter to the grammar (field
// and line separators, quotes, CR, multi-byte text, a stray invalid byte), read
// both ways with tiny pieces so that split points land everywhere.
std::string random_csv(std::mt19937& rng, std::size_t columns) {
  static const std::vector<std::string> atoms = {"a",  "東京都", "港区", "101", ",",   "\"",
                                                 "\n", "\r",     "\r\n", " ",   "閉鎖"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::string csv = pick(4) == 0 ? "\"h\n1\"" : "h1";
  const std::size_t header_fields = pick(20) == 0 ? 1 + pick(columns + 1) : columns;
  for (std::size_t k = 1; k < header_fields; ++k) csv += ",h" + std::to_string(k + 1);
  csv += "\n";
  const std::size_t lines = 1 + pick(12);
  for (std::size_t l = 0; l < lines; ++l) {
    const std::size_t fields = pick(40) == 0 ? columns + 1 : (pick(40) == 0 ? 1 + pick(columns) : columns);
    for (std::size_t k = 0; k < fields; ++k) {
      if (k) csv += ",";
      const bool quoted = pick(3) == 0;
      std::string value;
      const std::size_t parts = pick(4);
      for (std::size_t p = 0; p < parts; ++p) {
        std::string atom = atoms[pick(atoms.size())];
        if (!quoted && (atom == "," || atom == "\n" || atom == "\r\n" || atom == "\"")) atom = "x";
        if (quoted && atom == "\"") atom = "\"\"";
        value += atom;
      }
      // Keep many rows: items, empty status and an address where the layout has them.
      if (columns == 22 && k == 15 && pick(4) != 0) value = "101";
      if (columns == 22 && k == 6 && pick(4) != 0) value.clear();
      if ((columns == 22 ? k == 5 : k == 2) && pick(4) != 0) value = "東京都港区" + value;
      if (pick(200) == 0) value += "\xff";
      csv += quoted ? "\"" + value + "\"" : value;
    }
    if (l + 1 < lines || pick(2) == 0) csv += pick(3) == 0 ? "\r\n" : "\n";
  }
  return csv;
}

TEST(ShapingReader, RandomFilesReadAlikeBothWays) {
  test::AcquisitionFixture f;
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions in random_csv may draw other values under another one.
  std::mt19937 rng(20240302);
  for (int round = 0; round < 400; ++round) {
    const DownloadData member = round % 2 == 0 ? DownloadData::KIHON_JOHO : DownloadData::TOKKYO_JOHO;
    const std::string csv = random_csv(rng, member == DownloadData::KIHON_JOHO ? 22 : 16);
    SCOPED_TRACE("round " + std::to_string(round));
    // The returned count is ignored because a random file has no known answer. The checks inside
    // expect_same do the work.
    expect_same(member, "random file " + std::to_string(round), csv);
    // HasFailure stays true once a check has failed, so the loop stops at the first bad input and
    // prints that one with its control characters escaped.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "input: " << ::testing::PrintToString(csv);
      break;
    }
  }
}

}  // namespace
}  // namespace hojinavi

namespace hojinavi {
namespace {
using namespace downloader;
using namespace downloader::internal;

// A stop request ends the shaping with the stopped outcome (no table, no
// failure text): asked before the read, and asked while it runs over a file of
// many chunks (then it is either stopped or, had it finished first, the whole
// table; never a failure).
TEST(ShapingReader, AStopRequestEndsTheReadAsStopped) {
  test::AcquisitionFixture f;
  gen::GeneratorOptions generated;
  generated.kihon_rows = 60000;
  generated.tokkyo_rows = 60000;
  ASSERT_TRUE(gen::write_kihon_csv("kihon.csv", generated));
  ASSERT_TRUE(gen::write_tokkyo_csv("tokkyo.csv", generated));
  ShapingReadOptions options;
  options.chunk_bytes = 4096;
  options.num_threads = 2;
  for (const bool kihon : {true, false}) {
    const std::string path = kihon ? "kihon.csv" : "tokkyo.csv";
    auto shape = [&](const StopToken& stop) {
      return kihon ? shape_kihon_file(path, stop, options) : shape_tokkyo_file(path, stop, options);
    };
    const auto whole = shape(StopToken::never());
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_TRUE(whole->has_value());
    EXPECT_GT((*whole)->num_rows(), 1000u);

    std::atomic<bool> flag{true};
    const auto stopped = shape(StopToken(flag));
    ASSERT_TRUE(stopped.ok()) << path << ": " << stopped.error();
    EXPECT_FALSE(stopped->has_value()) << path;

    flag = false;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      flag = true;
    });
    const auto during = shape(StopToken(flag));
    stopper.join();
    ASSERT_TRUE(during.ok()) << path << ": " << during.error();
    if (during->has_value()) {
      EXPECT_TRUE((*during)->equals(**whole)) << path;
    }
  }
  // A missing file is a failure, not a stop.
  std::atomic<bool> flag{false};
  EXPECT_FALSE(shape_kihon_file("none.csv", StopToken(flag)).ok());
}

}  // namespace
}  // namespace hojinavi

namespace hojinavi {
namespace {
using namespace downloader;

// A member large enough to be inflated beside the reading thread is shaped while
// it is inflated, and the shaping goes on from there to the same table as a
// read of the extracted file.
TEST(ShapingReader, AReadBegunWhileTheMemberIsInflatedGivesTheSameTable) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  test::AcquisitionFixture f;
  gen::GeneratorOptions generated;
  generated.kihon_rows = 80000;
  generated.tokkyo_rows = 80000;
  for (const bool kihon : {true, false}) {
    const std::string csv = kihon ? gen::kihon_csv(generated) : gen::tokkyo_csv(generated);
    ASSERT_GT(csv.size(), std::size_t{20} << 20);
    ASSERT_TRUE(test::write_zip("a.zip", {{"data.csv", csv}}));
    net::ZipReadOptions options;
    std::shared_ptr<net::EarlyReader> begun;
    options.early_reader = [&](const net::ZipMember&) {
      begun = kihon ? begin_kihon_reading() : begin_tokkyo_reading();
      return begun;
    };
    std::vector<net::KeptMember> kept;
    const auto extracted = net::extract_zip("a.zip", "out", options, &kept,
                                            [](const net::ZipMember&, const std::string&) { return true; });
    ASSERT_TRUE(extracted.ok) << extracted.error;
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_NE(begun, nullptr);
    EXPECT_EQ(kept[0].bytes.early_reader(), begun);
    ShapingReadOptions shaping;
    shaping.begun = kept[0].bytes.early_reader();
    shaping.drop_pages = kept[0].bytes.page_dropper();
    const auto early = kihon ? shape_kihon_buffer(kept[0].bytes.view(), StopToken::never(), shaping)
                             : shape_tokkyo_buffer(kept[0].bytes.view(), StopToken::never(), shaping);
    const auto whole = kihon ? read_and_shape_kihon_file("out/data.csv") : read_and_shape_tokkyo_file("out/data.csv");
    ASSERT_TRUE(early.ok() && early->has_value()) << early.error();
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_GT(whole->num_rows(), 1000u);
    EXPECT_TRUE((*early)->equals(*whole)) << (kihon ? "basic" : "patents");
    EXPECT_TRUE(kept[0].written.get().ok);
  }
}

}  // namespace
}  // namespace hojinavi
