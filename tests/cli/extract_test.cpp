// hojinavi-cli extract end to end: cache files written as Parquet, the
// command run as its own process in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/test_files.h"
#include "core/parquet/parquet.h"
#include "core/table/cp932.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

using ::testing::HasSubstr;

using test::read_file;

using test::shell_quoted;

// Runs the extract command as its own process on small Parquet caches and checks its exit code,
// its status text and the bytes it exports. SetUp gives each test a new folder with both cache
// files, so a test may damage or replace them through write_bytes or write_parquet without
// touching the next one. The command works inside that folder, which is why its output files and
// its logs folder are looked up there. The counts expected throughout follow from the few rows
// written in SetUp.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Refused arguments and unreadable caches are reported in err; a failed or empty export is
// reported in out, beside the status lines.
struct CliRun {
  int exit_code;
  std::string out, err;
};

class CliExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("hojinavi-cli-extract-");
    cache = dir / "cache";
    std::filesystem::create_directories(cache);
    // The first two corporations hold the same items in opposite order, the third holds only 402
    // and has a name with 𠮷. The tests rely on this: 101 finds two corporations, 東京都 finds the
    // first and the third, and 201 finds none.
    const Table business = test::business_table({
        {{"CorporateNumber", "1000000000001"},
         {"CorporateName", "株式会社東京"},
         {"Address", "東京都千代田区神田相生町１番地"},
         {"PrefCode", "13"},
         {"BusinessItemList", "101,305"}},
        {{"CorporateNumber", "1000000000002"},
         {"CorporateName", "大阪㈱"},
         {"Address", "大阪府大阪市北区"},
         {"PrefCode", "27"},
         {"BusinessItemList", "305,101"}},
        {{"CorporateNumber", "1000000000003"},
         {"CorporateName", "𠮷田商店"},
         {"Address", "東京都北区"},
         {"PrefCode", "13"},
         {"BusinessItemList", "402"}},
    });
    // The first corporation has two patent rows, A01 and G06, and the second only a trademark row.
    // The patent scene therefore finds one corporation with two rights, and the trademark scene
    // finds the class 09 row.
    const Table patents = test::patent_table({
        {{"CorporateNumber", "2000000000001"},
         {"CorporateName", "特許一"},
         {"Address", "京都府京都市"},
         {"PrefCode", "26"},
         {"PatentMainCategory", "A01"},
         {"PatentClassificationCodeJP", "農業"}},
        {{"CorporateNumber", "2000000000001"},
         {"CorporateName", "特許一"},
         {"Address", "京都府京都市"},
         {"PrefCode", "26"},
         {"PatentMainCategory", "G06"},
         {"PatentClassificationCodeJP", "計算"}},
        {{"CorporateNumber", "2000000000002"},
         {"CorporateName", "特許二"},
         {"Address", "東京都港区"},
         {"PrefCode", "13"},
         {"TrademarkClassificationCode", "09"},
         {"TrademarkClassificationCodeJP", "電気"}},
    });
    // These are the file names the command looks for below --cache-dir. A failed ASSERT in SetUp
    // keeps the test body from running.
    ASSERT_TRUE(write_parquet(business, (cache / "by_business_item.parquet").string()).ok());
    ASSERT_TRUE(write_parquet(patents, (cache / "by_patent_info.parquet").string()).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Adds no cache option itself, so that a test can point the command at another cache; most calls
  // put base() in front. args reaches the shell unchanged and must already be quoted.
  CliRun run(const std::string& args) {
    const std::string command =
        test::shell_cd(dir) + test::cli_program() + " extract " + args + " > out.txt 2> err.txt";
    return {test::run_shell(command), test::read_command_output(dir / "out.txt"),
            test::read_command_output(dir / "err.txt")};
  }
  // Ends with a space so that further options can be appended directly.
  std::string base() const { return "--cache-dir " + shell_quoted(cache.string()) + " "; }

  std::filesystem::path dir, cache;
};

TEST_F(CliExtract, BusinessItemsAllModesAndEncodings) {
  // Mode all is expected to find one corporation, the one listed as 101,305; the one listed as
  // 305,101 is not counted.
  CliRun r = run(base() + "--scene business --categories 101,305 --mode all --encoding utf8 --out a.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("選択された営業品目: 2 件\n該当する法人: 1 件\n（郵便番号 未収集）\n"));
  EXPECT_THAT(r.out, HasSubstr("CSV ファイル（UTF-8 BOM なし） への出力を開始しました。\n"));
  EXPECT_THAT(r.out, HasSubstr("CSV ファイルへの出力が完了しました。\n"));
  std::string bytes = read_file(dir / "a.csv");
  EXPECT_THAT(bytes, HasSubstr("\n1000000000001,株式会社東京,,,東京都千代田区神田相生町１番地,13,"));
  // Two line ends: the header and one row.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);

  r = run(base() + "--scene business --pref 東京都 --encoding utf8-bom --out b.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without --categories all 71 business items are ticked, so only the prefecture limits the
  // result: two of the three corporations have code 13.
  EXPECT_THAT(r.out, HasSubstr("選択された営業品目: 71 件\n該当する法人: 2 件\n"));
  bytes = read_file(dir / "b.csv");
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // In the kind with a byte order mark, the corporate number and the item list carry a leading
  // underscore; the plain UTF-8 file above has the number without it.
  EXPECT_THAT(bytes, HasSubstr("\n_1000000000001,"));
  EXPECT_THAT(bytes, HasSubstr(",_402,"));

  // 𠮷 has no code in code page 932: the file fails, the others are fine.
  r = run(base() + "--scene business --encoding cp932 --out c.csv");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("\"c.csv\" の出力に失敗しました。変換できない文字が含まれています。"));
  // The message on standard output only says that a character could not be converted; the log
  // names it by its code point.
  EXPECT_THAT(read_file(dir / "logs" / "HOJINAVI.log"), HasSubstr("U+20BB7"));
  // Category 101 leaves out the corporation with 𠮷, so the same encoding now succeeds. ㈱ does have
  // a code in code page 932 and must survive the round trip.
  r = run(base() + "--scene business --categories 101 --encoding cp932 --out d.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto decoded = decode_cp932(read_file(dir / "d.csv"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_THAT(decoded.text, HasSubstr("大阪㈱"));
}

// Each scene reads only the table it filters: rows damaged in the other file do
// not stop it, rows damaged in its own file do; the other file's footer (its
// columns) is still checked.
TEST_F(CliExtract, ReadsOnlyTheSceneTable) {
  // Starts at byte 4 to keep the magic number at the head of a Parquet file, and stops at byte 40,
  // far from the footer at the end. The columns can then still be read while the rows cannot.
  const auto damage_rows = [](const std::filesystem::path& path) {
    std::string bytes = read_file(path);
    for (std::size_t i = 4; i < 40 && i < bytes.size(); ++i) bytes[i] = '\xFF';  // the first pages' headers
    write_bytes(path, bytes);
  };
  const std::filesystem::path business = cache / "by_business_item.parquet", patents = cache / "by_patent_info.parquet";
  // Both files are kept in memory before the first damage, as the source for restoring them in
  // each round.
  const std::string good_business = read_file(business), good_patents = read_file(patents);
  // ok says whether the command must succeed; the exit code and the presence of x.csv are both
  // held against it.
  struct Case {
    const char* what;
    std::filesystem::path damaged;
    std::string scene;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"patent rows damaged, business scene", patents, "business", true},
      {"patent rows damaged, patent scene", patents, "patent", false},
      {"business rows damaged, trademark scene", business, "trademark", true},
      {"business rows damaged, business scene", business, "business", false},
  };
  for (const auto& c : cases) {
    // Both files are restored first, so each round has exactly one damaged file.
    write_bytes(business, good_business);
    write_bytes(patents, good_patents);
    damage_rows(c.damaged);
    // A successful round leaves x.csv behind. Without this removal the second case, which must
    // fail, would find the file of the first and report a wrong result.
    std::filesystem::remove(dir / "x.csv");
    const CliRun r = run(base() + "--scene " + c.scene + " --encoding utf8 --out x.csv");
    EXPECT_EQ(r.exit_code == 0, c.ok) << c.what << ": " << r.err;
    EXPECT_EQ(std::filesystem::exists(dir / "x.csv"), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_THAT(r.err, HasSubstr("cannot read cache file")) << c.what;
    }
  }
  // The other file's columns are checked from its footer: the patent table in
  // place of the business table stops the patent scene too.
  write_bytes(business, good_patents);
  // Both files are now intact Parquet with patent columns, so the failure can come only from the
  // columns of the business file, which the patent scene does not filter.
  write_bytes(patents, good_patents);
  const CliRun r = run(base() + "--scene patent --encoding utf8 --out x.csv");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("cannot read cache file"));
}

TEST_F(CliExtract, ClassScenesAndModes) {
  CliRun r = run(base() + "--scene patent --encoding utf8 --out p.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The trademark row has no patent class and adds nothing here: the two classes, the one
  // corporation and the two rights all come from the A01 and G06 rows.
  EXPECT_THAT(r.out,
              HasSubstr("選択された分類項目: 2 件\n該当する法人: 1 件\n（郵便番号 未収集）\n該当する特許情報: 2 件\n"));
  std::string bytes = read_file(dir / "p.csv");
  EXPECT_THAT(bytes, HasSubstr(",特許_FI分類_コード値,特許_FI分類_コード値(日本語)\n"));
  // The header and one row per right.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);

  r = run(base() + "--scene patent --mode corporate --encoding utf8 --out q.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With one row per corporation there is no count of rights to report, so that status line must
  // be absent.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("該当する特許情報")));
  bytes = read_file(dir / "q.csv");
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);  // one row for the corporation
  // The row ends in an empty field: the class columns stay in the file but are blank, since a
  // corporation can have several classes.
  EXPECT_THAT(bytes, ::testing::EndsWith(",\n"));

  r = run(base() + "--scene trademark --categories 09 --encoding utf8 --out t.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(read_file(dir / "t.csv"), HasSubstr(",09,電気\n"));

  // A class code that the cache lists under two names is two grid rows: naming
  // it ticks both, so the count equals that of "all".
  const Table two_names = test::patent_table({
      {{"CorporateNumber", "4"},
       {"Address", "東京都港区"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"}},
      {{"CorporateNumber", "5"},
       {"Address", "東京都港区"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業・林業"}},
  });
  // Only the patent file is replaced. The business file from SetUp has to stay, because its
  // columns are checked in this scene too.
  ASSERT_TRUE(write_parquet(two_names, (cache / "by_patent_info.parquet").string()).ok());
  // A01 with 農業 and A01 with 農業・林業 are two grid rows, so the single code must report two classes,
  // just as all does.
  for (const char* categories : {"A01", "all"}) {
    r = run(base() + "--scene patent --categories " + categories + " --encoding utf8 --out n.csv");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(
        r.out, HasSubstr("選択された分類項目: 2 件\n該当する法人: 2 件\n（郵便番号 未収集）\n該当する特許情報: 2 件\n"))
        << categories;
  }
}

TEST_F(CliExtract, BadArgumentsGetAMessageAndNonZeroExit) {
  struct Case {
    std::string args, message;
  };
  // The modes depend on the scene: any is refused for patents and corporate for business items. In
  // 101,125 the first code is valid, yet one unknown code is enough to refuse the whole list.
  const std::vector<Case> cases = {
      {base() + "--scene people --encoding utf8 --out x.csv", "unknown scene"},
      {base() + "--scene patent --mode any --encoding utf8 --out x.csv", "unknown mode"},
      {base() + "--scene business --mode corporate --encoding utf8 --out x.csv", "unknown mode"},
      {base() + "--scene business --pref 東京 --encoding utf8 --out x.csv", "unknown prefecture"},
      {base() + "--scene business --pref 関東 --encoding utf8 --out x.csv", "is a region"},
      {base() + "--scene business --categories 101,125 --encoding utf8 --out x.csv", "unknown category \"125\""},
      {base() + "--scene design --categories Z9 --encoding utf8 --out x.csv", "unknown category \"Z9\""},
      {base() + "--scene business --encoding latin1 --out x.csv", "unknown encoding"},
      {"--cache-dir " + shell_quoted((dir / "nowhere").string()) + " --scene business --encoding utf8 --out x.csv",
       "cache file not found"},
      {base() + "--scene business --encoding utf8", "--out is required"},
      {base() + "--scene business --collect --encoding utf8 --out x.csv", "--collect needs"},
  };
  for (const auto& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_NE(r.exit_code, 0) << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    // SetUp starts with an empty folder and no case may write x.csv, so no removal is needed
    // between rounds.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv")) << c.args;
  }
  // Nothing matches: the export's own text, no file.
  const CliRun r = run(base() + "--scene business --categories 201 --encoding utf8 --out x.csv");
  // 201 is a known item that no corporation here holds, so the arguments pass and the export is
  // what fails.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("出力するデータがありません。"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
}

TEST_F(CliExtract, CollectsPostalCodesFromLocalJapanPostFiles) {
  const std::string shared = HOJINAVI_JAPANPOST_DIR "/";
  // Category 101 selects the first two corporations, which is why two addresses are collected
  // below. Both archives are local files named on the command line.
  const CliRun r =
      run(base() + "--scene business --categories 101 --collect --ken-all " + shell_quoted(shared + "utf_ken_all.zip") +
          " --jigyosyo " + shell_quoted(shared + "jigyosyo.zip") + " --encoding utf8 --out z.csv");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("郵便番号の収集が完了しました。\n全 2 件 ／ 所要時間: "));
  const std::string bytes = read_file(dir / "z.csv");
  // 東京都千代田区神田相生町 is 101-0029, 大阪府大阪市北区 alone has no single code.
  EXPECT_THAT(bytes, HasSubstr("\n1000000000001,株式会社東京,,101-0029,東京都千代田区神田相生町１番地,13,"));
  // Either answer without a code; spelt out, since GoogleTest's regular expressions on
  // Windows have neither groups nor alternatives.
  EXPECT_THAT(bytes, ::testing::AnyOf(HasSubstr("\n1000000000002,大阪㈱,,***,大阪府大阪市北区,27,"),
                                      HasSubstr("\n1000000000002,大阪㈱,,---,大阪府大阪市北区,27,")));
  // The summary in the main log, the per-address lines beside it.
  EXPECT_THAT(read_file(dir / "logs" / "HOJINAVI.log"), HasSubstr("[INFO] 郵便番号の収集結果: 全 2 件（"));
  // The lookup log must exist in the same folder as the main log; only its presence is checked,
  // not its lines.
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "HOJINAVI-lookups.log"));
}

// A cache written by polars (nodejs-polars from bench/node_modules) is read and
// exported in all three kinds.
TEST_F(CliExtract, ReadsACacheThatPolarsWrote) {
  const std::string modules = HOJINAVI_SOURCE_DIR "/bench/node_modules";
  // Both the module folder and a node program that runs are needed; if either is missing the test
  // is skipped, not failed.
  if (!std::filesystem::exists(modules + "/nodejs-polars") || std::system("node --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node or nodejs-polars is not installed";
  }
  const auto polars_cache = dir / "polars";
  std::filesystem::create_directories(polars_cache);
  // NODE_PATH is set for this one command only, so that the script can load nodejs-polars from the
  // given modules folder.
  const std::string write = "NODE_PATH=" + shell_quoted(modules) + " node " +
                            shell_quoted(HOJINAVI_SOURCE_DIR "/bench/extraction/polars_write_cache.js") + " " +
                            shell_quoted(polars_cache.string());
  ASSERT_EQ(std::system(write.c_str()), 0);
  // Takes the place of base(), which would point to the cache written in SetUp.
  const std::string cache_option = "--cache-dir " + shell_quoted(polars_cache.string()) + " ";

  CliRun r = run(cache_option + "--scene business --encoding utf8 --out u.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compares the whole file, so the column order, the row order and the quoting are all fixed. The
  // rows stand by prefecture code, 0, 13 and 27. A field with a comma or a quote is wrapped in
  // quotes and its inner quotes are doubled: the name 大阪"引用",有限会社 is written as "大阪""引用"",有限会社".
  EXPECT_EQ(read_file(dir / "u.csv"),
            std::string(
                "法人番号,法人名,法人名ふりがな,郵便番号,本社所在地,都道府県コード,法人代表者名,法人代表者役職,資本金,"
                "従業員数,企業規模詳細(男性),企業規模詳細(女性),営業品目リスト,企業ホームページ,設立年月日,創業年,"
                "最終更新日,資格等級\n") +
                "1000000000003,住所不明㈱,,,どこか,0,,,,,,,402,,,,,\n"
                "1000000000001,株式会社①商事,,,東京都港区芝,13,,,,,,,\"101,305\",,,,,\n"
                "1000000000002,\"大阪\"\"引用\"\",有限会社\",,,大阪府大阪市北区,27,,,,,,,\"305,101\",,,,,\n");
  r = run(cache_option + "--scene business --encoding utf8-bom --out b.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(read_file(dir / "b.csv"), HasSubstr("\n_1000000000003,住所不明㈱,,,どこか,0,,,,,,,_402,"));
  r = run(cache_option + "--scene business --encoding cp932 --out s.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto decoded = decode_cp932(read_file(dir / "s.csv"));
  ASSERT_TRUE(decoded.ok());
  // Once decoded, the code page 932 file must equal the plain UTF-8 file, so these two kinds may
  // differ only in their bytes. Characters such as ① and ㈱ have to survive.
  EXPECT_EQ(decoded.text, read_file(dir / "u.csv"));

  r = run(cache_option + "--scene trademark --encoding utf8 --out t.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("該当する商標情報: 1 件"));
  EXPECT_THAT(read_file(dir / "t.csv"),
              HasSubstr("\n9000000000009,特許だけ,,,北海道札幌市,1,,,,,,,,,,,,,09,電気機械器具\n"));
  r = run(cache_option + "--scene patent --mode corporate --encoding utf8 --out p.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string patent = read_file(dir / "p.csv");
  // The header and a single row, as corporate mode writes one row per corporation.
  EXPECT_EQ(std::count(patent.begin(), patent.end(), '\n'), 2);
}

}  // namespace
}  // namespace hojinavi
