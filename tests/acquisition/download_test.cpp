// Download and extraction of one dataset over real HTTPS (the local test server
// with its own CA) and real ZIP archives.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "tests/acquisition/acquisition_support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/undeletable_file.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using namespace downloader;
using namespace downloader::internal;
using test::AcquisitionFixture;

const std::string KIHON_TARGET = "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8";
const std::string KIHON_NAME = "「法人活動情報の基本情報」";
const std::string DOWNLOAD_ERROR = KIHON_NAME + "データファイルのダウンロード中にエラーが発生しました。";
// The second line of a failure: its likely cause and the next step.
const std::string NETWORK_ADVICE =
    "サーバーに接続できませんでした。ネットワークの接続（プロキシを使う場合はその設定も）を確かめてから、もう一度「デー"
    "タを取得」を押してください。";
const std::string BROKEN_TRANSFER_ADVICE =
    "サーバーとの通信が途中で切れたか、遅すぎて続けられませんでした。しばらく待ってから、もう一度「データを取得」を押し"
    "てください。";
const std::string SERVER_ADVICE =
    "サーバー側で問題が起きている可能性があります。しばらく待ってから、もう一度「データを取得」を押してください。";
const std::string DISK_ADVICE =
    "ファイルを書き込めませんでした。ディスクの空き容量と、作業フォルダに書き込めるかを確かめてください。";

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("hojinavi-acq-root-");
    server_ = std::make_unique<test::TestHttpsServer>(root_, 300);
    ASSERT_TRUE(server_->started()) << server_->error();
    env_ = server_->use_for_all_hosts();
    reinitialize_temp_dir(f.folder(), f.logger());
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  bool fetch() { return fetch_data_file(f.folder(), DownloadData::KIHON_JOHO, f.context()); }
  static std::string progress(const std::string& mb) {
    return KIHON_NAME + "データファイルをダウンロードしています...  " + mb + " MB";
  }

  AcquisitionFixture f;
  fs::path root_;
  std::unique_ptr<test::TestHttpsServer> server_;
  std::vector<test::ScopedEnv> env_;
};

TEST_F(DownloadTest, TheUrlComesFromTheSetting) {
  EXPECT_EQ(url(DownloadData::KIHON_JOHO), server_->base_url() + KIHON_TARGET);
  EXPECT_EQ(url(DownloadData::TOKKYO_JOHO),
            server_->base_url() + "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8");
}

TEST_F(DownloadTest, ABodyOf25MiBGivesThreeProgressTexts) {
  test::write_file(root_ / "big.bin", std::string(26214400, 'z'));
  server_->add_route(KIHON_TARGET, "/redirect/big.bin");
  ASSERT_TRUE(fetch()) << (f.statuses.empty() ? "" : f.statuses.back());
  // At once from 0 MB, then after each chunk.
  EXPECT_EQ(f.statuses,
            (std::vector<std::string>{progress("0.0"), progress("10.0"), progress("20.0"), progress("25.0")}));
  EXPECT_EQ(fs::file_size("__temp/downloaded_file.zip"), 26214400u);
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"POST " + KIHON_TARGET, "GET /big.bin"}));
  EXPECT_TRUE(f.logged("INFO", KIHON_NAME + "データファイルのダウンロードを開始します。"));
  EXPECT_TRUE(f.logged("INFO", "response.url: " + server_->base_url() + "/big.bin"));
  EXPECT_TRUE(f.logged_starting("INFO", KIHON_NAME + "データファイルのダウンロードが完了しました。[00:00:"));
  EXPECT_TRUE(f.logged("INFO", "ダウンロードされたファイルのサイズ: 25.0 MB"));
  EXPECT_TRUE(f.logged_starting("INFO", "メモリ使用量（RSS）: "));
}

// The GUI toolkit sets the user's locale at start; the sizes keep their ".".
TEST_F(DownloadTest, SizesUseAPointUnderACommaLocale) {
  test::CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  test::write_file(root_ / "small.bin", std::string(3145728, 'z'));
  server_->add_route(KIHON_TARGET, "/small.bin");
  ASSERT_TRUE(fetch()) << (f.statuses.empty() ? "" : f.statuses.back());
  EXPECT_EQ(f.statuses, (std::vector<std::string>{progress("0.0"), progress("3.0")}));
  EXPECT_TRUE(f.logged("INFO", "ダウンロードされたファイルのサイズ: 3.0 MB"));
}

TEST_F(DownloadTest, AnAbortStopsAfterTheCurrentChunk) {
  test::write_file(root_ / "big.bin", std::string(26214400, 'z'));
  server_->add_route(KIHON_TARGET, "/big.bin");
  f.hook = [this](const std::string& text) {
    if (text == progress("10.0")) f.abort_flag() = true;
  };
  EXPECT_FALSE(fetch());
  EXPECT_EQ(f.statuses,
            (std::vector<std::string>{progress("0.0"), progress("10.0"), "ダウンロードを中断しています..."}));
  EXPECT_TRUE(f.logged("INFO", "ダウンロードを中断しました。"));
  EXPECT_FALSE(f.logged_starting("ERROR", ""));
  EXPECT_EQ(fs::file_size("__temp/downloaded_file.zip"), 10485760u);
}

TEST_F(DownloadTest, AnAbortWhileTheConnectHangsIsAnAbortNotAnError) {
  // The host takes the connection but never answers the TLS handshake; the stop
  // request (closing the window) must end the wait, not the connect time-out.
  test::SilentListener silent;
  ASSERT_TRUE(silent.started());
  // Replaces the address set in SetUp for the rest of this test, so the fetch reaches the silent
  // listener instead of the test server.
  test::ScopedEnv base("HOJINAVI_GBIZINFO_BASE_URL", silent.base_url());
  // Raised before the fetch starts, because no progress report will come from a connection that
  // never gets as far as a body. The one status text expected is therefore the abort's.
  f.abort_flag() = true;
  EXPECT_FALSE(fetch());
  EXPECT_EQ(f.statuses, (std::vector<std::string>{"ダウンロードを中断しています..."}));
  EXPECT_TRUE(f.logged("INFO", "ダウンロードを中断しました。"));
  EXPECT_FALSE(f.logged_starting("ERROR", ""));
  EXPECT_FALSE(fs::exists("__temp/downloaded_file.zip"));
}

TEST_F(DownloadTest, NotFoundWritesNoArchive) {
  server_->add_route(KIHON_TARGET, "/status/404");
  EXPECT_FALSE(fetch());
  const std::string text = "「法人活動情報の基本情報」をダウンロードできません（ステータスコード: 404）";
  EXPECT_EQ(f.statuses, (std::vector<std::string>{text + "\n" + SERVER_ADVICE}));
  EXPECT_TRUE(f.logged("ERROR", text));
  EXPECT_FALSE(fs::exists("__temp/downloaded_file.zip"));
}

TEST_F(DownloadTest, BrokenTransfersShowTheErrorText) {
  test::write_file(root_ / "data.zip", std::string(300000, 'q'));
  struct Case {
    const char* what;
    std::string base;
    std::string route;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {"body cut short", server_->base_url(), "/truncate/5000/data.zip", BROKEN_TRANSFER_ADVICE},
      {"certificate no CA vouches for", server_->untrusted_base_url(), "/data.zip", NETWORK_ADVICE},
      {"nobody listening", "https://127.0.0.1:1", "/data.zip", NETWORK_ADVICE},
  };
  for (const auto& c : cases) {
    test::ScopedEnv base("HOJINAVI_GBIZINFO_BASE_URL", c.base);
    server_->add_route(KIHON_TARGET, c.route);
    f.statuses.clear();
    EXPECT_FALSE(fetch()) << c.what;
    EXPECT_EQ(f.statuses.empty() ? "" : f.statuses.back(), DOWNLOAD_ERROR + "\n" + c.advice) << c.what;
  }
  EXPECT_TRUE(f.logged_starting("ERROR", KIHON_NAME + "データファイルのダウンロード中にエラーが発生しました: "));
}

TEST_F(DownloadTest, AFailedWriteIsADownloadError) {
  test::write_file(root_ / "data.zip", std::string(1000, 'q'));
  server_->add_route(KIHON_TARGET, "/data.zip");
  fs::create_directories("__temp/downloaded_file.zip");  // the archive cannot be opened for writing
  EXPECT_FALSE(fetch());
  EXPECT_EQ(f.statuses, (std::vector<std::string>{DOWNLOAD_ERROR + "\n" + DISK_ADVICE}));
  EXPECT_TRUE(
      f.logged_starting("ERROR", KIHON_NAME + "データファイルのダウンロード中にエラーが発生しました: cannot open"));
}

TEST_F(DownloadTest, AServerSilentForMoreThanTenSecondsEndsTheDownload) {
  test::write_file(root_ / "data.zip", std::string(300000, 'q'));
  server_->add_route(KIHON_TARGET, "/stall/13/data.zip");
  EXPECT_FALSE(fetch());
  ASSERT_FALSE(f.statuses.empty());
  EXPECT_EQ(f.statuses.back(), DOWNLOAD_ERROR + "\n" + BROKEN_TRANSFER_ADVICE);
}

// A server that keeps silent before it answers is shown as such, second by
// second, and the download's line comes back once data flows.
TEST_F(DownloadTest, AServerSilentBeforeItAnswersIsShownAsWaiting) {
  test::write_file(root_ / "data.zip", std::string(300000, 'q'));
  server_->add_route(KIHON_TARGET, "/stall-headers/5/data.zip");
  ASSERT_TRUE(fetch()) << (f.statuses.empty() ? "" : f.statuses.back());
  std::vector<std::string> waiting;
  for (const std::string& text : f.statuses)
    if (text.find("サーバーの応答を待っています") != std::string::npos) waiting.push_back(text);
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(waiting.front(), progress("0.0") + "\nサーバーの応答を待っています（3 秒）");
  EXPECT_EQ(f.statuses.back(), progress("0.3"));
  EXPECT_EQ(std::find(f.statuses.begin(), f.statuses.end(), progress("0.0")) - f.statuses.begin(),
            static_cast<long>(waiting.size()));  // then the download at 0 MB
}

// A stop while the body trickles in at one byte a second, or while the server
// says nothing after its first bytes, ends the download at once as an abort (the
// bound is generous for a loaded machine; the client asks every 100 ms).
TEST_F(DownloadTest, AStopEndsASlowOrSilentDownloadAtOnce) {
  test::write_file(root_ / "data.zip", std::string(300000, 'q'));
  for (const char* route : {"/throttle/1/data.zip", "/stall/30/data.zip"}) {
    server_->add_route(KIHON_TARGET, route);
    f.abort_flag() = false;
    f.statuses.clear();
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      asked = std::chrono::steady_clock::now();
      f.abort_flag() = true;
    });
    EXPECT_FALSE(fetch()) << route;
    const double latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    stopper.join();
    EXPECT_LT(latency, 3.0) << route;
    // The download at 0 MB at once, then (the stop comes within the first
    // seconds of silence) the stop.
    ASSERT_FALSE(f.statuses.empty()) << route;
    EXPECT_EQ(f.statuses.front(), progress("0.0")) << route;
    EXPECT_EQ(f.statuses.back(), "ダウンロードを中断しています...") << route;
    EXPECT_TRUE(f.logged("INFO", "ダウンロードを中断しました。")) << route;
    EXPECT_FALSE(f.logged_starting("ERROR", "")) << route;
  }
}

// A body that keeps coming, but below the floor rate for the floor's span, is a
// download error, not a wait without end.
TEST_F(DownloadTest, ADownloadBelowTheFloorRateIsADownloadError) {
  EXPECT_EQ(AcquisitionLimits{}.low_speed_bytes_per_second, 1024);
  EXPECT_EQ(AcquisitionLimits{}.low_speed_seconds, 60);
  test::write_file(root_ / "data.zip", std::string(300000, 'q'));
  server_->add_route(KIHON_TARGET, "/throttle/1/data.zip");
  AcquisitionLimits limits;
  limits.low_speed_seconds = 3;
  EXPECT_FALSE(fetch_data_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), limits));
  ASSERT_FALSE(f.statuses.empty());
  EXPECT_EQ(f.statuses.back(), DOWNLOAD_ERROR + "\n" + BROKEN_TRANSFER_ADVICE);
  EXPECT_TRUE(f.logged_starting("ERROR", KIHON_NAME + "データファイルのダウンロード中にエラーが発生しました: "));
}

TEST_F(DownloadTest, ExtractionFindsTheLargestCsvFile) {
  ASSERT_TRUE(test::write_zip("__temp/downloaded_file.zip", {{"a/small.csv", std::string(3 * 1048576, 's')},
                                                             {"b/large.csv", std::string(7 * 1048576, 'l')},
                                                             {"readme.txt", std::string(9 * 1048576, 'r')},
                                                             {"../../outside.csv", "x"}}));
  ASSERT_TRUE(unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context()));
  EXPECT_EQ(f.statuses, (std::vector<std::string>{"ダウンロードされたファイルを展開しています..."}));
  EXPECT_TRUE(f.logged("INFO", KIHON_NAME + "データファイルの展開を開始します。"));
  EXPECT_TRUE(f.logged_starting("INFO", KIHON_NAME + "データファイルの展開が完了しました。["));
  EXPECT_EQ(get_extracted_file_path(f.folder()), "__temp/b/large.csv");
  EXPECT_TRUE(fs::exists("__temp/outside.csv"));
  EXPECT_FALSE(fs::exists("outside.csv"));
  EXPECT_TRUE(fs::exists("__temp/downloaded_file.zip"));

  reinitialize_temp_dir(f.folder(), f.logger());
  EXPECT_TRUE(fs::is_directory("__temp"));
  EXPECT_TRUE(fs::is_empty("__temp"));
  EXPECT_TRUE(f.logged("INFO", "\"__temp\" を削除しました。"));
  EXPECT_TRUE(f.logged("INFO", "\"__temp\" を作成しました。"));
  ASSERT_TRUE(test::write_zip("__temp/downloaded_file.zip", {{"only.txt", "x"}}));
  ASSERT_TRUE(unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context()));
  EXPECT_EQ(get_extracted_file_path(f.folder()), "");
}

TEST_F(DownloadTest, EmptyingTheScratchFolderGoesOnPastAnUndeletableFile) {
  const std::vector<std::string> others = {"__temp/a.csv", "__temp/m/kihon.csv", "__temp/z/y/old.csv",
                                           "__temp/downloaded_file.zip", "__temp/zz.csv"};
  for (const auto& path : others) test::write_file(path, std::string(1000, 'x'));
  fs::create_directories("__temp/locked");
  test::UndeletableFile locked("__temp/locked/held.txt");
  if (!locked.active()) GTEST_SKIP() << "files cannot be made undeletable here";
  reinitialize_temp_dir(f.folder(), f.logger());
  for (const auto& path : others) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_FALSE(fs::exists("__temp/m"));
  EXPECT_TRUE(fs::exists("__temp/locked/held.txt"));
  EXPECT_EQ(get_extracted_file_path(f.folder()), "");
  EXPECT_TRUE(f.logged("INFO", "\"__temp\" を削除しました。"));
  EXPECT_TRUE(f.logged("INFO", "\"__temp\" を作成しました。"));
}

TEST_F(DownloadTest, DamagedArchiveAndAbortDuringExtraction) {
  test::write_file("__temp/downloaded_file.zip", "<html>maintenance</html>");
  EXPECT_FALSE(unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context()));
  EXPECT_EQ(f.statuses.back(), KIHON_NAME + "データファイルの展開中にエラーが発生しました。");
  EXPECT_TRUE(f.logged_starting("ERROR", KIHON_NAME + "データファイルの展開中にエラーが発生しました: "));

  ASSERT_TRUE(test::write_zip("__temp/downloaded_file.zip", {{"data.csv", "a,b\n"}}));
  f.statuses.clear();
  f.abort_flag() = true;
  EXPECT_FALSE(unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context()));
  EXPECT_EQ(f.statuses, (std::vector<std::string>{"ダウンロードされたファイルを展開しています..."}));
  EXPECT_TRUE(f.logged("INFO", "ファイルの展開を中断しました。"));
}

// The CSV member shaped from memory is also its file in "__temp": inflated into
// a mapping of it (on the helper thread for a member this large), the file is
// whole when the extraction returns; where the system has no such mapping it is
// written from the memory on a helper thread and has its final size at once.
// Either way it is whole once the writes are finished and stays so after the
// memory is let go, until "__temp" is emptied.
TEST_F(DownloadTest, TheKeptCsvFileIsWholeUntilTheScratchFolderIsEmptied) {
  std::string content;
  for (std::size_t row = 0; content.size() < (20u << 20); ++row) {
    content += std::to_string(1000000000000 + row * 7919) + ",株式会社テスト" + std::to_string(row % 977) + "\n";
  }
  ASSERT_TRUE(test::write_zip("__temp/downloaded_file.zip", {{"Kihon_UTF-8.csv", content}}));
  std::vector<net::KeptMember> kept;
  ASSERT_TRUE(unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), {}, &kept));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].bytes.view() == content);
  EXPECT_EQ(get_extracted_file_path(f.folder()), "__temp/Kihon_UTF-8.csv");
  EXPECT_EQ(fs::file_size("__temp/Kihon_UTF-8.csv"), content.size());
  if (kept[0].written.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    EXPECT_TRUE(test::read_file("__temp/Kihon_UTF-8.csv") == content);
  }
  ASSERT_TRUE(finish_kept_files(DownloadData::KIHON_JOHO, f.context(), kept));
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(test::read_file("__temp/Kihon_UTF-8.csv") == content);
  reinitialize_temp_dir(f.folder(), f.logger());
  EXPECT_FALSE(fs::exists("__temp/Kihon_UTF-8.csv"));
  EXPECT_EQ(get_extracted_file_path(f.folder()), "");
}

// While the archive downloads, the CSV file of its first member (named with its
// size in the first local header) is made ahead under a hidden name (where the
// cores are few enough), which the search for the extracted file passes over;
// the extraction takes it, and the file and the kept bytes are the member. A
// transfer cut short leaves nothing of it, and neither does emptying "__temp"
// before an extraction.
TEST_F(DownloadTest, TheCsvFileIsMadeAheadWhileTheArchiveDownloads) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  std::string content;
  for (std::size_t row = 0; content.size() < (72u << 20); ++row) {
    content += std::to_string(1000000000000 + row * 7919) + ",株式会社テスト" + std::to_string(row % 977) + "\n";
  }
  ASSERT_TRUE(test::write_zip(root_ / "big.zip", {{"Kihon_UTF-8.csv", content}}));
  auto hidden = [] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("__temp")) count += entry.path().filename().string()[0] == '.';
    return count;
  };
  server_->add_route(KIHON_TARGET, "/big.zip");
  AcquisitionLimits limits;
  limits.prepared_max_cores = 0;  // more cores than that: nothing made ahead
  ASSERT_TRUE(fetch_data_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), limits));
  EXPECT_EQ(hidden(), 0u);
  limits.prepared_max_cores = 1024;
  auto fetch = [&] { return fetch_data_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), limits); };
  ASSERT_TRUE(fetch());
  EXPECT_EQ(hidden(), 1u);
  EXPECT_EQ(get_extracted_file_path(f.folder()), "");
  std::vector<net::KeptMember> kept;
  ASSERT_TRUE(unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), {}, &kept));
  EXPECT_EQ(hidden(), 0u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].bytes.view() == content);
  ASSERT_TRUE(finish_kept_files(DownloadData::KIHON_JOHO, f.context(), kept));
  EXPECT_EQ(get_extracted_file_path(f.folder()), "__temp/Kihon_UTF-8.csv");
  EXPECT_TRUE(test::read_file("__temp/Kihon_UTF-8.csv") == content);

  reinitialize_temp_dir(f.folder(), f.logger());
  const auto archive_size = fs::file_size(root_ / "big.zip");
  server_->add_route(KIHON_TARGET, "/truncate/" + std::to_string(archive_size / 2) + "/big.zip");
  EXPECT_FALSE(fetch());
  EXPECT_EQ(hidden(), 0u);
  server_->add_route(KIHON_TARGET, "/big.zip");
  ASSERT_TRUE(fetch());
  EXPECT_EQ(hidden(), 1u);
  reinitialize_temp_dir(f.folder(), f.logger());
  EXPECT_TRUE(fs::is_empty("__temp"));
}

std::string gzip_of(const std::string& text) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  // The bound is the largest size the compressed text can take, so the call below has room enough;
  // the string is then cut to the size really written.
  std::string out(libdeflate_gzip_compress_bound(compressor, text.size()), '\0');
  out.resize(libdeflate_gzip_compress(compressor, text.data(), text.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// A small body sent with "Content-Encoding: gzip" that expands far beyond what a
// download may bring is a download failure (here with a test-sized limit; the
// fetch's own is MAX_DOWNLOAD_BYTES). Within the limit the same body is fine.
TEST_F(DownloadTest, ABodyThatExpandsBeyondTheLimitIsADownloadError) {
  const std::string expanded(48u << 20, 'a');
  const std::string body = gzip_of(expanded);
  ASSERT_LT(body.size(), 1u << 20);
  test::write_file(root_ / "bomb.gz", body);
  server_->add_route(KIHON_TARGET, "/gzip/bomb.gz");
  AcquisitionLimits limits;
  limits.max_download_bytes = 16u << 20;
  EXPECT_FALSE(fetch_data_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), limits));
  EXPECT_EQ(f.statuses.back(), DOWNLOAD_ERROR + "\n" + SERVER_ADVICE);
  EXPECT_TRUE(f.logged_starting(
      "ERROR",
      KIHON_NAME +
          "データファイルのダウンロード中にエラーが発生しました: the response body is larger than 16777216 bytes"));
  std::error_code ec;
  EXPECT_LE(fs::file_size("__temp/downloaded_file.zip", ec), limits.max_download_bytes);

  limits.max_download_bytes = 64u << 20;
  f.statuses.clear();
  ASSERT_TRUE(fetch_data_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), limits));
  EXPECT_EQ(fs::file_size("__temp/downloaded_file.zip"), expanded.size());
}

// Rewrites the uncompressed size of every local and central header to `size`.
std::string with_declared_size(std::string bytes, std::uint32_t size) {
  // The pairs are the ZIP signatures of a local and a central header, each with the offset of its
  // uncompressed size: 22 and 24 bytes from the signature.
  for (const auto& [signature, offset] : {std::pair<std::uint32_t, std::size_t>{0x04034b50, 22}, {0x02014b50, 24}}) {
    // Tries each byte position, as headers have no alignment; the bound keeps the four bytes
    // written at `i + offset` inside the string. memcpy is used for the same reason, and takes the
    // number in the host's byte order, which fits ZIP on a little-endian machine.
    for (std::size_t i = 0; i + offset + 4 <= bytes.size(); ++i) {
      std::uint32_t found;
      std::memcpy(&found, bytes.data() + i, 4);
      if (found == signature) std::memcpy(bytes.data() + i + offset, &size, 4);
    }
  }
  return bytes;
}

// An archive member that expands beyond the limit, whether its header says so or
// claims a small size, is an extraction failure, extracted to disk or kept in
// memory for the shaping; nothing of it stays in "__temp".
TEST_F(DownloadTest, AMemberThatExpandsBeyondTheLimitIsAnExtractionError) {
  ASSERT_TRUE(test::write_zip(root_ / "bomb.zip", {{"Kihon_UTF-8.csv", std::string(24u << 20, ',')}}));
  const std::string honest = test::read_file(root_ / "bomb.zip");
  AcquisitionLimits limits;
  limits.max_member_bytes = 4u << 20;
  for (const auto& [what, archive] : {std::pair<const char*, std::string>{"honest header", honest},
                                      {"header claiming 100 bytes", with_declared_size(honest, 100)}}) {
    for (const bool in_memory : {false, true}) {
      reinitialize_temp_dir(f.folder(), f.logger());
      test::write_file("__temp/downloaded_file.zip", archive);
      f.statuses.clear();
      std::vector<net::KeptMember> kept;
      EXPECT_FALSE(
          unzip_downloaded_file(f.folder(), DownloadData::KIHON_JOHO, f.context(), limits, in_memory ? &kept : nullptr))
          << what;
      EXPECT_EQ(f.statuses.back(), KIHON_NAME + "データファイルの展開中にエラーが発生しました。") << what;
      EXPECT_TRUE(kept.empty()) << what;
      EXPECT_FALSE(fs::exists("__temp/Kihon_UTF-8.csv")) << what << (in_memory ? " (in memory)" : "");
    }
  }
  EXPECT_TRUE(f.logged_starting(
      "ERROR",
      KIHON_NAME +
          "データファイルの展開中にエラーが発生しました: the member \"Kihon_UTF-8.csv\" expands beyond 4194304 bytes"));
}

}  // namespace
}  // namespace hojinavi
