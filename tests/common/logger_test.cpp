/*
 * Checks Logger mostly through the files it leaves on disk. The fixture gives every test a new
 * temporary folder with the log path in a subfolder that does not exist yet. A test writes
 * records, then compares contents, sizes and numbered backups with byte counts worked out from
 * PREFIX. Several tests hold the Logger in an inner block, so it is destroyed before the files are
 * read. The last two cover a folder that cannot be made and records from several threads.
 */
#include "core/common/logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using hojinavi::Logger;

// "2025-06-02 09:41:07,052 [INFO] " is 31 bytes; the line end adds one.
constexpr std::size_t PREFIX = 31;

// Owns a temporary folder for one test. The "logs" folder inside it is left unmade, so a Logger or
// prefill() has to create it.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hojinavi::test::make_temp_dir("hojinavi_logger_");
    log_ = dir_ / "logs" / "HOJINAVI.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads in binary mode, so the text has the very bytes on disk and offsets and sizes can be
  // compared on all systems.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The line end that closes the last record adds no empty entry, so the result's size is the
  // number of text lines.
  static std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> result;
    std::istringstream in(read(path));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  fs::path backup(int index) const { return fs::path(log_.string() + "." + std::to_string(index)); }
  // Leaves the log exactly `bytes` long, replacing what was there: bytes - 1 fillers and one line
  // end, or an empty file for 0.
  void prefill(std::size_t bytes) {
    fs::create_directories(log_.parent_path());
    std::ofstream out(log_, std::ios::binary);
    out << std::string(bytes > 0 ? bytes - 1 : 0, 'x') << (bytes > 0 ? "\n" : "");
  }

  fs::path dir_, log_;
};

TEST_F(LoggerTest, LineFormatLevelsAndMultiLineMessages) {
  {
    Logger logger(log_);
    logger.info("法人情報抽出アプリ HOJINAVI");
    logger.error("ダウンロードに失敗しました\nHttpError : 503");
  }
  const std::string text = read(log_);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
  const auto all = lines(log_);
  // Two records give three lines, because the line break inside the second message is kept and
  // what follows it gets no stamp.
  ASSERT_EQ(all.size(), 3u);
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )");
  EXPECT_TRUE(std::regex_search(all[0], stamp)) << all[0];
  // The stamp "2025-06-02 09:41:07,052" takes 23 characters, so the rest begins with the space
  // before the level.
  EXPECT_EQ(all[0].substr(23), " [INFO] 法人情報抽出アプリ HOJINAVI");
  EXPECT_TRUE(std::regex_search(all[1], stamp)) << all[1];
  EXPECT_EQ(all[1].substr(23), " [ERROR] ダウンロードに失敗しました");
  EXPECT_EQ(all[2], "HttpError : 503");
}

TEST_F(LoggerTest, TimeStampFieldsArePadded) {
  const std::string stamp = Logger::time_stamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})"))) << stamp;
}

TEST_F(LoggerTest, CreatesMissingFoldersAndAppendsAtStart) {
  const fs::path deep = dir_ / "a" / "b" / "HOJINAVI.log";
  { Logger(deep).info("first run"); }
  { Logger(deep).info("second run"); }
  const auto all = lines(deep);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].find("first run"), std::string::npos);
  EXPECT_NE(all[1].find("second run"), std::string::npos);
}

TEST_F(LoggerTest, RotatesExactlyWhenTheNextRecordWouldReachTheLimit) {
  const std::string message = "record at the boundary";
  // 31 + 22 + 1 = 54 bytes. This holds for INFO records only, since PREFIX counts the level's
  // name.
  const std::size_t line = PREFIX + message.size() + 1;

  // One byte short of the limit after the record: no rotation.
  prefill(Logger::DEFAULT_MAX_BYTES - line - 1);
  {
    Logger logger(log_);
    logger.info(message);
  }
  EXPECT_FALSE(fs::exists(backup(1)));
  EXPECT_EQ(fs::file_size(log_), Logger::DEFAULT_MAX_BYTES - 1);

  // Exactly at the limit after the record: rotation first.
  prefill(Logger::DEFAULT_MAX_BYTES - line);
  {
    Logger logger(log_);
    logger.info(message);
  }
  ASSERT_TRUE(fs::exists(backup(1)));
  // The backup has the prefilled size alone, so the record went into the new file and was not
  // split or written twice.
  EXPECT_EQ(fs::file_size(backup(1)), Logger::DEFAULT_MAX_BYTES - line);
  EXPECT_EQ(fs::file_size(log_), line);
  EXPECT_NE(read(log_).find(message), std::string::npos);
}

TEST_F(LoggerTest, AnOversizedRecordGoesIntoAnEmptyFileWithoutRotation) {
  // The record takes 31 + 200 + 1 = 232 bytes against a limit of 64. Rotating an empty file would
  // gain no room and only use up a backup, so it is written as it is; the next record then
  // rotates.
  Logger logger(log_, 64, 10);
  logger.info(std::string(200, 'a'));
  EXPECT_FALSE(fs::exists(backup(1)));
  logger.info("next");
  EXPECT_TRUE(fs::exists(backup(1)));
  EXPECT_EQ(fs::file_size(backup(1)), PREFIX + 200 + 1);
}

TEST_F(LoggerTest, EleventhRotationDropsTheOldestBackup) {
  // Records of 600 KB: every record after the first rotates the file.
  Logger logger(log_);
  // Twelve records make eleven rotations. With ten backups kept, record 1 is the one that drops
  // out.
  for (int i = 1; i <= 12; ++i) {
    // The space after the number keeps a search for "record 1 " from matching records 10 to 12.
    std::string message = "record " + std::to_string(i) + " ";
    message.resize(600 * 1024, '.');
    logger.info(message);
  }
  for (int index = 1; index <= 10; ++index) {
    ASSERT_TRUE(fs::exists(backup(index))) << index;
    // ".1" holds record 11, ".10" holds record 2.
    EXPECT_NE(read(backup(index)).find("record " + std::to_string(12 - index) + " "), std::string::npos) << index;
  }
  EXPECT_FALSE(fs::exists(backup(11)));
  // The logger is still alive here, so a record has to be readable in the file as soon as info()
  // returns.
  EXPECT_NE(read(log_).find("record 12 "), std::string::npos);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(log_.parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 11u);
}

TEST_F(LoggerTest, AnUnwritableLogFolderSendsRecordsToStandardError) {
  // "logs" exists as a plain file, so the folder cannot be made.
  std::ofstream(dir_ / "logs") << "not a folder";
  testing::internal::CaptureStderr();
  {
    Logger logger(log_);
    logger.error("書けません");
  }
  const std::string captured = testing::internal::GetCapturedStderr();
  EXPECT_NE(captured.find("[ERROR] 書けません"), std::string::npos) << captured;
}

TEST_F(LoggerTest, RecordsFromManyThreadsStayWhole) {
  constexpr int THREADS = 8, RECORDS = 400;
  {
    // 3200 records of at most 61 bytes fill about 24 files of 8192 bytes. The 1000 backups allowed
    // are far more, so no record is dropped and the final count can be exact.
    Logger logger(log_, 8192, 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < RECORDS; ++i)
          logger.info("thread " + std::to_string(t) + " record " + std::to_string(i) + " 終わり");
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::regex whole(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[INFO\] thread \d record \d+ 終わり$)");
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(log_.parent_path())) {
    // Strictly below the limit, because a record that would just reach it rotates the file first.
    EXPECT_LT(fs::file_size(entry.path()), 8192u) << entry.path();
    for (const auto& line : lines(entry.path())) {
      EXPECT_TRUE(std::regex_match(line, whole)) << line;
      ++count;
    }
  }
  EXPECT_EQ(count, static_cast<std::size_t>(THREADS * RECORDS));
}

}  // namespace
