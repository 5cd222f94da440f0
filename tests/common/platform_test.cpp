/*
 * Checks the layer that hides the differences between Windows and POSIX systems: local time,
 * environment, drives, CSV rules, folders, file locks, processes and console text. WINDOWS selects
 * the expected value where the two differ, while tests that call a system's own functions are
 * compiled for that system only. Tests that change the environment use scoped helpers that restore
 * it. File tests work in new temporary folders, often with Japanese names, so path conversion is
 * exercised along the way. Locks and process ids are also checked against other processes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include "tests/support/windows_api.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/common/console.h"
#include "core/common/file_io.h"
#include "core/common/platform.h"
#include "tests/support/test_https_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_processes.h"

namespace hojinavi {
namespace {

#ifdef _WIN32
// An ordinary constant rather than a macro, so both sides of a check are compiled on each system.
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copies the old value, because the pointer from getenv may no longer be valid once the
    // variable is changed.
    if (const char* old = std::getenv("TZ")) old_ = old;
    platform::set_environment("TZ", zone);
    // Makes the C library read TZ again; without it the conversions could go on using the former
    // zone.
    tzset();
  }
  ~ScopedTimeZone() {
    // A null value removes the variable, so a TZ that was not set before is not left behind as an
    // empty one.
    platform::set_environment("TZ", old_ ? old_->c_str() : nullptr);
    tzset();
  }

 private:
  // Empty when TZ was not set, which is different from TZ set to an empty text.
  std::optional<std::string> old_;
};

TEST(Platform, LocalTimeFollowsTheTimeZone) {
  // In a TZ value the sign is turned round: -9 means nine hours ahead of UTC.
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
  // 1748790000 is 15:00 UTC on 1 June, which is midnight at the start of 2 June in Japan. Sixty
  // seconds earlier the day, hour and minute all have to step back.
  EXPECT_EQ(before.tm_mday, 1);
  EXPECT_EQ(before.tm_hour, 23);
  EXPECT_EQ(before.tm_min, 59);
}

TEST(Platform, LocalTimeRoundTripsThroughMktime) {
  const std::time_t now = std::time(nullptr);
  std::tm local = platform::local_time(now);
  // -1 lets mktime find out by itself whether summer time applies, so the way back does not rest
  // on the flag from local_time.
  local.tm_isdst = -1;
  EXPECT_EQ(std::mktime(&local), now);
}

TEST(Platform, EnvironmentIsSetAndRemoved) {
  platform::set_environment("HOJINAVI_PLATFORM_TEST", "値 1");
  ASSERT_NE(std::getenv("HOJINAVI_PLATFORM_TEST"), nullptr);
  EXPECT_STREQ(std::getenv("HOJINAVI_PLATFORM_TEST"), "値 1");
  platform::set_environment("HOJINAVI_PLATFORM_TEST", nullptr);
  const char* left = std::getenv("HOJINAVI_PLATFORM_TEST");
  // Both a missing and an empty variable count as removed.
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
  // The name's ending decides, so ".csv" alone matches, although std::filesystem sees no extension
  // in that name. The dot is required, and text after the ending rules a match out.
  const Case cases[] = {
      {"data.csv", true, true},       {"data.CSV", false, true},  {"data.Csv", false, true},
      {"法人データ.csv", true, true}, {".csv", true, true},       {"csv", false, false},
      {"data.csvx", false, false},    {"data_csv", false, false}, {"data.tsv", false, false},
      {"data.csv.zip", false, false}, {"", false, false},         {"data.cs", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::has_csv_extension(c.name), WINDOWS ? c.on_windows : c.everywhere) << c.name;
  }
}

TEST(Platform, CsvLineEnds) {
  EXPECT_EQ(platform::csv_line_end(false), "\n");
  // The flag asks for the Windows line end, and it has an effect on Windows only.
  EXPECT_EQ(platform::csv_line_end(true), WINDOWS ? "\r\n" : "\n");
}

TEST(Platform, NativeCertificateStoreOnWindows) { EXPECT_EQ(platform::use_native_ca_store(), WINDOWS); }

// The result is the number of bytes that can be handed on now. Only a character cut off at the end
// is held back; bytes that cannot begin or continue one pass through, so broken text does not wait
// for ever.
TEST(Console, WholeUtf8Prefix) {
  struct Case {
    std::string text;
    std::size_t whole;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"件", 3},
      {"件\xE6", 3},         // the first byte of a three-byte character
      {"件\xE6\x95", 3},     // two of its three bytes
      {"a\xF0\xA0\xAE", 1},  // three of the four bytes of 𠮷
      {"a𠮷", 5},
      {"\xC3", 0},
      {"\x95\x95", 2},  // stray continuation bytes wait for nothing
      {"\xFF", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_utf8_prefix(c.text), c.whole) << testing::PrintToString(c.text);
}

// Written one byte at a time and flushed after each, as an unbuffered std::cerr
// hands a text over: the reader only ever gets whole characters, and all of them.
TEST(Console, TheStreamHandsOverWholeCharactersOnly) {
  const std::string text = "全 1,234 件 ／ 所要時間: 0:00:01.250\n𠮷田商店 ㈱ ① ～\nend";
  std::vector<std::string> pieces;
  {
    Utf8StreamBuffer buffer([&](std::string_view piece) {
      pieces.emplace_back(piece);
      return true;
    });
    std::ostream out(&buffer);
    // Goes byte by byte, so each Japanese character is cut at every possible place, and the
    // four-byte 𠮷 is flushed three times while incomplete.
    for (char c : text) {
      out.put(c);
      out.flush();
    }
    out << "; 続き" << std::flush;
  }
  std::string joined;
  for (const auto& piece : pieces) {
    EXPECT_EQ(whole_utf8_prefix(piece), piece.size()) << testing::PrintToString(piece);
    // A flush in the middle of a character has nothing whole to give and must not call the writer
    // with an empty piece.
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  // Nothing may be lost or doubled between the pieces, including text flushed in one go after the
  // single bytes.
  EXPECT_EQ(joined, text + "; 続き");

  // Without a flush, a line end hands the text over.
  pieces.clear();
  Utf8StreamBuffer buffer([&](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
  std::ostream out(&buffer);
  out << "一行目\n二行";
  ASSERT_EQ(pieces.size(), 1u);
  // The line end hands over all the text waiting, including the start of the second line.
  EXPECT_EQ(pieces[0], "一行目\n二行");
  out << "三行目";  // no line end, no flush: it waits
  EXPECT_EQ(pieces.size(), 1u);
}

TEST(Platform, DocumentsFolder) {
  if (WINDOWS) {
    // The known folder exists in every Windows (and Wine) profile.
    const auto documents = platform::documents_dir();
    ASSERT_FALSE(documents.empty());
    EXPECT_TRUE(std::filesystem::is_directory(documents)) << path_to_utf8(documents);
    return;
  }
  // A home folder with a Japanese name also checks that HOME is read as UTF-8.
  const std::filesystem::path home = test::make_temp_dir("hojinavi-platform-home-") / path_from_utf8("田中");
  std::filesystem::create_directories(home / ".config");
  test::ScopedEnv home_env("HOME", path_to_utf8(home));
  // With this variable removed, the settings are looked up in .config below the home folder.
  test::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  // No folder settings: Documents in the home folder.
  EXPECT_EQ(platform::documents_dir(), home / "Documents");
  struct Case {
    const char* line;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/書類\"", home / path_from_utf8("書類")},
      {"XDG_DOCUMENTS_DIR=\"/srv/共有/文書\"", path_from_utf8("/srv/共有/文書")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", home / "Documents"},  // the home folder itself is none
      {"XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"", home / "Documents"},
  };
  for (const Case& c : cases) {
    {
      // Each case replaces the settings file, and the inner block closes it before documents_dir()
      // reads it. The folder therefore has to be looked up on each call; a remembered answer would
      // fail from the first case on.
      std::ofstream settings(home / ".config" / "user-dirs.dirs", std::ios::binary | std::ios::trunc);
      settings << "# written by xdg-user-dirs-update\n" << c.line << "\n";
    }
    EXPECT_EQ(platform::documents_dir(), c.expected) << c.line;
  }
  // Without a home folder there is nothing to build a path from, and the result is empty instead
  // of a relative path.
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(platform::documents_dir().empty());
}

TEST(Platform, AFileLockKeepsASecondHolderOut) {
  const std::filesystem::path dir = test::make_temp_dir("hojinavi-platform-lock-") / path_from_utf8("作業フォルダー");
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "HOJINAVI.lock";
  std::error_code error;
  platform::FileLock first = platform::FileLock::try_acquire(path, error);
  ASSERT_TRUE(first.held()) << error.message();
  platform::FileLock second = platform::FileLock::try_acquire(path, error);
  // The second attempt comes from the same process, so the lock has to keep out other holders
  // there as well, not just other processes.
  EXPECT_FALSE(second.held());
  // Callers tell two cases apart: not held without an error means someone else has the lock, not
  // held with an error means the file could not be opened or made.
  EXPECT_FALSE(error) << "held by another is no error: " << error.message();
  // Moved, the lock stays held.
  platform::FileLock moved = std::move(first);
  EXPECT_TRUE(moved.held());
  // Destroying or reusing the moved-from object must not give up the lock, so a third party is
  // still refused.
  EXPECT_FALSE(platform::FileLock::try_acquire(path, error).held());
  moved.release();
  platform::FileLock third = platform::FileLock::try_acquire(path, error);
  EXPECT_TRUE(third.held()) << error.message();
  third.release();

  // A lock file that cannot be made is an error, not a lock held by another.
  platform::FileLock none = platform::FileLock::try_acquire(dir / path_from_utf8("無い") / "HOJINAVI.lock", error);
  EXPECT_FALSE(none.held());
  EXPECT_TRUE(error);
  // The temporary folder is the parent; `dir` is only the Japanese-named folder inside it.
  std::filesystem::remove_all(dir.parent_path());
}

#ifdef _WIN32
// A second start finds the window of its own folder only, however the folder is
// written, and brings it back from the taskbar; a window that has gone is not found.
TEST(Platform, ASecondStartFindsTheWindowOfItsFolder) {
  const std::filesystem::path base = test::make_temp_dir("hojinavi-platform-window-");
  const std::filesystem::path folder = base / path_from_utf8("作業フォルダー");
  const std::filesystem::path other = base / path_from_utf8("別のフォルダー");
  // STATIC is a window class that Windows provides, so the test need not register one.
  auto make_window = [] {
    return ::CreateWindowExW(0, L"STATIC", L"HOJINAVI", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
  };
  const HWND window = make_window();
  const HWND other_window = make_window();
  // Wine without a display (the test run; the smoke run starts the program twice on one).
  if (window == nullptr) GTEST_SKIP() << "no display to make windows on";
  ASSERT_NE(other_window, nullptr);
  EXPECT_FALSE(platform::bring_window_of_folder_to_front(folder)) << "nothing is marked yet";
  // The other folder's window is marked first, so a search that took any marked window would be
  // caught by the next check.
  platform::mark_window_of_folder(reinterpret_cast<std::uintptr_t>(other_window), other);
  EXPECT_FALSE(platform::bring_window_of_folder_to_front(folder)) << "only another folder's window";
  platform::mark_window_of_folder(reinterpret_cast<std::uintptr_t>(window), folder);
  ::ShowWindow(window, SW_MINIMIZE);
  struct Case {
    std::wstring written;
    bool found;
  };
  const std::wstring plain = folder.wstring();
  std::wstring upper = plain;
  ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  // Letter case, a trailing separator and a detour through ".." still name the same folder. A
  // longer name with the same beginning and the parent folder do not, so comparing only the
  // beginnings of paths would fail.
  for (const Case& c : std::vector<Case>{{plain, true},
                                         {upper, true},
                                         {plain + L"\\", true},
                                         {(folder / L"sub" / L"..").wstring(), true},
                                         {other.wstring() + L"x", false},
                                         {base.wstring(), false}}) {
    EXPECT_EQ(platform::bring_window_of_folder_to_front(std::filesystem::path(c.written)), c.found)
        << path_to_utf8(std::filesystem::path(c.written));
  }
  EXPECT_FALSE(::IsIconic(window)) << "brought back from the taskbar";
  EXPECT_TRUE(platform::bring_window_of_folder_to_front(other));
  ::DestroyWindow(window);
  // The mark must end with its window, or a second start would find a window that is no longer
  // there.
  EXPECT_FALSE(platform::bring_window_of_folder_to_front(folder)) << "the window has gone";
  ::DestroyWindow(other_window);
  std::error_code ec;
  // The form with an error code does not throw, so a file still in use cannot fail the test during
  // the clean-up.
  std::filesystem::remove_all(base, ec);
}
#endif

TEST(Platform, TemporaryFoldersAreNewAndUniqueInTheirBase) {
  const test::TempDir base("hojinavi-platform-temp-");
  const std::filesystem::path japanese = base.path() / path_from_utf8("一時フォルダー");
  std::filesystem::create_directory(japanese);
  const std::filesystem::path a = platform::make_temp_dir("scratch-", japanese);
  const std::filesystem::path b = platform::make_temp_dir("scratch-", japanese);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const auto& dir : {a, b}) {
    EXPECT_EQ(dir.parent_path(), japanese);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    const std::string name = path_to_utf8(dir.filename());
    // Six characters that vary follow the prefix, 14 in all, on both kinds of system.
    EXPECT_EQ(name.size(), std::string("scratch-XXXXXX").size()) << name;
    EXPECT_EQ(name.rfind("scratch-", 0), 0u) << name;
  }
  // Without a base: the system's temporary folder; a base that does not exist: none.
  const std::filesystem::path system = platform::make_temp_dir("hojinavi-platform-temp-");
  ASSERT_FALSE(system.empty());
  // Windows gives the system's temporary folder with a trailing separator.
  const auto same_folder = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    // Joining an empty name adds a trailing separator where there is none, so "/tmp" and "/tmp/"
    // compare equal.
    return (a / "").lexically_normal() == (b / "").lexically_normal();
  };
  EXPECT_TRUE(same_folder(system.parent_path(), std::filesystem::temp_directory_path())) << system;
  std::filesystem::remove(system);
  // A missing base is not created; the empty path is the sign of failure that callers have to
  // check.
  EXPECT_TRUE(platform::make_temp_dir("scratch-", base.path() / "missing").empty());
  std::filesystem::path gone;
  {
    const TemporaryFolder scratch("hojinavi-platform-temp-");
    ASSERT_TRUE(scratch.created());
    // The file makes the folder non-empty, so its removal below has to take the contents too. The
    // stream is closed at the end of this statement.
    std::ofstream(scratch.path() / "file") << "x";
    EXPECT_TRUE(same_folder(scratch.path().parent_path(), std::filesystem::temp_directory_path())) << scratch.path();
    gone = scratch.path();
  }
  EXPECT_FALSE(std::filesystem::exists(gone));  // TemporaryFolder takes its folder with it
}

TEST(Platform, ProcessIdAndWhetherAProcessRuns) {
  EXPECT_NE(platform::process_id(), 0u);
  EXPECT_TRUE(platform::process_running(platform::process_id()));
  const test::RunningProcess running;
  ASSERT_NE(running.id(), 0u);
  EXPECT_NE(running.id(), platform::process_id());
  EXPECT_TRUE(platform::process_running(running.id()));
  const unsigned long ended = test::ended_process_id();
  ASSERT_NE(ended, 0u);
  EXPECT_FALSE(platform::process_running(ended));
  // Id 0 is no process to ask about. On POSIX systems a signal to 0 goes to the caller's own
  // group, so a plain kill check would wrongly find it running.
  EXPECT_FALSE(platform::process_running(0));
}

#ifndef _WIN32
// A lock left by a program that was killed must not block the next start, so it has to end with
// its process even when nothing releases it.
TEST(Platform, AFileLockGoesWithTheProcessThatHeldIt) {
  const std::filesystem::path dir = test::make_temp_dir("hojinavi-platform-lock-");
  const std::filesystem::path path = dir / "HOJINAVI.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::error_code error;
    platform::FileLock lock = platform::FileLock::try_acquire(path, error);
    // Sends 1 or 0 through the pipe, so the parent knows both that the attempt is over and whether
    // it succeeded.
    const char byte = lock.held() ? 1 : 0;
    [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
    ::pause();  // until killed, without releasing anything
    ::_exit(0);
  }
  char byte = 0;
  // Waits for the child's byte; without it the parent could try first and get the lock itself.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  std::error_code error;
  EXPECT_FALSE(platform::FileLock::try_acquire(path, error).held());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Tried only after waitpid, because kill returns before the child has ended and its lock may
  // still be held until then.
  EXPECT_TRUE(platform::FileLock::try_acquire(path, error).held()) << error.message();
  ::close(ready[0]);
  ::close(ready[1]);
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace hojinavi
