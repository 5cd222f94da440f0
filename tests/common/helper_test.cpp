/*
 * Checks the helpers that turn numbers into text, mostly through tables of inputs and expected
 * results, and those that find the resource and default folders. The folder tests run in a
 * temporary working folder. They change state that belongs to the whole process, namely the
 * working folder, the resource base and HOME, so each change has to be undone before the next
 * test. The decimal tests run under a comma locale if one can be had.
 */
#include "core/common/helper.h"

#include "core/common/file_io.h"

#include "core/common/memory.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using hojinavi::helper::get_excel_column_number;
using hojinavi::helper::timespan_to_string;

// One row of the table: the arguments in the order of the call, then the text they must give.
struct SpanCase {
  double seconds;
  bool include_hour;
  // With 0 the fraction is left out together with its separator.
  int decimal_places;
  // 0 separates the parts with colons, 1 with degree, minute and second marks, 2 with the letters
  // h, m and s.
  int pattern;
  const char* expected;
};

TEST(TimespanToString, SecondsTable) {
  // 3725.0625 s is 1 h, 2 min and 5.0625 s, hence 01:02:05.062 at three places. Without hours the
  // minutes take them over, 60 + 2, which gives 62:05.
  const SpanCase cases[] = {
      {0.5, true, 3, 0, "00:00:00.500"},
      {75.25, true, 3, 0, "00:01:15.250"},
      {3725.0625, true, 3, 0, "01:02:05.062"},
      {59.9999, true, 3, 0, "00:00:59.999"},
      {90061.5, true, 3, 0, "25:01:01.500"},
      {3725.9, true, 0, 0, "01:02:05"},
      {360000.0, true, 0, 0, "100:00:00"},
      {75.25, true, 1, 0, "00:01:15.2"},
      {75.25, true, 2, 0, "00:01:15.25"},
      {3725.0625, true, 3, 2, "01h02m05s062"},
      {3725.0625, true, 0, 2, "01h02m05s"},
      {3725.0625, false, 3, 0, "62:05.062"},
      {3725.0625, false, 0, 0, "62:05"},
      {3725.0625, true, 3, 1, "01\u00B002'05\"062"},
      {3725.0625, true, 0, 1, "01\u00B002'05\""},
      {3725.0625, false, 2, 2, "62m05s06"},
      {3725.0625, false, 0, 1, "62'05\""},
      // The fraction comes from the binary value and is truncated, never rounded.
      {2.3, true, 3, 0, "00:00:02.299"},
      {1.05, true, 3, 0, "00:00:01.050"},
      {0.0625, true, 3, 0, "00:00:00.062"},
      {0.9999999, true, 3, 0, "00:00:00.999"},
      {0.0, true, 3, 0, "00:00:00.000"},
      // Minutes are not wrapped at 60 without hours; hours are not wrapped at 24.
      {7200.0, false, 0, 0, "120:00"},
      {86400.0 * 5, true, 0, 0, "120:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timespan_to_string(c.seconds, c.include_hour, c.decimal_places, c.pattern), c.expected)
        << c.seconds << " s, include_hour " << c.include_hour << ", places " << c.decimal_places << ", pattern "
        << c.pattern;
  }
}

TEST(TimespanToString, DefaultsAreHoursThreePlacesColons) { EXPECT_EQ(timespan_to_string(3725.0625), "01:02:05.062"); }

TEST(TimespanToString, DurationUsesItsMicroseconds) {
  using namespace std::chrono;
  // A duration is exact: 2.3 s as milliseconds has no binary error.
  EXPECT_EQ(timespan_to_string(milliseconds(2300)), "00:00:02.300");
  // The same span as 3725.0625 s in the table above, so the duration and the double must give the
  // same text.
  EXPECT_EQ(timespan_to_string(microseconds(3725062500)), "01:02:05.062");
  EXPECT_EQ(timespan_to_string(microseconds(3725062500), false, 0), "62:05");
  EXPECT_EQ(timespan_to_string(microseconds(3725062500), true, 2, 2), "01h02m05s06");
  // Below a microsecond is dropped; the fraction is truncated.
  EXPECT_EQ(timespan_to_string(nanoseconds(1'999'999)), "00:00:00.001");
  EXPECT_EQ(timespan_to_string(hours(100), true, 0), "100:00:00");
  EXPECT_EQ(timespan_to_string(steady_clock::duration::zero()), "00:00:00.000");
}

TEST(GetExcelColumnNumber, Labels) {
  // Letters count as digits 1 to 26 in base 26: AB is 1*26 + 2 = 28, and XFD is 24*676 + 6*26 + 4
  // = 16384, the last column Excel has. Anything past it or not a label gives 0. '@' and '[' are
  // the ASCII neighbours of 'A' and 'Z', which catches a range check that is off by one.
  const std::pair<const char*, int> cases[] = {
      {"A", 1},     {"a", 1},       {"Z", 26},      {"AB", 28}, {"ab", 28}, {"ZZ", 702},
      {"AAA", 703}, {"XFD", 16384}, {"xfd", 16384}, {"XFE", 0}, {"ZZZ", 0}, {"A1", 0},
      {"", 0},      {"ABCD", 0},    {"@", 0},       {"[", 0},   {"A B", 0}, {"\xEF\xBC\xA1", 0},
  };
  for (const auto& [label, expected] : cases)
    EXPECT_EQ(get_excel_column_number(label), expected) << '"' << label << '"';
}

TEST(FormatCount, CommaBetweenGroupsOfThreeDigits) {
  // 999 and 1000 lie on either side of the first comma. The last row is the largest 64-bit value,
  // which must not overflow or turn negative.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {149198, "149,198"},
      {1234567, "1,234,567"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& [count, expected] : cases) EXPECT_EQ(hojinavi::helper::format_count(count), expected);
}

TEST(FormatFixed, DecimalsWithADotInEveryLocale) {
  // Rounding goes by the binary value: 0.05 is stored slightly above and goes up, while 2.5 is an
  // exact tie and goes to the even 2. In the last row the carry runs through all the digits before
  // the dot.
  const std::tuple<double, int, const char*> cases[] = {
      {0.0, 1, "0.0"},  {12.34, 1, "12.3"},     {12.35, 1, "12.3"},  // 12.35 is 12.3499... in binary
      {0.05, 1, "0.1"}, {1536.0, 2, "1536.00"}, {2.5, 0, "2"},      {1.0 / 3, 3, "0.333"}, {1048575.99, 1, "1048576.0"},
  };
  // Stays in force to the end of the test, so it also covers the memory text at the bottom.
  hojinavi::test::CommaDecimalLocale comma;
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  if (comma.active()) {
    // Proves that the locale really affects printf; otherwise the dots below would show nothing.
    EXPECT_STREQ(printed, "1,5") << "the locale in force writes a decimal comma";
  }
  for (const auto& [value, decimals, expected] : cases) {
    EXPECT_EQ(hojinavi::helper::format_fixed(value, decimals), expected) << value;
    std::snprintf(printed, sizeof printed, "%.*f", decimals, value);
    if (!comma.active()) {
      // Without the comma locale, printf also writes a dot and serves as a second reference for
      // the rounding.
      EXPECT_EQ(hojinavi::helper::format_fixed(value, decimals), printed);
    }
  }
  // The resident-memory text keeps its dot too.
  const std::string text = hojinavi::get_memory_usage_text();
  EXPECT_NE(text.find('.'), std::string::npos) << text;
  EXPECT_EQ(text.find(','), std::string::npos) << text;
}

TEST(Sign, IntegersAndFloats) {
  EXPECT_EQ(hojinavi::helper::sign(5), 1);
  EXPECT_EQ(hojinavi::helper::sign(-3), -1);
  EXPECT_EQ(hojinavi::helper::sign(0), 0);
  EXPECT_EQ(hojinavi::helper::sign(0.0), 0);
  // Negative zero compares equal to zero, so its sign bit must not make the result -1.
  EXPECT_EQ(hojinavi::helper::sign(-0.0), 0);
  // Too small for a float or an integer: narrowing the argument would turn it into 0.
  EXPECT_EQ(hojinavi::helper::sign(1e-300), 1);
  EXPECT_EQ(hojinavi::helper::sign(-2.5f), -1);
  EXPECT_EQ(hojinavi::helper::sign(std::int64_t{-9'000'000'000}), -1);
}

class WorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may be reached through a link, while the system reports the working
    // folder resolved. Without canonical the expected paths could differ in text.
    dir_ = std::filesystem::canonical(hojinavi::test::make_temp_dir("hojinavi_helper_"));
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The base outlives a single test, so it is reset here for the next one.
    hojinavi::helper::set_resource_base("");
    // Leave the folder before deleting it: Windows refuses to remove a working folder, and
    // elsewhere the process would be left in one that is gone.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, previous_;
};

TEST_F(WorkingFolder, ResourcePathDefaultsToTheWorkingFolder) {
  EXPECT_EQ(hojinavi::helper::get_resource_path("images"), (dir_ / "images").string());
  EXPECT_EQ(hojinavi::helper::get_resource_path("my_dialogs/images"), (dir_ / "my_dialogs/images").string());
}

TEST_F(WorkingFolder, ResourcePathUsesTheBaseTheApplicationSets) {
  // The install folder as each platform names it; a Japanese user name is part of it
  // on Windows (C:\Users\田中\...), and its characters must come back unchanged.
#ifdef _WIN32
  const std::string base = "C:\\Users\\田中\\AppData\\Local\\Programs\\HOJINAVI";
  const std::string sep = "\\";
#else
  const std::string base = "/opt/hojinavi";
  const std::string sep = "/";
#endif
  hojinavi::helper::set_resource_base(base);
  EXPECT_EQ(hojinavi::helper::get_resource_path("images"), base + sep + "images");
  EXPECT_EQ(hojinavi::helper::get_resource_path("VLGothic/VL-PGothic-Regular.ttf"),
            base + sep + "VLGothic/VL-PGothic-Regular.ttf");
  // Now the non-ASCII part is in the base itself, on every platform and not just in the Windows
  // path above.
  hojinavi::helper::set_resource_base(base + sep + "田中");
  EXPECT_EQ(hojinavi::helper::get_resource_path("images"), base + sep + "田中" + sep + "images");
  hojinavi::helper::set_resource_base("");
  EXPECT_EQ(hojinavi::helper::get_resource_path("images"), hojinavi::path_to_utf8(dir_ / "images"));
}

TEST_F(WorkingFolder, ResourcePathInAFolderNamedInJapanese) {
  // The working folder itself named in Japanese: the resource path is its UTF-8 text.
  const std::filesystem::path japanese = dir_ / hojinavi::path_from_utf8("田中の資料");
  std::filesystem::create_directories(japanese);
  std::filesystem::current_path(japanese);
  const std::string images = hojinavi::helper::get_resource_path("images");
  EXPECT_NE(images.find("田中の資料"), std::string::npos) << images;
  // Compared as paths and not as text, so the kind of separator does not matter.
  EXPECT_EQ(hojinavi::path_from_utf8(images), japanese / "images");
}

#ifdef _WIN32
TEST_F(WorkingFolder, DefaultDirIsTheWindowsWorkingFolder) {
  // A Windows working folder always has a drive: it is the default folder itself.
  EXPECT_EQ(hojinavi::helper::get_default_dir_path(), hojinavi::path_to_utf8(std::filesystem::current_path()));
}
#else
TEST_F(WorkingFolder, DefaultDirIsTheHomeFolderForAPosixWorkingFolder) {
  const char* old_home = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(hojinavi::helper::get_default_dir_path(), "/home/someone");
  // A HOME that was not set is removed again, since an empty value is not the same as none.
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}
#endif

}  // namespace
