/*
 * Checks the small layer that hides differences between operating systems: local time, environment
 * variables, drive letters, CSV naming and line ends, and the certificate store. WINDOWS is fixed
 * at compile time, and the tests choose the expected value by it, so one source covers both kinds
 * of system. The time zone is process-wide state, so the test that needs a fixed zone changes it
 * through a scope object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/common/platform.h"

namespace hojinavi {
namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied before TZ is overwritten, since the pointer from getenv may not
    // outlive a change to the environment.
    if (const char* old = std::getenv("TZ")) old_ = old;
    platform::set_environment("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    // An empty optional means TZ was not set before, and nullptr then removes it rather than
    // leaving an empty value.
    platform::set_environment("TZ", old_ ? old_->c_str() : nullptr);
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Platform, LocalTimeFollowsTheTimeZone) {
  // POSIX zone strings count hours west of UTC as positive, so "JST-9" is nine hours ahead.
  const ScopedTimeZone zone("JST-9");
  // 2025-06-02 00:41:07 UTC is 09:41:07 in Japan.
  const std::tm local = platform::local_time(1748824867);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 5 stand for June 2025.
  EXPECT_EQ(local.tm_year, 125);
  EXPECT_EQ(local.tm_mon, 5);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_min, 41);
  EXPECT_EQ(local.tm_sec, 7);
  // One minute before local midnight is the day before.
  const std::tm before = platform::local_time(1748790000 - 60);  // 2025-06-01 23:59 JST
  EXPECT_EQ(before.tm_mday, 1);
  EXPECT_EQ(before.tm_hour, 23);
  EXPECT_EQ(before.tm_min, 59);
}

TEST(Platform, LocalTimeRoundTripsThroughMktime) {
  const std::time_t now = std::time(nullptr);
  std::tm local = platform::local_time(now);
  // A negative tm_isdst makes mktime work out by itself whether summer time applies.
  local.tm_isdst = -1;
  EXPECT_EQ(std::mktime(&local), now);
}

TEST(Platform, EnvironmentIsSetAndRemoved) {
  platform::set_environment("HOJINAVI_PLATFORM_TEST", "値 1");
  ASSERT_NE(std::getenv("HOJINAVI_PLATFORM_TEST"), nullptr);
  EXPECT_STREQ(std::getenv("HOJINAVI_PLATFORM_TEST"), "値 1");
  platform::set_environment("HOJINAVI_PLATFORM_TEST", nullptr);
  const char* left = std::getenv("HOJINAVI_PLATFORM_TEST");
  // Either outcome passes: the variable is gone, or it is left with an empty value.
  EXPECT_TRUE(left == nullptr || *left == '\0');
}

TEST(Platform, DriveLettersOnlyWhereTheSystemHasThem) {
  const auto drives = platform::drive_letters();
  if (!WINDOWS) {
    EXPECT_TRUE(drives.empty());
    return;
  }
  // Every Windows (and every Wine prefix) has the system drive C:.
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
  for (const auto& drive : drives) {
    ASSERT_EQ(drive.size(), 2u) << drive;
    EXPECT_TRUE(drive[0] >= 'A' && drive[0] <= 'Z') << drive;
    EXPECT_EQ(drive[1], ':');
  }
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
}

TEST(Platform, CsvExtensionIgnoresCaseOnlyOnWindows) {
  struct Case {
    const char* name;
    bool everywhere;  // matched on every system
    bool on_windows;
  };
  const Case cases[] = {
      {"data.csv", true, true},       {"data.CSV", false, true},   {"data.Csv", false, true},
      {"法人データ.csv", true, true}, {".csv", true, true},        {"csv", false, false},
      {"data.csvx", false, false},    {"data_csv", false, false},  {"data.tsv", false, false},
      {"data.csv.zip", false, false}, {"", false, false},          {"data.cs", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::has_csv_extension(c.name), WINDOWS ? c.on_windows : c.everywhere) << c.name;
  }
}

TEST(Platform, CsvLineEnds) {
  EXPECT_EQ(platform::csv_line_end(false), "\n");
  EXPECT_EQ(platform::csv_line_end(true), WINDOWS ? "\r\n" : "\n");
}

TEST(Platform, NativeCertificateStoreOnWindows) {
  EXPECT_EQ(platform::use_native_ca_store(), WINDOWS);
}

}  // namespace
}  // namespace hojinavi
