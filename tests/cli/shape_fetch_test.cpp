// The companion commands, run as the real executable.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_files.h"
#include "core/parquet/parquet.h"
#include "tests/acquisition/acquisition_support.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using namespace downloader;
using namespace downloader::internal;
using test::AcquisitionFixture;

// Runs the command line with stderr into `err_file`; returns the exit code.
int run_cli(const std::string& arguments, const std::string& err_file) {
  // Both redirections overwrite their file, so cli-out.txt holds just the latest run, and a test
  // that still needs an earlier run's stderr passes another name. The name goes into the shell
  // line unquoted, so it must contain no spaces.
  return test::run_shell(test::cli_program() + " " + arguments + " >cli-out.txt 2>" + err_file);
}

using test::lines_of;

TEST(CliShape, WritesBothCacheFilesAsTheDriverDoes) {
  AcquisitionFixture f;
  gen::GeneratorOptions options;
  options.seed = 3;
  options.kihon_rows = 3000;
  options.tokkyo_rows = 2000;
  ASSERT_TRUE(gen::write_kihon_csv("kihon.csv", options));
  ASSERT_TRUE(gen::write_tokkyo_csv("tokkyo.csv", options));
  ASSERT_EQ(run_cli("shape --kihon kihon.csv --tokkyo tokkyo.csv --out out", "err.txt"), 0)
      << test::read_file("err.txt");
  // The first and last status lines are pinned, and whatever comes between them is left open.
  const auto status_lines = lines_of(test::read_file("err.txt"));
  ASSERT_FALSE(status_lines.empty());
  EXPECT_EQ(status_lines.front(), "ダウンロードされたファイルを読み込んでいます...");
  EXPECT_EQ(status_lines.back(), "データファイルを保存しています...");
  auto first = read_parquet("out/by_business_item.parquet");
  auto second = read_parquet("out/by_patent_info.parquet");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // The expected table is built in this process from the same CSV with the library's own reader
  // and shaping step. Just the kihon table is compared cell by cell. The tokkyo table is checked
  // by its column names and by having rows.
  auto source = read_file("kihon.csv", DownloadData::KIHON_JOHO, f.quiet());
  auto kihon = process_data(*source, DownloadData::KIHON_JOHO, f.quiet());
  ASSERT_TRUE(kihon);
  EXPECT_TRUE(first->equals(*kihon));
  EXPECT_EQ(second->column_names(), by_patent_info_columns());
  EXPECT_GT(second->num_rows(), 0u);
  // Both files carry one pair mark, as the fetch's save writes them, so that the
  // cache's reader takes them as one pair.
  std::vector<std::string> marks;
  for (const auto& path : cache_paths("out")) {
    auto key_values = read_parquet_key_values(path);
    ASSERT_TRUE(key_values) << path;
    const std::string* mark = find_key_value(*key_values, CACHE_PAIR_KEY);
    ASSERT_NE(mark, nullptr) << path;
    marks.push_back(*mark);
  }
  // Checked before the comparison, because two empty marks would also be equal.
  EXPECT_FALSE(marks[0].empty());
  EXPECT_EQ(marks[0], marks[1]);
  auto loaded = load_cache("out");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->first.equals(*first));
  EXPECT_TRUE(loaded->second.equals(*second));

  // A file that cannot be shaped: exit code 1 and the failure text.
  test::write_file("bad.csv", "h\n1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n");
  // The kihon file is the good one from above, so the failure can come from bad.csv alone: its
  // header has one column and its row has 17 values.
  EXPECT_EQ(run_cli("shape --kihon kihon.csv --tokkyo bad.csv --out out2", "err2.txt"), 1);
  EXPECT_EQ(lines_of(test::read_file("err2.txt")).back(),
            "「法人活動情報の特許情報」データの加工中にエラーが発生しました。");
  EXPECT_FALSE(fs::exists("out2/by_patent_info.parquet"));
}

TEST(CliFetch, FetchesFromTheServerThenReadsTodaysCache) {
  AcquisitionFixture f;
  const fs::path root = test::make_temp_dir("hojinavi-cli-root-");
  gen::GeneratorOptions options;
  options.kihon_rows = 2000;
  options.tokkyo_rows = 1000;
  // The archives lie in a folder of their own, apart from the working directory into which the
  // command writes its cache and log.
  ASSERT_TRUE(test::write_zip(root / "k.zip", {{"k.csv", gen::kihon_csv(options)}}));
  ASSERT_TRUE(test::write_zip(root / "t.zip", {{"t.csv", gen::tokkyo_csv(options)}}));
  test::TestHttpsServer server(root, 120);
  ASSERT_TRUE(server.started()) << server.error();
  // The route key includes the whole query string. downfile=7 answers with the kihon archive and
  // downfile=12 with the tokkyo archive.
  server.add_route("/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8", "/k.zip");
  server.add_route("/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8", "/t.zip");
  auto env = server.use_for_all_hosts();

  ASSERT_EQ(run_cli("fetch", "err.txt"), 0) << test::read_file("err.txt");
  EXPECT_EQ(lines_of(test::read_file("err.txt")).back(), "ウェブサイトからデータを取得しました。");
  EXPECT_TRUE(fs::exists("by_business_item.parquet"));
  EXPECT_TRUE(fs::exists("by_patent_info.parquet"));
  EXPECT_TRUE(fs::exists("logs/HOJINAVI.log"));
  // Same working directory as the first run, so the two parquet files written there are found and
  // count as today's.
  ASSERT_EQ(run_cli("fetch", "err2.txt"), 0);
  EXPECT_EQ(lines_of(test::read_file("err2.txt")).back(), "本日ダウンロードされた既存データを読み込みました。");
  // Two requests after two runs: one for each archive in the first run, none in the second.
  EXPECT_EQ(server.requests().size(), 2u);

  // No cache and no server: exit code 1.
  fs::remove("by_business_item.parquet");
  // The command inherits this variable from the test process. Port 1 on the own machine stands for
  // a server that does not answer.
  test::ScopedEnv dead("HOJINAVI_GBIZINFO_BASE_URL", std::string("https://127.0.0.1:1"));
  EXPECT_EQ(run_cli("fetch", "err3.txt"), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace hojinavi
