// ZipcodeSearcher::download_data over the local HTTPS test server with real
// ZIP archives: fresh download, fall-back to the previous folder, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/download_progress.h"
#include "tests/postara_engine/address/searcher_fixture.h"
#include "tests/support/test_https_server.h"

namespace pe = hojinavi::postara_engine;
namespace fs = std::filesystem;
using ea_test::PostRow;

namespace {

// Both rows cover the same ward. Only the second carries the code that lookups for 丸の内 return, so
// 1000005 in an answer means that this data was loaded.
const std::vector<PostRow> kRows = {{"1000000", "東京都", "千代田区", "以下に掲載がない場合"},
                                    {"1000005", "東京都", "千代田区", "丸の内（１丁目）"}};
// Differs from kRows in one code, 1000099 instead of 1000005, which is how a test tells a replaced
// table from the earlier one.
const std::vector<PostRow> kOtherRows = {{"1000000", "東京都", "千代田区", "以下に掲載がない場合"},
                                         {"1000099", "東京都", "千代田区", "丸の内（１丁目）"}};
// Serves as the file's place below the server root and also as the path of the request that the
// server records, so both change together.
constexpr const char* kArchive = "zipcode/dl/utf/zip/utf_ken_all.zip";

// Gives sorted relative paths because directory iteration has no defined order. A missing folder
// and an empty one both give an empty list, so tests that care about existence check is_directory
// separately.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class Download : public ::testing::Test {
 protected:
  // The logger is built before the searcher because TaskContext takes a reference to it. If the
  // server does not start, the assertion leaves logger_ and searcher_ null; the test body is then
  // skipped, but TearDown still runs.
  void SetUp() override {
    root_ = hojinavi::test::make_temp_dir("ea-dl-root-");
    work_ = hojinavi::test::make_temp_dir("ea-dl-work-");
    server_ = std::make_unique<hojinavi::test::TestHttpsServer>(root_);
    ASSERT_TRUE(server_->started()) << server_->error();
    // The returned ScopedEnv objects move into a member. Held in a local variable, they would be
    // destroyed at the end of SetUp, before any test had run.
    env_ = server_->use_for_all_hosts();
    logger_ = std::make_unique<hojinavi::Logger>(work_ / "log.txt");
    searcher_ = std::make_unique<pe::ZipcodeSearcher>(
        hojinavi::TaskContext{*logger_, [this](const std::string& s) { statuses_.push_back(s); }});
    dir_ = (work_ / "__temp").string();
  }
  // Takes things down in reverse order of their creation: the searcher before its logger, the
  // environment settings before the server they belong to, and the folders last, once the log file
  // is closed.
  void TearDown() override {
    searcher_.reset();
    logger_.reset();
    env_.clear();
    server_.reset();
    fs::remove_all(root_);
    fs::remove_all(work_);
  }
  // Packs the rows as the single entry utf_ken_all.csv. A failed assertion in here returns from
  // this helper only, so the calling test still goes on.
  void publish(const std::vector<PostRow>& rows) {
    fs::create_directories((root_ / kArchive).parent_path());
    ASSERT_TRUE(hojinavi::test::write_zip(root_ / kArchive, {{"utf_ken_all.csv", ea_test::csv_text(rows)}}));
  }
  // Puts the bytes at the archive's place without packing them, for a body that arrives correctly
  // but is not a ZIP file.
  void publish_raw(const std::string& bytes) { ea_test::write_text(root_ / kArchive, bytes); }
  // Tests call this while logger_ is still open, so they rely on each line having reached the file
  // by the time the logging call returns.
  std::string log() const { return ea_test::read_text(work_ / "log.txt"); }
  // This and previous() repeat the folder layout that download_data creates below the folder it is
  // given; they are meaningful only after SetUp has set dir_.
  fs::path current() const { return fs::path(dir_) / "zipcode" / "current"; }
  fs::path previous() const { return fs::path(dir_) / "zipcode" / "previous"; }

  fs::path root_, work_;
  std::unique_ptr<hojinavi::test::TestHttpsServer> server_;
  std::vector<hojinavi::test::ScopedEnv> env_;
  std::unique_ptr<hojinavi::Logger> logger_;
  std::unique_ptr<pe::ZipcodeSearcher> searcher_;
  // The searcher's callback appends here through this. The vector is declared after searcher_ and
  // would be destroyed first, which is one more reason for TearDown to reset the searcher
  // explicitly.
  std::vector<std::string> statuses_;
  std::string dir_;
};

}  // namespace

TEST_F(Download, FreshDownloadIsLoadedAndKeptAsThePreviousFile) {
  publish(kRows);
  // SetUp only computes the name dir_ and does not create the folder, so the call has to make the
  // whole tree itself.
  ASSERT_TRUE(searcher_->download_data(true, dir_));
  EXPECT_EQ(searcher_->get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000005");
  // The whole list is compared, so an added, missing or reordered message fails. The archive is
  // far below one megabyte, hence a single size text, 0.0 MB.
  EXPECT_EQ(statuses_, (std::vector<std::string>{"「住所の郵便番号データ」 をダウンロードしています...",
                                                 "「住所の郵便番号データ」 をダウンロードしています...  0.0 MB",
                                                 "「住所の郵便番号データ」 の書庫ファイルを展開しています...",
                                                 "「住所の郵便番号データ」 を読み込んでいます...",
                                                 "「住所の郵便番号データ」 を正規化しています...",
                                                 "「住所の郵便番号データ」 の正規化が完了しました。"}));
  // After a success the data file has moved to the previous folder and the archive is gone. That
  // leaves the next run a file to fall back to.
  EXPECT_TRUE(files_in(current()).empty());
  EXPECT_EQ(files_in(previous()), (std::vector<std::string>{"utf_ken_all.csv"}));
  const std::string text = log();
  // The timed lines are cut after "[00:" because the elapsed time varies. The loop checks that
  // each line is present, not the order.
  for (const char* line : {"[INFO] 「住所の郵便番号データ」の取得工程を開始しました。\n",
                           "[INFO] 　「住所の郵便番号データ」のダウンロードが完了しました。[00:",
                           "[INFO] 　「住所の郵便番号データ」の書庫ファイルの展開が完了しました。[00:",
                           "[INFO] 　「住所の郵便番号データ」の読み込みが完了しました。[00:",
                           "[INFO] 「住所の郵便番号データ」の取得工程が完了しました。[00:"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
  // Comparing the full list also shows that one load makes exactly one request. It has to stand
  // before the second download, which adds another.
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"GET /zipcode/dl/utf/zip/utf_ken_all.zip"}));

  // A second successful load replaces the table.
  publish(kOtherRows);
  ASSERT_TRUE(searcher_->download_data(true, dir_));
  EXPECT_EQ(searcher_->get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000099");
  EXPECT_EQ(files_in(previous()), (std::vector<std::string>{"utf_ken_all.csv"}));
}

// The size is shown as the archive arrives: at once, then after every MB.
TEST(DownloadSize, MegabytesAreShownAsTheBodyArrives) {
  // The server lives in the inner block, so it has stopped before its root folder is removed.
  const fs::path root = hojinavi::test::make_temp_dir("hojinavi-jp-size-");
  {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts. 2726297 / 1048576 is 2.5999994, shown as 2.6: a megabyte here is 1048576
    // bytes and the value is rounded. Cutting off digits would give 2.5, and a million bytes per
    // megabyte would give 2.7.
    std::ofstream(root / "big.zip", std::ios::binary) << std::string(2726297, 'z');
    hojinavi::test::TestHttpsServer server(root, 60);
    ASSERT_TRUE(server.started()) << server.error();
    const auto env = server.use_for_all_hosts();  // its test CA
    hojinavi::net::HttpRequest request;
    request.url = server.base_url() + "/big.zip";
    std::string body;
    std::vector<std::string> shown;
    const auto response =
        pe::read_all_showing_megabytes(request, body, "「住所の郵便番号データ」 をダウンロードしています...",
                                       [&](const std::string& text) { shown.push_back(text); });
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(body.size(), 2726297u);
    // Only a lower bound is set on the number of texts, while the first and the last are checked
    // exactly.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), "「住所の郵便番号データ」 をダウンロードしています...  0.0 MB");
    EXPECT_EQ(shown.back(), "「住所の郵便番号データ」 をダウンロードしています...  2.6 MB");
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST_F(Download, FailedDownloadFallsBackToThePreviousFile) {
  publish(kRows);
  // This run exists to leave a data file in the previous folder for the second searcher.
  ASSERT_TRUE(searcher_->download_data(true, dir_));
  fs::remove(root_ / kArchive);  // the server now answers 404
  // Cleared so that the positions checked below count from the second run.
  statuses_.clear();
  // A new searcher starts without a table, so the right code can only come from the file on disk
  // and not from data still in memory.
  pe::ZipcodeSearcher second(hojinavi::TaskContext{*logger_, [this](const std::string& s) { statuses_.push_back(s); }});
  ASSERT_TRUE(second.download_data(true, dir_));
  EXPECT_EQ(second.get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000005");
  EXPECT_EQ(files_in(previous()), (std::vector<std::string>{"utf_ken_all.csv"}));
  EXPECT_TRUE(files_in(current()).empty());
  EXPECT_EQ(statuses_.front(), "「住所の郵便番号データ」 をダウンロードしています...");
  // Reading follows directly on the download message: a 404 shows neither a size nor the unpacking
  // step.
  EXPECT_EQ(statuses_[1], "「住所の郵便番号データ」 を読み込んでいます...");
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] 「住所の郵便番号データ」をダウンロードできませんでした。\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR] HTTPError : HTTP status 404"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] 　前回ダウンロードされた「住所の郵便番号データ」を読み込みます。\n"), std::string::npos);
  // The fall-back is said, with the date of the file read.
  EXPECT_TRUE(searcher_->fallback_note().empty());  // the first load was fresh
  const std::string note = second.fallback_note();
  EXPECT_TRUE(note.starts_with("「住所の郵便番号データ」 は取得できなかったため、20")) << note;
  EXPECT_TRUE(note.ends_with(" に取得したデータを使いました。")) << note;
  // The date varies with the day of the run. Start and end are matched as text, and comparing the
  // total length with a sample date fixes the date at ten bytes.
  EXPECT_EQ(
      note.size(),
      std::string("「住所の郵便番号データ」 は取得できなかったため、2026-12-30 に取得したデータを使いました。").size());
}

TEST_F(Download, NoNetworkAndNoPreviousFileFails) {
  // Port 1 on the loopback address is expected to have no listener, so the connection fails at
  // once without any outside network.
  hojinavi::test::ScopedEnv offline("HOJINAVI_JAPANPOST_BASE_URL", std::string("https://127.0.0.1:1"));
  EXPECT_FALSE(searcher_->download_data(true, dir_));
  EXPECT_FALSE(searcher_->has_data());
  EXPECT_EQ(searcher_->get_zipcode_from_address("東京都千代田区丸の内1丁目"), "---");
  EXPECT_EQ(statuses_.back(), "「住所の郵便番号データ」 をダウンロードできませんでした。");
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] ConnectionError : "), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR] 「住所の郵便番号データ」ファイルがありません。\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO] -------- 検索を中断しました --------\n"), std::string::npos);
  // Both folders exist even after a complete failure, since they are made before the data is
  // fetched.
  EXPECT_TRUE(fs::is_directory(current()));
  EXPECT_TRUE(fs::is_directory(previous()));
}

TEST_F(Download, UntrustedServerIsAFailedDownload) {
  publish(kRows);
  // The archive is published and only the base URL differs from a successful run. The result is a
  // connection error, not an HTTP status, and with no previous file the load fails.
  hojinavi::test::ScopedEnv untrusted("HOJINAVI_JAPANPOST_BASE_URL", server_->untrusted_base_url());
  EXPECT_FALSE(searcher_->download_data(true, dir_));
  EXPECT_NE(log().find("[ERROR] ConnectionError : "), std::string::npos);
}

TEST_F(Download, ArchiveThatIsNotAZipFallsBackAndStays) {
  // A previous file from an earlier run, left in the current folder by an
  // interrupted run: the first rotation moves it to the previous folder.
  ea_test::write_text(current() / "utf_ken_all.csv", ea_test::csv_text(kRows));
  // The bytes download without error, so the failure comes only at unpacking. The load still
  // succeeds because the fall-back reads the CSV that was rotated to the previous folder.
  publish_raw("this is not a zip archive");
  ASSERT_TRUE(searcher_->download_data(true, dir_));
  EXPECT_EQ(searcher_->get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000005");
  EXPECT_EQ(files_in(previous()), (std::vector<std::string>{"utf_ken_all.csv"}));
  // Unlike after a successful run, the archive that could not be unpacked remains in the current
  // folder.
  EXPECT_EQ(files_in(current()), (std::vector<std::string>{"utf_ken_all.zip"}));
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] 「住所の郵便番号データ」の書庫ファイルを展開できませんでした。\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] BadZipFile : "), std::string::npos);
}

TEST_F(Download, EmptyOrUnreadableDataFileFailsAndKeepsTheEarlierTable) {
  publish(kRows);
  ASSERT_TRUE(searcher_->download_data(true, dir_));
  // An empty data file: a failure; the first table stays.
  ASSERT_TRUE(hojinavi::test::write_zip(root_ / kArchive, {{"utf_ken_all.csv", ""}}));
  // An archive that unpacks but holds no usable data returns false. It does not fall back to the
  // previous file, unlike a failed download or a broken archive.
  EXPECT_FALSE(searcher_->download_data(true, dir_));
  EXPECT_EQ(searcher_->get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000005");
  // The unreadable fresh file is gone, so it cannot displace the last good file.
  EXPECT_EQ(files_in(current()), (std::vector<std::string>{"utf_ken_all.zip"}));
  // Compared byte for byte: neither the failed load nor its rotation may have touched the last
  // good file.
  EXPECT_EQ(ea_test::read_text(previous() / "utf_ken_all.csv"), ea_test::csv_text(kRows));
  // A file that is not UTF-8.
  ASSERT_TRUE(hojinavi::test::write_zip(root_ / kArchive, {{"utf_ken_all.csv", "\x93\x8c\x8b\x9e,\xff\n"}}));
  // The text cannot be UTF-8: 0x93 is a continuation byte with no lead byte before it, and 0xFF
  // never occurs in UTF-8.
  EXPECT_FALSE(searcher_->download_data(true, dir_));
  EXPECT_NE(log().find("[ERROR] 「住所の郵便番号データ」を読み込めませんでした。\n"), std::string::npos);
  EXPECT_NE(log().find("[ERROR] UnicodeDecodeError : "), std::string::npos);
  EXPECT_EQ(searcher_->get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000005");
  // A later run whose download fails still falls back to the last good file.
  fs::remove(root_ / kArchive);
  // A fresh searcher again, so 1000005 proves that the file outlasted both failed loads and not
  // just the table in memory.
  pe::ZipcodeSearcher later(hojinavi::TaskContext{*logger_});
  ASSERT_TRUE(later.download_data(true, dir_));
  EXPECT_EQ(later.get_zipcode_from_address("東京都千代田区丸の内1丁目1-2"), "1000005");
}

TEST(DownloadWithoutLogger, FallBackHappensWithoutLoggerOrCallback) {
  const fs::path work = hojinavi::test::make_temp_dir("ea-dl-nolog-");
  hojinavi::test::ScopedEnv offline("HOJINAVI_JAPANPOST_BASE_URL", std::string("https://127.0.0.1:1"));
  const std::string dir = (work / "__temp").string();
  // Plants the file by hand where an earlier run would have left it, since no download succeeds in
  // this test.
  ea_test::write_text(work / "__temp" / "zipcode" / "previous" / "utf_ken_all.csv", ea_test::csv_text(kRows));
  pe::ZipcodeSearcher s;
  ASSERT_TRUE(s.download_data(true, dir));
  EXPECT_EQ(s.get_zipcode_from_address("千代田区丸の内1丁目1-2"), "1000005");
  // Code-search mode over the same file.
  pe::ZipcodeSearcher codes;
  // The first load must have left the previous file in place, because this second one reads it
  // from the same folder.
  ASSERT_TRUE(codes.download_data(false, dir));
  EXPECT_EQ(codes.get_address_from_zipcode("100-0005"), "東京都千代田区丸の内（１丁目）");
  fs::remove_all(work);
}
