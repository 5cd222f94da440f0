// JigyosyoSearcher::download_data over the local HTTPS server with real ZIP
// archives: fresh download, folder rotation, fall-back to the previous folder,
// and the failure texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "tests/postara_engine/office/office_test_util.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::postara_engine {
namespace {

namespace fs = std::filesystem;
using test::office::Office;
using test::office::office_file;
using test::office::without_elapsed;
using test::office::write_file;

// The path has no leading slash because it is joined to root_ on disk, where an absolute path
// would replace root_. Request paths and route keys add the slash themselves.
constexpr const char* ARCHIVE_ON_SERVER = "zipcode/dl/jigyosyo/zip/jigyosyo.zip";

// Returns bare file names, sorted because directory iteration has no fixed order. The error_code
// overload turns a folder that cannot be opened into an empty list, so an empty result does not
// tell an empty folder from an absent one.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class OfficeDownload : public test::office::ServedWorkFolder {
 protected:
  void SetUp() override {
    prefix_ = "hojinavi-office-dl-";
    ServedWorkFolder::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // next statement could dereference a logger_ that was never created.
    if (HasFatalFailure()) return;
    // The status callback appends to statuses_ through this, so tests can compare the exact
    // sequence of texts shown to the user.
    searcher_ = std::make_unique<JigyosyoSearcher>(
        TaskContext{*logger_, [this](const std::string& s) { statuses_.push_back(s); }});
    temp_ = (work_ / "__temp").string();
  }
  void TearDown() override {
    // The searcher was built on *logger_, so it is released before the base class tears down what
    // it set up.
    searcher_.reset();
    ServedWorkFolder::TearDown();
  }
  // Publishing again overwrites the earlier archive, which is how a test gives a second run
  // different data at the same URL.
  void publish(const std::string& archive_bytes) { write_file(root_ / ARCHIVE_ON_SERVER, archive_bytes); }
  // Packs the offices as the single member JIGYOSYO.CSV, the name later expected in the previous
  // folder. A failed assertion in here ends this helper but not the test that called it.
  void publish_offices(const std::vector<Office>& offices) {
    const fs::path zip = work_ / "build.zip";
    ASSERT_TRUE(test::write_zip(zip, {{"JIGYOSYO.CSV", office_file(offices)}}));
    publish(test::office::read_file(zip));
  }
  fs::path current() const { return fs::path(temp_ + "/jigyosyo/current/"); }
  fs::path previous() const { return fs::path(temp_ + "/jigyosyo/previous/"); }

  std::string temp_;
  std::vector<std::string> statuses_;
  std::unique_ptr<JigyosyoSearcher> searcher_;
};

// The two offices differ in name, house number and code, so one lookup shows which of the two
// files is loaded. Their full-width numbers also make the lookups, typed with ASCII digits, depend
// on normalisation.
const Office OLD_OFFICE{"旧データ商会", "東京都", "港区", "芝", "１", "1050001"};
const Office NEW_OFFICE{"新データ商会", "東京都", "港区", "芝", "２", "1050002"};

// Kept as a constant because a successful run logs this line twice: once before the download and
// once after normalisation.
const char* const ROTATION =
    "[INFO] "
    "\u3000ダウンロードしたファイルの保存先ディレクトリの作成、またはダウンロードファイルの移動処理が完了しました。";

TEST_F(OfficeDownload, FreshDownloadLoadsAndKeepsTheFileInThePreviousFolder) {
  publish_offices({NEW_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝2", "新データ商会"), "1050002");
  // After a successful run neither the archive nor the extracted file stays behind here.
  EXPECT_TRUE(entries(current()).empty());
  EXPECT_EQ(entries(previous()), std::vector<fs::path>{"JIGYOSYO.CSV"});
  // Comparing the whole request list also proves that the archive was asked for exactly once, with
  // no extra request before or after.
  EXPECT_EQ(server_->requests(), std::vector<std::string>{std::string("GET /") + ARCHIVE_ON_SERVER});

  // The order matters as much as the texts. The second ROTATION line comes after loading and
  // normalisation, so a file is moved to the previous folder once it has proved readable.
  const std::vector<std::string> expected_log = {
      "[INFO] 「事業所の個別郵便番号データ」の取得工程を開始しました。",
      ROTATION,
      "[INFO] \u3000「事業所の個別郵便番号データ」のダウンロードが完了しました。",
      "[INFO] \u3000「事業所の個別郵便番号データ」の書庫ファイルの展開が完了しました。",
      "[INFO] \u3000「事業所の個別郵便番号データ」の読み込みが完了しました。",
      "[INFO] \u3000行リストからテーブルへの変換が完了しました。",
      "[INFO] \u3000都道府県名と市区郡町村名一覧の生成が完了しました。",
      "[INFO] \u3000市区郡町村名一覧の生成が完了しました。",
      "[INFO] \u3000「事業所の個別郵便番号データ」の正規化が完了しました。",
      ROTATION,
      "[INFO] 「事業所の個別郵便番号データ」の取得工程が完了しました。",
  };
  // log() gives the lines without their elapsed times, which differ from run to run. The loop
  // below therefore goes back to the raw records to check that the times are there.
  EXPECT_EQ(log(), expected_log);
  // Every completion line carries its elapsed time.
  for (const auto& record : test::office::log_records(work_ / "log" / "test.log")) {
    if (record.find("完了しました。") != std::string::npos) {
      EXPECT_NE(without_elapsed(record), record) << record;
    }
  }
  const std::vector<std::string> expected_status = {
      "「事業所の個別郵便番号データ」 をダウンロードしています...",
      "「事業所の個別郵便番号データ」 をダウンロードしています...  0.0 MB",  // the size, once the answer is in
      "「事業所の個別郵便番号データ」 の書庫ファイルを展開しています...",
      "「事業所の個別郵便番号データ」 を読み込んでいます...",
      "「事業所の個別郵便番号データ」 を正規化しています...",
      "「事業所の個別郵便番号データ」 の正規化が完了しました。",
  };
  EXPECT_EQ(statuses_, expected_status);
}

TEST_F(OfficeDownload, SecondDownloadReplacesTableAndPreviousFile) {
  publish_offices({OLD_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  publish_offices({NEW_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  // The same searcher ran both downloads, so the dashes show that the second table replaced the
  // first instead of being added to it.
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "---");
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝2", "新データ商会"), "1050002");
  EXPECT_EQ(entries(previous()), std::vector<fs::path>{"JIGYOSYO.CSV"});
  EXPECT_TRUE(entries(current()).empty());
}

// Each way the download or the extraction can fail falls back on the file of the
// previous run.
struct FailureCase {
  // Names the case in the test listing and in failure messages.
  const char* what;
  const char* route;        // where the archive request goes, or "" for the archive itself
  const char* archive;      // what the server holds as the archive ("" = a good new archive)
  bool untrusted;           // serve from the listener whose certificate nobody vouches for
  // Written without the "[ERROR] " prefix, which the test adds before comparing.
  const char* first_error;  // the first ERROR line
  // The test adds " : " after this and compares only the beginning, because the message that
  // follows depends on the failure.
  const char* error_type;   // the start of the type-and-message line
};
// Shown by GoogleTest (and in ctest's test names) as its description.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

// OfficeDownload is already a test fixture, so WithParamInterface adds just the parameter.
// TestWithParam would bring in a second testing::Test base.
class OfficeDownloadFailure : public OfficeDownload, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OfficeDownloadFailure, FallsBackOnThePreviousFile) {
  const auto& c = GetParam();
  // A first run leaves the old file in the previous folder.
  publish_offices({OLD_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  // The bytes are kept so that the failed run can be shown to leave the file unchanged, not merely
  // present.
  const std::string kept = test::office::read_file(previous() / "JIGYOSYO.CSV");

  // "not a zip" is a marker compared here, not the published content. The other cases publish a
  // good archive with the new office, so reading it by mistake would make the lookup of the old
  // office fail.
  if (std::string(c.archive) == "not a zip") {
    publish("this is not a ZIP archive");
  } else {
    publish_offices({NEW_OFFICE});
  }
  // The route is added only now because the first run had to receive the real archive from the
  // same URL.
  if (*c.route) server_->add_route(std::string("/") + ARCHIVE_ON_SERVER, c.route);
  // The optional lets the override be created conditionally and still live to the end of the test.
  // Declared inside the if, it would be destroyed before the download starts.
  std::optional<test::ScopedEnv> untrusted;
  if (c.untrusted) untrusted.emplace("HOJINAVI_JAPANPOST_BASE_URL", server_->untrusted_base_url());
  statuses_.clear();
  // Both runs write to the same log file, so the number of lines so far marks where the second run
  // begins.
  const auto log_before = log().size();

  // A new searcher holds no table from the first run, so finding the old office proves that it was
  // read back from disk.
  JigyosyoSearcher fresh(TaskContext{*logger_, [this](const std::string& s) { statuses_.push_back(s); }});
  ASSERT_TRUE(fresh.download_data(true, temp_)) << c.what;
  EXPECT_EQ(fresh.get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "1050001") << c.what;
  EXPECT_EQ(test::office::read_file(previous() / "JIGYOSYO.CSV"), kept) << c.what;

  const auto records = log();
  const std::vector<std::string> run(records.begin() + static_cast<long>(log_before), records.end());
  const auto first_error =
      std::find_if(run.begin(), run.end(), [](const std::string& r) { return r.starts_with("[ERROR]"); });
  // Guards the three indexed reads below. If no error was logged, the iterator equals run.end()
  // and the difference is 0.
  ASSERT_GE(run.end() - first_error, 3) << c.what;
  EXPECT_EQ(first_error[0], std::string("[ERROR] ") + c.first_error) << c.what;
  EXPECT_TRUE(first_error[1].starts_with(std::string("[ERROR] ") + c.error_type + " : ")) << first_error[1];
  EXPECT_EQ(first_error[2], "[INFO] \u3000前回ダウンロードされた「事業所の個別郵便番号データ」を読み込みます。");
  // A run that falls back still ends with the normal completion line, in keeping with its true
  // result.
  EXPECT_EQ(run.back(), "[INFO] 「事業所の個別郵便番号データ」の取得工程が完了しました。");
  EXPECT_TRUE(fresh.fallback_note().starts_with("「事業所の個別郵便番号データ」 は取得できなかったため、20"))
      << fresh.fallback_note();
}

// The first four cases fail while downloading and the last while extracting, which is why its
// first error text differs. The truncating route carries the path of the real archive after its
// own prefix and the byte count 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfficeDownloadFailure,
    ::testing::Values(FailureCase{"HTTP 404", "/status/404", "", false,
                                  "「事業所の個別郵便番号データ」をダウンロードできませんでした。", "HTTPError"},
                      FailureCase{"HTTP 500", "/status/500", "", false,
                                  "「事業所の個別郵便番号データ」をダウンロードできませんでした。", "HTTPError"},
                      FailureCase{"body cut short", "/truncate/100/zipcode/dl/jigyosyo/zip/jigyosyo.zip", "", false,
                                  "「事業所の個別郵便番号データ」をダウンロードできませんでした。", "ConnectionError"},
                      FailureCase{"unverifiable certificate", "", "", true,
                                  "「事業所の個別郵便番号データ」をダウンロードできませんでした。", "ConnectionError"},
                      FailureCase{"not a ZIP archive", "", "not a zip", false,
                                  "「事業所の個別郵便番号データ」の書庫ファイルを展開できませんでした。",
                                  "BadZipFile"}),
    test::office::NameFromWhat());

TEST_F(OfficeDownload, RedirectIsFollowed) {
  publish_offices({NEW_OFFICE});
  fs::create_directories(root_ / "moved");
  // Moving the file leaves nothing at the original path, so the download can succeed only by
  // following the redirect to /moved/jigyosyo.zip. The target folder must exist before the rename.
  fs::rename(root_ / ARCHIVE_ON_SERVER, root_ / "moved" / "jigyosyo.zip");
  server_->add_route(std::string("/") + ARCHIVE_ON_SERVER, "/redirect/moved/jigyosyo.zip");
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝2", "新データ商会"), "1050002");
}

TEST_F(OfficeDownload, NotAZipKeepsTheBadArchiveInTheCurrentFolder) {
  publish("garbage");
  // No earlier run has left a file to fall back on, so here the failed extraction fails the whole
  // call.
  EXPECT_FALSE(searcher_->download_data(true, temp_));
  EXPECT_EQ(entries(current()), std::vector<fs::path>{"jigyosyo.zip"});
}

TEST_F(OfficeDownload, NoNetworkAndNoPreviousFileFails) {
  server_->stop();
  EXPECT_FALSE(searcher_->download_data(true, temp_));
  // A failed first run must leave the searcher without a table, not with an empty one.
  EXPECT_FALSE(searcher_->has_data());
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝2", "新データ商会"), "---");
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(), "「事業所の個別郵便番号データ」 をダウンロードできませんでした。");
  const auto records = log();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), "[INFO] -------- 検索を中断しました --------");
  // This line is searched for instead of indexed because the connection failure logs lines of its
  // own around it.
  EXPECT_NE(std::find(records.begin(), records.end(), "[ERROR] 「事業所の個別郵便番号データ」ファイルがありません。"),
            records.end());
}

TEST_F(OfficeDownload, WithoutLoggerTheFallBackStillHappens) {
  publish_offices({OLD_OFFICE});
  // Built without a TaskContext, so there is neither a logger nor a status callback to report to.
  JigyosyoSearcher quiet;
  ASSERT_TRUE(quiet.download_data(true, temp_));
  server_->stop();
  // The first searcher still has its table in memory. A second one has to find the office through
  // the previous folder.
  JigyosyoSearcher again;
  ASSERT_TRUE(again.download_data(true, temp_));
  EXPECT_EQ(again.get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "1050001");
}

TEST_F(OfficeDownload, DamagedArchiveDoesNotReplaceThePreviousFile) {
  publish_offices({OLD_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  const std::string kept = test::office::read_file(previous() / "JIGYOSYO.CSV");

  // A large member whose compressed data is damaged half-way: extraction writes
  // part of the file, then fails on the member.
  std::vector<Office> many;
  // The multiplier scatters the numbers so that the text compresses less well: i = 1 gives 7919
  // and i = 13 gives 102947 % 100003 = 2944. The codes run from 1000000 to 1110963 and so stay at
  // seven digits.
  for (int i = 0; i < 3000; ++i) {
    many.push_back({"商会" + std::to_string(i * 7919 % 100003), "東京都", "港区", "芝", std::to_string(i),
                    std::to_string(1000000 + i * 37)});
  }
  const fs::path zip = work_ / "damaged.zip";
  ASSERT_TRUE(test::write_zip(zip, {{"JIGYOSYO.CSV", office_file(many)}}));
  std::string bytes = test::office::read_file(zip);
  // Inverting the bits changes each of the 64 bytes for certain. The middle of a one-member
  // archive lies in its compressed data, away from the header at the front and the directory at
  // the end, so the archive still opens.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  publish(bytes);

  ASSERT_TRUE(searcher_->download_data(true, temp_));
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "1050001");
  EXPECT_EQ(test::office::read_file(previous() / "JIGYOSYO.CSV"), kept);
  // The partly written CSV has been removed and just the archive is left.
  EXPECT_EQ(entries(current()), std::vector<fs::path>{"jigyosyo.zip"});

  // The run after that still finds the good file.
  server_->stop();
  JigyosyoSearcher next;
  ASSERT_TRUE(next.download_data(true, temp_));
  EXPECT_EQ(next.get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "1050001");
}

TEST_F(OfficeDownload, ServerThatStaysSilentTimesOut) {
  // The server answers only after 30 seconds: the 20-second time-out ends the
  // download first, so the previous file is read, not the new one.
  publish_offices({OLD_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  publish_offices({NEW_OFFICE});
  // The new archive is published behind the delay, so a client that waited long enough would load
  // it and fail both lookups below.
  server_->add_route(std::string("/") + ARCHIVE_ON_SERVER, std::string("/stall-headers/30/") + ARCHIVE_ON_SERVER);
  JigyosyoSearcher again(TaskContext{*logger_});
  ASSERT_TRUE(again.download_data(true, temp_));
  EXPECT_EQ(again.get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "1050001");
  EXPECT_EQ(again.get_zipcode_from_office_name("東京都港区芝2", "新データ商会"), "---");
}

TEST_F(OfficeDownload, EmptyOfficeFileLoadsAnEmptyTable) {
  const fs::path zip = work_ / "empty.zip";
  ASSERT_TRUE(test::write_zip(zip, {{"JIGYOSYO.CSV", ""}}));
  publish(test::office::read_file(zip));
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  // A table with no rows still counts as loaded, unlike the state after a failed download.
  EXPECT_TRUE(searcher_->has_data());
  EXPECT_EQ(searcher_->row_count(), 0u);
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "---");
  EXPECT_EQ(searcher_->get_office_name_from_zipcode("1050001").first, "---");
  // An empty file is rotated like any other file that could be read.
  EXPECT_EQ(entries(previous()), std::vector<fs::path>{"JIGYOSYO.CSV"});
}

TEST_F(OfficeDownload, UnreadableFreshFileFailsWithTheDownloadText) {
  const fs::path zip = work_ / "bad.zip";
  // 0x85 is a lead byte of code page 932, but 0x85 0x40 has no character assigned, so decoding
  // stops with an error although the archive itself is sound.
  ASSERT_TRUE(test::write_zip(zip, {{"JIGYOSYO.CSV", std::string("1,\"\x85\x40\",\"a\"\r\n")}}));
  publish(test::office::read_file(zip));
  EXPECT_FALSE(searcher_->download_data(true, temp_));
  // The user sees the download text even though the reading failed. The log line checked below
  // names the real cause.
  EXPECT_EQ(statuses_.back(), "「事業所の個別郵便番号データ」 をダウンロードできませんでした。");
  const auto records = log();
  EXPECT_NE(std::find(records.begin(), records.end(), "[ERROR] 「事業所の個別郵便番号データ」を読み込めませんでした。"),
            records.end());
}

TEST_F(OfficeDownload, UnreadableFreshFileDoesNotDisplaceThePreviousFile) {
  publish_offices({OLD_OFFICE});
  ASSERT_TRUE(searcher_->download_data(true, temp_));
  const std::string kept = test::office::read_file(previous() / "JIGYOSYO.CSV");

  // The new archive extracts, but its file is not code page 932.
  const fs::path zip = work_ / "bad.zip";
  ASSERT_TRUE(test::write_zip(zip, {{"JIGYOSYO.CSV", std::string("1,\"\x85\x40\",\"a\"\r\n")}}));
  publish(test::office::read_file(zip));
  JigyosyoSearcher second(TaskContext{*logger_});
  // Unlike a failed download or extraction, an unreadable new file does not fall back: the call
  // fails even though a good file is in the previous folder.
  EXPECT_FALSE(second.download_data(true, temp_));
  // Only the archive stays in the current folder; the good file stays where it was.
  EXPECT_EQ(entries(current()), std::vector<fs::path>{"jigyosyo.zip"});
  EXPECT_EQ(test::office::read_file(previous() / "JIGYOSYO.CSV"), kept);

  // A later run whose download fails still finds the last good file.
  server_->stop();
  // Again a new searcher, so the answer has to come from the file that the failed second run left
  // alone.
  JigyosyoSearcher third(TaskContext{*logger_});
  ASSERT_TRUE(third.download_data(true, temp_));
  EXPECT_EQ(third.get_zipcode_from_office_name("東京都港区芝1", "旧データ商会"), "1050001");
}

}  // namespace
}  // namespace hojinavi::postara_engine
