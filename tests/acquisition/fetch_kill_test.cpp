// `hojinavi-cli fetch` as a real process against the local HTTPS server, ended
// the hard way: killed at each step of the cache save and at random moments of
// the whole fetch, stopped with SIGINT while the server trickles or says nothing,
// and given a full disk at each file of the save. After each, a fetch with the
// network down must find one whole pair: the earlier one or the new one.
// (Windows: the kills are TerminateProcess; the interrupt and the full disk are
// tested on Linux.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <thread>

#ifdef _WIN32
#include "tests/support/windows_api.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/common/file_io.h"
#include "tests/acquisition/acquisition_support.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string KIHON_TARGET = "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8";
const std::string TOKKYO_TARGET = "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8";
const std::vector<std::string> CACHE = {"by_business_item.parquet", "by_patent_info.parquet"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One run of the command in `dir`, with stdout in a file of `dir` and stderr
// in `err` (which may lie elsewhere), with `env` added to its environment.
class FetchProcess {
 public:
  FetchProcess(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& env, const fs::path& err) {
    std::error_code ignored;
    fs::remove(err, ignored);  // no text of an earlier run is taken for this one's
#ifdef _WIN32
    std::vector<test::ScopedEnv> scoped;  // the child takes a copy of this process's environment
    for (const auto& [name, value] : env) scoped.emplace_back(name, value);
    // No console (DETACHED_PROCESS): under Wine a console of its own is a conhost.exe that
    // may outlive a killed child, holding this test's output open (ctest then waits for it).
    HANDLE out = create_output(dir / "fetch-out.txt");
    HANDLE error = create_output(err);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = error;
    const fs::path program = fs::absolute(fs::path(HOJINAVI_BINARY_DIR) / "hojinavi-cli.exe").make_preferred();
    std::wstring line = L"\"" + program.wstring() + L"\" fetch";
    PROCESS_INFORMATION info{};
    const fs::path folder = fs::absolute(dir);
    if (out != INVALID_HANDLE_VALUE && error != INVALID_HANDLE_VALUE &&
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, folder.c_str(),
                         &startup, &info)) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
    } else if (problem_.empty()) {
      problem_ = "CreateProcessW failed: error " + std::to_string(::GetLastError());
    }
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    if (error != INVALID_HANDLE_VALUE) ::CloseHandle(error);
#else
    const std::string program = std::string(HOJINAVI_BINARY_DIR) + "/hojinavi-cli";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      const int out = ::open("fetch-out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int error = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(error, 2);
      ::execl(program.c_str(), "hojinavi-cli", "fetch", static_cast<char*>(nullptr));
      ::_exit(127);
    }
#endif
  }
  ~FetchProcess() {
    if (!exit_code_) kill_now();
#ifdef _WIN32
    if (process_ != nullptr) ::CloseHandle(process_);
#endif
  }
  FetchProcess(const FetchProcess&) = delete;
  FetchProcess& operator=(const FetchProcess&) = delete;
#ifndef _WIN32
  void signal(int number) const { ::kill(pid_, number); }
#endif
  // The exit code (128 + signal, or TerminateProcess's 137, when killed) once the
  // process has ended within `timeout` seconds; else nothing.
  std::optional<int> wait(double timeout) {
    const auto start = Clock::now();
    while (!exit_code_) {
#ifdef _WIN32
      if (process_ == nullptr) return std::nullopt;
      if (::WaitForSingleObject(process_, 1) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        exit_code_ = static_cast<int>(code);
        break;
      }
#else
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
      if (seconds_since(start) > timeout) return std::nullopt;
    }
    return exit_code_;
  }
  // Ends the process at once, as a kill does: no handler, no clean-up. Returns
  // once it has ended (its files and its lock of the folder let go), which a
  // loaded machine may delay.
  void kill_now() {
#ifdef _WIN32
    if (process_ != nullptr) ::TerminateProcess(process_, 137);
#else
    if (pid_ > 0) ::kill(pid_, SIGKILL);
#endif
    if (!wait(300)) ADD_FAILURE() << "the killed fetch had not ended after 300 s";
  }
  bool started() const { return problem_.empty(); }
  // What became of the process: why it did not start, that it runs, or its exit code.
  std::string state() {
    if (!problem_.empty()) return problem_;
    const auto code = wait(0);
    return code ? "ended with exit code " + std::to_string(*code) : "still running";
  }

 private:
#ifdef _WIN32
  // A file for the child's output. A file of the same name that an ended child
  // had open may still be on its way out (deleted, its name not yet free): the
  // creation is tried again until the name is free.
  HANDLE create_output(const fs::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto start = Clock::now();
    for (;;) {
      HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) return handle;
      const DWORD error = ::GetLastError();
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || seconds_since(start) > 120) {
        problem_ = "cannot create " + path_to_utf8(path) + ": error " + std::to_string(error);
        return INVALID_HANDLE_VALUE;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  std::string problem_;
  std::optional<int> exit_code_;
};

// Waits until `file` holds `text`; fails when `fetch` has ended without writing
// it, or after `timeout` seconds, saying what became of the process.
::testing::AssertionResult wait_for_text(FetchProcess& fetch, const fs::path& file, const std::string& text,
                                         double timeout) {
  const auto start = Clock::now();
  for (;;) {
    if (test::read_command_output(file).find(text) != std::string::npos) return ::testing::AssertionSuccess();
    const bool ended = !fetch.started() || fetch.wait(0).has_value();
    // Once the process has ended, one more look takes what it wrote last.
    if (ended && test::read_command_output(file).find(text) != std::string::npos) return ::testing::AssertionSuccess();
    if (ended || seconds_since(start) > timeout) {
      return ::testing::AssertionFailure() << "no \"" << text << "\" in " << path_to_utf8(file) << " after "
                                           << seconds_since(start) << " s; the fetch: " << fetch.state() << "; "
                                           << path_to_utf8(file) << ": " << test::read_command_output(file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string last_line(const fs::path& file) {
  const auto lines = test::lines_of(test::read_command_output(file));
  return lines.empty() ? "" : lines.back();
}

class FetchKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("hojinavi-kill-root-");
    // The earlier pair (A) and the new one (B) differ in their row counts.
    gen::GeneratorOptions a;
    a.seed = 1;
    a.kihon_rows = 3000;
    a.tokkyo_rows = 1500;
    gen::GeneratorOptions b;
    b.seed = 2;
    b.kihon_rows = 120000;  // long enough that random kills land in every stage
    b.tokkyo_rows = 40000;
    ASSERT_TRUE(test::write_zip(root_ / "a_kihon.zip", {{"Kihon_UTF-8.csv", gen::kihon_csv(a)}}));
    ASSERT_TRUE(test::write_zip(root_ / "a_tokkyo.zip", {{"Tokkyo_UTF-8.csv", gen::tokkyo_csv(a)}}));
    ASSERT_TRUE(test::write_zip(root_ / "b_kihon.zip", {{"Kihon_UTF-8.csv", gen::kihon_csv(b)}}));
    ASSERT_TRUE(test::write_zip(root_ / "b_tokkyo.zip", {{"Tokkyo_UTF-8.csv", gen::tokkyo_csv(b)}}));
    server_ = std::make_unique<test::TestHttpsServer>(root_, 1200);
    ASSERT_TRUE(server_->started()) << server_->error();
    env_ = server_->use_for_all_hosts();
    serve("a");
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void serve(const std::string& which, const std::string& kihon_prefix = "") {
    server_->add_route(KIHON_TARGET, kihon_prefix + "/" + which + "_kihon.zip");
    server_->add_route(TOKKYO_TARGET, "/" + which + "_tokkyo.zip");
  }
  // Fetches pair A into `dir`, keeps a copy and makes it yesterday's.
  void make_earlier_pair(const fs::path& dir = ".") {
    FetchProcess fetch(dir, {}, dir / "err.txt");
    ASSERT_EQ(fetch.wait(300), 0) << test::read_file(dir / "err.txt");
    auto pair = load_cache(dir);
    ASSERT_TRUE(pair) << pair.error();
    a_rows_ = pair->first.num_rows();
    fs::create_directories(root_ / "earlier");
    for (const auto& name : CACHE)
      fs::copy_file(dir / name, root_ / "earlier" / name, fs::copy_options::overwrite_existing);
    restore_earlier_pair(dir);
  }
  // The earlier pair back in place, of yesterday, with nothing else of a save.
  void restore_earlier_pair(const fs::path& dir = ".") {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename().string().find(".parquet") != std::string::npos) {
        fs::remove(entry.path(), ignored);
      }
    }
    fs::remove(dir / "cache_pair.switch", ignored);
    for (const auto& name : CACHE) {
      fs::copy_file(root_ / "earlier" / name, dir / name, fs::copy_options::overwrite_existing);
      test::age_file(dir / name, 1);
    }
  }
  // A fetch with the network down: its exit code and last status, and the rows
  // of the pair it left (0 when none).
  struct Offline {
    int exit_code = -1;
    std::string status;
    std::size_t rows = 0;
    std::string load_error;
  };
  Offline fetch_offline(const fs::path& dir = ".") {
    Offline result;
    FetchProcess fetch(dir, {{"HOJINAVI_GBIZINFO_BASE_URL", "https://127.0.0.1:1"}}, dir / "offline-err.txt");
    result.exit_code = fetch.wait(300).value_or(-1);
    result.status = last_line(dir / "offline-err.txt");
    auto pair = load_cache(dir);
    if (pair)
      result.rows = pair->first.num_rows();
    else
      result.load_error = pair.error();
    return result;
  }
  // Checks that the offline fetch used one whole pair, A or B; "A", "B" or "".
  std::string check_whole_pair(const std::string& what, const fs::path& dir = ".") {
    const Offline offline = fetch_offline(dir);
    EXPECT_EQ(offline.exit_code, 0) << what << ": " << offline.status;
    EXPECT_TRUE(offline.load_error.empty()) << what << ": " << offline.load_error;
    if (offline.rows == a_rows_) {
      EXPECT_EQ(offline.status, "以前にダウンロードされた既存データを読み込みました。") << what;
      return "A";
    }
    if (offline.rows == b_rows_) {
      EXPECT_EQ(offline.status, "本日ダウンロードされた既存データを読み込みました。") << what;
      return "B";
    }
    ADD_FAILURE() << what << ": the pair left has " << offline.rows << " rows (A " << a_rows_ << ", B " << b_rows_
                  << ")";
    return "";
  }

  test::AcquisitionFixture f;
  fs::path root_;
  std::unique_ptr<test::TestHttpsServer> server_;
  std::vector<test::ScopedEnv> env_;
  std::size_t a_rows_ = 0, b_rows_ = 0;
};

// Killed at each step of the save: before the switch file is on the disk the
// earlier pair stays; from then on the next start completes the switch.
TEST_F(FetchKillTest, AKillAtEachStepOfTheSaveLeavesAWholePair) {
  make_earlier_pair();
  serve("b");
  {
    // B's row count, from one fetch that is not killed.
    FetchProcess fetch(".", {}, "err.txt");
    ASSERT_EQ(fetch.wait(300), 0) << test::read_file("err.txt");
    b_rows_ = load_cache()->first.num_rows();
    ASSERT_NE(a_rows_, b_rows_);
  }
  const std::vector<std::pair<std::string, std::string>> steps = {{"write-first", "A"},   {"write-second", "A"},
                                                                  {"switch", "A"},        {"rename-first", "B"},
                                                                  {"rename-second", "B"}, {"finish", "B"}};
  for (const auto& [step, expected] : steps) {
    restore_earlier_pair();
    FetchProcess fetch(".", {{"HOJINAVI_FETCH_PAUSE_AT", step}}, "err.txt");
    ASSERT_TRUE(wait_for_text(fetch, "err.txt", "paused at " + step, 300)) << step;
    fetch.kill_now();
    EXPECT_EQ(check_whole_pair(step), expected) << step;
  }
}

// Killed at random moments of whole fetches (download, unpacking, shaping, save):
// every time the next fetch without network finds one whole pair.
TEST_F(FetchKillTest, RandomKillsOverTheWholeFetchLeaveAWholePair) {
  make_earlier_pair();
  serve("b");
  // The shortest of three whole fetches from the same state as the killed ones.
  double full = 1e9;
  for (int i = 0; i < 3; ++i) {
    restore_earlier_pair();
    FetchProcess fetch(".", {}, "err.txt");
    const auto start = Clock::now();
    ASSERT_EQ(fetch.wait(300), 0) << test::read_file("err.txt");
    full = std::min(full, seconds_since(start));
    b_rows_ = load_cache()->first.num_rows();
  }
  // Half of the kills spread over the whole fetch; the other half at a random
  // moment after the shaping or the save has begun (the status text tells), as
  // these take only hundredths of a second of the whole here.
  constexpr int KILLS = 36;
  constexpr int SPREAD = KILLS / 2;
  std::mt19937 random(20270101);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  std::map<std::string, int> stages, pairs;
  // The save and the rest of the shaping (most of it runs while the file is
  // unpacked) take milliseconds on this small data: when the kills aimed at one
  // of them all came too late, a few more are aimed at its very start.
  constexpr int EXTRA_KILLS = 16;
  const auto save_missed = [&] { return stages["save"] + stages["switch"] < 2; };
  const auto shaping_missed = [&] { return stages["shaping"] < 2; };
  int kills = 0;
  for (int i = 0, spread = 0; i < KILLS || ((save_missed() || shaping_missed()) && i < KILLS + EXTRA_KILLS);
       ++i, ++kills) {
    restore_earlier_pair();
    // Only this run's part of the log counts (the log stays: the fixture's own
    // logger holds it open).
    const std::size_t log_before = test::read_file("logs/HOJINAVI.log").size();
    const bool extra = i >= KILLS;
    const char* shaping_text = "ダウンロードされたデータを加工しています...";
    const char* save_text = "データファイルを保存しています...";
    const char* aim = extra        ? (save_missed() ? save_text : shaping_text)
                      : i % 4 == 3 ? save_text
                      : i % 4 == 1 ? shaping_text
                                   : nullptr;
    const double at = extra            ? 0.002 * within(random)
                      : aim != nullptr ? 0.03 * within(random)
                                       : full * (spread++ + within(random)) / SPREAD;
    FetchProcess fetch(".", {}, "err.txt");
    if (aim != nullptr) {
      ASSERT_TRUE(wait_for_text(fetch, "err.txt", aim, 300));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    fetch.kill_now();
    // The stage the kill fell in, by the last step the log had begun.
    std::string stage = "before the download";
    for (const auto& line : test::lines_of(test::read_file("logs/HOJINAVI.log").substr(log_before))) {
      if (line.find("ダウンロードを開始します") != std::string::npos) stage = "download";
      if (line.find("展開を開始します") != std::string::npos) stage = "unpacking";
      if (line.find("読み込みを開始します") != std::string::npos || line.find("加工を開始します") != std::string::npos)
        stage = "shaping";
      if (line.find("の保存を開始します") != std::string::npos) stage = "save";
      if (line.find("保存が完了しました") != std::string::npos && line.find("by_patent_info") != std::string::npos)
        stage = "switch";
    }
    if (last_line("err.txt") == "ウェブサイトからデータを取得しました。") stage = "after the end";
    ++stages[stage];
    ++pairs[check_whole_pair("kill " + std::to_string(i) + " at " + std::to_string(at) + " s (" + stage + ")")];
  }
  std::printf("whole fetch without kill: %.3f s; %d kills:", full, kills);
  for (const auto& [stage, count] : stages) std::printf(" %s %d,", stage.c_str(), count);
  std::printf(" pairs left: A %d, B %d\n", pairs["A"], pairs["B"]);
  EXPECT_GE(stages["save"] + stages["switch"], 2) << "the kills should reach the save";
  EXPECT_GE(stages["shaping"], 2);
  EXPECT_GE(stages["download"] + stages["unpacking"], 2);
}

#ifndef _WIN32
// SIGINT while the server trickles one byte a second, or sends nothing after
// the first bytes: the command ends at once with the stop texts (the bound is
// generous for a loaded machine; the latency is printed).
TEST_F(FetchKillTest, AnInterruptEndsASlowOrSilentDownloadAtOnce) {
  for (const std::string prefix : {"/throttle/1", "/stall/120"}) {
    serve("a", prefix);
    fs::remove_all("logs");
    FetchProcess fetch(".", {}, "err.txt");
    ASSERT_TRUE(wait_for_text(fetch, "logs/HOJINAVI.log", "response.url: ", 300)) << prefix;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto asked = Clock::now();
    fetch.signal(SIGINT);
    const auto code = fetch.wait(30);
    const double latency = seconds_since(asked);
    std::printf("SIGINT during %s: ended after %.3f s\n", prefix.c_str(), latency);
    ASSERT_TRUE(code.has_value()) << prefix;
    EXPECT_LT(latency, 3.0) << prefix;
    EXPECT_EQ(*code, 1) << prefix;
    const auto statuses = test::lines_of(test::read_file("err.txt"));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "ダウンロードを中断しています..."), statuses.end()) << prefix;
    EXPECT_EQ(last_line("err.txt"), "データの取得を中断しました。") << prefix;
    EXPECT_FALSE(fs::exists(CACHE[0])) << prefix;
  }
}

// SIGINT during the save: either the earlier pair stays and the command says it
// stopped, or the save had completed and the status says so.
TEST_F(FetchKillTest, AnInterruptDuringTheSaveIsNeverIgnored) {
  make_earlier_pair();
  serve("b");
  {
    FetchProcess fetch(".", {}, "err.txt");
    ASSERT_EQ(fetch.wait(300), 0) << test::read_file("err.txt");
    b_rows_ = load_cache()->first.num_rows();
  }
  const std::string completed = "ウェブサイトからデータを取得しました（保存が完了していたため中断しませんでした）。";
  // At named steps (the command waits there until told to go on).
  for (const auto& [step, stops] : std::vector<std::pair<std::string, bool>>{
           {"write-first", true}, {"write-second", true}, {"switch", true}, {"rename-first", false}}) {
    restore_earlier_pair();
    FetchProcess fetch(".", {{"HOJINAVI_FETCH_PAUSE_AT", step}}, "err.txt");
    ASSERT_TRUE(wait_for_text(fetch, "err.txt", "paused at " + step, 300)) << step;
    fetch.signal(SIGINT);
    test::write_file(step + ".resume", "");
    const auto code = fetch.wait(60);
    ASSERT_TRUE(code.has_value()) << step;
    EXPECT_EQ(*code, stops ? 1 : 0) << step;
    EXPECT_EQ(last_line("err.txt"), stops ? "データの取得を中断しました。" : completed) << step;
    EXPECT_EQ(check_whole_pair(step), stops ? "A" : "B") << step;
  }
  // At the first status of the save, unpaused: how long the stop takes.
  restore_earlier_pair();
  FetchProcess fetch(".", {}, "err.txt");
  ASSERT_TRUE(wait_for_text(fetch, "err.txt", "データファイルを保存しています...", 300));
  const auto asked = Clock::now();
  fetch.signal(SIGINT);
  const auto code = fetch.wait(60);
  const double latency = seconds_since(asked);
  ASSERT_TRUE(code.has_value());
  const std::string status = last_line("err.txt");
  std::printf("SIGINT at the start of the save: ended after %.3f s with \"%s\"\n", latency, status.c_str());
  EXPECT_TRUE((*code == 1 && status == "データの取得を中断しました。") || (*code == 0 && status == completed))
      << status;
  check_whole_pair("interrupted save");
}

// A real full disk (a small tmpfs, where this user may mount one) at each file
// of the save: the command fails with the save's error text and exit code 1, and
// the earlier pair is what the next fetch without network uses.
TEST_F(FetchKillTest, AFullDiskAtEachFileOfTheSaveFailsTheFetchAndKeepsTheEarlierPair) {
  const fs::path disk = f.dir() / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  make_earlier_pair(disk);
  const fs::path err = f.dir() / "disk-err.txt";
  for (const std::string step : {"write-first", "write-second", "switch"}) {
    restore_earlier_pair(disk);
    FetchProcess fetch(disk, {{"HOJINAVI_FETCH_PAUSE_AT", step}}, err);
    ASSERT_TRUE(wait_for_text(fetch, err, "paused at " + step, 300)) << step;
    // The go-ahead file (empty: it takes no space) is made first and given its
    // name once the disk is full to its last byte.
    test::write_file(disk / "go-ahead", "");
    {
      const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      struct statvfs info {};
      ASSERT_EQ(::statvfs(disk.c_str(), &info), 0);
      ::posix_fallocate(fd, 0, static_cast<off_t>(info.f_bavail * info.f_frsize));
      const std::string block(4096, 'x');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    fs::rename(disk / "go-ahead", disk / (step + ".resume"));
    const auto code = fetch.wait(60);
    ASSERT_TRUE(code.has_value()) << step;
    EXPECT_EQ(*code, 1) << step;
    EXPECT_EQ(last_line(err), "データファイルの保存中にエラーが発生しました。") << step;
    EXPECT_EQ(test::read_file(err).find("ウェブサイトからデータを取得しました。"), std::string::npos) << step;
    fs::remove(disk / "filler");
    EXPECT_EQ(check_whole_pair(step, disk), "A") << step;
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace hojinavi
