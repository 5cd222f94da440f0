// The export and the file already at its path: a file the user may not write is
// refused, and a write that fails part-way (a full disk) leaves the earlier file
// as it was, in every encoding. The user without rights and the full disk are made
// for the moment of the write in this process (identity and file-size limit are
// restored after it).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/output/csv_writer.h"
#include "core/output/export.h"
#include "core/output/file_type.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_files.h"

namespace hojinavi {
namespace {

using test::read_file;

constexpr uid_t NOBODY = 65534;

// Runs `body` as a user without rights to other users' files: for root, the
// real and effective ids become nobody's while root stays the saved id, so that
// they can be restored afterwards.
bool as_other_user(const std::function<bool()>& body) {
  const bool root = ::geteuid() == 0;
  if (root && (::setresgid(NOBODY, NOBODY, 0) != 0 || ::setresuid(NOBODY, NOBODY, 0) != 0)) {
    ADD_FAILURE() << "cannot take another user's identity";
    return false;
  }
  const bool result = body();
  if (root && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)) std::abort();
  return result;
}

// Runs `body` with files limited to `bytes`, as on a disk that is full beyond them.
bool with_file_size_limit(rlim_t bytes, const std::function<bool()>& body) {
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, before.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    ADD_FAILURE() << "cannot limit the file size";
    return false;
  }
  const bool result = body();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  return result;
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
    return prepare_dataframe_for_output(with_code, type, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, *logger, recorder());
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
    statuses.clear();
    const bool written = as_other_user([&] {
      return write_export_file(*table, target.string(), type, {}, TaskContext{*logger, recorder()});
    });
    EXPECT_FALSE(written) << name(type);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "\"out.csv\" の出力に失敗しました。") << name(type);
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
    statuses.clear();
    const bool written = with_file_size_limit(4096, [&] {
      return write_export_file(*table, target.string(), type, {}, TaskContext{*logger, recorder()});
    });
    EXPECT_FALSE(written) << name(type);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "\"out.csv\" の出力に失敗しました。") << name(type);
    EXPECT_TRUE(read_file(target) == "earlier list") << name(type) << ": the earlier file was changed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2)
        << "only the log folder and the file";
  }
}

}  // namespace
}  // namespace hojinavi
#endif
