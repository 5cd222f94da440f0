// The export and the file already at its path: a file the user may not write is
// refused, and a write that fails part-way (a full disk) leaves the earlier file
// as it was, in every encoding. The cases run in a child process, which can take
// another user's identity and a file-size limit without touching the test runner.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/output/csv_writer.h"
#include "core/output/file_type.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/output/logged_test.h"
#include "tests/support/test_files.h"

namespace hojinavi {
namespace {

using test::read_file;

constexpr uid_t NOBODY = 65534;

// Runs `body` in a child process and returns its exit code (-1 when it did not exit).
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ExportOverExistingFile : public test::LoggedTest {
 protected:
  ExportOverExistingFile() : LoggedTest("hojinavi-export-existing-") {}

  std::shared_ptr<const Table> prepared(FileType type) {
    std::vector<test::Row> rows;
    for (int i = 0; i < 400; ++i) {
      rows.push_back({{"CorporateNumber", std::to_string(1000000000000 + i)},
                      {"CorporateName", "株式会社テスト商事" + std::to_string(i)},
                      {"Address", "東京都千代田区丸の内一丁目" + std::to_string(i)},
                      {"PrefCode", "13"}});
    }
    const Table table = test::business_table(rows);
    const Table with_code = *with_column(table, "PostCode", Column(TextColumn::repeat("", table.num_rows())));
    return prepare_dataframe_for_output(with_code, type, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, *logger,
                                        recorder());
  }
};

TEST_F(ExportOverExistingFile, AFileTheUserMayNotWriteIsNotReplaced) {
  // A folder everybody may write, holding a read-only file of its owner.
  const auto folder = dir / "shared";
  std::filesystem::create_directories(folder);
  ::chmod(dir.c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  const auto target = folder / "out.csv";
  for (const FileType type : ALL_FILE_TYPES) {
    { std::ofstream(target) << "earlier list"; }
    ::chmod(target.c_str(), 0444);
    const auto table = prepared(type);
    const int code = in_child([&] {
      // Root may write any file; the refusal is for a user who may not.
      if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) return 3;
      statuses.clear();
      if (write_csv(*table, target.string(), type, *logger, recorder())) return 1;
      return statuses.back() == "\"out.csv\" の出力に失敗しました。" ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << name(type);
    EXPECT_TRUE(read_file(target) == "earlier list") << name(type) << ": the earlier file was changed";
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    ::chmod(target.c_str(), 0644);
  }
}

TEST_F(ExportOverExistingFile, AWriteThatFailsPartWayKeepsTheEarlierFile) {
  const auto target = dir / "out.csv";
  for (const FileType type : ALL_FILE_TYPES) {
    { std::ofstream(target) << "earlier list"; }
    const auto table = prepared(type);
    const int code = in_child([&] {
      // Files may grow to 4 KiB only: the write fails as on a full disk.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      statuses.clear();
      if (write_csv(*table, target.string(), type, *logger, recorder())) return 1;
      return statuses.back() == "\"out.csv\" の出力に失敗しました。" ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << name(type);
    EXPECT_TRUE(read_file(target) == "earlier list") << name(type) << ": the earlier file was changed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2)
        << "only the log folder and the file";
  }
}

}  // namespace
}  // namespace hojinavi
#endif
