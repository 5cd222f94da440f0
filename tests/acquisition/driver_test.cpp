// The acquisition driver end to end: real HTTPS, real archives of generated data,
// real cache files in a temporary working folder.
#include <gtest/gtest.h>

#include "tests/acquisition/acquisition_support.h"
#include "tools/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using namespace downloader;
using test::AcquisitionFixture;

const std::string KIHON_TARGET = "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8";
const std::string TOKKYO_TARGET = "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8";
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
  std::optional<CorporateData> run() {
    return get_corporate_data(f.status_sink(), f.logger(), f.stop(), f.process());
  }
  std::string last_status() const { return f.statuses.empty() ? "" : f.statuses.back(); }
  // Cache files holding small, recognisable tables (400 basic rows), `age_days` old.
  void write_cache(int age_days) {
    gen::GeneratorOptions small;
    small.seed = 7;
    small.kihon_rows = 400;
    small.tokkyo_rows = 300;
    auto kihon = shaped(DownloadData::KIHON_JOHO, gen::kihon_csv(small));
    auto tokkyo = shaped(DownloadData::TOKKYO_JOHO, gen::tokkyo_csv(small));
    ASSERT_TRUE(kihon && tokkyo);
    auto joined = _get_corporate_data_by_tokkyo_joho(*kihon, *tokkyo, {}, f.logger(), f.process());
    ASSERT_TRUE(joined);
    ASSERT_TRUE(_write_parquet_file(*kihon, CACHE[0], {}, f.logger()));
    ASSERT_TRUE(_write_parquet_file(*joined, CACHE[1], {}, f.logger()));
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
    auto source = _read_file(path, member, {}, f.logger(), f.stop(), f.process());
    auto table = source ? _process_data(*source, member, {}, f.logger(), f.process()) : std::nullopt;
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
  auto joined = _get_corporate_data_by_tokkyo_joho(*kihon, *tokkyo, {}, f.logger(), f.process());
  ASSERT_TRUE(joined);
  EXPECT_GT(data->first.num_rows(), 50u);
  EXPECT_TRUE(data->first.equals(*kihon));
  EXPECT_TRUE(data->second.equals(*joined));
  // The cache holds the same tables; "__temp" is empty.
  ASSERT_TRUE(_are_files_exist(CACHE, true));
  auto cached = _read_existing_parquet_files(CACHE, {}, f.logger(), f.process());
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->first.equals(data->first));
  EXPECT_TRUE(cached->second.equals(data->second));
  EXPECT_TRUE(fs::is_directory("__temp"));
  EXPECT_TRUE(fs::is_empty("__temp"));
  EXPECT_TRUE(f.logged_starting("INFO", "「法人活動情報の基本情報」データファイルのサイズ: 0.00 GB"));
  EXPECT_TRUE(f.logged_starting("INFO", "「法人活動情報の特許情報」データのサイズ: "));
}

TEST_F(DriverTest, TodaysCacheIsReadWithoutNetwork) {
  write_cache(0);
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "本日ダウンロードされた既存データを読み込みました。");
  EXPECT_TRUE(server_->requests().empty());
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
  EXPECT_TRUE(_are_files_exist(CACHE, true));
  EXPECT_GT(data->first.num_rows(), old_rows_);
}

TEST_F(DriverTest, AFailedDownloadFallsBackOnOlderCache) {
  write_cache(1);
  server_->add_route(KIHON_TARGET, "/status/503");
  auto data = run();
  ASSERT_TRUE(data) << last_status();
  EXPECT_EQ(last_status(), "以前にダウンロードされた既存データを読み込みました。");
  EXPECT_TRUE(f.status_seen("「法人活動情報の基本情報」をダウンロードできません（ステータスコード: 503）"));
  EXPECT_EQ(data->first.num_rows(), old_rows_);
  EXPECT_TRUE(old_cache_untouched());
  EXPECT_TRUE(fs::is_empty("__temp"));
}

TEST_F(DriverTest, NoCacheAndNoNetworkGivesNothing) {
  test::ScopedEnv dead("HOJINAVI_GBIZINFO_BASE_URL", std::string("https://127.0.0.1:1"));
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(), "「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。");
  EXPECT_FALSE(fs::exists(CACHE[0]));
  EXPECT_FALSE(fs::exists(CACHE[1]));
}

TEST_F(DriverTest, AnAbortDuringThePatentDownloadReturnsTheOlderCache) {
  write_cache(2);
  f.hook = [this](const std::string& text) {
    if (text.rfind("「法人活動情報の特許情報」データファイルをダウンロードしています...", 0) == 0) f.abort_flag() = true;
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
  const std::size_t lines_before = f.log_lines().size();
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
  test::write_file(CACHE[1], old_second_.substr(0, old_second_.size() / 3));
  EXPECT_FALSE(run());
  EXPECT_EQ(last_status(), "既存ファイルの読み込み中にエラーが発生しました。");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DriverTest, AParseFailureIsReportedAndFallsBack) {
  std::string broken = kihon_csv_ + "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n";
  ASSERT_TRUE(test::write_zip(root_ / "broken.zip", {{"Kihon_UTF-8.csv", broken}}));
  server_->add_route(KIHON_TARGET, "/broken.zip");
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
  server_->add_route(TOKKYO_TARGET, "/empty.zip");
  EXPECT_FALSE(run());
  const std::string text = "「法人活動情報の特許情報」データファイルが見つかりませんでした。";
  EXPECT_EQ(last_status(), text);
  EXPECT_TRUE(f.logged("ERROR", text));
}

}  // namespace
}  // namespace hojinavi
