// The daily cache files: dates, reading, atomic saving, damaged files.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

#include "core/common/platform.h"
#include "core/parquet/parquet.h"
#include "tests/acquisition/acquisition_support.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using namespace downloader;
using test::AcquisitionFixture;

// A small by-business-items table and by-patent-information table of the right layout.
CorporateData small_corporate_data(const std::string& tag) {
  std::vector<Column> columns;
  for (const auto& name : by_business_items_columns()) {
    if (name == "PrefCode") columns.emplace_back(UInt8Column::from({13, 27}));
    else columns.emplace_back(TextColumn::from({name + "-" + tag, name + "-2"}));
  }
  Table first = *Table::make(by_business_items_columns(), columns);
  columns.clear();
  for (const auto& name : by_patent_info_columns()) {
    if (name == "PrefCode") columns.emplace_back(UInt8Column::from({1, 47, 0}));
    else if (name == "PrefCode_right") columns.emplace_back(UInt8Column::from_optional({13, std::nullopt, 0}));
    else columns.emplace_back(TextColumn::from({name + "-" + tag, "", "日本語"}));
  }
  Table second = *Table::make(by_patent_info_columns(), columns);
  return {first, second};
}

TEST(CacheDates, TodayYesterdayMissingAndFolders) {
  AcquisitionFixture f;
  test::write_file("a.parquet", "x");
  test::write_file("b.parquet", "y");
  EXPECT_TRUE(_are_files_exist({"a.parquet", "b.parquet"}, true));
  EXPECT_TRUE(_are_files_exist({"a.parquet", "b.parquet"}, false));
  EXPECT_FALSE(_are_files_exist({"a.parquet", "missing.parquet"}, false));
  fs::create_directories("folder.parquet");
  EXPECT_FALSE(_are_files_exist({"a.parquet", "folder.parquet"}, false));
  test::age_file("b.parquet", 1);
  EXPECT_FALSE(_are_files_exist({"a.parquet", "b.parquet"}, true));
  EXPECT_TRUE(_are_files_exist({"a.parquet", "b.parquet"}, false));
  // Written shortly before the last local midnight: no longer of today.
  std::time_t now = std::time(nullptr);
  std::tm local = platform::local_time(now);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&local);
  const auto before_midnight = std::chrono::system_clock::from_time_t(midnight) - std::chrono::minutes(1);
  fs::last_write_time("a.parquet", std::chrono::file_clock::from_sys(before_midnight));
  EXPECT_FALSE(_are_files_exist({"a.parquet"}, true));
  const auto after_midnight = std::chrono::system_clock::from_time_t(midnight) + std::chrono::minutes(1);
  fs::last_write_time("a.parquet", std::chrono::file_clock::from_sys(after_midnight));
  EXPECT_TRUE(_are_files_exist({"a.parquet"}, true));
}

TEST(CacheFiles, SaveAndReadBackBothTables) {
  AcquisitionFixture f;
  const CorporateData data = small_corporate_data("x");
  ASSERT_TRUE(_write_parquet_file(data.first, "by_business_item.parquet", f.status_sink(), f.logger()));
  ASSERT_TRUE(_write_parquet_file(data.second, "by_patent_info.parquet", f.status_sink(), f.logger()));
  EXPECT_EQ(f.statuses, (std::vector<std::string>{"データファイルを保存しています...", "データファイルを保存しています..."}));
  EXPECT_TRUE(f.logged("INFO", "\"by_business_item.parquet\" の保存を開始します。"));
  EXPECT_TRUE(f.logged_starting("INFO", "\"by_patent_info.parquet\" の保存が完了しました。["));
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"by_business_item.parquet", "by_patent_info.parquet"}));

  f.statuses.clear();
  auto read = _read_existing_parquet_files({"by_business_item.parquet", "by_patent_info.parquet"}, f.status_sink(),
                                           f.logger(), f.process());
  ASSERT_TRUE(read) << f.statuses.back();
  EXPECT_TRUE(read->first.equals(data.first));
  EXPECT_TRUE(read->second.equals(data.second));
  EXPECT_TRUE(f.logged_starting("INFO", "\"by_patent_info.parquet\" の読み込みが完了しました。["));
}

TEST(CacheFiles, AFailedSaveKeepsTheOldFile) {
  AcquisitionFixture f;
  const CorporateData old_data = small_corporate_data("old");
  ASSERT_TRUE(_write_parquet_file(old_data.first, "by_business_item.parquet", f.status_sink(), f.logger()));
  const std::string before = test::read_file("by_business_item.parquet");
  // Block the temporary file's name with a folder so that the save cannot complete.
  const std::string temp = "by_business_item.parquet.saving-" + std::to_string(::getpid()) + ".tmp";
  fs::create_directories(temp + "/x");
  f.statuses.clear();
  const CorporateData new_data = small_corporate_data("new");
  EXPECT_FALSE(_write_parquet_file(new_data.first, "by_business_item.parquet", f.status_sink(), f.logger()));
  EXPECT_EQ(f.statuses.back(), "データファイルの保存中にエラーが発生しました。");
  EXPECT_TRUE(f.logged_starting("ERROR", "\"by_business_item.parquet\" の保存中にエラーが発生しました: "));
  EXPECT_EQ(test::read_file("by_business_item.parquet"), before);
  // A save into a folder that does not exist fails the same way.
  EXPECT_FALSE(_write_parquet_file(new_data.first, "no/such/folder/x.parquet", f.status_sink(), f.logger()));
}

TEST(CacheFiles, DamagedOrForeignFilesAreReadFailures) {
  AcquisitionFixture f;
  const CorporateData data = small_corporate_data("x");
  ASSERT_TRUE(_write_parquet_file(data.first, "by_business_item.parquet", f.status_sink(), f.logger()));
  const std::string good = test::read_file("by_business_item.parquet");
  struct Case {
    const char* what;
    std::string first_file;
  };
  // A table with the wrong layout under a cache file's name.
  ASSERT_TRUE(write_parquet(Table::from_text({"A"}, {{"1"}}), "foreign.parquet"));
  const std::vector<Case> cases = {
      {"text that is not Parquet", "not a parquet file"},
      {"a truncated file", good.substr(0, good.size() / 2)},
      {"an empty file", ""},
      {"a table of another layout", test::read_file("foreign.parquet")},
  };
  for (const auto& c : cases) {
    test::write_file("by_business_item.parquet", c.first_file);
    f.statuses.clear();
    auto read = _read_existing_parquet_files({"by_business_item.parquet", "by_patent_info.parquet"},
                                             f.status_sink(), f.logger(), f.process());
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ(f.statuses, (std::vector<std::string>{"既存のデータファイルを読み込んでいます...",
                                                    "既存ファイルの読み込み中にエラーが発生しました。"}))
        << c.what;
  }
  EXPECT_TRUE(f.logged_starting("ERROR", "\"by_business_item.parquet\" の読み込み中にエラーが発生しました: "));
}

}  // namespace
}  // namespace hojinavi
