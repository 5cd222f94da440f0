/*
 * Checks how one Report sends its messages two ways, to a status callback and to a log file, and
 * how the free text functions format sizes, elapsed times and exceptions. The fixture gives each
 * test a fresh temporary folder and hands back the log's lines without their stamps. Tests that
 * write a log must let the Logger go out of scope before they read the file.
 */
#include "core/common/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace sample {
// It lives in a named namespace so that the expected text "sample::ShapeError" can be spelled out
// exactly.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace sample

namespace {

namespace fs = std::filesystem;
using namespace hojinavi;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("hojinavi-report-"); }
  void TearDown() override { fs::remove_all(dir_); }
  // The log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    // The first 24 characters of a line are cut as its stamp. A shorter line makes substr throw,
    // which fails the test.
    for (const auto& line : test::lines_of(test::read_file(dir_ / "test.log"))) lines.push_back(line.substr(24));
    return lines;
  }
  fs::path dir_;
};

TEST_F(ReportTest, StatusErrorLinesAndElapsedTime) {
  std::vector<std::string> shown;
  {
    // The Report points to the Logger, so it is declared second and destroyed first. Both are gone
    // before the log is read.
    Logger logger(dir_ / "test.log");
    Report report(&logger, [&](const std::string& text) { shown.push_back(text); });
    const auto start = report_clock::now();
    report.status("データファイルを保存しています...");
    report.info("\"a.parquet\" の保存を開始します。");
    // The first text goes to the status and the second to the log. The overload with an exception
    // adds one more log line for its type and message, hence three status texts but five log
    // lines.
    report.failure("データファイルの保存中にエラーが発生しました。",
                   "\"a.parquet\" の保存中にエラーが発生しました: disk full");
    report.failure("「住所の郵便番号データ」を読み込めませんでした。",
                   "「住所の郵便番号データ」を読み込めませんでした。", std::runtime_error("bad row"));
    report.finished("\"a.parquet\" の保存が完了しました。", start);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"データファイルを保存しています...",
                                             "データファイルの保存中にエラーが発生しました。",
                                             "「住所の郵便番号データ」を読み込めませんでした。"}));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[INFO] \"a.parquet\" の保存を開始します。");
  EXPECT_EQ(lines[1], "[ERROR] \"a.parquet\" の保存中にエラーが発生しました: disk full");
  EXPECT_EQ(lines[2], "[ERROR] 「住所の郵便番号データ」を読み込めませんでした。");
  EXPECT_EQ(lines[3], "[ERROR] std::runtime_error : bad row");
  EXPECT_TRUE(
      std::regex_match(lines[4], std::regex(R"(\[INFO\] "a\.parquet" の保存が完了しました。\[00:00:00\.\d{3}\])")))
      << lines[4];
}

TEST_F(ReportTest, SilentWithoutLoggerOrStatus) {
  // A null logger and an empty callback are both allowed: each call then does nothing on that
  // side.
  Report report(nullptr, {});
  report.status("x");
  report.failure("x", "y", "z");
  report.finished("done", report_clock::now());
  EXPECT_EQ(report.logger(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "test.log"));
}

TEST(ReportTexts, MegabytesInMebibytesWithAPoint) {
  // The cases sit near rounding borders: 1048575 bytes are 0.999999 of 1048576 and round to
  // "1.00", and 10485 bytes are 0.009999 and round to "0.01". The 5 is widened before the shift
  // because 5 << 30 does not fit in a 32-bit int.
  struct Case {
    std::uintmax_t bytes;
    int decimals;
    const char* text;
  } cases[] = {
      {0, 2, "0.00"},
      {1048576, 2, "1.00"},
      {1572864, 2, "1.50"},
      {1572864, 1, "1.5"},
      {1048575, 2, "1.00"},
      {10485, 2, "0.01"},
      {std::uintmax_t{5} << 30, 1, "5120.0"},
      {3145728, 0, "3"},
      {2726297, 1, "2.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(megabytes(c.bytes, c.decimals), c.text) << c.bytes << " " << c.decimals;
}

TEST(ReportTexts, SecondsSinceAStart) {
  const double seconds = seconds_since(report_clock::now() - std::chrono::milliseconds(1500));
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 60.0);
}

TEST(ReportTexts, FinishedLineEndsWithTheElapsedTimeInBrackets) {
  const std::string line =
      finished_line("データの取得が完了しました。", report_clock::now() - std::chrono::milliseconds(1500));
  // The pattern takes 1.500 to 1.999 seconds, which leaves almost half a second for a slow
  // machine.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(データの取得が完了しました。\[00:00:01\.[5-9]\d{2}\])"))) << line;
}

TEST(ErrorKind, NamesTheExceptionsType) {
  // The int 42 has no what(), so it stands for thrown values that do not derive from
  // std::exception.
  struct Case {
    std::exception_ptr error;
    std::string line;
  } cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc : std::bad_alloc"},
      {std::make_exception_ptr(std::runtime_error("boom")), "std::runtime_error : boom"},
      {std::make_exception_ptr(sample::ShapeError("column 3")), "sample::ShapeError : column 3"},
      {std::make_exception_ptr(42), "unknown exception : (no message)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_line(c.error), c.line);
  EXPECT_EQ(error_kind_name(std::out_of_range("x")), "std::out_of_range");
}

}  // namespace
