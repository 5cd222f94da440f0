// The acquisition driver end to end: real HTTPS, real archives of generated data,
// real cache files in a temporary working folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>

#include "core/common/file_io.h"
#include "tests/acquisition/acquisition_support.h"
#include "tests/support/undeletable_file.h"
#include "tests/support/test_processes.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using namespace downloader;
using namespace downloader::internal;
using test::AcquisitionFixture;

const std::string KIHON_TARGET = "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8";
const std::string TOKKYO_TARGET = "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8";
// The order matters: the business table first, the patent table second, as the tests index this
// list and pass it to the driver's functions. The names are relative to the working folder.
const std::vector<std::string> CACHE = {"by_business_item.parquet", "by_patent_info.parquet"};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("hojinavi-drv-root-");
    gen::GeneratorOptions options;
    options.seed = 7;
    options.kihon_rows = 4000;
    options.tokkyo_rows = 2500;
    kihon_csv_ = gen::kihon_csv(options);
    tokkyo_csv_ = gen::tokkyo_csv(options);
    ASSERT_TRUE(test::write_zip(root_ / "kihon.zip", {{"Kihon_UTF-8.csv", kihon_csv_}}));
    ASSERT_TRUE(test::write_zip(root_ / "tokkyo.zip", {{"data/Tokkyo_UTF-8.csv", tokkyo_csv_}, {"readme.txt", "x"}}));
    server_ = std::make_unique<test::TestHttpsServer>(root_, 300);
    ASSERT_TRUE(server_->started()) << server_->error();
    server_->add_route(KIHON_TARGET, "/kihon.zip");
    server_->add_route(TOKKYO_TARGET, "/tokkyo.zip");
    env_ = server_->use_for_all_hosts();
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::optional<CorporateData> run() { return get_corporate_data(f.folder(), f.context()); }
  std::string last_status() const { return f.statuses.empty() ? "" : f.statuses.back(); }
  // Cache files holding small, recognisable tables (400 basic rows), `age_days` old.
  void write_cache(int age_days, const std::string& pair_id = {}) {
    gen::GeneratorOptions small;
    small.seed = 7;
    small.kihon_rows = 400;
    small.tokkyo_rows = 300;
    auto kihon = shaped(DownloadData::KIHON_JOHO, gen::kihon_csv(small));
    auto tokkyo = shaped(DownloadData::TOKKYO_JOHO, gen::tokkyo_csv(small));
    ASSERT_TRUE(kihon && tokkyo);
    auto joined = get_corporate_data_by_tokkyo_joho(*kihon, *tokkyo, f.quiet());
    ASSERT_TRUE(joined);
    ASSERT_TRUE(write_parquet_file(*kihon, CACHE[0], f.quiet(), pair_id));
    ASSERT_TRUE(write_parquet_file(*joined, CACHE[1], f.quiet(), pair_id));
    old_business_ = *kihon;
    if (age_days > 0) {
      test::age_file(CACHE[0], age_days);
      test::age_file(CACHE[1], age_days);
    }
    old_first_ = test::read_file(CACHE[0]);
    old_second_ = test::read_file(CACHE[1]);
    old_rows_ = kihon->num_rows();
  }
  std::optional<Table> shaped(DownloadData member, const std::string& csv) {
    const std::string path = "shaped-input.csv";
    test::write_file(path, csv);
    auto source = read_file(path, member, f.quiet());
    auto table = source ? process_data(*source, member, f.quiet()) : std::nullopt;
    fs::remove(path);
    return table;
  }
  bool old_cache_untouched() const {
    return test::read_file(CACHE[0]) == old_first_ && test::read_file(CACHE[1]) == old_second_;
  }

  AcquisitionFixture f;
  fs::path root_;
  std::string kihon_csv_, tokkyo_csv_;
  std::unique_ptr<test::TestHttpsServer> server_;
  std::vector<test::ScopedEnv> env_;
  std::string old_first_, old_second_;
  std::size_t old_rows_ = 0;
  Table old_business_;
};

TEST_F(DriverTest, AFreshDownloadIsShapedSavedAndReturned) {
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "ウェブサイトからデータを取得しました。");
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"POST " + KIHON_TARGET, "POST " + TOKKYO_TARGET}));
  // The tables equal the shaping of the CSV files themselves.
  auto kihon = shaped(DownloadData::KIHON_JOHO, kihon_csv_);
  auto tokkyo = shaped(DownloadData::TOKKYO_JOHO, tokkyo_csv_);
  ASSERT_TRUE(kihon && tokkyo);
  auto joined = get_corporate_data_by_tokkyo_joho(*kihon, *tokkyo, f.quiet());
  ASSERT_TRUE(joined);
  EXPECT_GT(data->first.num_rows(), 50u);
  EXPECT_TRUE(data->first.equals(*kihon));
  EXPECT_TRUE(data->second.equals(*joined));
  // The cache holds the same tables; "__temp" is empty.
  ASSERT_TRUE(are_files_exist(CACHE, true));
  auto cached = read_existing_parquet_files(CACHE, f.quiet());
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->first.equals(data->first));
  EXPECT_TRUE(cached->second.equals(data->second));
  EXPECT_TRUE(fs::is_directory("__temp"));
  EXPECT_TRUE(fs::is_empty("__temp"));
  EXPECT_TRUE(f.logged_starting("INFO", "「法人活動情報の基本情報」データファイルのサイズ: 0.00 GB"));
  EXPECT_TRUE(f.logged_starting("INFO", "「法人活動情報の特許情報」データのサイズ: "));
}

// Given another working folder, the fetch keeps its cache files and its scratch
// folder there, names them so in its texts, and leaves the current folder's
// cache alone; the next fetch reads that folder's cache.
TEST_F(DriverTest, AGivenFolderHoldsTheCacheAndTheScratchFolder) {
  write_cache(0);
  const fs::path work = "work";
  fs::create_directories(work);
  auto data = get_corporate_data(work, f.context());
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "ウェブサイトからデータを取得しました。");
  EXPECT_EQ(server_->requests().size(), 2u);
  auto cached = load_cache(work);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_TRUE(cached->first.equals(data->first));
  EXPECT_TRUE(cached->second.equals(data->second));
  EXPECT_TRUE(fs::is_empty(work / "__temp"));
  EXPECT_FALSE(fs::exists("__temp"));
  EXPECT_TRUE(old_cache_untouched());
  EXPECT_TRUE(f.logged("INFO", "\"" + path_to_utf8(work / "__temp") + "\" を作成しました。"));
  EXPECT_TRUE(f.logged("INFO", "\"" + path_to_utf8(work / "by_patent_info.parquet") + "\" の保存を開始します。"));
  f.statuses.clear();
  ASSERT_TRUE(get_corporate_data(work, f.context()));
  EXPECT_EQ(last_status(), "本日ダウンロードされた既存データを読み込みました。");
  EXPECT_EQ(server_->requests().size(), 2u);
  EXPECT_TRUE(f.logged("INFO", "\"" + path_to_utf8(work / "by_business_item.parquet") + "\" の読み込みを開始します。"));
}

TEST_F(DriverTest, TodaysCacheIsReadWithoutNetwork) {
  write_cache(0);
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "本日ダウンロードされた既存データを読み込みました。");
  EXPECT_TRUE(server_->requests().empty());
  // The small cache's row count, not that of the 4000-row file on the server, shows that the
  // tables came from disk.
  EXPECT_EQ(data->first.num_rows(), old_rows_);
  EXPECT_EQ(data->second.column_names(), by_patent_info_columns());
}

TEST_F(DriverTest, OneFileFromYesterdayMeansADownload) {
  write_cache(0);
  test::age_file(CACHE[1], 1);
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "ウェブサイトからデータを取得しました。");
  EXPECT_EQ(server_->requests().size(), 2u);
  EXPECT_TRUE(are_files_exist(CACHE, true));
  EXPECT_GT(data->first.num_rows(), old_rows_);
}

TEST_F(DriverTest, AFailedDownloadFallsBackOnOlderCache) {
  write_cache(1);
  server_->add_route(KIHON_TARGET, "/status/503");
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。");
  EXPECT_TRUE(
      f.status_seen("「法人活動情報の基本情報」をダウンロードできません（ステータスコード: "
                    "503）\nサーバー側で問題が起きている可能性があります。しばらく待ってから、もう一度「データを取得」"
                    "を押してください。"));
  EXPECT_EQ(data->first.num_rows(), old_rows_);
  EXPECT_TRUE(old_cache_untouched());
  EXPECT_TRUE(fs::is_empty("__temp"));
}

// A scratch folder that cannot be made (a file of its name is in the way):
// nothing is downloaded, and the log says it was not made.
TEST_F(DriverTest, AScratchFolderThatCannotBeMadeStopsBeforeTheDownload) {
  std::error_code ec;
  fs::remove_all("__temp", ec);
  const test::UndeletableFile in_the_way("__temp");
  if (!in_the_way.active()) GTEST_SKIP() << "this system cannot keep a file from being deleted";
  EXPECT_FALSE(run());
  EXPECT_TRUE(f.status_seen("一時フォルダーを作成できません。"));
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(f.logged_starting("ERROR", "\"__temp\" を作成できませんでした: "));
  EXPECT_FALSE(f.logged("INFO", "\"__temp\" を作成しました。"));
  EXPECT_FALSE(f.status_seen("「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。"));
}

TEST_F(DriverTest, NoCacheAndNoNetworkGivesNothing) {
  test::ScopedEnv dead("HOJINAVI_GBIZINFO_BASE_URL", std::string("https://127.0.0.1:1"));
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(),
            "「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。\nサーバーに接続できません"
            "でした。ネットワークの接続（プロキシを使う場合はその設定も）を確かめてから、もう一度「データを取得」を押し"
            "てください。");
  EXPECT_FALSE(fs::exists(CACHE[0]));
  EXPECT_FALSE(fs::exists(CACHE[1]));
}

TEST_F(DriverTest, AnAbortDuringThePatentDownloadReturnsTheOlderCache) {
  write_cache(2);
  f.hook = [this](const std::string& text) {
    if (text.rfind("「法人活動情報の特許情報」データファイルをダウンロードしています...", 0) == 0)
      f.abort_flag() = true;
  };
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。");
  EXPECT_TRUE(f.status_seen("ダウンロードを中断しています..."));
  EXPECT_EQ(data->first.num_rows(), old_rows_);
  EXPECT_TRUE(old_cache_untouched());
}

TEST_F(DriverTest, AnAbortDuringTheJoinWritesNothing) {
  write_cache(1);
  f.hook = [this](const std::string& text) {
    if (text == "「特許情報」により法人情報を抽出するためのデータを作成しています...") f.abort_flag() = true;
  };
  // write_cache() has logged the saving of its own files, so only the lines from here on may be
  // judged.
  const std::size_t lines_before = f.log_lines().size();
  // Unlike a stop during the download, a stop during the join gives no result at all, although an
  // older cache is there.
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(), "「特許情報」により法人情報を抽出するためのデータを作成しています...");
  EXPECT_TRUE(old_cache_untouched());
  const auto lines = f.log_lines();
  for (std::size_t i = lines_before; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("の保存を開始します。"), std::string::npos) << lines[i];
  }
}

TEST_F(DriverTest, ADamagedCacheOfTodayGivesNothing) {
  write_cache(0);
  // Cuts the file to a third. Parquet keeps its metadata at the end, so the file cannot be read
  // although its date is still today's.
  test::write_file(CACHE[1], old_second_.substr(0, old_second_.size() / 3));
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(), "既存ファイルの読み込み中にエラーが発生しました。");
  // A cache of today that cannot be read is an error by itself; the driver does not turn to the
  // network to replace it.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DriverTest, AParseFailureIsReportedAndFallsBack) {
  // One bad row of 23 fields at the very end must fail the whole file; the 4000 rows before it are
  // not used on their own.
  std::string broken = kihon_csv_ + "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n";
  ASSERT_TRUE(test::write_zip(root_ / "broken.zip", {{"Kihon_UTF-8.csv", broken}}));
  server_->add_route(KIHON_TARGET, "/broken.zip");
  // There is no cache at this point, so the result is empty and the shaping error stays the last
  // status. Below, the same failure with a cache of yesterday falls back on it.
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(), "「法人活動情報の基本情報」データの加工中にエラーが発生しました。");
  EXPECT_TRUE(f.logged_starting("ERROR", "「法人活動情報の基本情報」データの加工中にエラーが発生しました: "));
  EXPECT_TRUE(fs::is_empty("__temp"));

  write_cache(1);
  f.statuses.clear();
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。");
  EXPECT_TRUE(old_cache_untouched());
}

TEST_F(DriverTest, AnArchiveWithoutCsvFile) {
  ASSERT_TRUE(test::write_zip(root_ / "empty.zip", {{"readme.txt", "nothing here"}}));
  // The basic archive keeps its good route, so the run gets past the first dataset and ends at the
  // patents; one dataset alone is no result.
  server_->add_route(TOKKYO_TARGET, "/empty.zip");
  EXPECT_FALSE(run());
  const std::string text = "「法人活動情報の特許情報」データファイルが見つかりませんでした。";
  EXPECT_EQ(last_status(), text);
  EXPECT_TRUE(f.logged("ERROR", text));
}

// A basic-information archive that holds no corporation never replaces the cache:
// its shaping is a failure and the driver falls back as for a failed download.
TEST_F(DriverTest, AnEmptyBasicInformationFileIsAShapingFailure) {
  const std::string header = kihon_csv_.substr(0, kihon_csv_.find('\n') + 1);
  std::string cr_only = kihon_csv_;
  std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an empty file", ""},
      {"the header alone", header},
      {"only blank lines", "\n\n\r\n\n"},
      {"NUL bytes", std::string(4096, '\0')},
      {"CR-only line ends", cr_only},
  };
  write_cache(1, "earlier-save");
  for (const auto& [what, csv] : cases) {
    ASSERT_TRUE(test::write_zip(root_ / "hollow.zip", {{"Kihon_UTF-8.csv", csv}}));
    server_->add_route(KIHON_TARGET, "/hollow.zip");
    f.statuses.clear();
    auto data = run();
    ASSERT_TRUE(data) << what << ": " << last_status();
    EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。") << what;
    EXPECT_TRUE(f.status_seen("「法人活動情報の基本情報」データの加工中にエラーが発生しました。")) << what;
    EXPECT_FALSE(f.status_seen("ウェブサイトからデータを取得しました。")) << what;
    EXPECT_EQ(data->first.num_rows(), old_rows_) << what;
    EXPECT_TRUE(old_cache_untouched()) << what;
  }
  EXPECT_TRUE(f.logged(
      "ERROR", "「法人活動情報の基本情報」データの加工中にエラーが発生しました: the basic information holds no rows"));
}

// A save killed between its two renames leaves today's business table beside an
// earlier patent table: such a pair is no cache, neither for the fall-back nor as
// today's cache, and the batch command refuses it too.
TEST_F(DriverTest, AMixedPairIsNoCache) {
  write_cache(1, "earlier-save");
  const std::string earlier_second = old_second_;
  ASSERT_TRUE(write_parquet_file(old_business_, CACHE[0], f.quiet(), "killed-save"));
  test::age_file(CACHE[0], 1);
  server_->add_route(KIHON_TARGET, "/status/503");
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(),
            "「法人活動情報の基本情報」をダウンロードできません（ステータスコード: "
            "503）\nサーバー側で問題が起きている可能性があります。しばらく待ってから、もう一度「データを取得」を押して"
            "ください。");
  EXPECT_TRUE(f.logged_starting(
      "ERROR", "\"by_business_item.parquet\" と \"by_patent_info.parquet\" は同じ保存のファイルではありません: "));
  EXPECT_FALSE(load_cache().ok());
  for (CacheTable which : {CacheTable::BY_BUSINESS_ITEMS, CacheTable::BY_PATENT_INFO}) {
    auto one = load_cache_table({}, which);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().rfind("the cache files are not one pair: ", 0), 0u) << one.error();
  }
  EXPECT_EQ(test::read_file(CACHE[1]), earlier_second);

  // Both of today but of two saves: not today's cache; a download replaces both.
  fs::last_write_time(CACHE[0], fs::file_time_type::clock::now());
  fs::last_write_time(CACHE[1], fs::file_time_type::clock::now());
  server_->add_route(KIHON_TARGET, "/kihon.zip");
  f.statuses.clear();
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "ウェブサイトからデータを取得しました。");
  EXPECT_TRUE(load_cache().ok());
  // The pair just saved is one pair again, and is today's cache.
  f.statuses.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(last_status(), "本日ダウンロードされた既存データを読み込みました。");
}

// Names in the working folder other than the log folder and "__temp".
std::vector<std::string> working_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

#if !defined(_WIN32)
// A full disk at each file of the save (files limited to one byte from that step
// on: the new tables' files, the switch file): the fetch fails with the save's
// error text and returns nothing (never "取得しました"), the earlier pair is
// untouched and nothing of the save is left; the next fetch without network gets
// the earlier pair.
TEST_F(DriverTest, AFullDiskAtEachFileOfTheSaveKeepsTheEarlierPair) {
  write_cache(1, "earlier-save");
  for (const char* at : {"write-first", "write-second", "switch"}) {
    f.statuses.clear();
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    bool limited = false;
    auto data = get_corporate_data(f.folder(), f.context(), [&](std::string_view step) {
      if (step != at) return;
      const rlimit full{1, before.rlim_max};
      limited = ::setrlimit(RLIMIT_FSIZE, &full) == 0;
    });
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(limited) << at;
    EXPECT_FALSE(data) << at;
    EXPECT_EQ(last_status(), "データファイルの保存中にエラーが発生しました。") << at;
    EXPECT_FALSE(f.status_seen("ウェブサイトからデータを取得しました。")) << at;
    EXPECT_TRUE(old_cache_untouched()) << at;
    EXPECT_EQ(working_files(), CACHE) << at;

    server_->add_route(KIHON_TARGET, "/status/503");
    f.statuses.clear();
    auto fallback = run();
    ASSERT_TRUE(fallback) << at << ": " << last_status();
    EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。") << at;
    EXPECT_EQ(fallback->first.num_rows(), old_rows_) << at;
    server_->add_route(KIHON_TARGET, "/kihon.zip");
  }
}
#endif

// A stop during the save: before the switch, the save is dropped and the earlier
// pair stays (the fetch returns nothing, so the caller shows its stop text);
// after the switch, the new pair is the cache and is returned, and the status says
// that the save had completed.
TEST_F(DriverTest, AStopDuringTheSaveEitherKeepsTheEarlierPairOrSaysTheSaveCompleted) {
  write_cache(1, "earlier-save");
  for (const char* at : {"write-first", "write-second", "switch"}) {
    f.abort_flag() = false;
    f.statuses.clear();
    auto data = get_corporate_data(f.folder(), f.context(), [&](std::string_view step) {
      if (step == at) f.abort_flag() = true;
    });
    EXPECT_FALSE(data) << at;
    EXPECT_FALSE(f.status_seen("ウェブサイトからデータを取得しました。")) << at;
    EXPECT_TRUE(f.logged("INFO", "データファイルの保存を中断しました。")) << at;
    EXPECT_TRUE(old_cache_untouched()) << at;
    EXPECT_EQ(working_files(), CACHE) << at;
  }
  f.abort_flag() = false;
  f.statuses.clear();
  auto data = get_corporate_data(f.folder(), f.context(), [&](std::string_view step) {
    if (step == "rename-first") f.abort_flag() = true;
  });
  ASSERT_TRUE(data) << last_status();
  const std::string completed = "ウェブサイトからデータを取得しました（保存が完了していたため中断しませんでした）。";
  EXPECT_EQ(last_status(), completed);
  EXPECT_TRUE(f.logged("INFO", completed));
  auto cached = load_cache();
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_TRUE(cached->first.equals(data->first));
  EXPECT_NE(cached->first.num_rows(), old_rows_);
  EXPECT_EQ(working_files(), CACHE);
}

// What killed saves left beside the cache files goes at the next save; the save
// itself leaves one file per table and nothing else.
TEST_F(DriverTest, StaleTemporariesGoAtTheNextSave) {
  const unsigned long ended = test::ended_process_id();  // a process that is no longer running
  ASSERT_NE(ended, 0u);
  const std::string dead = std::to_string(ended);
  // Covers both tables and also a temporary of a temporary, whose name carries a second suffix
  // after the first.
  const std::vector<std::string> stale = {
      CACHE[0] + ".saving-" + dead + ".tmp",
      CACHE[0] + ".saving-" + dead + ".tmp.tmp-" + dead + "-12345",
      CACHE[1] + ".saving-" + dead + ".tmp",
  };
  for (const auto& name : stale) test::write_file(name, std::string(1000, 'x'));
  // Has the same ending and process number but not the name of a cache file, so the clean-up must
  // leave it alone.
  const std::string foreign = "unrelated.saving-" + dead + ".tmp";
  test::write_file(foreign, "y");
  ASSERT_TRUE(run()) << last_status();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    // Folders such as "__temp" are skipped; the listing is then sorted, as a directory has no
    // fixed order.
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{CACHE[0], CACHE[1], foreign}));
}

// A stop at any moment of a download ends the work where it is: during the
// download (after the current chunk), the unpacking (after the current block
// written, on disk or beside the shaping) or the shaping (before the next chunk),
// with the abort's log line and no later step; the earlier cache is returned.
TEST_F(DriverTest, AStopEndsTheWorkAtEveryMoment) {
  gen::GeneratorOptions options;
  options.seed = 11;
  options.kihon_rows = 60000;  // about 18 MB: several blocks to unpack, chunks to shape
  options.tokkyo_rows = 2000;
  ASSERT_TRUE(test::write_zip(root_ / "kihon.zip", {{"Kihon_UTF-8.csv", gen::kihon_csv(options)}}));
  write_cache(1, "earlier-save");
  struct Moment {
    const char* what;
    std::string status;      // the stop comes with this status text (or its start)
    bool by_progress;        // or with the first progress report after that status
    std::string abort_line;  // the step's INFO line
    std::string never;       // a line of the step's completion or of a later step
  };
  const std::vector<Moment> moments = {
      {"download", "「法人活動情報の基本情報」データファイルをダウンロードしています...", false,
       "ダウンロードを中断しました。", "「法人活動情報の基本情報」データファイルのダウンロードが完了しました。"},
      {"unpacking", "ダウンロードされたファイルを展開しています...", true, "ファイルの展開を中断しました。",
       "「法人活動情報の基本情報」データの加工を開始します。"},
      {"shaping", "ダウンロードされたデータを加工しています...", false, "データの加工を中断しました。",
       "「法人活動情報の基本情報」データの加工が完了しました"},
  };
  for (const auto& m : moments) {
    bool armed = false;
    f.abort_flag() = false;
    f.statuses.clear();
    f.hook = [&](const std::string& text) {
      if (text.rfind(m.status, 0) != 0) return;
      if (m.by_progress)
        armed = true;
      else
        f.abort_flag() = true;
    };
    const std::size_t lines_before = f.log_lines().size();
    TaskContext context = f.context();
    context.progress = [&](std::uint64_t done, std::uint64_t) {
      if (armed && done > 0) f.abort_flag() = true;
    };
    auto data = get_corporate_data(f.folder(), context);
    ASSERT_TRUE(data) << m.what << ": " << last_status();
    EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。") << m.what;
    EXPECT_EQ(data->first.num_rows(), old_rows_) << m.what;
    const auto lines = f.log_lines();
    bool aborted = false;
    for (std::size_t i = lines_before; i < lines.size(); ++i) {
      aborted = aborted || lines[i].find("[INFO] " + m.abort_line) != std::string::npos;
      EXPECT_EQ(lines[i].find(m.never), std::string::npos) << m.what << ": " << lines[i];
      EXPECT_EQ(lines[i].find("[ERROR]"), std::string::npos) << m.what << ": " << lines[i];
    }
    EXPECT_TRUE(aborted) << m.what;
    EXPECT_TRUE(old_cache_untouched()) << m.what;
    EXPECT_TRUE(fs::is_empty("__temp")) << m.what;
  }
}

}  // namespace
}  // namespace hojinavi
