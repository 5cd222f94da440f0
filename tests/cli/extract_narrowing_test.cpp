// hojinavi-cli extract with narrowing, end to end: cache files shaped from the
// generator's gBizINFO-like data by `hojinavi-cli shape`, the command run as
// its own process, its file compared with what the core's functions write for
// the same conditions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/acquisition/cache.h"
#include "core/common/logger.h"
#include "core/extraction/filtering.h"
#include "core/extraction/narrowing.h"
#include "core/output/export.h"
#include "core/collection/municipalities.h"
#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {

namespace fs = std::filesystem;
using test::shell_quoted;
using ::testing::HasSubstr;

// Runs the extract command with narrowing options as its own process and compares its file, byte
// for byte, with one made in-process through load_cache, refilter, apply_narrowing and
// export_extraction. One cache is shaped for the whole suite in a shared temporary folder; the
// tests only read the cache but write all their files into that folder, so output names matter
// wherever a test checks that a file is absent. Status lines, refused conditions and the case
// without conditions are checked through the same run() helper, which overwrites out.txt and
// err.txt on each call.
const std::string KEN_ALL = HOJINAVI_JAPANPOST_DIR "/utf_ken_all.zip";

struct CliRun {
  // The tests expect 0 for a written file, 1 when no row is left to export and 2 for a condition
  // that is refused.
  int exit_code;
  std::string out, err;
};

class CliExtractNarrowing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the first ASSERT, so TearDownTestSuite has a folder to remove even when a later
    // step here fails.
    dir_ = new fs::path(test::make_temp_dir("hojinavi-cli-narrowing-"));
    gen::GeneratorOptions options;
    // The seed and the row counts are tied to the cases below: each narrowing there must keep at
    // least one row and drop at least one, so other values can break those checks.
    options.seed = 5;
    options.kihon_rows = 200000;
    options.tokkyo_rows = 30000;
    ASSERT_TRUE(gen::write_kihon_csv(*dir_ / "kihon.csv", options));
    ASSERT_TRUE(gen::write_tokkyo_csv(*dir_ / "tokkyo.csv", options));
    // Shaping runs inside dir_, so the relative names resolve there. Both streams go to shape.txt,
    // which is the text shown when the command fails.
    const std::string shape = test::shell_cd(*dir_) + test::cli_program() +
                              " shape --kihon kihon.csv --tokkyo tokkyo.csv --out cache > shape.txt 2>&1";
    ASSERT_EQ(test::run_shell(shape), 0) << test::read_file(*dir_ / "shape.txt");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  // args goes into the shell line as it stands, so a caller must quote any path in it with
  // shell_quoted.
  CliRun run(const std::string& args) {
    const std::string command =
        test::shell_cd(*dir_) + test::cli_program() + " extract --cache-dir cache " + args + " > out.txt 2> err.txt";
    // Members of a braced list are evaluated from left to right, so the command has finished
    // before its two output files are read.
    return {test::run_shell(command), test::read_command_output(*dir_ / "out.txt"),
            test::read_command_output(*dir_ / "err.txt")};
  }

  // The same extraction and narrowing through the core's functions, written
  // to `file` as the command writes its file.
  static void write_with_core(Scene scene, MatchMode mode, const std::string& pref, const Narrowing& narrowing,
                              const fs::path& file) {
    // A failed ASSERT returns from this helper only; the calling test goes on to its own
    // comparison.
    auto cache = load_cache(*dir_ / "cache");
    ASSERT_TRUE(cache) << cache.error();
    const bool business = scene == Scene::BY_BUSINESS_ITEMS;
    // The cache is a pair, business table first and patent table second; only the one the scene
    // needs is moved out.
    auto table = std::make_shared<const Table>(business ? std::move(cache->first) : std::move(cache->second));
    // The cases name no --categories, so the core side ticks every row of the category grid to
    // match.
    std::vector<std::string> ticked;
    for (const auto& record : get_category_data_for_display(table, scene)) ticked.push_back(record.category_number);
    const RefilterResult r = refilter(table, scene, ticked, mode, pref, 0);
    auto index = load_municipality_index(KEN_ALL);
    ASSERT_TRUE(index) << index.error();
    // The attributes are built over the whole table, and source_rows ties each extracted row back
    // to its row there.
    const NarrowableExtraction extraction(NarrowingAttributes::build(table, *index), r.source_rows);
    const auto narrowed = narrowed_table(r.extracted, apply_narrowing(extraction, narrowing));
    Logger logger(*dir_ / "core.log");
    // CSV_UTF8 has to stay the counterpart of the --encoding utf8 that the test passes to the
    // command.
    ASSERT_TRUE(export_extraction(*narrowed, file.string(), FileType::CSV_UTF8, scene, mode, TaskContext{logger}));
  }

  static std::shared_ptr<const MunicipalityIndex> index() {
    // A function that returns a value cannot use ASSERT, so a failed load is recorded with EXPECT
    // and gives null. The caller must check for null before using the index.
    auto loaded = load_municipality_index(KEN_ALL);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : nullptr;
  }

  static fs::path* dir_;
};
fs::path* CliExtractNarrowing::dir_ = nullptr;

// Counts line ends, so the header counts too: a file with a header and three rows gives 4.
// Subtracting 1 gives the row count as long as no field holds a line break.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(CliExtractNarrowing, GivesTheRowsOfTheCoreFunctions) {
  const auto municipalities = index();
  ASSERT_TRUE(municipalities);
  // The result of find is dereferenced at once, so every name used in the cases must be one the
  // index finds.
  auto id = [&](const char* name) { return *municipalities->find(name, 0); };
  // args and the other members state the same extraction twice, once for the command and once for
  // the core; change them together.
  struct Case {
    std::string args;
    Scene scene;
    MatchMode mode;
    std::string pref;
    Narrowing narrowing;
  };
  std::vector<Case> cases;
  {
    Narrowing n;  // the example of a sales user: 株式会社 in 札幌市, 1,000万円 or more, grade A or B
    n.cities = {id("札幌市")};
    n.kinds = {LegalForm::KABUSHIKI_KAISHA};
    n.capital_min = 10'000'000;
    n.grades = {'A', 'B'};
    cases.push_back({"--scene business --city 札幌市 --ken-all " + shell_quoted(KEN_ALL) +
                         " --kind 株式会社 --capital-min 10000000 --grade A,B",
                     Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, "全国", n});
  }
  {
    Narrowing n;  // suppliers founded in the last ten years, some values unknown
    n.founded_from = 2014;
    n.employees_max = 500;
    // Counterpart of the single --include-unknown flag, which covers the founding year and the
    // employee limit together.
    n.include_unknown_everywhere();
    cases.push_back({"--scene business --founded-from 2014 --employees-max 500 --include-unknown",
                     Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, "全国", n});
  }
  {
    Narrowing n;  // within a prefecture, a ward and a city, legal forms, a name (NFKC'd)
    // Both places lie in 東京都, as they must: with --pref given, a municipality of another
    // prefecture is refused.
    n.cities = {id("千代田区"), id("八王子市")};
    n.kinds = {LegalForm::YUGEN_KAISHA, LegalForm::GODO_KAISHA, LegalForm::KABUSHIKI_KAISHA};
    // The command gets full-width ＡＢＣ while the core gets plain ABC, so the files agree only if
    // the command normalises the name first.
    n.name_contains = "ABC";
    cases.push_back({"--scene business --pref 東京都 --city 千代田区,八王子市 --ken-all " + shell_quoted(KEN_ALL) +
                         " --kind 有限会社,合同会社,株式会社 --name ＡＢＣ",
                     Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, "東京都", n});
  }
  {
    Narrowing n;  // the patent table, every class, per right and per corporation
    n.cities = {id("大阪市")};
    n.capital_max = 500'000'000;
    cases.push_back({"--scene patent --city 大阪市 --ken-all " + shell_quoted(KEN_ALL) + " --capital-max 500000000",
                     Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS, "全国", n});
    // The same narrowing as the case before; only the mode differs, from every right to one row
    // per corporation.
    cases.push_back({"--scene patent --mode corporate --city 大阪市 --ken-all " + shell_quoted(KEN_ALL) +
                         " --capital-max 500000000",
                     Scene::BY_PATENT_INFO, MatchMode::CORPORATE_ONLY, "全国", n});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string cli_file = "cli" + std::to_string(i) + ".csv";
    const CliRun r = run(c.args + " --encoding utf8 --out " + cli_file);
    ASSERT_EQ(r.exit_code, 0) << c.args << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("絞り込み: ")) << c.args;
    const fs::path core_file = *dir_ / ("core" + std::to_string(i) + ".csv");
    write_with_core(c.scene, c.mode, c.pref, c.narrowing, core_file);
    const std::string cli_bytes = test::read_file(*dir_ / cli_file);
    // Comparing bytes covers the header, the row order and the quoting as well as the choice of
    // rows.
    EXPECT_EQ(cli_bytes, test::read_file(core_file)) << c.args;
    // A narrowing that keeps some rows but not all of them.
    EXPECT_GT(line_count(cli_bytes), 1u) << c.args;
    // The same scene, mode and prefecture without the narrowing options, so a difference in line
    // count comes from the narrowing alone.
    const CliRun whole = run(std::string(c.scene == Scene::BY_BUSINESS_ITEMS ? "--scene business" : "--scene patent") +
                             (c.mode == MatchMode::CORPORATE_ONLY ? " --mode corporate" : "") +
                             (c.pref != "全国" ? " --pref " + c.pref : "") + " --encoding utf8 --out whole.csv");
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_LT(line_count(cli_bytes), line_count(test::read_file(*dir_ / "whole.csv"))) << c.args;
  }
}

TEST_F(CliExtractNarrowing, StatusLinesNameTheConditionsAndTheCount) {
  const CliRun r = run("--scene business --city 札幌市 --ken-all " + shell_quoted(KEN_ALL) +
                       " --kind 株式会社 --capital-min 10000000 --grade A,B --encoding utf8 --out s.csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Values are shown in their display form, not as typed: 札幌市 gains its prefecture, 10000000
  // becomes 1,000万円以上 and A,B becomes A・B.
  EXPECT_THAT(r.out, HasSubstr("\n絞り込み: 市区町村: 北海道札幌市 / 法人種別: 株式会社 / 資本金: 1,000万円以上 / "
                               "資格等級: A・B\n絞り込み後の該当する法人: "));
  const std::size_t rows = line_count(test::read_file(*dir_ / "s.csv")) - 1;
  EXPECT_THAT(r.out, HasSubstr("絞り込み後の該当する法人: " + helper::format_count(rows) + " 件\n"));

  const CliRun p = run("--scene patent --kind 株式会社 --encoding utf8 --out p.csv");
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("\n絞り込み: 法人種別: 株式会社\n絞り込み後の該当する法人: "));
  const std::size_t patent_rows = line_count(test::read_file(*dir_ / "p.csv")) - 1;
  // The patent scene prints two counts, corporations and then rights. Only the second equals the
  // rows of the file, since one corporation can hold several rights.
  EXPECT_THAT(p.out, HasSubstr("件\n絞り込み後の該当する特許情報: " + helper::format_count(patent_rows) + " 件\n"));
}

TEST_F(CliExtractNarrowing, WithoutConditionsTheOutputIsThatOfAPlainExtraction) {
  const CliRun plain = run("--scene business --pref 大阪府 --encoding utf8 --out plain.csv");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // --include-unknown only modifies other conditions; alone it must neither narrow anything nor
  // bring up the narrowing lines.
  const CliRun flagged = run("--scene business --pref 大阪府 --include-unknown --encoding utf8 --out flagged.csv");
  ASSERT_EQ(flagged.exit_code, 0) << flagged.err;
  // The runs write to different files, so this also requires that the status text does not name
  // the output file.
  EXPECT_EQ(flagged.out, plain.out);
  EXPECT_THAT(plain.out, ::testing::Not(HasSubstr("絞り込み")));
  EXPECT_EQ(test::read_file(*dir_ / "flagged.csv"), test::read_file(*dir_ / "plain.csv"));
}

TEST_F(CliExtractNarrowing, BadConditionsAreErrorsThatListTheValidNames) {
  const std::string ken_all = " --ken-all " + shell_quoted(KEN_ALL);
  // Each message is matched as a part of the error text, so a long list of valid names is pinned
  // only by its beginning.
  const struct {
    std::string args, message;
  } cases[] = {
      {"--city 札幌市", "--city needs --ken-all PATH"},
      {"--city 札幌" + ken_all,
       "unknown municipality \"札幌\"; valid names (with or without the prefecture):\n  北海道札幌市、"},
      {"--pref 北海道 --city 千代田区" + ken_all, "in 北海道; valid names: 札幌市、札幌市中央区、"},
      {"--city 府中市" + ken_all, "municipality \"府中市\" is ambiguous: 東京都府中市、広島県府中市"},
      {"--city 札幌市 --ken-all " + shell_quoted((*dir_ / "none.zip").string()),
       "cannot read the address data archive"},
      {"--kind 株式", "unknown legal form \"株式\"; valid names: 株式会社、有限会社、合同会社、"},
      {"--kind 株式会社,組合", "unknown legal form \"組合\""},
      {"--capital-min 1千万", "--capital-min: \"1千万\" is not a whole number"},
      {"--employees-max -1", "--employees-max: \"-1\" is not a whole number"},
      {"--grade A,E", "--grade: unknown grade \"E\" (A, B, C or D)"},
      {"--founded-from 0", "--founded-from: \"0\" is not a year"},
      {"--founded-to 12345", "--founded-to: \"12345\" is not a year"},
      {"--ken-all " + shell_quoted(KEN_ALL), "--ken-all is used only with --collect or --city"},
      {"--jigyosyo x.zip", "--jigyosyo is used only with --collect"},
  };
  for (const auto& c : cases) {
    const CliRun r = run("--scene business " + c.args + " --encoding utf8 --out bad.csv");
    EXPECT_EQ(r.exit_code, 2) << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    // All cases share bad.csv, so a file wrongly written by one of them makes the later ones fail
    // as well.
    EXPECT_FALSE(fs::exists(*dir_ / "bad.csv")) << c.args;
  }
  // A narrowing that leaves nothing: the export's own text, no file.
  const CliRun r = run("--scene business --name 存在しない名前 --encoding utf8 --out none.csv");
  // Valid conditions that match nothing give 1, not the 2 of a refused condition, and the text
  // goes to standard output.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("絞り込み後の該当する法人: 0 件\n出力するデータがありません。"));
  EXPECT_FALSE(fs::exists(*dir_ / "none.csv"));
}

}  // namespace
}  // namespace hojinavi
