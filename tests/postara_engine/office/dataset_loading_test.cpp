// The loading road both searchers share, through their download_data over the
// local HTTPS server: the same answer to the same fault for the address data and
// the office data (a success-class status other than 200, a damaged archive, a
// folder that cannot be made or tidied).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/logger.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "tests/postara_engine/address/searcher_fixture.h"
#include "tests/postara_engine/office/office_test_util.h"
#include "tests/support/test_https_server.h"
#include "tests/support/undeletable_file.h"

namespace hojinavi::postara_engine {
namespace {

namespace fs = std::filesystem;
using test::office::read_file;

// One dataset as its searcher sees it: where the archive lies, what a good data
// file holds, and the answer a lookup gives once that file is loaded.
struct Dataset {
  const char* what;
  const char* name;          // the first words of every text
  const char* archive;       // the archive's path on the server
  const char* folder;        // below the folder given to download_data
  const char* csv_name;      // the data file in the archive
  std::string (*csv)();      // a good data file
  std::string (*big_csv)();  // a data file of a few thousand rows
  // Loads with a new searcher; the lookup's answer for the good file's entry, or
  // "(not loaded)".
  std::string (*load)(Logger* logger, DisplayStatus status, const std::string& dir);
  const char* answer;  // the answer after a load of the good file
};

std::string address_csv() {
  return ea_test::csv_text({{"1000000", "東京都", "千代田区", "以下に掲載がない場合"},
                            {"1000005", "東京都", "千代田区", "丸の内（１丁目）"}});
}
std::string big_address_csv() {
  std::vector<ea_test::PostRow> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back({std::to_string(1000000 + i * 37), "東京都", "千代田区", "町" + std::to_string(i * 7919 % 100003)});
  }
  return ea_test::csv_text(rows);
}
std::string load_address(Logger* logger, DisplayStatus status, const std::string& dir) {
  ZipcodeSearcher searcher(TaskContext{*logger, std::move(status)});
  if (!searcher.download_data(true, dir)) return "(not loaded)";
  return searcher.get_zipcode_from_address("東京都千代田区丸の内1丁目1-2");
}

std::string office_csv() {
  return test::office::office_file({{"旧データ商会", "東京都", "港区", "芝", "１", "1050001"}});
}
std::string big_office_csv() {
  std::vector<test::office::Office> offices;
  for (int i = 0; i < 3000; ++i) {
    offices.push_back({"商会" + std::to_string(i * 7919 % 100003), "東京都", "港区", "芝", std::to_string(i),
                       std::to_string(1000000 + i * 37)});
  }
  return test::office::office_file(offices);
}
std::string load_office(Logger* logger, DisplayStatus status, const std::string& dir) {
  JigyosyoSearcher searcher(TaskContext{*logger, std::move(status)});
  if (!searcher.download_data(true, dir)) return "(not loaded)";
  return searcher.get_zipcode_from_office_name("東京都港区芝1", "旧データ商会");
}

const Dataset ADDRESS{"address data",
                      "「住所の郵便番号データ」",
                      "zipcode/dl/utf/zip/utf_ken_all.zip",
                      "zipcode",
                      "utf_ken_all.csv",
                      address_csv,
                      big_address_csv,
                      load_address,
                      "1000005"};
const Dataset OFFICE{"office data",
                     "「事業所の個別郵便番号データ」",
                     "zipcode/dl/jigyosyo/zip/jigyosyo.zip",
                     "jigyosyo",
                     "JIGYOSYO.CSV",
                     office_csv,
                     big_office_csv,
                     load_office,
                     "1050001"};

void PrintTo(const Dataset& d, std::ostream* os) { *os << d.what; }

class DatasetLoadingTest : public test::office::ServedWorkFolder {
 protected:
  void SetUp() override {
    prefix_ = "hojinavi-dataset-";
    ServedWorkFolder::SetUp();
    dir_ = (work_ / "__temp").string();
  }
  void publish(const Dataset& d) {
    fs::create_directories((root_ / d.archive).parent_path());
    ASSERT_TRUE(test::write_zip(root_ / d.archive, {{d.csv_name, d.csv()}}));
  }
  std::string load(const Dataset& d) {
    return d.load(
        logger_.get(), [this](const std::string& s) { statuses_.push_back(s); }, dir_);
  }
  // The log lines after the first `from` lines, from the first ERROR line on.
  std::vector<std::string> errors_and_after(std::size_t from) const {
    const auto records = log();
    auto first = std::find_if(records.begin() + static_cast<long>(from), records.end(),
                              [](const std::string& r) { return r.starts_with("[ERROR]"); });
    return {first, records.end()};
  }
  fs::path previous(const Dataset& d) const { return fs::path(dir_) / d.folder / "previous"; }

  std::string dir_;
  std::vector<std::string> statuses_;
};

// Only 200 brings the archive: another status of the success class (no body, a
// part of one, a body that is not the server's own) is an HTTP error, and the
// file of the last good load is read.
class OtherSuccessStatus : public DatasetLoadingTest, public ::testing::WithParamInterface<std::tuple<Dataset, int>> {};

TEST_P(OtherSuccessStatus, IsAFailedDownloadThatFallsBack) {
  const auto& [d, status] = GetParam();
  publish(d);
  ASSERT_EQ(load(d), d.answer);
  const std::string kept = read_file(previous(d) / d.csv_name);
  server_->add_route(std::string("/") + d.archive, "/status/" + std::to_string(status));
  const auto before = log().size();

  EXPECT_EQ(load(d), d.answer);
  const auto run = errors_and_after(before);
  ASSERT_GE(run.size(), 3u);
  EXPECT_EQ(run[0], std::string("[ERROR] ") + d.name + "をダウンロードできませんでした。");
  EXPECT_TRUE(run[1].starts_with("[ERROR] HTTPError : HTTP status " + std::to_string(status) + " (")) << run[1];
  EXPECT_EQ(run[2], std::string("[INFO] \u3000前回ダウンロードされた") + d.name + "を読み込みます。");
  EXPECT_EQ(run.back(), std::string("[INFO] ") + d.name + "の取得工程が完了しました。");
  EXPECT_EQ(read_file(previous(d) / d.csv_name), kept);
}

INSTANTIATE_TEST_SUITE_P(BothDatasets, OtherSuccessStatus,
                         ::testing::Combine(::testing::Values(ADDRESS, OFFICE), ::testing::Values(203, 204, 206)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).folder) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

class DamagedArchive : public DatasetLoadingTest, public ::testing::WithParamInterface<Dataset> {};

// An archive whose data file is whole but whose second member is damaged: the
// extraction writes the data file and then fails. That file must not take the
// place of the last good file, neither in this run nor in the next.
TEST_P(DamagedArchive, LeavesOnlyTheArchiveAndKeepsThePreviousFile) {
  const Dataset& d = GetParam();
  publish(d);
  ASSERT_EQ(load(d), d.answer);
  const std::string kept = read_file(previous(d) / d.csv_name);

  const fs::path zip = work_ / "damaged.zip";
  ASSERT_TRUE(test::write_zip(zip, {{d.csv_name, d.big_csv()}, {"zz_more.txt", d.big_csv()}}));
  std::string bytes = read_file(zip);
  const std::size_t at = bytes.size() * 3 / 4;
  for (std::size_t i = at; i < at + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  test::office::write_file(root_ / d.archive, bytes);

  EXPECT_EQ(load(d), d.answer);
  const fs::path current = fs::path(dir_) / d.folder / "current";
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(current)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{fs::path(d.archive).filename().string()});
  EXPECT_EQ(read_file(previous(d) / d.csv_name), kept);

  server_->stop();
  EXPECT_EQ(load(d), d.answer);
  EXPECT_EQ(read_file(previous(d) / d.csv_name), kept);
}

INSTANTIATE_TEST_SUITE_P(BothDatasets, DamagedArchive, ::testing::Values(ADDRESS, OFFICE),
                         [](const auto& info) { return std::string(info.param.folder); });

class FolderFault : public DatasetLoadingTest, public ::testing::WithParamInterface<Dataset> {};

// The folders cannot be made (a file stands where a folder should be): the load
// fails with its texts, nothing is fetched and nothing is thrown.
TEST_P(FolderFault, FolderThatCannotBeMadeFailsTheLoad) {
  const Dataset& d = GetParam();
  publish(d);
  test::office::write_file(work_ / "plain-file", "a file, not a folder");
  dir_ = (work_ / "plain-file" / "__temp").string();

  std::string answer;
  ASSERT_NO_THROW(answer = load(d));
  EXPECT_EQ(answer, "(not loaded)");
  EXPECT_TRUE(server_->requests().empty());
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(), std::string(d.name) + " をダウンロードできませんでした。");
  const auto records = log();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), std::string("[INFO] ") + d.name + "の取得工程を開始しました。");
  const auto run = errors_and_after(0);
  ASSERT_EQ(run.size(), 3u);
  EXPECT_EQ(run[0], std::string("[ERROR] ") + d.name + "の保存先フォルダを準備できませんでした。");
  EXPECT_TRUE(run[1].starts_with("[ERROR] ") && run[1].find(" : ") != std::string::npos) << run[1];
  EXPECT_EQ(run[2], "[INFO] -------- 検索を中断しました --------");
}

// The data is loaded but the previous folder cannot be emptied: the load stands,
// the fault is logged, and the new file waits in the current folder for the next
// rotation.
TEST_P(FolderFault, FolderThatCannotBeTidiedKeepsTheLoad) {
  const Dataset& d = GetParam();
  publish(d);
  fs::create_directories(previous(d));
  const test::UndeletableFile stuck(previous(d) / "stuck.txt");
  if (!stuck.active()) GTEST_SKIP() << "this system cannot make an undeletable file";

  std::string answer;
  ASSERT_NO_THROW(answer = load(d));
  EXPECT_EQ(answer, d.answer);
  const auto run = errors_and_after(0);
  ASSERT_GE(run.size(), 3u);
  EXPECT_EQ(run[0], std::string("[ERROR] ") + d.name + "の保存先フォルダを整理できませんでした。");
  EXPECT_TRUE(run[1].find(" : ") != std::string::npos) << run[1];
  EXPECT_EQ(run.back(), std::string("[INFO] ") + d.name + "の取得工程が完了しました。");
}

INSTANTIATE_TEST_SUITE_P(BothDatasets, FolderFault, ::testing::Values(ADDRESS, OFFICE),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace
}  // namespace hojinavi::postara_engine
