// hojinavi-cli with folders named in Japanese, as below a Japanese Windows user
// name (C:\Users\田中\...): every path argument absolute and in Japanese, the
// system's temporary folder too. The command runs as its own process; its
// command line is handed over as Unicode (_wsystem on Windows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/file_io.h"
#include "core/parquet/parquet.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

namespace fs = std::filesystem;
using test::shell_quoted;
using ::testing::HasSubstr;

struct CliRun {
  int exit_code;
  std::string out, err;
};

class CliJapanesePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::make_temp_dir("hojinavi-cli-paths-");
    dir = root / path_from_utf8("田中") / path_from_utf8("法人データ");
    temp = root / path_from_utf8("田中") / path_from_utf8("一時");
    fs::create_directories(dir);
    fs::create_directories(temp);
    const Table business = test::business_table({
        {{"CorporateNumber", "1000000000001"},
         {"CorporateName", "株式会社東京"},
         {"Address", "東京都千代田区神田相生町１番地"},
         {"PrefCode", "13"},
         {"BusinessItemList", "101"}},
    });
    const Table patents = test::patent_table({
        {{"CorporateNumber", "2000000000001"},
         {"CorporateName", "特許一"},
         {"Address", "京都府京都市"},
         {"PrefCode", "26"},
         {"PatentMainCategory", "A01"},
         {"PatentClassificationCodeJP", "農業"}},
    });
    ASSERT_TRUE(write_parquet(business, path_to_utf8(dir / "by_business_item.parquet")).ok());
    ASSERT_TRUE(write_parquet(patents, path_to_utf8(dir / "by_patent_info.parquet")).ok());
    const fs::path shared = path_from_utf8(HOJINAVI_JAPANPOST_DIR);
    fs::create_directories(dir / path_from_utf8("郵便番号"));
    ken_all = dir / path_from_utf8("郵便番号") / path_from_utf8("住所データ.zip");
    jigyosyo = dir / path_from_utf8("郵便番号") / path_from_utf8("事業所データ.zip");
    fs::copy_file(shared / "utf_ken_all.zip", ken_all);
    fs::copy_file(shared / "jigyosyo.zip", jigyosyo);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static std::string q(const fs::path& path) { return shell_quoted(path_to_utf8(fs::path(path).make_preferred())); }

  // Runs hojinavi-cli in `dir` with the temporary folder `temp`.
  CliRun run(const std::string& args) const {
#ifdef _WIN32
    const std::string command = "cd /d " + q(dir) + " && set \"TMP=" + path_to_utf8(temp) +
                                "\" && set \"TEMP=" + path_to_utf8(temp) + "\" && " + test::cli_program() + " " + args +
                                " > out.txt 2> err.txt";
    // cmd.exe /c drops the first and the last quote of a line that holds more than two.
    const std::wstring wide = L"\"" + path_from_utf8(command).wstring() + L"\"";
    const int code = _wsystem(wide.c_str());
#else
    const std::string command =
        "cd " + q(dir) + " && TMPDIR=" + q(temp) + " " + test::cli_program() + " " + args + " > out.txt 2> err.txt";
    const int code = test::run_shell(command);
#endif
    return {code, test::read_command_output(dir / "out.txt"), test::read_command_output(dir / "err.txt")};
  }

  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp)) names.push_back(path_to_utf8(entry.path().filename()));
    return names;
  }

  fs::path root, dir, temp, ken_all, jigyosyo;
};

TEST_F(CliJapanesePaths, ExtractCollectsAndExportsWithEveryPathInJapanese) {
  const fs::path out = dir / path_from_utf8("出力") / path_from_utf8("東京の法人.csv");
  fs::create_directories(out.parent_path());
  const CliRun r = run("extract --cache-dir " + q(dir) + " --scene business --categories 101 --collect --ken-all " +
                       q(ken_all) + " --jigyosyo " + q(jigyosyo) + " --encoding utf8 --out " + q(out));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("郵便番号の収集が完了しました。"));
  EXPECT_THAT(test::read_file(out), HasSubstr("\n1000000000001,株式会社東京,,101-0029,"));
  // The office data's archive was unpacked in the temporary folder, and that went again.
  EXPECT_THAT(temp_entries(), ::testing::IsEmpty());
}

TEST_F(CliJapanesePaths, FailuresNameTheJapanesePathAndLeaveNoTemporaryFolder) {
  // Messages name the arguments as given, in UTF-8 when the stream is a file.
  const fs::path missing = dir / path_from_utf8("無い") / path_from_utf8("キャッシュ");
  CliRun r = run("extract --cache-dir " + q(missing) + " --scene business --encoding utf8 --out x.csv");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr(path_to_utf8(fs::path(missing).make_preferred())));

  // An office "archive" that is no ZIP file: the loading fails, its scratch folder goes.
  const fs::path broken = dir / path_from_utf8("壊れた事業所データ.zip");
  {
    std::FILE* file = open_file(broken, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a zip archive", file);
    std::fclose(file);
  }
  r = run("zipcode --ken-all " + q(ken_all) + " --jigyosyo " + q(broken) + " < " + q(dir / "by_patent_info.parquet"));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(path_to_utf8(fs::path(broken).make_preferred())));
  EXPECT_THAT(temp_entries(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace hojinavi
