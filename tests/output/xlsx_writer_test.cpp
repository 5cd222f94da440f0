// The Excel workbook export, read back by openpyxl (not the project's own
// reader): typed cells, the same rows as the UTF-8 CSV, the header's form, the
// sheet of conditions, and the failures that must leave nothing behind.
#include "core/output/xlsx_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/common/file_io.h"
#include "core/output/csv_writer.h"
#include "core/output/export.h"
#include "core/parquet/parquet.h"
#include "core/table/csv.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_files.h"

namespace hojinavi {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What openpyxl read of one workbook.
struct Workbook {
  // A cell as the script printed it, with the type letter kept apart from the value so that a test
  // can tell the number 13 from the text "13".
  struct Cell {
    char type = 0;      // 's' text, 'n' number, 'd' date
    std::string value;  // as JSON: "\"text\"", 123, "\"2001-04-01\""
  };
  // Sheet names in the order the script lists them, which the tests compare with the data sheet
  // first and the conditions second.
  std::vector<std::string> sheets;
  // By sheet name, then by (row, column), both counted from 1 as in the sheet, so (1, 1) is the
  // first header cell.
  std::map<std::string, std::map<std::pair<int, int>, Cell>> cells;
  std::map<std::string, int> rows;
  // Cell references as text: the freeze position, such as A2, and the filtered range, such as
  // A1:R3.
  std::map<std::string, std::string> freeze, filter;
  // By sheet name, then by column letter.
  std::map<std::string, std::map<std::string, double>> widths;
  // References of the bold cells, such as A1, one entry per cell.
  std::map<std::string, std::vector<std::string>> bold;

  // Returns null when the sheet or the cell is absent. It searches with find, so asking for a
  // missing cell adds nothing to the maps. The pointer refers into this workbook and is valid as
  // long as the workbook is.
  const Cell* at(const std::string& sheet, int row, int column) const {
    const auto s = cells.find(sheet);
    if (s == cells.end()) return nullptr;
    const auto c = s->second.find({row, column});
    return c == s->second.end() ? nullptr : &c->second;
  }
  // A text cell's value without its JSON quotes (the tests' texts hold no escapes).
  std::string text(const std::string& sheet, int row, int column) const {
    // A missing cell gives an empty string, so a test that must tell it from an empty text has to
    // ask type() too. Numbers are returned bare; texts and dates lose their first and last
    // character, the JSON quotes.
    const Cell* cell = at(sheet, row, column);
    if (cell == nullptr) return "";
    if (cell->type != 'n' && cell->value.size() >= 2) return cell->value.substr(1, cell->value.size() - 2);
    return cell->value;
  }
  int row_count(const std::string& sheet) const {
    const auto it = rows.find(sheet);
    return it == rows.end() ? 0 : it->second;
  }
  // Gives '-' for a cell that is not there, which is how the tests recognise an empty value.
  char type(const std::string& sheet, int row, int column) const {
    const Cell* cell = at(sheet, row, column);
    return cell == nullptr ? '-' : cell->type;
  }
};

// Runs the openpyxl script in a shell, sends its output to a file in scratch and parses that file
// line by line. It leaves openpyxl.txt and openpyxl.err in scratch, so a test that counts the
// entries of a folder must not have used that folder here first.
Workbook read_workbook(const fs::path& path, const fs::path& scratch) {
  const fs::path out = scratch / "openpyxl.txt";
  // Debian's interpreter, which has Debian's openpyxl (another python3 may come first on PATH).
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
  const std::string command = python +
                              test::shell_quoted(std::string(HOJINAVI_SOURCE_DIR) + "/tests/support/read_xlsx.py") +
                              " " + test::shell_quoted(path.string()) + " > " + test::shell_quoted(out.string()) +
                              " 2> " + test::shell_quoted((scratch / "openpyxl.err").string());
  Workbook book;
  // A failed run is recorded as a test failure and an empty workbook is returned. The caller goes
  // on, and its lookups then give null, "" or '-' instead of crashing.
  if (test::run_shell(command) != 0) {
    ADD_FAILURE() << "openpyxl could not read " << path << ": " << test::read_file(scratch / "openpyxl.err");
    return book;
  }
  std::istringstream lines(test::read_file(out));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, sheet;
    // Each line starts with a keyword and the sheet name, followed by what belongs to the keyword.
    // Both are read up to the next blank, so this works for sheet names without spaces.
    words >> what >> sheet;
    if (what == "sheet") {
      book.sheets.push_back(sheet);
    } else if (what == "cell") {
      int row = 0, column = 0;
      Workbook::Cell cell;
      words >> row >> column >> cell.type;
      // The value takes the rest of the line and not just one word, because texts may contain
      // spaces. The blanks before it are skipped first.
      std::getline(words >> std::ws, cell.value);
      book.cells[sheet][{row, column}] = cell;
    } else if (what == "rows") {
      words >> book.rows[sheet];
    } else if (what == "freeze") {
      words >> book.freeze[sheet];
    } else if (what == "filter") {
      words >> book.filter[sheet];
    } else if (what == "width") {
      std::string letter;
      double width = 0;
      words >> letter >> width;
      book.widths[sheet][letter] = width;
    } else if (what == "bold") {
      std::string cell;
      words >> cell;
      book.bold[sheet].push_back(cell);
    }
  }
  return book;
}

// Adds the postal codes in row order. The list is resized to the row count, so a short or omitted
// list is filled up with empty codes and a longer one is cut, and the column always fits the
// table.
Table with_postcode(const Table& table, const std::vector<std::string>& codes = {}) {
  std::vector<std::string> values = codes;
  values.resize(table.num_rows());
  return *with_column(table, "PostCode", Column(TextColumn::from(values)));
}

// Exports with export_extraction, which takes the raw extraction and so covers the preparing as
// well as the writing. The two tests of Excel's limits call write_xlsx directly with a small
// hand-made table.
class XlsxExport : public test::LoggedTest {
 protected:
  XlsxExport() : LoggedTest("hojinavi-xlsx-") {}

  // Exports through the one export path; true when the file was written.
  bool export_to(const Table& extraction, const fs::path& path, FileType type, Scene scene, MatchMode mode,
                 const ExportConditions& conditions = {}) {
    return export_extraction(extraction, path.string(), type, scene, mode, TaskContext{*logger, recorder()},
                             conditions);
  }
  // Uses the test's own folder as scratch, so the script's two output files land next to the
  // exported list.
  Workbook read(const fs::path& path) { return read_workbook(path, dir); }
};

// The names of the two sheets, used as keys into the Workbook maps.
const char* const DATA = "法人リスト";
const char* const CONDITIONS = "抽出条件";

// The first row holds values that convert cleanly to numbers and a date. The second holds
// look-alikes that must remain text. Its prefecture code 1 sorts before 13, so in the sheet the
// second row comes first, on row 2. The two postal codes are one collected and one marked as not
// found.
Table business_rows() {
  return with_postcode(test::business_table({
                           {{"CorporateNumber", "0123456789012"},
                            {"CorporateName", "株式会社ＡＢＣ"},
                            {"Address", "東京都千代田区丸の内一丁目"},
                            {"PrefCode", "13"},
                            {"CapitalStock", "10000000"},
                            {"EmployeeCount", "120"},
                            {"MaleEmployeeCount", "70"},
                            {"FemaleEmployeeCount", "50"},
                            {"BusinessItemList", "110,111,218"},
                            {"IncorporationDate", "2001-04-01"},
                            {"CertificationGrade", "A"}},
                           {{"CorporateNumber", "2000000000002"},
                            {"CorporateName", "有限会社　北"},
                            {"Address", "北海道札幌市中央区"},
                            {"PrefCode", "1"},
                            {"CapitalStock", "1,000万"},  // not a whole number: stays text
                            {"EmployeeCount", "00012"},   // leading zeros: text
                            {"BusinessItemList", "101"},
                            {"IncorporationDate", "2001-02-30"},  // no such day: text
                            {"CertificationGrade", "B"}},
                       }),
                       {"100-0005", "---"});
}

TEST_F(XlsxExport, CellsKeepTheirTypesAndTheHeaderIsBoldFrozenAndFiltered) {
  const fs::path path = dir / "list.xlsx";
  ASSERT_TRUE(export_to(business_rows(), path, FileType::XLSX, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY))
      << (statuses.empty() ? "" : statuses.back());
  const Workbook book = read(path);
  ASSERT_EQ(book.sheets, (std::vector<std::string>{DATA, CONDITIONS}));
  // Header, then PrefCode 1 before 13; 18 columns.
  EXPECT_EQ(book.text(DATA, 1, 1), "法人番号");
  EXPECT_EQ(book.text(DATA, 1, 18), "資格等級");
  // The header and the two corporations.
  EXPECT_EQ(book.row_count(DATA), 3);
  // Row 3 is the Tokyo corporation: its numbers and items stay text, without any "_".
  EXPECT_EQ(book.type(DATA, 3, 1), 's');
  // As a number this value would lose its leading zero.
  EXPECT_EQ(book.text(DATA, 3, 1), "0123456789012");
  EXPECT_EQ(book.type(DATA, 3, 13), 's');
  // The commas could pass for thousands separators, so a list stored as a number would become
  // 110111218.
  EXPECT_EQ(book.text(DATA, 3, 13), "110,111,218");
  EXPECT_EQ(book.text(DATA, 3, 4), "100-0005");
  EXPECT_EQ(book.type(DATA, 3, 4), 's');
  // 都道府県コード, 資本金, 従業員数 and the two 企業規模詳細 columns as numbers.
  for (int column : {6, 9, 10, 11, 12}) EXPECT_EQ(book.type(DATA, 3, column), 'n') << "column " << column;
  EXPECT_EQ(book.text(DATA, 3, 6), "13");
  EXPECT_EQ(book.text(DATA, 3, 9), "10000000");
  EXPECT_EQ(book.text(DATA, 3, 10), "120");
  // 設立年月日 as a date.
  EXPECT_EQ(book.type(DATA, 3, 15), 'd');
  EXPECT_EQ(book.text(DATA, 3, 15), "2001-04-01");
  // What is not a whole number or a real day stays text as written; empty values are empty cells.
  EXPECT_EQ(book.type(DATA, 2, 9), 's');
  EXPECT_EQ(book.text(DATA, 2, 9), "1,000万");
  EXPECT_EQ(book.type(DATA, 2, 10), 's');
  // Converting to the number 12 would drop the zeros that the source wrote.
  EXPECT_EQ(book.text(DATA, 2, 10), "00012");
  EXPECT_EQ(book.type(DATA, 2, 15), 's');
  EXPECT_EQ(book.text(DATA, 2, 15), "2001-02-30");
  // This row has no male employee count, and the cell must be absent, not an empty text or a zero.
  EXPECT_EQ(book.type(DATA, 2, 11), '-');
  EXPECT_EQ(book.text(DATA, 2, 4), "---");

  // Checked before the at() calls below, which throw for a missing key.
  ASSERT_TRUE(book.freeze.count(DATA) && book.filter.count(DATA) && book.bold.count(DATA) && book.widths.count(DATA));
  // Freezing at A2 keeps row 1, the header, in view.
  EXPECT_EQ(book.freeze.at(DATA), "A2");
  // R is the eighteenth letter, so the filter spans all 18 columns, from the header to the last of
  // the 3 rows.
  EXPECT_EQ(book.filter.at(DATA), "A1:R3");
  const auto& bold = book.bold.at(DATA);
  // Counts the bold references of two characters that end in 1, which are A1 to R1. The length
  // test keeps out row 11 and the like, such as A11.
  EXPECT_EQ(
      std::count_if(bold.begin(), bold.end(), [](const std::string& c) { return c.back() == '1' && c.size() == 2; }),
      18);
  // Widths fitted to the content, full-width characters counted double: 法人番号 (8) is
  // narrower than the address (26), the address narrower than the cap.
  const auto& widths = book.widths.at(DATA);
  ASSERT_TRUE(widths.count("A") && widths.count("E"));
  // The corporate number has 13 digits, more than the 8 of its header.
  EXPECT_GE(widths.at("A"), 13);
  // The Tokyo address has 13 full-width characters, which count as 26.
  EXPECT_GE(widths.at("E"), 26);
  EXPECT_LE(widths.at("E"), XLSX_MAX_COLUMN_WIDTH);
  EXPECT_THAT(log(), HasSubstr("Excel ブック（.xlsx） への出力を開始しました。"));
  EXPECT_THAT(log(), HasSubstr("Excel ブックへの出力が完了しました。["));
  EXPECT_EQ(statuses.back(), "Excel ブックへの出力が完了しました。");
}

// Writes one extraction both as a workbook and as UTF-8 CSV and compares them cell by cell, so row
// order, column order and content must all agree.
TEST_F(XlsxExport, HoldsTheRowsOfTheUtf8CsvInItsOrder) {
  // The patent scene with its category columns, several rows per corporation.
  std::vector<std::map<std::string, std::string>> rows;
  // Forty rows over 13 corporations. The year runs from 1960 to 1999, so no two rows are equal.
  // The class text has quotes, a comma and a line break, and each third capital is empty, to
  // compare the awkward values too.
  for (int i = 0; i < 40; ++i) {
    rows.push_back({{"CorporateNumber", std::to_string(1000000000000 + (i % 13))},
                    {"CorporateName", "法人" + std::to_string(i % 13)},
                    {"Address", "大阪府大阪市北区" + std::to_string(i % 7)},
                    {"PrefCode", std::to_string(1 + i % 5)},
                    {"CapitalStock", i % 3 ? std::to_string(i * 1000) : ""},
                    {"IncorporationDate", "19" + std::to_string(60 + i) + "-0" + std::to_string(1 + i % 9) + "-15"},
                    {"PatentMainCategory", "G0" + std::to_string(i % 9)},
                    {"PatentClassificationCodeJP", "分類\"" + std::to_string(i % 9) + "\",改行\n付き"}});
  }
  const Table extraction = with_postcode(test::patent_table(rows));
  ASSERT_TRUE(export_to(extraction, dir / "list.xlsx", FileType::XLSX, Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS));
  ASSERT_TRUE(
      export_to(extraction, dir / "list.csv", FileType::CSV_UTF8, Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS));
  const std::string csv_path = (dir / "list.csv").string();
  // The header is read first because its names are passed to the reader as the columns to expect.
  const auto header = read_csv_file_header(csv_path);
  ASSERT_TRUE(header.ok()) << header.error();
  CsvReadOptions options;
  options.column_names = *header;
  const auto csv = read_csv_file(csv_path, options);
  ASSERT_TRUE(csv.ok()) << csv.error();
  const Workbook book = read(dir / "list.xlsx");
  // The sheet has one row more than the table read from the CSV, the header.
  ASSERT_EQ(book.row_count(DATA), static_cast<int>(csv->num_rows()) + 1);
  // The 18 corporate columns and the two of the patent class.
  ASSERT_EQ(csv->num_columns(), 20u);
  for (std::size_t c = 0; c < csv->num_columns(); ++c) {
    EXPECT_EQ(book.text(DATA, 1, static_cast<int>(c + 1)), csv->name(c));
    const TextColumn& column = *csv->column(c).text();
    for (std::size_t r = 0; r < csv->num_rows(); ++r) {
      // Data row 0 of the CSV is row 2 of the sheet, under the header, and column 0 is column 1.
      // The outer JSON quotes are gone by now, but the escapes inside are still there.
      std::string cell = book.text(DATA, static_cast<int>(r + 2), static_cast<int>(c + 1));
      // JSON escapes of the texts with quotes and line breaks.
      std::string unescaped;
      // A backslash is dropped and the character after it kept, except that an n becomes a line
      // break. The extra step of i skips the character already used, so an escaped backslash does
      // not start another escape.
      for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
          unescaped += cell[i + 1] == 'n' ? '\n' : cell[i + 1];
          ++i;
        } else {
          unescaped += cell[i];
        }
      }
      // Numbers and dates are compared by their text as well: 1000 and 1960-01-15 read the same in
      // the sheet and in the CSV.
      EXPECT_EQ(unescaped, column.view(r)) << "row " << r + 2 << ", " << csv->name(c);
    }
  }
}

// Fills in each condition and reads the second sheet back as labels with their values.
TEST_F(XlsxExport, TheConditionsSheetSaysHowTheListWasMade) {
  ExportConditions conditions;
  conditions.categories = {"110 事務用機器", "111 電算機器"};
  conditions.prefecture = "北海道";
  conditions.narrowing = {"市区町村: 札幌市", "資本金: 1,000 万円以上"};
  conditions.data_date = "2026-12-30";
  ASSERT_TRUE(export_to(business_rows(), dir / "list.xlsx", FileType::XLSX, Scene::BY_BUSINESS_ITEMS, MatchMode::ALL,
                        conditions));
  const Workbook book = read(dir / "list.xlsx");
  std::map<std::string, std::vector<std::string>> shown;  // label → values on its line and the lines below it
  std::string label;
  for (int row = 1; row <= book.row_count(CONDITIONS); ++row) {
    // A label stands only on the first line of its block. It is kept until the next one appears,
    // so the lines below with an empty first cell add to the same entry.
    if (!book.text(CONDITIONS, row, 1).empty()) label = book.text(CONDITIONS, row, 1);
    shown[label].push_back(book.text(CONDITIONS, row, 2));
  }
  EXPECT_EQ(shown["抽出画面"], std::vector<std::string>{title(Scene::BY_BUSINESS_ITEMS)});
  EXPECT_EQ(shown["抽出方法"], std::vector<std::string>{"すべてに該当"});
  EXPECT_EQ(shown["都道府県"], std::vector<std::string>{"北海道"});
  EXPECT_EQ(shown["絞り込み条件"], conditions.narrowing);
  EXPECT_EQ(shown["データの日付"], std::vector<std::string>{"2026-12-30"});
  EXPECT_EQ(shown["行数"], std::vector<std::string>{"2"});
  // The counts follow from the two codes of business_rows: 100-0005 is collected and --- is not
  // found.
  EXPECT_EQ(shown["郵便番号"],
            std::vector<std::string>{"収集済み 1 行 ／ 見つからない（---） 1 行 ／ 複数（***） 0 行 ／ 未収集 0 行"});
  // The first value is the number of categories, and the categories follow on lines of their own.
  EXPECT_EQ(shown["選択したカテゴリ"], (std::vector<std::string>{"2 件", "110 事務用機器", "111 電算機器"}));
}

TEST_F(XlsxExport, MoreRowsThanASheetHoldsIsRefusedAndLeavesTheEarlierFile) {
  const fs::path path = dir / "list.xlsx";
  { std::ofstream(path) << "earlier list"; }
  // One row more than the limit. A sheet has 1,048,576 rows and the header takes one, which leaves
  // 1,048,575 for data. A single column keeps the big table cheap.
  const Table too_many = *Table::make({"法人番号"}, {Column(TextColumn::repeat("1", XLSX_MAX_DATA_ROWS + 1))});
  EXPECT_FALSE(write_xlsx(too_many, path.string(), {}, *logger, recorder()));
  EXPECT_EQ(
      statuses.back(),
      "\"list.xlsx\" の出力に失敗しました。行数（1,048,576 行）が Excel のシートに入る 1,048,575 行を超えています。"
      "CSV ファイルで出力してください。");
  // The refusal must come without touching the file that was already at the path.
  EXPECT_EQ(test::read_file(path), "earlier list");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "only the log folder and the file";
}

TEST_F(XlsxExport, AValueLongerThanACellHoldsFailsNamingItsRowAndColumn) {
  // The first row is valid and just the second is too long, at 40,000 characters against the
  // 32,767 allowed. The failure therefore has to name row 2, counted without the header.
  const Table table =
      *Table::make({"法人番号", "法人名"},
                   {Column(TextColumn::from({"1", "2"})), Column(TextColumn::from({"短い", std::string(40000, 'x')}))});
  const fs::path path = dir / "list.xlsx";
  EXPECT_FALSE(write_xlsx(table, path.string(), {}, *logger, recorder()));
  EXPECT_EQ(statuses.back(),
            "\"list.xlsx\" の出力に失敗しました。（データの 2 行目、「法人名」: 1 つのセルに入る 32,767 "
            "文字を超えています）");
  // Although the first row would fit, no partial workbook may remain.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing but the log folder";
}

TEST_F(XlsxExport, JapaneseFolderAndFileNames) {
  const fs::path folder = dir / path_from_utf8("出力先フォルダ");
  fs::create_directories(folder);
  const std::string path = path_to_utf8(folder) + "/法人リスト.xlsx";
  ASSERT_TRUE(
      export_to(business_rows(), path_from_utf8(path), FileType::XLSX, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY));
  EXPECT_EQ(read(path_from_utf8(path)).row_count(DATA), 3);
  // The subfolder does not exist, so this export fails and the status names the file alone.
  EXPECT_FALSE(export_to(business_rows(), path_from_utf8(path_to_utf8(folder) + "/無い/法人リスト.xlsx"),
                         FileType::XLSX, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY));
  EXPECT_EQ(statuses.back(), "\"法人リスト.xlsx\" の出力に失敗しました。");
  // The script's output files went to dir and not to this folder, so they do not disturb the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the workbook alone";
}

// Runs the whole program as a user would from a shell: cache files in, a workbook out.
TEST_F(XlsxExport, TheBatchCommandWritesTheWorkbookOfItsExtraction) {
  const fs::path cache = dir / "cache";
  fs::create_directories(cache);
  const Table business = test::business_table({
      {{"CorporateNumber", "1000000000001"},
       {"CorporateName", "株式会社東京"},
       {"Address", "東京都千代田区"},
       {"PrefCode", "13"},
       {"BusinessItemList", "101,305"},
       {"CapitalStock", "30000000"}},
      {{"CorporateNumber", "1000000000002"},
       {"CorporateName", "大阪㈱"},
       {"Address", "大阪府大阪市北区"},
       {"PrefCode", "27"},
       {"BusinessItemList", "402"}},
  });
  ASSERT_TRUE(write_parquet(business, (cache / "by_business_item.parquet").string()).ok());
  // The patent cache is written with no rows, so the folder holds both cache files although the
  // command uses the business scene.
  ASSERT_TRUE(write_parquet(test::patent_table({}), (cache / "by_patent_info.parquet").string()).ok());
  // The shell changes to dir first, so list.xlsx, out.txt and err.txt, all given as relative
  // names, end up there.
  const std::string command =
      test::shell_cd(dir) + test::cli_program() + " extract --cache-dir " + test::shell_quoted(cache.string()) +
      " --scene business --categories 101 --name 東京 --encoding xlsx --out list.xlsx > out.txt 2> err.txt";
  ASSERT_EQ(test::run_shell(command), 0) << test::read_file(dir / "err.txt");
  EXPECT_THAT(test::read_file(dir / "out.txt"), HasSubstr("Excel ブックへの出力が完了しました。"));
  const Workbook book = read(dir / "list.xlsx");
  // The header and one corporation. The one in Osaka has neither item 101 nor the name asked for.
  EXPECT_EQ(book.row_count(DATA), 2);
  EXPECT_EQ(book.text(DATA, 2, 1), "1000000000001");
  // The full item list is kept, including 305, which was not asked for.
  EXPECT_EQ(book.text(DATA, 2, 13), "101,305");
  EXPECT_EQ(book.type(DATA, 2, 9), 'n');
  // The command names no prefecture, so the sheet says that the whole country was searched.
  EXPECT_EQ(book.text(CONDITIONS, 3, 2), "全国");
  // The ticked category by number and name, and the day of the cache file.
  bool category = false, date = false, narrowing = false;
  // The loop gathers its findings in flags, so the test does not depend on which rows hold these
  // conditions.
  for (int row = 1; row <= book.row_count(CONDITIONS); ++row) {
    narrowing = narrowing || (book.text(CONDITIONS, row, 1) == "絞り込み条件" &&
                              book.text(CONDITIONS, row, 2) == "法人名: 「東京」を含む");
    // Matches a value that starts with the number and a space. The space keeps a longer number
    // such as 1010 from matching, and the name after it is left open.
    category = category || book.text(CONDITIONS, row, 2).rfind("101 ", 0) == 0;
    date = date || (book.text(CONDITIONS, row, 1) == "データの日付" &&
                    book.text(CONDITIONS, row, 2) == file_modification_date(cache / "by_business_item.parquet"));
  }
  EXPECT_TRUE(category);
  EXPECT_TRUE(date);
  EXPECT_TRUE(narrowing);
}

// The width is the longest of the header and the values, plus 2, up to the cap. For "ＡＢ" and
// "abcde" the counts are 4 and 5, so the width is 7. With no values the header decides: four
// full-width characters give 8 + 2.
TEST(XlsxColumnWidth, CountsFullWidthCharactersTwiceAndIsCapped) {
  struct Case {
    std::vector<std::string> values;
    const char* header;
    double expected;
  } cases[] = {
      {{"abc"}, "ab", 3 + 2},
      {{"東京都"}, "x", 6 + 2},
      {{"ｶﾅ"}, "x", 2 + 2},  // half-width kana count one
      {{"ＡＢ", "abcde"}, "x", 5 + 2},
      {{std::string(200, 'a')}, "x", XLSX_MAX_COLUMN_WIDTH},
      {{}, "法人番号", 8 + 2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(xlsx_column_width(*TextColumn::from(c.values), c.header), c.expected) << c.header;
  }
}

}  // namespace
}  // namespace hojinavi
