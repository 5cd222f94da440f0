// Shaping of the two CSV files into the corporate tables, checked row by row on a
// small hand-written fixture.
#include <gtest/gtest.h>

#include <map>

#include "core/common/helper.h"
#include "tests/acquisition/acquisition_support.h"

namespace hojinavi {
namespace {
using namespace downloader;
using namespace downloader::internal;
using test::AcquisitionFixture;

// One CSV line of the member's layout: every field "<column>-<tag>" unless given.
std::string csv_line(DownloadData member, const std::string& tag, const std::map<std::string, std::string>& fields) {
  // Fields are written in the order of the layout, whatever the order of the map's keys. A key
  // that is not a layout column is ignored without a word, so a misspelled name leaves the default
  // in place: "Furigana" with tag "a" becomes "Furigana-a".
  std::string line;
  bool first = true;
  for (const auto& field : schema(member)) {
    if (!first) line += ",";
    first = false;
    auto it = fields.find(field.name);
    const std::string value = it != fields.end() ? it->second : field.name + "-" + tag;
    // Values may hold commas, quotes and line breaks ("101,305" in kept_kihon does), so they are
    // appended as CSV fields and not as raw text.
    append_csv_field(line, value);
  }
  return line + "\n";
}

// The names h1 to h22 are deliberately not the layout's: columns are taken by position, and what
// counts in a header is its number of fields, 22 here and 16 for the patents.
std::string kihon_header() {
  return "h1,h2,h3,h4,h5,h6,h7,h8,h9,h10,h11,h12,h13,h14,h15,h16,h17,h18,h19,h20,h21,h22\n";
}
std::string tokkyo_header() { return "h1,h2,h3,h4,h5,h6,h7,h8,h9,h10,h11,h12,h13,h14,h15,h16\n"; }

// The fields that decide whether a basic-information line is kept, set so that it is: empty
// status, some business items, and the address given. Tests spoil one of them to have the line
// dropped; an empty `address` does so too. Columns not named here get the defaults of csv_line.
std::map<std::string, std::string> kept_kihon(const std::string& number, const std::string& address) {
  return {{"CorporateNumber", number},
          {"Address", address},
          {"Status", ""},
          {"BusinessItemList", "101,305"},
          {"LastUpdated", "2024-03-02T10:07:13+09:00"}};
}

// Runs the two steps of the shaping, read_file and then process_data, over CSV text given in the
// test. GoogleTest builds a new object for each test, so the statuses and the log in `f` start
// afresh there, but within one test they pile up over several calls of shape.
class ShapingTest : public ::testing::Test {
 protected:
  // Gives no table when either step fails; the reason is then found in f.statuses and the log.
  // Each member has its own file name, so a test can shape both; a second call for the same member
  // overwrites the first input.
  std::optional<Table> shape(DownloadData member, const std::string& csv) {
    const std::string path = member == DownloadData::KIHON_JOHO ? "kihon.csv" : "tokkyo.csv";
    test::write_file(path, csv);
    auto source = read_file(path, member, f.context());
    if (!source) return std::nullopt;
    return process_data(*source, member, f.context());
  }
  // The cell as a string. A missing value is a test failure here, so comparing the result with ""
  // also proves that the cell is empty and not null. The checks are EXPECT and not ASSERT because
  // ASSERT needs a function that returns void; hence the early return before the null pointer is
  // used.
  std::string text(const Table& table, const std::string& column, std::size_t row) {
    const TextColumn* c = table.text(column);
    EXPECT_NE(c, nullptr) << column;
    if (c == nullptr) return "<none>";
    EXPECT_FALSE(c->is_null(row)) << column << " row " << row;
    return std::string(c->view(row));
  }
  AcquisitionFixture f;
};

// The code is found from the start of the address: 1 (北海道) to 47 (沖縄県), or 0 when no full
// prefecture name stands there. A leading full-width space, a missing 都 or half-width kana is
// enough for 0; nothing is trimmed or normalized.
TEST_F(ShapingTest, PrefectureCodes) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"東京都千代田区丸の内一丁目１番１号", 13},
      {"千代田区丸の内一丁目１番１号", 0},
      {"北海道札幌市中央区北一条西", 1},
      {"京都府京都市中京区", 26},
      {"大阪府大阪市北区", 27},
      {"沖縄県那覇市", 47},
      {"神奈川県横浜市中区", 14},
      {"東京都", 13},
      {"", 0},
      {"　東京都港区", 0},
      {"東京港区", 0},
      {"ﾄｳｷｮｳﾄ", 0},
  };
  for (const auto& [address, code] : cases) EXPECT_EQ(get_pref_code(address), code) << address;
}

// Seven lines go in and four come out in input order: "a", "e", "f" and the hand-written last one
// become rows 0 to 3. "b" falls out for its status, "c" for its empty item list, "d" for its empty
// address.
TEST_F(ShapingTest, BasicInformationFiltersCutsAndCodes) {
  std::string csv = kihon_header();
  csv += csv_line(DownloadData::KIHON_JOHO, "a", kept_kihon("1000000000001", "東京都港区芝公園４丁目２－８"));
  auto closed = kept_kihon("1000000000002", "東京都港区");
  closed["Status"] = "閉鎖";
  csv += csv_line(DownloadData::KIHON_JOHO, "b", closed);
  auto no_items = kept_kihon("1000000000003", "東京都港区");
  no_items["BusinessItemList"] = "";
  csv += csv_line(DownloadData::KIHON_JOHO, "c", no_items);
  auto no_address = kept_kihon("1000000000004", "");
  csv += csv_line(DownloadData::KIHON_JOHO, "d", no_address);
  // An address without a prefecture is no reason to drop the line; it stays with PrefCode 0. The
  // date has 8 characters, fewer than the 10 that are kept, and must pass unchanged. The name
  // checks that quotes, a comma and a line break survive the reading.
  auto short_date = kept_kihon("1000000000005", "港区芝公園");
  short_date["LastUpdated"] = "20240302";
  short_date["CorporateName"] = "株式会社\"ミライ\", Inc.\n本社";
  csv += csv_line(DownloadData::KIHON_JOHO, "e", short_date);
  auto kana_date = kept_kihon("1000000000006", "京都府京都市中京区");
  // The cut to 10 counts characters, not bytes: ２０２４年０３月０２ is 10 characters but 30 bytes in UTF-8.
  // A cut by bytes would leave three characters and a broken fourth.
  kana_date["LastUpdated"] = "２０２４年０３月０２日（土）更新";
  csv += csv_line(DownloadData::KIHON_JOHO, "f", kana_date);
  // A line whose last fields are empty (but present).
  csv += "1000000000007,短い行,ミジカイ,x,y,大阪府大阪市北区梅田,,z,w,r,t,c,e,m,f,201,,,,,,\n";

  const auto table = shape(DownloadData::KIHON_JOHO, csv);
  // A failed shaping has put its message into the statuses, so the last one is shown; the list may
  // be empty, and back() on an empty vector is undefined.
  ASSERT_TRUE(table) << (f.statuses.empty() ? "" : f.statuses.back());
  EXPECT_EQ(table->column_names(), by_business_items_columns());
  ASSERT_EQ(table->num_rows(), 4u);
  EXPECT_EQ(text(*table, "CorporateNumber", 0), "1000000000001");
  EXPECT_EQ(text(*table, "CorporateNumber", 1), "1000000000005");
  EXPECT_EQ(text(*table, "CorporateNumber", 2), "1000000000006");
  EXPECT_EQ(text(*table, "CorporateNumber", 3), "1000000000007");
  EXPECT_EQ(text(*table, "Furigana", 0), "Furigana-a");
  EXPECT_EQ(text(*table, "CertificationGrade", 0), "CertificationGrade-a");
  EXPECT_EQ(text(*table, "LastUpdated", 0), "2024-03-02");
  EXPECT_EQ(text(*table, "LastUpdated", 1), "20240302");
  EXPECT_EQ(text(*table, "LastUpdated", 2), "２０２４年０３月０２");
  EXPECT_EQ(text(*table, "CorporateName", 1), "株式会社\"ミライ\", Inc.\n本社");
  EXPECT_EQ(text(*table, "Status", 0), "");
  EXPECT_EQ(text(*table, "BusinessItemList", 3), "201");
  EXPECT_EQ(text(*table, "WebSite", 3), "");
  EXPECT_EQ(text(*table, "CertificationGrade", 3), "");
  const UInt8Column* codes = table->uint8("PrefCode");
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes->value(0), 13);
  EXPECT_EQ(codes->value(1), 0);
  EXPECT_EQ(codes->value(2), 26);
  EXPECT_EQ(codes->value(3), 27);
  // An unknown prefecture is the value 0, not a null. Nulls in a code column first come up in the
  // join, for patents without a matching corporation.
  EXPECT_FALSE(codes->has_nulls());
  // The log line goes on after the bracket, so its start is compared, which includes the row
  // count.
  EXPECT_TRUE(f.logged_starting("INFO", "「法人活動情報の基本情報」データの加工が完了しました（4 件）。["));
  EXPECT_TRUE(f.status_seen("ダウンロードされたデータを加工しています..."));
}

// Five lines give three rows: "a" and "b" become equal once shaped and collapse into one, "d" has
// no address, "c" and "e" stay.
TEST_F(ShapingTest, PatentInformationCategoriesAndDistinctRows) {
  std::string csv = tokkyo_header();
  const std::map<std::string, std::string> base = {{"CorporateNumber", "2000000000001"},
                                                   {"CorporateName", "特許株式会社"},
                                                   {"Address", "東京都港区"},
                                                   {"PatentClassificationCode", "A01B1/00"},
                                                   {"PatentClassificationCodeJP", "農業"},
                                                   {"DesignClassificationCode", ""},
                                                   {"DesignClassificationCodeJP", ""},
                                                   {"TrademarkClassificationCode", ""},
                                                   {"TrademarkClassificationCodeJP", ""}};
  csv += csv_line(DownloadData::TOKKYO_JOHO, "a", base);
  auto same_main = base;  // differs only in columns that are not kept, and in the FI code past 3 characters
  same_main["PatentClassificationCode"] = "A01C5/02";
  csv += csv_line(DownloadData::TOKKYO_JOHO, "b", same_main);
  // Same corporation as `base`, but the distinct step compares whole shaped rows, so the other
  // category makes this a row of its own. "C1-01" is cut to the main category "C1", as "A01B1/00"
  // is to "A01".
  auto design = base;
  design["PatentClassificationCode"] = "";
  design["PatentClassificationCodeJP"] = "";
  design["DesignClassificationCode"] = "C1-01";
  design["DesignClassificationCodeJP"] = "家庭用品";
  csv += csv_line(DownloadData::TOKKYO_JOHO, "c", design);
  auto no_address = base;
  no_address["Address"] = "";
  no_address["CorporateNumber"] = "2000000000009";
  csv += csv_line(DownloadData::TOKKYO_JOHO, "d", no_address);
  // The address without a prefecture again gives code 0 and keeps the row. The trademark code "09"
  // comes out as it went in.
  auto trademark = base;
  trademark["CorporateNumber"] = "2000000000002";
  trademark["Address"] = "港区";
  trademark["PatentClassificationCode"] = "";
  trademark["PatentClassificationCodeJP"] = "";
  trademark["TrademarkClassificationCode"] = "09";
  trademark["TrademarkClassificationCodeJP"] = "電気機械器具";
  csv += csv_line(DownloadData::TOKKYO_JOHO, "e", trademark);

  auto table = shape(DownloadData::TOKKYO_JOHO, csv);
  ASSERT_TRUE(table) << (f.statuses.empty() ? "" : f.statuses.back());
  // The list names the columns of the joined table. Its first ten are the patent side, which is
  // what the shaping alone yields; the join adds the rest.
  const std::vector<std::string> expected_columns(by_patent_info_columns().begin(),
                                                  by_patent_info_columns().begin() + 10);
  EXPECT_EQ(table->column_names(), expected_columns);
  ASSERT_EQ(table->num_rows(), 3u);
  // Sorting frees the checks below from the order in which the distinct rows come out. The number
  // alone would leave two rows of 2000000000001 tied; the second key puts the design row ("")
  // before the patent row ("A01").
  auto sorted = sort(*table, {{"CorporateNumber"}, {"PatentMainCategory"}});
  ASSERT_TRUE(sorted);
  const Table& t = *sorted;
  EXPECT_EQ(text(t, "PatentMainCategory", 0), "");
  EXPECT_EQ(text(t, "DesignMainCategory", 0), "C1");
  EXPECT_EQ(text(t, "DesignClassificationCodeJP", 0), "家庭用品");
  EXPECT_EQ(text(t, "PatentMainCategory", 1), "A01");
  EXPECT_EQ(text(t, "PatentClassificationCodeJP", 1), "農業");
  EXPECT_EQ(text(t, "DesignMainCategory", 1), "");
  EXPECT_EQ(text(t, "CorporateNumber", 2), "2000000000002");
  EXPECT_EQ(text(t, "TrademarkClassificationCode", 2), "09");
  EXPECT_EQ(t.uint8("PrefCode")->value(0), 13);
  EXPECT_EQ(t.uint8("PrefCode")->value(2), 0);
}

// The patent side leads the join: three patent rows in, three out, with or without a match.
// Corporation k2 has no patent and does not appear; k3 is closed, so the shaping has dropped it
// before the join and its patent finds no partner.
TEST_F(ShapingTest, JoinKeepsPatentRowsAndSuffixesClashingColumns) {
  std::string kihon = kihon_header();
  kihon += csv_line(DownloadData::KIHON_JOHO, "k1", kept_kihon("3000000000001", "大阪府大阪市北区梅田"));
  kihon += csv_line(DownloadData::KIHON_JOHO, "k2", kept_kihon("3000000000002", "大阪府堺市"));
  auto closed = kept_kihon("3000000000003", "東京都港区");
  closed["Status"] = "閉鎖";
  kihon += csv_line(DownloadData::KIHON_JOHO, "k3", closed);
  std::string tokkyo = tokkyo_header();
  // Name and address differ from those of k1 on purpose, so that a mix-up of the two sides shows:
  // 東京都 gives PrefCode 13 here, 大阪府 gives PrefCode_right 27.
  tokkyo += csv_line(DownloadData::TOKKYO_JOHO, "t1",
                     {{"CorporateNumber", "3000000000001"},
                      {"Address", "東京都千代田区"},
                      {"CorporateName", "特許名"},
                      {"PatentClassificationCode", "H04L9/00"}});
  tokkyo +=
      csv_line(DownloadData::TOKKYO_JOHO, "t3",
               {{"CorporateNumber", "3000000000003"}, {"Address", "東京都港区"}, {"PatentClassificationCode", "G06F"}});
  tokkyo +=
      csv_line(DownloadData::TOKKYO_JOHO, "t9",
               {{"CorporateNumber", "3999999999999"}, {"Address", "愛知県名古屋市"}, {"PatentClassificationCode", ""}});
  auto by_business_items = shape(DownloadData::KIHON_JOHO, kihon);
  ASSERT_TRUE(by_business_items);
  ASSERT_EQ(by_business_items->num_rows(), 2u);
  auto shaped = shape(DownloadData::TOKKYO_JOHO, tokkyo);
  ASSERT_TRUE(shaped);
  auto joined = get_corporate_data_by_tokkyo_joho(*by_business_items, *shaped, f.context());
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->column_names(), by_patent_info_columns());
  ASSERT_EQ(joined->num_rows(), 3u);
  // The three numbers differ, so this one key fixes the order: row 0 is t1, row 1 is t3, row 2 is
  // t9.
  auto sorted = sort(*joined, {{"CorporateNumber"}});
  ASSERT_TRUE(sorted);
  const Table& t = *sorted;
  // Matched: patent-side name/address/code, basic-information columns with _right.
  EXPECT_EQ(text(t, "CorporateName", 0), "特許名");
  EXPECT_EQ(text(t, "Address", 0), "東京都千代田区");
  EXPECT_EQ(t.uint8("PrefCode")->value(0), 13);
  EXPECT_EQ(text(t, "CorporateName_right", 0), "CorporateName-k1");
  EXPECT_EQ(text(t, "Address_right", 0), "大阪府大阪市北区梅田");
  EXPECT_EQ(text(t, "Furigana", 0), "Furigana-k1");
  EXPECT_EQ(text(t, "LastUpdated", 0), "2024-03-02");
  ASSERT_FALSE(t.uint8("PrefCode_right")->is_null(0));
  EXPECT_EQ(t.uint8("PrefCode_right")->value(0), 27);
  // A closed corporation and an unknown one keep their patent rows with empty
  // basic-information columns and a missing PrefCode_right.
  for (std::size_t row : {1u, 2u}) {
    // text also fails on nulls, so these are proven to be empty strings. The code alone is
    // missing, which keeps "no such corporation" apart from 0, "no prefecture in the address".
    EXPECT_EQ(text(t, "Furigana", row), "");
    EXPECT_EQ(text(t, "BusinessItemList", row), "");
    EXPECT_EQ(text(t, "CorporateName_right", row), "");
    EXPECT_TRUE(t.uint8("PrefCode_right")->is_null(row));
  }
  EXPECT_EQ(text(t, "CorporateNumber", 2), "3999999999999");
  EXPECT_EQ(t.uint8("PrefCode")->value(2), 23);
  EXPECT_TRUE(f.status_seen("「特許情報」により法人情報を抽出するためのデータを作成しています..."));
  EXPECT_TRUE(f.logged("INFO", "「特許情報」により法人情報を抽出するためのデータの作成を開始します。"));
}

// The member's file with the field at `column` (0-based) removed from the header
// and from every line.
std::string without_column(DownloadData member, const std::vector<std::map<std::string, std::string>>& rows,
                           std::size_t column) {
  auto cut = [&](const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1) {
      fields.push_back(line.substr(from, at - from));
    }
    // The last field has no comma after it, so the loop leaves it over: for "a,b,c" it pushes "a"
    // and "b", and this adds "c".
    fields.push_back(line.substr(from));
    // `column` must be less than the number of fields; erasing at end() is undefined.
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(column));
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) out += (k ? "," : "") + fields[k];
    return out;
  };
  std::string header = member == DownloadData::KIHON_JOHO ? kihon_header() : tokkyo_header();
  // The line feed comes off before the cut and is put back after it; otherwise it would belong to
  // the last field and vanish with it when that column is removed.
  header.pop_back();
  std::string csv = cut(header) + "\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line = csv_line(member, std::to_string(i), rows[i]);
    line.pop_back();
    csv += cut(line) + "\n";
  }
  return csv;
}

// Broken input must end in an empty result and two messages: a general one in the status and, in
// the log, the exact place and reason.
TEST_F(ShapingTest, ParseFailuresAreReportedNotThrown) {
  struct Case {
    const char* what;
    DownloadData member;
    std::string csv;
    const char* error;  // the end of the ERROR log line
  };
  const DownloadData KIHON = DownloadData::KIHON_JOHO, TOKKYO = DownloadData::TOKKYO_JOHO;
  const std::string kept = csv_line(KIHON, "a", kept_kihon("1", "東京都"));
  const std::map<std::string, std::string> patent = {{"Address", "東京都港区"},
                                                     {"PatentClassificationCode", "A01B1/00"}};
  const std::string kept_patent = csv_line(TOKKYO, "p", patent);
  std::vector<std::map<std::string, std::string>> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(kept_kihon(std::to_string(i), "東京都港区"));
  std::string half_patent_header = "h1,h2,h3,h4,h5,h6,h7,h8\n";
  std::string half_patent = half_patent_header;
  for (int i = 0; i < 6; ++i) half_patent += std::to_string(i) + ",名前,東京都港区,a,b,c,A01B1/00,x\n";
  const std::vector<Case> cases = {
      {"more fields than the layout", KIHON,
       kihon_header() + kept + "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n",
       "line 3: more fields than the 22 columns"},
      {"fewer fields than the layout", KIHON,
       kihon_header() + kept + kept + kept.substr(0, kept.rfind(',')) + "\n" + kept,
       "line 4: fewer fields than the 22 columns"},
      {"a line of one field", KIHON, kihon_header() + kept + "1\n", "line 3: fewer fields than the 22 columns"},
      {"a short line after a quoted line break", KIHON,
       kihon_header() + "\"1\n2\"" + kept.substr(kept.find(',')) + "1,2,3\n",
       "line 4: fewer fields than the 22 columns"},
      {"bytes that are not UTF-8", KIHON,
       kihon_header() + "1,\xff\xfe名前,x,x,x,東京都,,x,x,x,x,x,x,x,x,101,x,x,x,x,x,x\n",
       "line 2: the text is not valid UTF-8"},
      {"a quote that never closes", KIHON, kihon_header() + "1,\"open,x\n", "line 2: a quoted field is not closed"},
      {"column 16 removed from the header and every line", KIHON, without_column(KIHON, rows, 15),
       "line 1: the header has 21 fields, not 22"},
      {"a header of one more field", KIHON, "x," + kihon_header() + kept,
       "line 1: the header has more fields than the 22 columns"},
      {"a header of 10 M empty fields", KIHON, std::string(10'000'000, ',') + "\n" + kept,
       "line 1: the header has more fields than the 22 columns"},
      {"a header of one field", KIHON, "\n\nCorporateNumber\n" + kept, "line 3: the header has 1 fields, not 22"},
      {"a patent line with fewer fields", TOKKYO, tokkyo_header() + kept_patent + "4,名前,東京都\n",
       "line 3: fewer fields than the 16 columns"},
      {"a patent file of 8 of its 16 columns", TOKKYO, half_patent, "line 1: the header has 8 fields, not 16"},
      {"a patent header of 17 fields", TOKKYO, "h0," + tokkyo_header() + kept_patent,
       "line 1: the header has more fields than the 16 columns"},
  };
  for (const auto& c : cases) {
    // Without this, a case that reported nothing would be compared with the status left by the
    // case before it.
    f.statuses.clear();
    const auto table = shape(c.member, c.csv);
    // GoogleTest evaluates the streamed text just when the check fails, and then there is a table,
    // so the dereference is never done on an empty result.
    EXPECT_FALSE(table) << c.what << ": " << table->num_rows() << " rows";
    ASSERT_FALSE(f.statuses.empty()) << c.what;
    const std::string name = c.member == KIHON ? "「法人活動情報の基本情報」" : "「法人活動情報の特許情報」";
    EXPECT_EQ(f.statuses.back(), name + "データの加工中にエラーが発生しました。") << c.what;
    EXPECT_TRUE(f.logged_starting("ERROR", name + "データの加工中にエラーが発生しました: " + c.error)) << c.what;
  }
}

TEST_F(ShapingTest, MissingFileIsAReadFailure) {
  auto source = read_file("__temp/none.csv", DownloadData::TOKKYO_JOHO, f.context());
  EXPECT_FALSE(source);
  ASSERT_FALSE(f.statuses.empty());
  EXPECT_EQ(f.statuses.back(), "「法人活動情報の特許情報」データファイルの読み込み中にエラーが発生しました。");
  // An abort request before reading is an abort, not a failure.
  test::write_file("ok.csv", tokkyo_header());
  // The file exists and is readable, so the abort request is the one thing that can make read_file
  // return nothing here.
  f.abort_flag() = true;
  f.statuses.clear();
  source = read_file("ok.csv", DownloadData::TOKKYO_JOHO, f.context());
  EXPECT_FALSE(source);
  EXPECT_TRUE(f.logged("INFO", "ファイルの読み込みを中断しました。"));
  // The message about starting to read is the sole status: the abort goes to the log as INFO and
  // adds no error for the user.
  EXPECT_EQ(f.statuses, (std::vector<std::string>{"ダウンロードされたファイルを読み込んでいます..."}));
}

// The cases sit at the edges of the grouping: 999 takes no comma, 1000 takes the first, and the
// largest 64-bit value has 20 digits and six commas.
TEST_F(ShapingTest, CountsAreGroupedByThousands) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {29978, "29,978"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
  // `text` is the expected string of the case here and hides the fixture's method of that name.
  for (const auto& [n, text] : cases) EXPECT_EQ(helper::format_count(n), text);
}

}  // namespace
}  // namespace hojinavi
