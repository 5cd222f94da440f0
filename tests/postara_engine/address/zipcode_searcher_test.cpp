// ZipcodeSearcher: preparation of the searchable table, number
// removal, and the search strategies over small data files.
#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/logger.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/zipcode_searcher_internal.h"
#include "tests/postara_engine/address/searcher_fixture.h"

namespace pe = hojinavi::postara_engine;
namespace fs = std::filesystem;
using ea_test::PostRow;
using pe::WorkingRow;
using pe::WorkingRows;
using pe::ZipColumn;

namespace {

// A searcher loaded from the given rows; keeps its temporary folder and log.
class Loaded {
 public:
  // Writes the rows as a CSV file and loads it at once. A failed load is only recorded, so a test
  // must assert loaded() before it uses the table. get_zipcode chooses between address search
  // (true) and code search (false).
  explicit Loaded(const std::vector<PostRow>& rows, bool get_zipcode = true)
      : dir_(hojinavi::test::make_temp_dir("ea-srch-")),
        logger_(std::make_unique<hojinavi::Logger>(dir_ / "log.txt")),
        searcher_(hojinavi::TaskContext{*logger_}) {
    ea_test::write_text(dir_ / "data.csv", ea_test::csv_text(rows));
    loaded_ = searcher_.load_data_file((dir_ / "data.csv").string(), get_zipcode);
  }
  ~Loaded() {
    // The log file has to be closed before its folder is removed; some platforms refuse to delete
    // an open file.
    logger_.reset();
    fs::remove_all(dir_);
  }
  pe::ZipcodeSearcher& s() { return searcher_; }
  bool loaded() const { return loaded_; }
  std::string log() const { return ea_test::read_text(dir_ / "log.txt"); }
  // The texts of one column, in table order.
  std::vector<std::string> column(ZipColumn c) const {
    // Needs a loaded table, because data() is dereferenced without a check. The texts are copied
    // into strings, so the result does not depend on the table afterwards.
    std::vector<std::string> out;
    const auto& t = searcher_.data()->table;
    for (std::size_t r = 0; r < t.size(); ++r) out.emplace_back(t.get(r, c));
    return out;
  }

 private:
  // Declaration order matters here: logger_ is built from dir_ and searcher_ from *logger_, and
  // members are initialised in the order in which they are declared.
  fs::path dir_;
  std::unique_ptr<hojinavi::Logger> logger_;
  pe::ZipcodeSearcher searcher_;
  bool loaded_ = false;
};

// The koaza starts empty because normalisation is what fills it from the note in parentheses. Code
// and prefecture are fixed, so a test can check that they pass through unchanged.
WorkingRows one_row(const std::string& city, const std::string& town) {
  return {WorkingRow{"1000000", "北海道", city, town, ""}};
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(PrepareNames, NormalisesMunicipalityTownAreaAndNote) {
  struct Case {
    const char* city;
    const char* town;
    const char* out_city;
    const char* out_town;
    const char* out_koaza;
  };
  // A note becomes the koaza when its parentheses close the text and are not nested. Otherwise
  // only the brackets go: XX（YY）ZZ gives XXYYZZ and no koaza. 境町 with the "house number follows"
  // phrase becomes "*" because the municipality 猿島郡境町 ends in that name, while B町 in A市 stays B町.
  // In notes, 番地 before a further number turns into a hyphen, so １番地の２ becomes 1-2.
  const Case cases[] = {
      {"札幌市中央区", "以下に掲載がない場合", "札幌市中央区", "", ""},
      {"札幌市中央区", "大通西（１～１９丁目）", "札幌市中央区", "大通西", "1～19丁目"},
      {"札幌市中央区", "旭ケ丘（１、２丁目）", "札幌市中央区", "旭が丘", "1、2丁目"},
      {"札幌市北区", "北二十四条西（１～５丁目）", "札幌市北区", "北24条西", "1～5丁目"},
      {"新宿区", "西新宿（次のビルを除く）", "新宿区", "西新宿", "次のビルを除く"},
      {"新宿区", "西新宿新宿センタービル（１階）", "新宿区", "西新宿新宿センタービル", "1階"},
      {"京都市中京区", "大文字町（麩屋町通二条下る、麩屋町通押小路上る）", "京都市中京区", "大文字町",
       "麩屋町通2条下る、麩屋町通押小路上る"},
      {"猿島郡境町", "境町の次に番地がくる場合", "猿島郡境町", "*", ""},
      {"上伊那郡宮田村", "宮田村一円", "上伊那郡宮田村", "", ""},
      {"千歳市", "美笛（１～３００番地）", "千歳市", "美笛", "1～300"},
      {"最上郡大蔵村", "赤松（１０００番地以降）", "最上郡大蔵村", "赤松", "1000以降"},
      // Edge cases of the parentheses.
      {"A市", "XX（YY）ZZ", "A市", "XXYYZZ", ""},
      {"A市", "XX（YY（ZZ））", "A市", "XXYYZZ", ""},
      {"A市", "（YY）", "A市", "YY", "YY"},
      {"A市", "B町の次に番地がくる場合", "A市", "B町", ""},
      {"A市", "B（その他）", "A市", "B", ""},
      {"A市", "B（番地のみ）", "A市", "B", ""},
      {"A市", "B（私書箱第１号）", "A市", "B", ""},
      {"A市", "B（１番地の２）", "A市", "B", "1-2"},
      {"A市", "B（１番地２）", "A市", "B", "1-2"},
      {"A市", "B（５～８〜９）", "A市", "B", "5～8～9"},
      {"A市", "B三丁目", "A市", "B3丁目", ""},
      // Numerals before 線 are written in digits as in a searched address.
      {"上川郡東神楽町", "東二線", "上川郡東神楽町", "東2線", ""},
      {"A市", "二十四線（三線）", "A市", "24線", "3線"},
  };
  pe::ZipcodeSearcher s;
  // Gives access to the preparation steps without loading a file, so each step can be tested on
  // rows built by hand.
  auto prep = pe::ZipcodeSearcherInternals::preparation(s);
  for (const auto& c : cases) {
    const WorkingRows out = prep._normalize_city_and_town_area_name(one_row(c.city, c.town));
    // Normalisation gives one row for each row. Lists such as 1、2丁目 stay whole here and are split
    // by a later step.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].city, c.out_city) << c.town;
    EXPECT_EQ(out[0].town_area, c.out_town) << c.town;
    EXPECT_EQ(out[0].koaza, c.out_koaza) << c.town;
    EXPECT_EQ(out[0].zipcode, "1000000");
    EXPECT_EQ(out[0].pref, "北海道");
  }
}

// ---------------------------------------------------------------------------
// Koaza lists and chome ranges

std::vector<std::string> koazas(const WorkingRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.koaza);
  return out;
}

TEST(PrepareKoazaLists, SplitsKoazaListsAndKeepsOrder) {
  struct Case {
    const char* koaza;
    std::vector<std::string> pieces;
  };
  // A closing 丁目 is handed to the numbers before it, so 1、2丁目 gives 1丁目 and 2丁目. A separator
  // inside 「」 does not split, but an opening 「 that is never closed protects nothing. A piece that
  // is only 番地 becomes empty and is still kept as a row.
  const Case cases[] = {
      {"1、2丁目", {"1丁目", "2丁目"}},
      {"麩屋町通2条下る、麩屋町通押小路上る", {"麩屋町通2条下る", "麩屋町通押小路上る"}},
      {"「AB、CD」、EF", {"「AB、CD」", "EF"}},
      {"1-2、3、その他", {"1-2", "3", "その他"}},
      {"1、3", {"1", "3"}},
      {"番地、5", {"", "5"}},
      {"「AB、CD", {"「AB", "CD"}},
  };
  pe::ZipcodeSearcher s;
  auto prep = pe::ZipcodeSearcherInternals::preparation(s);
  for (const auto& c : cases) {
    // The row to split stands between two that need no splitting, which shows where its pieces go:
    // the untouched rows come first in their old order and the pieces follow.
    WorkingRows in = {WorkingRow{"1", "P", "C", "T0", "keep"}, WorkingRow{"2", "P", "C", "T", c.koaza},
                      WorkingRow{"3", "P", "C", "T3", ""}};
    const WorkingRows out = prep._split_koaza(in);
    std::vector<std::string> expected = {"keep", ""};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(koazas(out), expected) << c.koaza;
    ASSERT_EQ(out.size(), expected.size());
    // The first two results are the untouched rows. From index 2 on, each piece must carry the
    // code and town area of the row it came from.
    for (std::size_t i = 2; i < out.size(); ++i) {
      EXPECT_EQ(out[i].zipcode, "2");
      EXPECT_EQ(out[i].town_area, "T");
    }
  }
}

TEST(PrepareChomeRanges, SplitsChomeRangesIntoRows) {
  pe::ZipcodeSearcher s;
  auto prep = pe::ZipcodeSearcherInternals::preparation(s);
  // Five cases: a plain range, a descending one, a range without 丁目, one surrounded by other text,
  // and one with two range marks. The descending 5～3丁目 gives no row at all, so that code
  // disappears from the result.
  WorkingRows in = {WorkingRow{"1", "P", "C", "大通西", "1～19丁目"}, WorkingRow{"2", "P", "C", "B", "5～3丁目"},
                    WorkingRow{"3", "P", "C", "D", "1～300"}, WorkingRow{"4", "P", "C", "E", "x2～3丁目y"},
                    WorkingRow{"5", "P", "C", "F", "1～7～8丁目"}};
  const WorkingRows out = prep._split_range_of_chome(in);
  // One untouched row, 19 for 1～19丁目, none for 5～3丁目, two for 2～3 and two for 7～8: 24 in all.
  ASSERT_EQ(out.size(), 1u + 19u + 2u + 2u);
  // A range without 丁目 is a house-number range. It stays one row for the search to compare
  // against, and like other untouched rows it moves to the front.
  EXPECT_EQ(out[0].koaza, "1～300");
  for (int n = 1; n <= 19; ++n) {
    EXPECT_EQ(out[static_cast<std::size_t>(n)].koaza, std::to_string(n) + "丁目");
    EXPECT_EQ(out[static_cast<std::size_t>(n)].town_area, "大通西");
  }
  EXPECT_EQ(out[20].koaza, "2丁目");  // other text of the note is not carried over
  EXPECT_EQ(out[21].koaza, "3丁目");
  EXPECT_EQ(out[21].zipcode, "4");
  // The range is the first "digits～digits丁目", also when a "～" comes before it.
  EXPECT_EQ(out[22].koaza, "7丁目");
  EXPECT_EQ(out[23].koaza, "8丁目");
  EXPECT_EQ(out[23].zipcode, "5");
}

TEST(PrepareListsAndRanges, ListThenRange) {
  pe::ZipcodeSearcher s;
  auto prep = pe::ZipcodeSearcherInternals::preparation(s);
  const WorkingRows out =
      prep._split_range_of_chome(prep._split_koaza({WorkingRow{"1", "P", "C", "T", "1、3～5丁目"}}));
  EXPECT_EQ(koazas(out), (std::vector<std::string>{"1丁目", "3丁目", "4丁目", "5丁目"}));
}

// ---------------------------------------------------------------------------
// Kyoto rows and rows without の

TEST(PrepareKyotoRows, KyotoStreetNotesMoveInFrontOfTheTownArea) {
  struct Case {
    const char* city;
    const char* town;
    const char* koaza;
    const char* out_town;
    const char* out_koaza;
  };
  // Directions ending in る, 入 or 筋目, with or without a compass point, go in front of the town area
  // and leave the koaza empty. 1丁目 is appended instead, giving 清水1丁目, while 10丁目 goes in front.
  // Notes containing ～, a bare る, a bare 2筋目 and rows outside 京都市 stay as they are.
  const Case cases[] = {
      {"京都市中京区", "大文字町", "麩屋町通2条下る", "麩屋町通2条下る大文字町", ""},
      {"京都市東山区", "清水", "1丁目", "清水1丁目", ""},
      {"京都市東山区", "清水", "10丁目", "10丁目清水", ""},
      {"京都市東山区", "A町", "東入", "東入A町", ""},
      {"京都市東山区", "A町", "X上る西", "X上る西A町", ""},
      {"京都市東山区", "A町", "X下る東", "X下る東A町", ""},
      {"京都市東山区", "A町", "寺町通4筋目", "寺町通4筋目A町", ""},
      {"京都市東山区", "A町", "寺町通4筋目西", "寺町通4筋目西A町", ""},
      {"京都市東山区", "A町", "1～3丁目", "A町", "1～3丁目"},
      {"京都市東山区", "A町", "る", "A町", "る"},
      {"京都市東山区", "A町", "～る", "A町", "～る"},
      {"京都市東山区", "A町", "2筋目", "A町", "2筋目"},
      {"宇治市", "A町", "X上る", "A町", "X上る"},
  };
  pe::ZipcodeSearcher s;
  auto prep = pe::ZipcodeSearcherInternals::preparation(s);
  for (const auto& c : cases) {
    WorkingRows rows = {WorkingRow{"1", "京都府", c.city, c.town, c.koaza}};
    // Changes the rows in place, unlike the splitting steps, which return new ones.
    prep._process_kyoto_city_address(rows);
    EXPECT_EQ(rows[0].town_area, c.out_town) << c.koaza;
    EXPECT_EQ(rows[0].koaza, c.out_koaza) << c.koaza;
  }
}

TEST(PrepareRowsWithoutNo, AppendsCopiesWithoutTheFirstNo) {
  pe::ZipcodeSearcher s;
  auto prep = pe::ZipcodeSearcherInternals::preparation(s);
  // The third row has の in both columns and so gets two copies, each with one column changed.
  // There is no copy with both changed. The fourth has none and adds nothing.
  WorkingRows rows = {WorkingRow{"1", "P", "C", "丸の内", ""}, WorkingRow{"2", "P", "C", "X", "Aの木"},
                      WorkingRow{"3", "P", "C", "一の二の町", "Bの"}, WorkingRow{"4", "P", "C", "Z", ""}};
  prep._append_rows_without_no(rows, true);
  // The four originals stay in front, followed by two copies for the town area and then two for
  // the koaza. Only the first の of a text goes, so 一の二の町 becomes 一二の町.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[4], (WorkingRow{"1", "P", "C", "丸内", ""}));
  EXPECT_EQ(rows[5], (WorkingRow{"3", "P", "C", "一二の町", "Bの"}));
  EXPECT_EQ(rows[6], (WorkingRow{"2", "P", "C", "X", "A木"}));
  EXPECT_EQ(rows[7], (WorkingRow{"3", "P", "C", "一の二の町", "B"}));
}

// ---------------------------------------------------------------------------
// Reference columns and lists, through a whole load

TEST(PrepareTable, ReferenceColumnsOfOneRow) {
  // The rows cover a chome list, the prefixes 大字 and 字, the "*" town area, and a koaza that is
  // nothing but 大字. The list splits in two, so four rows become five.
  Loaded l({{"0640941", "北海道", "札幌市中央区", "旭ケ丘（１、２丁目）"},
            {"9800000", "宮城県", "黒川郡大和町", "大字吉岡（字東）"},
            {"3060000", "茨城県", "猿島郡境町", "境町の次に番地がくる場合"},
            {"0000001", "山形県", "B郡C村", "D（大字）"}});
  ASSERT_TRUE(l.loaded());
  const auto& t = l.s().data()->table;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(pe::zipcode_table_column_names().size(), 18u);
  // Row order: unsplit rows first, then the pieces of 1、2丁目.
  EXPECT_EQ(l.column(ZipColumn::Zipcode),
            (std::vector<std::string>{"9800000", "3060000", "0000001", "0640941", "0640941"}));
  // Collects all text columns of a row in table order, so the numeric indexes below depend on the
  // order of ZipColumn.
  auto row = [&](std::size_t r) {
    std::vector<std::string> v;
    for (std::size_t c = 0; c < pe::ZIP_TEXT_COLUMNS; ++c) v.emplace_back(t.get(r, static_cast<ZipColumn>(c)));
    return v;
  };
  // The row of 1丁目. Some joined columns keep the chome and others drop it, and every address form
  // exists with and without the prefecture, for queries that leave it out.
  EXPECT_EQ(row(3),
            (std::vector<std::string>{"0640941", "北海道", "札幌市中央区", "旭が丘", "1丁目",
                                      "北海道札幌市中央区旭が丘1丁目", "札幌市中央区旭が丘1丁目", "北海道札幌市中央区",
                                      "北海道札幌市中央区旭が丘1丁目", "札幌市中央区旭が丘1丁目",
                                      "北海道札幌市中央区旭が丘", "札幌市中央区旭が丘", "北海道札幌市中央区旭が丘",
                                      "札幌市中央区旭が丘", "旭が丘", "1丁目", "北海道札幌市中央区旭が丘"}));
  // Counted in characters, not bytes: 北海道札幌市中央区旭が丘 has 12. With 1丁目 it would be 15.
  EXPECT_EQ(t.length(3), 12u);
  // 大字 and 字 stay in the prepared columns but are dropped in the reduced forms, where 大字吉岡字東
  // becomes 吉岡東.
  EXPECT_EQ(row(0), (std::vector<std::string>{
                        "9800000", "宮城県", "黒川郡大和町", "大字吉岡", "字東", "宮城県黒川郡大和町大字吉岡字東",
                        "黒川郡大和町大字吉岡字東", "宮城県黒川郡大和町", "宮城県黒川郡大和町吉岡東",
                        "黒川郡大和町吉岡東", "宮城県黒川郡大和町大字吉岡字東", "黒川郡大和町大字吉岡字東",
                        "宮城県黒川郡大和町吉岡東", "黒川郡大和町吉岡東", "吉岡", "東", "宮城県黒川郡大和町吉岡"}));
  // "*" is left out of the joined columns but kept in TownArea_N.
  EXPECT_EQ(row(1)[5], "茨城県猿島郡境町");
  EXPECT_EQ(row(1)[14], "*");
  EXPECT_EQ(row(1)[16], "茨城県猿島郡境町");
  // A koaza of exactly 大字 is left out of the joined addresses.
  EXPECT_EQ(row(2)[4], "大字");
  EXPECT_EQ(row(2)[5], "山形県B郡C村D");
  // The koaza column keeps 大字 as it is, while its reduced form is empty once the prefix is gone.
  EXPECT_EQ(row(2)[15], "");
}

TEST(PrepareTable, NameListsAndBuildings) {
  Loaded l({{"1600023", "東京都", "新宿区", "西新宿（次のビルを除く）"},
            {"1630690", "東京都", "新宿区", "西新宿新宿センタービル（地階・階層不明）"},
            {"1630601", "東京都", "新宿区", "西新宿新宿センタービル（１階）"},
            {"4500002", "愛知県", "名古屋市中村区", "名駅（次のビルを除く）"},
            {"4506001", "愛知県", "名古屋市中村区", "名駅ＪＰタワー名古屋（１階）"},
            {"1000000", "東京都", "千代田区", "以下に掲載がない場合"}});
  ASSERT_TRUE(l.loaded());
  const auto* d = l.s().data();
  // Sorted before comparing, so the test does not fix the order in which the name lists are built.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(d->pref_names), (std::vector<std::string>{"愛知県", "東京都"}));
  EXPECT_EQ(sorted(d->city_names), (std::vector<std::string>{"千代田区", "名古屋市中村区", "新宿区"}));
  EXPECT_EQ(sorted(d->pref_city_names),
            (std::vector<std::string>{"愛知県名古屋市中村区", "東京都千代田区", "東京都新宿区"}));
  using Pair = std::pair<std::string, std::string>;
  // Compared in order and with duplicates: the pair for 名古屋 is expected twice, so code using this
  // list must not assume unique entries. The names are in normalised form, with ＪＰ as JP.
  EXPECT_EQ(d->buildings, (std::vector<Pair>{{"新宿区西新宿", "新宿センタービル"},
                                             {"名古屋市中村区名駅", "JPタワー名古屋"},
                                             {"名古屋市中村区名駅", "JPタワー名古屋"}}));
  const std::string log = l.log();
  // Each line is cut at the bracket before its elapsed time, and only its presence is checked.
  for (const char* line :
       {"[INFO] 「住所の郵便番号データ」の取得工程を開始しました。",
        "[INFO] 　「住所の郵便番号データ」の読み込みが完了しました。[",
        "[INFO] 　「市区町村」と「町域」の表記の正規化が完了しました。[",
        "[INFO] 　併記されている複数の「小字・地番」の分割が完了しました。[",
        "[INFO] 　「丁目」の範囲の分割が完了しました。[",
        "[INFO] 　「TownArea」列と「Koaza」列の値から「の」を削除した新しい行の追加が完了しました。[",
        "[INFO] 　参照用の列の追加が完了しました。[", "[INFO] 　都道府県名一覧の生成が完了しました。[",
        "[INFO] 　市区郡町村名一覧の生成が完了しました。[",
        "[INFO] 　都道府県名と市区郡町村名一覧の生成が完了しました。[",
        "[INFO] 　建物の住所と名前一覧の生成が完了しました。[",
        "[INFO] 「住所の郵便番号データ」の取得工程が完了しました。["}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// With false the texts stay as written in the file: no digits are converted, no note is split off
// and no rows are added.
TEST(PrepareTable, CodeSearchModeKeepsTheFileTexts) {
  Loaded l(
      {{"0640941", "北海道", "札幌市中央区", "旭ケ丘（１、２丁目）"}, {"3060000", "茨城県", "猿島郡境町", "*境町"}},
      false);
  ASSERT_TRUE(l.loaded());
  EXPECT_EQ(l.column(ZipColumn::TownArea), (std::vector<std::string>{"旭ケ丘（１、２丁目）", "*境町"}));
  // The joined address leaves out "*" in this mode too, although TownArea above keeps it.
  EXPECT_EQ(l.column(ZipColumn::Address),
            (std::vector<std::string>{"北海道札幌市中央区旭ケ丘（１、２丁目）", "茨城県猿島郡境町境町"}));
  EXPECT_EQ(l.column(ZipColumn::Koaza), (std::vector<std::string>{"", ""}));
  // The code is normalised before the lookup, so full-width digits and hyphens find the same row.
  EXPECT_EQ(l.s().get_address_from_zipcode("０６４－０９４１"), "北海道札幌市中央区旭ケ丘（１、２丁目）");
  EXPECT_EQ(l.s().get_address_from_zipcode("306-0000"), "茨城県猿島郡境町境町");
  EXPECT_EQ(l.s().get_address_from_zipcode("9999999"), "---");
  EXPECT_EQ(l.s().get_address_from_zipcode(""), "---");
  EXPECT_EQ(l.s().get_address_from_zipcode("abc"), "---");
  // No name lists and no reference columns: the address search answers "---".
  EXPECT_EQ(l.s().get_zipcode_from_address("北海道札幌市中央区旭ケ丘1丁目"), "---");
}

// ---------------------------------------------------------------------------
// Number removal

TEST(NumberRemoval, WithAndWithoutChome) {
  // The field without is the result with the flag false, where the chome goes too; with is the
  // result with the flag true, where it stays.
  struct Case {
    const char* address;
    const char* without;
    const char* with;
  };
  // Numbers before 条 and 線 can belong to a place name. 北24条西5丁目1-1 keeps 24条, and 14線5号 keeps 14線,
  // but in 東8条24線 the 条 comes first and 24線 is removed as the number after it. A text that begins
  // with its number, such as 1丁目, has no name in front and is left whole.
  const Case cases[] = {
      {"東京都千代田区丸の内1丁目1-2", "東京都千代田区丸の内", "東京都千代田区丸の内1丁目"},
      {"東京都港区六本木6丁目10番1号", "東京都港区六本木", "東京都港区六本木6丁目"},
      {"北海道札幌市北区北24条西5丁目1-1", "北海道札幌市北区北24条西", "北海道札幌市北区北24条西5丁目"},
      {"北海道旭川市東8条24線", "北海道旭川市東8条", "北海道旭川市東8条"},
      {"北海道上川郡東神楽町14線5号", "北海道上川郡東神楽町14線", "北海道上川郡東神楽町14線"},
      {"岩手県盛岡市玉山区渋民字泉田第2地割", "岩手県盛岡市玉山区渋民字泉田", "岩手県盛岡市玉山区渋民字泉田"},
      {"東京都千代田区丸の内", "東京都千代田区丸の内", "東京都千代田区丸の内"},
      // 区 with a number, then 条 with a number (rule 1).
      {"X市3区南2条西4", "X市3区南2条西", "X市3区南2条西"},
      // 区 and chome with the chome kept (rule 2).
      {"X市3区南2丁目5", "X市3区南", "X市3区南2丁目"},
      // Rules 5 to 7 need the first number to be the one before 区, 条 or 線.
      {"A町1番B2条3", "A町1番B2条3", "A町1番B2条3"},
      {"A町1-2", "A町", "A町"},
      {"A町丁目", "A町", "A町丁目"},
      {"1丁目", "1丁目", "1丁目"},
      {"", "", ""},
  };
  pe::ZipcodeSearcher s;
  const auto& patterns = pe::ZipcodeSearcherInternals::patterns(s);
  for (const auto& c : cases) {
    EXPECT_EQ(patterns._remove_number_from_address(c.address, false), c.without) << c.address;
    EXPECT_EQ(patterns._remove_number_from_address(c.address, true), c.with) << c.address;
  }
}

TEST(NumberRemoval, KyotoTownAreaTexts) {
  struct Case {
    const char* text;
    const char* kept;
    const char* not_kept;
  };
  // Text up to the last street mark is kept and the number after it goes. 筋目 survives with either
  // flag, whereas 丁目 is dropped when the flag is false unless a 筋目 follows it: 清水1丁目123 gives 清水,
  // but 清水1丁目東4筋目5 keeps both.
  const Case cases[] = {
      {"河原町通2条下る一之船入町537-1", "河原町通2条下る一之船入町", "河原町通2条下る一之船入町"},
      {"4条通烏丸東入長刀鉾町1", "4条通烏丸東入長刀鉾町", "4条通烏丸東入長刀鉾町"},
      {"清水1丁目123", "清水1丁目", "清水"},
      {"寺町通4筋目10", "寺町通4筋目", "寺町通4筋目"},
      {"大文町123", "大文町", "大文町"},
      {"2条通1丁目3", "2条通1丁目", "2条通"},
      {"大文町", "大文町", "大文町"},
      // 条 and 筋目, then 丁目 and 筋目.
      {"2条通西4筋目5", "2条通西4筋目", "2条通西4筋目"},
      {"清水1丁目東4筋目5", "清水1丁目東4筋目", "清水1丁目東4筋目"},
      // The first number is not the one before 条: no 条 rule.
      {"清水1丁目2条5", "清水1丁目", "清水"},
  };
  pe::ZipcodeSearcher s;
  const auto& patterns = pe::ZipcodeSearcherInternals::patterns(s);
  for (const auto& c : cases) {
    EXPECT_EQ(patterns._remove_number_from_kyoto_city_address(c.text, true), c.kept) << c.text;
    EXPECT_EQ(patterns._remove_number_from_kyoto_city_address(c.text, false), c.not_kept) << c.text;
  }
}

// ---------------------------------------------------------------------------
// A small data set whose codes are labelled z01 to z13

namespace {
// Labels let the tables below name a row instead of repeating its code. They are read with at(),
// so a mistyped label throws instead of passing as an empty code.
const std::map<std::string, std::string> Z = {
    {"z01", "0660000"}, {"z02", "0661111"}, {"z03", "0662222"}, {"z04", "1900000"}, {"z05", "1900001"},
    {"z06", "1900002"}, {"z07", "1900003"}, {"z08", "1900004"}, {"z09", "3060400"}, {"z10", "9990000"},
    {"z11", "9990001"}, {"z12", "9990002"}, {"z13", "9990003"}};

// Each municipality shows a different way to an answer: house-number ranges in 千歳市, chome in A市,
// koaza in B郡C村. 猿島郡境町 has only its "*" row and no row for remaining addresses, so an unknown town
// area there finds nothing.
std::vector<PostRow> worked_rows() {
  return {{Z.at("z01"), "北海道", "千歳市", "以下に掲載がない場合"},
          {Z.at("z02"), "北海道", "千歳市", "美笛（１～３００番地）"},
          {Z.at("z03"), "北海道", "千歳市", "美笛（１０００番地以降）"},
          {Z.at("z04"), "東京都", "A市", "以下に掲載がない場合"},
          {Z.at("z05"), "東京都", "A市", "緑町（１丁目）"},
          {Z.at("z06"), "東京都", "A市", "緑町（２丁目）"},
          {Z.at("z07"), "東京都", "A市", "緑町（３丁目）"},
          {Z.at("z08"), "東京都", "A市", "本町"},
          {Z.at("z09"), "茨城県", "猿島郡境町", "境町の次に番地がくる場合"},
          {Z.at("z10"), "山形県", "B郡C村", "以下に掲載がない場合"},
          {Z.at("z11"), "山形県", "B郡C村", "D（上組）"},
          {Z.at("z12"), "山形県", "B郡C村", "D（下組）"},
          {Z.at("z13"), "山形県", "B郡C村", "D（その他）"}};
}
}  // namespace

TEST(AddressSearch, WorkedExamples) {
  Loaded l(worked_rows());
  ASSERT_TRUE(l.loaded());
  struct Case {
    const char* address;
    const char* label;
  };
  // "***" stands for several codes and "---" for none. 250 lies within 1～300 and gives z02, 1200
  // is at least 1000 and gives z03, and 美笛 without a number cannot decide. 緑2-5-3 finds 緑町 without
  // its 町 and reads the 2 as the chome. 桜 is no known town area, so A市 answers with its
  // remaining-address row. D5 takes z13, whose その他 was normalised to an empty koaza.
  const Case cases[] = {
      {"北海道千歳市美笛２５０", "z02"},
      {"北海道千歳市美笛１２００", "z03"},
      {"北海道千歳市美笛", "***"},
      {"東京都A市緑町２－５－３", "z06"},
      {"東京都A市緑町2丁目5-3", "z06"},
      {"東京都A市緑2-5-3", "z06"},
      {"東京都A市本1-2", "z08"},
      {"東京都A市桜1-2", "z04"},
      {"茨城県猿島郡境町１２３４", "z09"},
      {"山形県B郡C村D上組５", "z11"},
      {"山形県B郡C村D上組北５", "z11"},
      {"山形県B郡C村D５", "z13"},
      {"大阪府X市1-2", "---"},
      // A chome that no row has: the exact match cannot decide, nor can the
      // column search.
      {"東京都A市緑町4丁目1", "***"},
      // The municipality's "*" row does not end the address before its number,
      // and the municipality has no remaining-address row.
      {"茨城県猿島郡境町桜1234", "---"},
      // Without the prefecture the …WithoutPref columns are used.
      {"A市緑町2丁目5-3", "z06"},
      {"千歳市美笛２５０", "z02"},
      // A house number beyond every machine integer is larger than every bound.
      {"北海道千歳市美笛99999999999999999999999999999999999999", "z03"},
      {"北海道千歳市美笛0000000000000000000000000000000000000250", "z02"},
  };
  for (const auto& c : cases) {
    const std::string label = c.label;
    // Only labels are translated to codes; "***" and "---" are compared as they stand.
    const std::string expected = label.starts_with("z") ? Z.at(label) : label;
    EXPECT_EQ(l.s().get_zipcode_from_address(c.address), expected) << c.address;
  }
}

TEST(AddressSearch, DiagnosticsGoToTheLog) {
  Loaded l(worked_rows());
  ASSERT_TRUE(l.loaded());
  EXPECT_EQ(l.s().get_zipcode_from_address("北海道千歳市美笛"), "***");
  // This lookup has an answer and is still logged, because the code comes from the
  // remaining-address row and not from a town area.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市桜1-2"), Z.at("z04"));
  EXPECT_EQ(l.s().get_zipcode_from_address("大阪府X市1-2"), "---");
  const std::string log = l.log();
  EXPECT_NE(log.find("[INFO] 該当する郵便番号が複数あります： 北海道千歳市美笛\n"), std::string::npos) << log;
  // The candidates are logged with their prepared texts: 1～300, not the １～３００番地 of the file.
  EXPECT_NE(log.find("[INFO] 0661111 : 北海道千歳市美笛1～300\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] 0662222 : 北海道千歳市美笛1000以降\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] 「町域」に該当がない住所の郵便番号です： 東京都A市桜1-2\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] 1900000 : 東京都A市\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] 該当する郵便番号が見つかりませんでした： 大阪府X市1-2\n"), std::string::npos);
}

TEST(AddressSearch, APerCallLogTakesTheLinesInsteadOfTheLogger) {
  Loaded l(worked_rows());
  ASSERT_TRUE(l.loaded());
  // Loading has already written lines, so the log is compared with this snapshot and not with an
  // empty text.
  const std::string before = l.log();
  pe::LookupLog captured;
  EXPECT_EQ(l.s().get_zipcode_from_address("北海道千歳市美笛", &captured), "***");
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市桜1-2", &captured), Z.at("z04"));
  EXPECT_EQ(l.s().get_zipcode_from_address("大阪府X市1-2", &captured), "---");
  // A lookup with a single clear answer logs nothing. The four calls therefore give 3 + 2 + 1 + 0
  // = 6 lines, collected in call order in the one captured object.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市緑町2丁目5-3", &captured), Z.at("z06"));
  const std::vector<std::pair<bool, std::string>> expected = {
      {false, "該当する郵便番号が複数あります： 北海道千歳市美笛"},
      {false, "0661111 : 北海道千歳市美笛1～300"},
      {false, "0662222 : 北海道千歳市美笛1000以降"},
      {false, "「町域」に該当がない住所の郵便番号です： 東京都A市桜1-2"},
      {false, "1900000 : 東京都A市"},
      {false, "該当する郵便番号が見つかりませんでした： 大阪府X市1-2"},
  };
  EXPECT_EQ(captured.lines, expected);
  EXPECT_EQ(l.log(), before);  // nothing went to the logger
}

TEST(AddressSearch, OneSearcherSharedByThreadsAnswersAsOne) {
  Loaded l(worked_rows());
  ASSERT_TRUE(l.loaded());
  const std::vector<std::string> addresses = {
      "北海道千歳市美笛２５０", "北海道千歳市美笛",         "東京都A市緑町２－５－３",
      "東京都A市桜1-2",         "茨城県猿島郡境町１２３４", "山形県B郡C村D上組５",
      "大阪府X市1-2",           "A市緑町2丁目5-3"};
  // Answers and log lines from a single thread serve as the reference for every concurrent run.
  std::vector<std::string> alone;
  std::vector<std::vector<std::pair<bool, std::string>>> alone_logs;
  for (const auto& a : addresses) {
    pe::LookupLog log;
    alone.push_back(l.s().get_zipcode_from_address(a, &log));
    alone_logs.push_back(log.lines);
  }
  constexpr int THREADS = 4;
  // Sized before the threads start, so each thread writes to its own element only and no outer
  // vector grows while they run. That is why the test needs no lock.
  std::vector<std::vector<std::string>> answers(THREADS);
  std::vector<std::vector<std::vector<std::pair<bool, std::string>>>> logs(THREADS);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      // The thread number is captured by value because the loop variable changes while threads
      // run. The rest is captured by reference and stays alive until the joins below.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 200; ++round) {
          for (std::size_t i = 0; i < addresses.size(); ++i) {
            // Each thread starts one address further on, so at any moment the threads tend to work
            // on different addresses through the same searcher.
            const std::size_t k = (i + static_cast<std::size_t>(t)) % addresses.size();
            pe::LookupLog log;
            const std::string answer = l.s().get_zipcode_from_address(addresses[k], &log);
            // The first round is stored for a full comparison. The other 199 add an entry only
            // when something differs, so a correct run ends with exactly one entry per address.
            if (round == 0) {
              answers[t].push_back(answer);
              logs[t].push_back(log.lines);
            } else if (answer != alone[k] || log.lines != alone_logs[k]) {
              answers[t].push_back("differs: " + addresses[k]);
            }
          }
        }
      });
    }
    // Results are read only after all threads have ended; the joins also make their writes visible
    // here.
    for (auto& thread : threads) thread.join();
  }
  for (int t = 0; t < THREADS; ++t) {
    // A larger size means that a later round differed, and the last entry then names the address
    // concerned.
    ASSERT_EQ(answers[t].size(), addresses.size()) << answers[t].back();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      // The same rotation as in the threads, to pair each stored answer with its address.
      const std::size_t k = (i + static_cast<std::size_t>(t)) % addresses.size();
      EXPECT_EQ(answers[t][i], alone[k]) << addresses[k];
      EXPECT_EQ(logs[t][i], alone_logs[k]) << addresses[k];
    }
  }
}

TEST(AddressSearch, WithoutLoggerOrTableNothingFails) {
  // Neither a context nor a load: both searches must answer "---" instead of touching a missing
  // table.
  pe::ZipcodeSearcher empty;
  EXPECT_EQ(empty.get_zipcode_from_address("東京都A市緑町2丁目"), "---");
  EXPECT_EQ(empty.get_address_from_zipcode("1000001"), "---");
}

TEST(AddressSearch, TownAreaWithNoAndKoazaWithoutNo) {
  // The first two town areas are equal, so only the koaza can tell them apart. 緑町 and 緑町東 check
  // that the longer name wins when the shorter one also begins the address.
  Loaded l({{"1000000", "東京都", "A市", "以下に掲載がない場合"},
            {"1000010", "東京都", "A市", "一ノ瀬（上ノ原）"},
            {"1000011", "東京都", "A市", "一ノ瀬（下原）"},
            {"1000020", "東京都", "A市", "緑町"},
            {"1000021", "東京都", "A市", "緑町東"}});
  ASSERT_TRUE(l.loaded());
  // The data's town area without の (a copy row), and a koaza that the data
  // writes without の.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市一瀬上の原3"), "1000010");
  // The address has 下の原 and the data 下原, so this match depends on also trying the address without
  // its の.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市一の瀬下の原3"), "1000011");
  // Two town areas and neither koaza begins the rest: several codes.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市一瀬上原3"), "***");
  // A single real town-area candidate answers without looking at the koaza.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市緑町東3"), "1000021");
}

TEST(AddressSearch, HouseNumberRangesAndFromNumberOn) {
  // The list １００－１～１００－５、２００ is split into a range of branch numbers and a single number. These
  // pieces go behind the unsplit rows, while 500以降 keeps its place before 300～, which the
  // open-ended lookups depend on.
  Loaded l({{"2000000", "千葉県", "X市", "以下に掲載がない場合"},
            {"2000001", "千葉県", "X市", "Y（１～９９）"},
            {"2000002", "千葉県", "X市", "Y（１００－１～１００－５、２００）"},
            {"2000003", "千葉県", "X市", "Y（５００以降）"},
            {"2000004", "千葉県", "X市", "Y（３００～）"}});
  ASSERT_TRUE(l.loaded());
  EXPECT_EQ(l.s().get_zipcode_from_address("千葉県X市Y50"), "2000001");
  // House number 100 is the same at both ends, so the branch decides: 3 lies between 1 and 5.
  EXPECT_EQ(l.s().get_zipcode_from_address("千葉県X市Y100-3"), "2000002");
  // The first row whose start is at most the number wins, not the greatest start.
  EXPECT_EQ(l.s().get_zipcode_from_address("千葉県X市Y600"), "2000003");
  // 350 is below 500, so that row is passed over and 300～ answers.
  EXPECT_EQ(l.s().get_zipcode_from_address("千葉県X市Y350"), "2000004");
}

TEST(AddressSearch, KyotoRefinement) {
  // The row for remaining addresses of 中京区 appears twice with one code, which must not count as
  // ambiguous. In 東山区 the names A町 and BA町 can both end the same text; the longer one has to win,
  // so XBA町 gives 6050002.
  Loaded l({{"6040000", "京都府", "京都市中京区", "以下に掲載がない場合"},
            {"6040924", "京都府", "京都市中京区", "一之船入町"},
            {"6040000", "京都府", "京都市中京区", "以下に掲載がない場合"},
            {"6050000", "京都府", "京都市東山区", "以下に掲載がない場合"},
            {"6050001", "京都府", "京都市東山区", "A町"},
            {"6050002", "京都府", "京都市東山区", "BA町"},
            {"6050003", "京都府", "京都市東山区", "CA町"},
            {"6110000", "京都府", "宇治市", "以下に掲載がない場合"}});
  ASSERT_TRUE(l.loaded());
  // The street directions in front hide the town area, so the ordinary search reaches only the
  // ward's 6040000. The refinement then removes the house number and looks for a town area that
  // ends the remaining text: 一之船入町, code 6040924.
  const std::string address = "京都府京都市中京区河原町通二条下ル一之船入町５３７－１";
  EXPECT_EQ(l.s().get_zipcode_from_address(address), "6040924");
  EXPECT_EQ(l.s().get_zipcode_from_address("京都市中京区河原町通二条下ル一之船入町５３７－１"), "6040924");
  // Two town areas of the same greatest length end the text: "***" even when
  // the codes agree.
  EXPECT_EQ(l.s().get_zipcode_from_address("京都市東山区大和大路通XBA町"), "6050002");
  // No town area of the ward ends this text, so the refinement finds nothing and the ward's own
  // code is kept.
  EXPECT_EQ(l.s().get_zipcode_from_address("京都市東山区大和大路町通ZZ"), "6050000");
  // A non-Kyoto answer ending in 00 stays.
  EXPECT_EQ(l.s().get_zipcode_from_address("京都府宇治市Q町1"), "6110000");
}

TEST(AddressSearch, KyotoEqualLengthsAnswerAmbiguous) {
  // Two identical rows share the greatest length, and the shorter A町 also ends the address but is
  // left out because of its length.
  Loaded l({{"6050000", "京都府", "京都市東山区", "以下に掲載がない場合"},
            {"6050001", "京都府", "京都市東山区", "XA町"},
            {"6050001", "京都府", "京都市東山区", "XA町"},
            {"6050002", "京都府", "京都市東山区", "A町"}});
  ASSERT_TRUE(l.loaded());
  // Two rows of the same greatest length: "***" although their codes agree.
  EXPECT_EQ(l.s().get_zipcode_from_address("京都市東山区大和大路町通XA町"), "***");
  const std::string log = l.log();
  EXPECT_NE(log.find("[INFO] 該当する郵便番号が複数あります： 京都市東山区大和大路町通XA町\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] 6050001 : 京都府京都市東山区XA町\n"), std::string::npos);
  // A second 区 inside the town-area part: no candidates, the ward's code stays.
  EXPECT_EQ(l.s().get_zipcode_from_address("京都市東山区大和大路町通Y区XA町"), "6050000");
}

TEST(BuildingSearch, FloorsSelectTheirRows) {
  // All rows of the building share one town area and differ only in the floor note. The first row
  // is the surrounding area, for addresses that do not name the building.
  Loaded l({{"1600023", "東京都", "新宿区", "西新宿（次のビルを除く）"},
            {"1630690", "東京都", "新宿区", "西新宿新宿センタービル（地階・階層不明）"},
            {"1630601", "東京都", "新宿区", "西新宿新宿センタービル（１階）"},
            {"1630602", "東京都", "新宿区", "西新宿新宿センタービル（２階）"},
            {"1630612", "東京都", "新宿区", "西新宿新宿センタービル（１２階）"}});
  ASSERT_TRUE(l.loaded());
  struct Case {
    const char* address;
    const char* code;
  };
  // The floor may be written 12F or １２階. A missing floor, a basement floor 1 and a floor without a
  // row, such as 30, take the row for basement and unknown floors, 1630690. Without the building
  // name the address gets the code of 西新宿.
  const Case cases[] = {
      {"東京都新宿区西新宿1-25-1新宿センタービル12F", "1630612"},
      {"東京都新宿区西新宿1-25-1新宿センタービル１２階", "1630612"},
      {"東京都新宿区西新宿1-25-1新宿センタービル", "1630690"},
      {"東京都新宿区西新宿1-25-1新宿センタービル地下1階", "1630690"},
      {"東京都新宿区西新宿1-25-1新宿センタービル地下12階", "1630602"},
      {"東京都新宿区西新宿1-25-1新宿センタービル30階", "1630690"},
      {"東京都新宿区西新宿1-25-1", "1600023"},
  };
  for (const auto& c : cases) EXPECT_EQ(l.s().get_zipcode_from_address(c.address), c.code) << c.address;
}

TEST(BuildingSearch, SeveralRowsForOneFloorTakeTheShortestTownArea) {
  // The address contains both building names and both have a first floor. 西新宿Sビル is shorter than
  // 西新宿Sビル別館, so 1630601 is the answer.
  Loaded l({{"1600023", "東京都", "新宿区", "西新宿（次のビルを除く）"},
            {"1630601", "東京都", "新宿区", "西新宿Sビル（１階）"},
            {"1630701", "東京都", "新宿区", "西新宿Sビル別館（１階）"}});
  ASSERT_TRUE(l.loaded());
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都新宿区西新宿2-1Sビル別館1階"), "1630601");
}

TEST(AddressSearch, ChomeCheckTakesTheOnlyChomeRow) {
  // その他 is normalised to an empty koaza, which leaves 5丁目 as the only chome row. In the worked
  // examples 緑町 has three chome rows, and there an unknown chome gives "***".
  Loaded l({{"1900000", "東京都", "A市", "以下に掲載がない場合"},
            {"1900005", "東京都", "A市", "緑町（５丁目）"},
            {"1900009", "東京都", "A市", "緑町（その他）"}});
  ASSERT_TRUE(l.loaded());
  // One chome row among the candidates answers even for another chome number.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都A市緑町2-5-3"), "1900005");
}

TEST(AddressSearch, KoazaResolution) {
  // 上 is a prefix of 上組, so both begin the rest of D上組5. Removing the number leaves 上組, which
  // equals two rows that share the code 9990002. For D上組北5 the remaining 上組北 equals no row, and
  // the two different codes stay undecided.
  Loaded l({{"9990000", "山形県", "B郡C村", "以下に掲載がない場合"},
            {"9990001", "山形県", "B郡C村", "D（上）"},
            {"9990002", "山形県", "B郡C村", "D（上組）"},
            {"9990002", "山形県", "B郡C村", "D（上組）"},
            {"9990003", "山形県", "B郡C村", "D（下組）"},
            {"9990004", "山形県", "B郡C村", "E（甲）"},
            {"9990005", "山形県", "B郡C村", "E（乙）"},
            {"9990006", "山形県", "B郡C村", "F（大字）"},
            {"9990007", "山形県", "B郡C村", "F（丙）"},
            {"8880001", "東京都", "G市", "本町"}});
  ASSERT_TRUE(l.loaded());
  // Several koaza rows equal to the koaza without its number, codes agreeing.
  EXPECT_EQ(l.s().get_zipcode_from_address("山形県B郡C村D上組5"), "9990002");
  // Koaza rows begin the rest but none equals it without its number.
  EXPECT_EQ(l.s().get_zipcode_from_address("山形県B郡C村D上組北5"), "***");
  // No koaza row begins the rest and none is empty: several codes.
  EXPECT_EQ(l.s().get_zipcode_from_address("山形県B郡C村E丁5"), "***");
  // 大字 in the address selects the row whose koaza is exactly 大字.
  EXPECT_EQ(l.s().get_zipcode_from_address("山形県B郡C村F大字丁5"), "9990006");
  // A municipality without any candidate row.
  EXPECT_EQ(l.s().get_zipcode_from_address("東京都G市桜1"), "---");
  // G市 has neither a matching town area nor a remaining-address row, so the failed search must be
  // reported in the log as well.
  EXPECT_NE(l.log().find("該当する郵便番号が見つかりませんでした： 東京都G市桜1"), std::string::npos);
}

TEST(AddressSearch, AnyTextGivesAnAnswer) {
  Loaded l(worked_rows());
  ASSERT_TRUE(l.loaded());
  // The inputs are empty, incomplete, not UTF-8, or far longer than any integer type can hold. The
  // explicit length 17 keeps the text beyond the NUL: 13 bytes for 東京都A市, one for the NUL and
  // three for 緑.
  const std::string texts[] = {"",
                               "東京都",
                               "東京都A市",
                               "\xff\xfe\xfd",
                               std::string(5000, '9'),
                               "東京都A市緑町" + std::string(300, '1') + "丁目",
                               "北海道千歳市美笛" + std::string(2000, '-'),
                               std::string("東京都A市\0緑町", 17),
                               "京都市区",
                               "京都府京都市区区区"};
  for (const auto& t : texts) {
    const std::string r = l.s().get_zipcode_from_address(t);
    // Only the form is checked: one of the two markers or a code of seven characters.
    EXPECT_TRUE(r == "---" || r == "***" || r.size() == 7) << r;
  }
}

// Data files in a folder named in Japanese (paths are UTF-8 text), as a CSV file and in an archive.
TEST(LocalFile, FilesInAFolderNamedInJapanese) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-local-");
  // Paths are converted explicitly because a narrow string given to a path is not read as UTF-8 on
  // every platform.
  const fs::path folder = dir / hojinavi::path_from_utf8("住所データ");
  fs::create_directories(folder);
  ea_test::write_text(folder / hojinavi::path_from_utf8("郵便番号.csv"), ea_test::csv_text(worked_rows()));
  ASSERT_TRUE(hojinavi::test::write_zip(folder / hojinavi::path_from_utf8("郵便番号.zip"),
                                        {{"utf_ken_all.csv", ea_test::csv_text(worked_rows())}}));
  for (const char* name : {"郵便番号.csv", "郵便番号.zip"}) {
    pe::ZipcodeSearcher s;
    // The searcher takes the path as UTF-8 text, so it is converted back here. The same call has
    // to handle both the plain CSV file and the archive.
    ASSERT_TRUE(s.load_data_file(hojinavi::path_to_utf8(folder / hojinavi::path_from_utf8(name)), true)) << name;
    EXPECT_EQ(s.get_zipcode_from_address("東京都A市緑町2丁目5-3"), Z.at("z06")) << name;
  }
  fs::remove_all(dir);
}

TEST(LocalFile, ZipCsvAndFailures) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-local-");
  {
    hojinavi::Logger logger(dir / "log.txt");
    // Declared before the searcher, so it outlives the callback that refers to it.
    std::vector<std::string> statuses;
    pe::ZipcodeSearcher s(hojinavi::TaskContext{logger, [&](const std::string& t) { statuses.push_back(t); }});
    // A ZIP archive whose data file sits in a folder.
    ASSERT_TRUE(
        hojinavi::test::write_zip(dir / "data.zip", {{"ken/utf_ken_all.csv", ea_test::csv_text(worked_rows())}}));
    ASSERT_TRUE(s.load_data_file((dir / "data.zip").string(), true));
    EXPECT_EQ(s.get_zipcode_from_address("東京都A市緑町2丁目5-3"), Z.at("z06"));
    // Failures keep the loaded table.
    ea_test::write_text(dir / "bad.zip", "not a zip archive");
    // Three ways to fail follow: a .zip file that is no archive, a missing file, and a CSV whose
    // only filled row has three fields, too few to reach the prefecture, city and town area.
    EXPECT_FALSE(s.load_data_file((dir / "bad.zip").string(), true));
    EXPECT_FALSE(s.load_data_file((dir / "missing.csv").string(), true));
    ea_test::write_text(dir / "short.csv", "a,b,c\n\n");
    EXPECT_FALSE(s.load_data_file((dir / "short.csv").string(), true));
    // One of the earlier answers is asked for again to show that none of the three failures
    // replaced or emptied the table.
    EXPECT_EQ(s.get_zipcode_from_address("東京都A市緑町2丁目5-3"), Z.at("z06"));
    // A local file that cannot be loaded ends with the same status text as a failed download.
    EXPECT_EQ(statuses.back(), "「住所の郵便番号データ」 をダウンロードできませんでした。");
  }
  // Read after the block has ended, when the logger is destroyed and its file complete.
  const std::string log = ea_test::read_text(dir / "log.txt");
  EXPECT_NE(log.find("[ERROR] 「住所の郵便番号データ」の書庫ファイルを展開できませんでした。\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] 「住所の郵便番号データ」ファイルがありません。\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] FileNotFoundError : No such file: \""), std::string::npos);
  fs::remove_all(dir);
}
