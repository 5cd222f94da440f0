// The CSV export: columns by scene and mode, "_" marks, distinct rows, sort,
// headers, and the bytes of the three kinds of file.
#include "tests/support/logged_test.h"
#include "tests/support/test_files.h"
#include "core/output/csv_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/common/file_io.h"
#include "core/output/file_type.h"
#include "core/table/cp932.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/comma_locale.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::read_file;

using test::lines_of;

// The 18 output columns in order, so a line without quoted commas holds 17 commas. The tests count
// on these places: the fourth is the postal code, the sixth the prefecture code, the ninth the
// capital and the thirteenth the item list.
const char* const BUSINESS_HEADER =
    "法人番号,法人名,法人名ふりがな,郵便番号,本社所在地,都道府県コード,法人代表者名,法人代表者役職,資本金,"
    "従業員数,企業規模詳細(男性),企業規模詳細(女性),営業品目リスト,企業ホームページ,設立年月日,創業年,"
    "最終更新日,資格等級";

// The tests get the export's two steps through export_file: prepare_dataframe_for_output builds
// the table of output columns, and write_csv turns it into bytes. Both report to the fixture's
// logger and recorder, and the tests read these back through log() and statuses.
class Export : public test::LoggedTest {
 protected:
  Export() : LoggedTest("hojinavi-export-") {}
  // Prepares and writes; returns the file's bytes.
  std::string export_file(const Table& extraction, FileType type, Scene scene, MatchMode mode, bool* ok = nullptr) {
    // The same type goes to both steps, because the "_" marks as well as the encoding depend on
    // the kind of file.
    const auto prepared = prepare_dataframe_for_output(extraction, type, scene, mode, *logger, recorder());
    const auto path = dir / "out.csv";
    const bool written = write_csv(*prepared, path.string(), type, *logger, recorder());
    // The result is handed over only on request, and the file is read in either case. A test of a
    // failure therefore sees what the failed write left at the path.
    if (ok != nullptr) *ok = written;
    return read_file(path);
  }
};

// An extraction as the export gets it: the corporate table's columns plus PostCode.
Table with_postcode(const Table& table) {
  // The new column is filled to the table's own row count, since the columns of a table have to be
  // equally long.
  return *with_column(table, "PostCode", Column(TextColumn::repeat("", table.num_rows())));
}

// Each name carries one thing that CSV must quote: a comma, double quotes or a line break. The
// prefecture codes come as 13, 1, 0, the reverse of the expected output, so rows left unsorted
// would fail the tests. The first row's empty item list shows what becomes of a mark without a
// value.
Table sample_business() {
  return with_postcode(test::business_table({
      {{"CorporateNumber", "1234567890123"},
       {"CorporateName", "株式会社A,B"},
       {"Address", "東京都港区"},
       {"PrefCode", "13"},
       {"BusinessItemList", ""}},
      {{"CorporateNumber", "2000000000002"},
       {"CorporateName", "\"引用\"商事"},
       {"Address", "北海道札幌市"},
       {"PrefCode", "1"},
       {"BusinessItemList", "101"}},
      {{"CorporateNumber", "3000000000003"},
       {"CorporateName", "改行\n会社"},
       {"Address", "港区"},
       {"PrefCode", "0"},
       {"BusinessItemList", "202"}},
  }));
}

TEST_F(Export, BomKindMarksNumbersAndItemsAndSortsByPrefCode) {
  const std::string bytes =
      export_file(sample_business(), FileType::CSV_UTF8_BOM, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY);
  // This has to stop the test on failure, because the next step cuts off three bytes and substr(3)
  // throws on a shorter string.
  ASSERT_THAT(bytes, StartsWith("\xEF\xBB\xBF"));
  const auto lines = lines_of(bytes.substr(3));
  ASSERT_EQ(lines.size(), 5u);           // header, three rows, one of them over two lines
  EXPECT_EQ(lines[0], BUSINESS_HEADER);  // headers carry no "_"
  // PrefCode 0 first, then 1, then 13; quoting of the line break, quotes and comma.
  EXPECT_EQ(lines[1], "_3000000000003,\"改行");
  // The rest of the record that the line break split. After the name come two empty fields, the
  // address and code 0, then six empty fields before the marked item list in place 13, and five
  // empty ones to the end.
  EXPECT_EQ(lines[2], "会社\",,,港区,0,,,,,,,_202,,,,,");
  // The name begins with a quote character, so the field opens with three: one that encloses it
  // and two for the doubled first character.
  EXPECT_EQ(lines[3], "_2000000000002,\"\"\"引用\"\"商事\",,,北海道札幌市,1,,,,,,,_101,,,,,");
  // An empty item list still gets its mark, so a lone "_" stands in place 13. The prefecture code
  // 13 is a number too but carries no mark.
  EXPECT_EQ(lines[4], "_1234567890123,\"株式会社A,B\",,,東京都港区,13,,,,,,,_,,,,,");
}

// The same rows as in the BOM test, so the two expectations differ just in the first bytes and the
// marks.
TEST_F(Export, Utf8KindHasNoBomAndNoMarks) {
  const std::string bytes =
      export_file(sample_business(), FileType::CSV_UTF8, Scene::BY_BUSINESS_ITEMS, MatchMode::ALL);
  const auto lines = lines_of(bytes);
  EXPECT_EQ(lines[0], BUSINESS_HEADER);
  // The row that the BOM kind writes with "_" before the number and in the item list. Here the
  // twelve fields after the prefecture code are plainly empty.
  EXPECT_EQ(lines[4], "1234567890123,\"株式会社A,B\",,,東京都港区,13,,,,,,,,,,,,");
  // Counting over the whole file works because neither the sample's values nor the headers contain
  // an underscore of their own.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '_'), 0);
  EXPECT_THAT(statuses.back(), "CSV ファイルへの出力が完了しました。");
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[INFO] ファイル出力の前処理を開始しました。"));
  // The match ends at the opening bracket, so the text inside the brackets may differ from run to
  // run.
  EXPECT_THAT(text, HasSubstr("[INFO] ファイル出力の前処理が完了しました。["));
  EXPECT_THAT(text, HasSubstr("[INFO] CSV ファイル（UTF-8 BOM なし） への出力を開始しました。"));
  EXPECT_THAT(text, HasSubstr("[INFO] CSV ファイルへの出力が完了しました。["));
  // The file is well under 0.005 MB, so two decimals round its size to 0.00.
  EXPECT_THAT(text, HasSubstr("[INFO] 出力されたファイルのサイズ: 0.00 MB"));
}

TEST_F(Export, FileSizeLineUsesAPointUnderACommaLocale) {
  // The object is made before the export and lives to the end of the test, so the size is
  // formatted while the comma locale is in force. A number that followed the locale would read
  // 0,00 and miss the match.
  test::CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  export_file(sample_business(), FileType::CSV_UTF8, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY);
  EXPECT_THAT(log(), HasSubstr("[INFO] 出力されたファイルのサイズ: 0.00 MB"));
}

// Three keys are told apart here: the prefecture code, then the address, then the item list.
// Corporation 4 has the address that sorts first by character code, yet its prefecture 47 puts it
// last.
TEST_F(Export, SortsByAddressThenTheScenesSortColumn) {
  const Table table = with_postcode(test::business_table({
      {{"CorporateNumber", "1"}, {"Address", "東京都B"}, {"PrefCode", "13"}, {"BusinessItemList", "202"}},
      {{"CorporateNumber", "2"}, {"Address", "東京都A"}, {"PrefCode", "13"}, {"BusinessItemList", "303"}},
      {{"CorporateNumber", "3"}, {"Address", "東京都A"}, {"PrefCode", "13"}, {"BusinessItemList", "101"}},
      {{"CorporateNumber", "4"}, {"Address", "あ"}, {"PrefCode", "47"}, {"BusinessItemList", "101"}},
  }));
  const auto prepared = prepare_dataframe_for_output(table, FileType::CSV_UTF8, Scene::BY_BUSINESS_ITEMS,
                                                     MatchMode::ANY, *logger, recorder());
  // Among the rows of prefecture 13, address A precedes B, so 3 and 2 come before 1. Within A,
  // item 101 precedes 303. Sorting by item before address would give 3, 1, 2. The column is looked
  // up by its output name, since preparing renames CorporateNumber.
  EXPECT_EQ(test::texts(*prepared, "法人番号"), (std::vector<std::string>{"3", "2", "1", "4"}));
}

// The classes come in the order G06, A01, B65 and the corporation with the lower prefecture code
// comes last, so the input order satisfies neither sort. Without the two class columns the first
// three rows are equal, which the corporate-only test relies on.
Table sample_patents() {
  // One corporation that matched through three FI classes, and another one.
  std::vector<test::Row> rows = {
      {{"CorporateNumber", "5000000000005"},
       {"Address", "大阪府X"},
       {"PrefCode", "27"},
       {"PatentMainCategory", "G06"},
       {"PatentClassificationCodeJP", "計算"}},
      {{"CorporateNumber", "5000000000005"},
       {"Address", "大阪府X"},
       {"PrefCode", "27"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"}},
      {{"CorporateNumber", "5000000000005"},
       {"Address", "大阪府X"},
       {"PrefCode", "27"},
       {"PatentMainCategory", "B65"},
       {"PatentClassificationCodeJP", "運搬"}},
      {{"CorporateNumber", "6000000000006"},
       {"Address", "青森県Y"},
       {"PrefCode", "2"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"}},
  };
  return with_postcode(test::patent_table(rows));
}

// With all records kept, the corporation with three classes stays on three lines, which makes five
// with the header and the other corporation.
TEST_F(Export, PatentSceneAllRecordsHasTwentyColumns) {
  const std::string bytes =
      export_file(sample_patents(), FileType::CSV_UTF8, Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS);
  const auto lines = lines_of(bytes);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(",資格等級,特許_FI分類_コード値,特許_FI分類_コード値(日本語)"));
  // Twenty columns make 19 commas. A plain count is enough because no value in the sample contains
  // a comma.
  for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 19) << line;
  // PrefCode 2 first; within one address by the class code.
  EXPECT_THAT(lines[1], StartsWith("6000000000006,"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(",A01,農業"));
  EXPECT_THAT(lines[3], ::testing::EndsWith(",B65,運搬"));
  EXPECT_THAT(lines[4], ::testing::EndsWith(",G06,計算"));
}

// Once the class columns are gone, three of the four rows are identical and must merge into one.
// That leaves the header and two corporations in each kind of file.
TEST_F(Export, CorporateOnlyModeWritesEachCorporationOnce) {
  // The extraction of mode "法人情報のみ" has lost its category columns.
  const Table extraction = drop(sample_patents(), {"PatentMainCategory", "PatentClassificationCodeJP"});
  for (const FileType type : CSV_FILE_TYPES) {
    const std::string bytes = export_file(extraction, type, Scene::BY_PATENT_INFO, MatchMode::CORPORATE_ONLY);
    // The BOM is cut off so that lines start at their first field. The code page 932 bytes can be
    // split and searched undecoded: the second byte of a double-byte character is never a line
    // feed, a comma or a digit.
    const auto lines = lines_of(type == FileType::CSV_UTF8_BOM ? bytes.substr(3) : bytes);
    ASSERT_EQ(lines.size(), 3u) << name(type);
    // Back to the 18 corporate columns, hence 17 commas.
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 17) << line;
    const std::string mark = type == FileType::CSV_UTF8_BOM ? "_" : "";
    EXPECT_THAT(lines[1], StartsWith(mark + "6000000000006,"));
    EXPECT_THAT(lines[2], StartsWith(mark + "5000000000005,"));
  }
}

// The circled one and the bracketed company sign are outside plain JIS X 0208. An encoder for
// strict Shift_JIS would refuse them, while code page 932 has codes for both.
TEST_F(Export, CodePage932HoldsNecAndIbmExtensions) {
  const Table table = with_postcode(test::business_table({
      {{"CorporateNumber", "1"}, {"CorporateName", "①㈱テスト～"}, {"Address", "東京都港区"}, {"PrefCode", "13"}},
  }));
  bool ok = false;
  const std::string bytes = export_file(table, FileType::CSV_SHIFT_JIS, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(bytes.find("\x87\x40\x87\x8A"), std::string::npos);  // ① ㈱ as Windows writes them
  // The bytes are decoded again so that the whole row can be compared as UTF-8, in addition to the
  // search for the two raw codes.
  const auto decoded = decode_cp932(bytes);
  ASSERT_TRUE(decoded.ok());
  const auto lines = lines_of(decoded.text);
  EXPECT_EQ(lines[0], BUSINESS_HEADER);
  EXPECT_EQ(lines[1], "1,①㈱テスト～,,,東京都港区,13,,,,,,,,,,,,");
  EXPECT_THAT(log(), HasSubstr("CSV ファイル（Shift_JIS） への出力を開始しました。"));
}

// These six characters have a Unicode form that code page 932 tables map to a different, mostly
// full-width, code point. The export must accept the first form and write the usual two bytes,
// such as 81 60 for the wave dash U+301C.
TEST_F(Export, CodePage932WritesTheSixShiftJisCharactersAtTheirCodes) {
  const Table table = with_postcode(test::business_table({
      {{"CorporateNumber", "1"}, {"CorporateName", "〜−‖¢£¬商会"}, {"Address", "東京都港区"}, {"PrefCode", "13"}},
  }));
  bool ok = false;
  const std::string bytes = export_file(table, FileType::CSV_SHIFT_JIS, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, &ok);
  ASSERT_TRUE(ok) << (statuses.empty() ? "" : statuses.back());
  EXPECT_NE(bytes.find("\x81\x60\x81\x7C\x81\x61\x81\x91\x81\x92\x81\xCA"), std::string::npos);
  const auto lines = lines_of(decode_cp932(bytes).text);
  // Stops the test before lines[1] is read if the decoded text is too short.
  ASSERT_GE(lines.size(), 2u);
  // The round trip does not return the input: decoding gives the Windows forms, so the wave dash
  // U+301C comes back as the full-width tilde U+FF5E. The expected name is therefore spelled
  // differently from the one exported.
  EXPECT_EQ(lines[1], "1,～－∥￠￡￢商会,,,東京都港区,13,,,,,,,,,,,,");
}

TEST_F(Export, UnencodableCharacterFailsOnlyCodePage932) {
  const Table table = with_postcode(test::business_table({
      {{"CorporateNumber", "1"}, {"CorporateName", "𠮷野家"}, {"Address", "東京都港区"}, {"PrefCode", "13"}},
  }));
  // An earlier file at the path is replaced.
  { std::ofstream(dir / "out.csv") << "old content"; }
  // Starts as true, so that the false expected below can only come from the export.
  bool ok = true;
  const std::string bytes = export_file(table, FileType::CSV_SHIFT_JIS, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, &ok);
  EXPECT_FALSE(ok);
  // The "old content" written beforehand must not survive either, and no partly encoded row may
  // remain.
  EXPECT_EQ(bytes, "");
  // The status names the first such character with its row and column.
  EXPECT_EQ(statuses.back(),
            "\"out.csv\" の出力に失敗しました。変換できない文字が含まれています。\n"
            "（データの 1 行目、「法人名」: U+20BB7 '𠮷'）");
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[ERROR] \"out.csv\" の出力に失敗しました。変換できない文字が含まれています。"));
  EXPECT_THAT(text, HasSubstr("U+20BB7"));  // the character is named
  EXPECT_THAT(text, HasSubstr(" : "));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("CSV ファイルへの出力が完了しました。")));

  // The UTF-8 kinds can hold the character, so the same table succeeds at the same path after the
  // failure. The flag is still false when the loop starts, and each export sets it anew.
  for (const FileType type : {FileType::CSV_UTF8_BOM, FileType::CSV_UTF8}) {
    const std::string utf8 = export_file(table, type, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, &ok);
    EXPECT_TRUE(ok);
    EXPECT_THAT(utf8, HasSubstr("𠮷野家"));
  }
}

// One prepared table serves all the kinds here, because just the failure to open the path matters
// and not the content.
TEST_F(Export, UnwritablePathReportsTheGeneralFailure) {
  const auto prepared = prepare_dataframe_for_output(sample_business(), FileType::CSV_UTF8, Scene::BY_BUSINESS_ITEMS,
                                                     MatchMode::ANY, *logger, recorder());
  for (const FileType type : CSV_FILE_TYPES) {
    // Emptied on each pass, so the status checked below belongs to this kind and not to the one
    // before.
    statuses.clear();
    const auto path = dir / "missing-folder" / "x.csv";
    EXPECT_FALSE(write_csv(*prepared, path.string(), type, *logger, recorder()));
    EXPECT_EQ(statuses.back(), "\"x.csv\" の出力に失敗しました。");
    // The writer does not create the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The line break right after the sentence shows that this log entry ends there, with no detail
  // added as in the entry for a character that cannot be encoded.
  EXPECT_THAT(log(), HasSubstr("[ERROR] \"x.csv\" の出力に失敗しました。\n"));
}

TEST_F(Export, JapaneseFolderAndFileNames) {
  // The save dialog gives UTF-8 paths; the file name in the texts stays as given.
  const auto folder = dir / std::filesystem::path(u8"出力先フォルダ");
  std::filesystem::create_directories(folder);
  const auto prepared = prepare_dataframe_for_output(sample_business(), FileType::CSV_UTF8, Scene::BY_BUSINESS_ITEMS,
                                                     MatchMode::ANY, *logger, recorder());
  // The folder is named a second time through the UTF-8 helpers, so the writer gets its path as
  // UTF-8 text while the checks use the path object. Both must mean the same folder.
  const std::string folder_text = path_to_utf8(dir / path_from_utf8("出力先フォルダ"));
  for (const FileType type : CSV_FILE_TYPES) {
    const std::string path = folder_text + "/法人リスト.csv";
    EXPECT_TRUE(write_csv(*prepared, path, type, *logger, recorder())) << name(type);
    EXPECT_GT(std::filesystem::file_size(folder / std::filesystem::path(u8"法人リスト.csv")), 0u);
    EXPECT_EQ(statuses.back(), "CSV ファイルへの出力が完了しました。");
    // The subfolder does not exist, so this write fails right after a successful one. The status
    // must name the Japanese file without its folder.
    EXPECT_FALSE(write_csv(*prepared, folder_text + "/無い/法人リスト.csv", type, *logger, recorder()));
    EXPECT_EQ(statuses.back(), "\"法人リスト.csv\" の出力に失敗しました。");
  }
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(FileTypeProperties, EachKindsTextsAndEncoding) {
  // One row for each kind, giving the expected answer of each property function. The menu label
  // differs from the name in the two UTF-8 kinds, where it has three spaces before BOM.
  struct Case {
    FileType type;
    // The number behind the enumerator, pinned so that reordering the enumerators fails the test.
    int value;
    const char* name;
    const char* menu_label;
    const char* extension;
    const char* kind;
    // The workbook kind has an entry as well: csv_encoding answers UTF8 for it and include_bom
    // false, although is_csv is false.
    CsvEncoding encoding;
    bool bom;
  } cases[] = {
      {FileType::CSV_UTF8_BOM, 1, "CSV ファイル（UTF-8 BOM あり）", "CSV ファイル（UTF-8   BOM あり）", "csv",
       "CSV ファイル", CsvEncoding::UTF8_BOM, true},
      {FileType::CSV_UTF8, 2, "CSV ファイル（UTF-8 BOM なし）", "CSV ファイル（UTF-8   BOM なし）", "csv",
       "CSV ファイル", CsvEncoding::UTF8, false},
      {FileType::CSV_SHIFT_JIS, 3, "CSV ファイル（Shift_JIS）", "CSV ファイル（Shift_JIS）", "csv", "CSV ファイル",
       CsvEncoding::CP932, false},
      {FileType::XLSX, 4, "Excel ブック（.xlsx）", "Excel ブック（.xlsx）", "xlsx", "Excel ブック", CsvEncoding::UTF8,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.type), c.value);
    EXPECT_EQ(name(c.type), c.name);
    EXPECT_EQ(menu_label(c.type), c.menu_label);
    EXPECT_EQ(extension(c.type), c.extension);
    EXPECT_EQ(kind_text(c.type), c.kind);
    EXPECT_EQ(is_csv(c.type), c.type != FileType::XLSX);
    EXPECT_EQ(csv_encoding(c.type), c.encoding);
    EXPECT_EQ(include_bom(c.type), c.bom);
  }
  // The cast makes a value that no enumerator has, and name() must throw for it instead of
  // returning some text.
  EXPECT_THROW(name(static_cast<FileType>(9)), std::invalid_argument);
}

}  // namespace
}  // namespace hojinavi
