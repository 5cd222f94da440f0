// Address normalisation: the kanji map, the base and address normalisations,
// kanji numerals, aza removal and the two file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/postara_engine/address_util.h"
#include "core/postara_engine/helper.h"
#include "core/postara_engine/replacement_map.h"
#include "tests/support/test_https_server.h"

namespace pe = hojinavi::postara_engine;
namespace fs = std::filesystem;

namespace {

// One table row for the tests of city names and addresses. Both fields are NUL-terminated, so
// input with an embedded NUL can't be put in such a table.
struct Case {
  const char* input;
  const char* expected;
};

// Built on the first call and kept until the program ends, so the reference stays valid. It is a
// separate object from the one `shared_kanji_map()` refers to, even though the contents are equal.
const pe::ReplacementMap& kmap() {
  static const pe::ReplacementMap m = pe::get_kanji_map();
  return m;
}

// Creates missing parent folders and replaces an existing file. The unnamed stream is closed at
// the end of its statement, so the content can be read by the next call.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

// Uses `normalize_address_once` as the reference for `normalize_address`: whatever was asked
// before on this thread, both must give the same text.
TEST(NormalizeAddress, TheLastAnswerKeptPerThreadIsOnlyReusedForTheSameAddressAndSharedMap) {
  const pe::ReplacementMap& shared = pe::shared_kanji_map();
  EXPECT_EQ(shared, pe::get_kanji_map());
  // The order matters: an immediate repeat, a different address, a return to the first one, then
  // the empty string twice. Sorting the list or removing duplicates would lose these transitions.
  const std::vector<std::string> addresses = {"東京都千代田區丸の内一丁目１－１",
                                              "東京都千代田區丸の内一丁目１－１",
                                              "京都市中京区河原町通二条下ル一之船入町５３７",
                                              "東京都千代田區丸の内一丁目１－１",
                                              "",
                                              ""};
  for (const std::string& a : addresses) {
    EXPECT_EQ(pe::normalize_address(a, shared), pe::normalize_address_once(a, shared)) << a;
  }
  // Addresses longer than what a thread keeps, and ones that share a long start
  // with them: each gets its own answer, also right after the other.
  std::string long_address = "北海道札幌市中央區";
  while (long_address.size() < 3000) long_address += "一丁目１－１ビル";
  // Every character here takes 3 bytes, so the full text is 27 + 124 * 24 = 3003 bytes. The cuts
  // at 1023 and 1026 fall between characters, while 1024 leaves a lone first byte of a character
  // at the end.
  const std::vector<std::string> long_ones = {long_address,
                                              long_address.substr(0, 1024),
                                              long_address,
                                              long_address.substr(0, 1023),
                                              long_address.substr(0, 1026),
                                              long_address + "別館"};
  for (const std::string& a : long_ones) {
    EXPECT_EQ(pe::normalize_address(a, shared), pe::normalize_address_once(a, shared)) << a.size();
    // The same call again, so the address equals the one just answered and a kept answer would be
    // the one compared.
    EXPECT_EQ(pe::normalize_address(a, shared), pe::normalize_address_once(a, shared)) << a.size();
  }
  // Another map with other replacements right after the shared one, same address.
  pe::ReplacementMap other = pe::get_kanji_map();
  // Changes only this copy. The address below contains 區, so the two maps must give different
  // results for the same text.
  other[U'區'] = "く";
  const std::string a = "東京都千代田區丸の内1-1";
  const std::string with_shared = pe::normalize_address(a, shared);
  EXPECT_EQ(pe::normalize_address(a, other), pe::normalize_address_once(a, other));
  EXPECT_NE(pe::normalize_address(a, other), with_shared);
  // Asked again after the other map was used: an answer made with that map must not come back for
  // the shared one.
  EXPECT_EQ(pe::normalize_address(a, shared), with_shared);
}

TEST(KanjiMap, MapsOldFormsToNewOnesInOnePass) {
  const auto m = pe::get_kanji_map();
  // An exact count, so adding or removing a map entry means changing this number too.
  EXPECT_EQ(m.size(), 277u);
  EXPECT_EQ(m.at(U'亞'), "亜");
  EXPECT_EQ(m.at(U'瑤'), "瑶");
  EXPECT_EQ(m.at(U'邉'), "辺");
  // Written as escapes because Unicode normalisation turns U+FA1E into U+7FBD; as literal
  // characters the two could silently become the same.
  EXPECT_EQ(m.at(U'\uFA1E'), "\u7FBD");
  for (const auto& [key, value] : m) {
    // No value is also a key, so one pass gives the final form.
    EXPECT_EQ(pe::replace_characters(value, m), value);
  }
  EXPECT_EQ(pe::replace_characters("櫻木町の驛", m), "桜木町の駅");
}

TEST(NormalizeCityName, Examples) {
  // Several rows come in pairs that show where a rule stops. ケ becomes が only between two
  // characters, and only the first time: "AケBケC" gives "AがBケC", while "ケ丘" and "丘ケ" stay. In
  // "十条十日町" the numeral before 条 is converted, but the one before 日 is not.
  const Case cases[] = {
      {"霞ヶ関", "霞が関"},
      {"三ケ日町", "三が日町"},
      {"一ノ瀬", "一の瀬"},
      {"アケボノ", "アケボノ"},
      {"AケBケC", "AがBケC"},
      {"ケ丘", "ケ丘"},
      {"丘ケ", "丘ケ"},
      {"大ガ谷", "大が谷"},
      {"ガ谷", "ガ谷"},
      {"サッポロ", "サツポロ"},
      {"ヱビス", "エビス"},
      {"北二十四条西", "北24条西"},
      {"東\u3000京", "東京"},
      {"東 京\t都", "東京都"},
      {"ＡＢＣ１２３", "ABC123"},
      {"ｻｯﾎﾟﾛ", "サツポロ"},
      {"中通り", "中通"},
      {"西入ル渡ル", "西入ル渡る"},
      {"上リ下リ登リ", "上り下り登り"},
      {"ヵ所", "カ所"},
      {"櫻町", "桜町"},
      {"第三区", "第3区"},
      {"十条十日町", "10条十日町"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pe::normalize_city_name(std::string_view(c.input), kmap()), c.expected) << c.input;
  }
}

TEST(NormalizeCityName, NumberIsNormalisedThroughItsTextForm) {
  // The text form has no padding: 1.5 must give "1.5", not the "1.500000" that `std::to_string`
  // would produce.
  EXPECT_EQ(pe::normalize_city_name(123, kmap()), "123");
  EXPECT_EQ(pe::normalize_city_name(1.5, kmap()), "1.5");
}

TEST(ReplaceChineseNumerals, RulesAndPriorities) {
  // `word` is the counter that the numerals must stand before. "三丁目" is unchanged for 条, but "四丁目"
  // becomes "4丁目" when the word is 丁目.
  struct NumCase {
    const char* input;
    const char* word;
    const char* expected;
  };
  const NumCase cases[] = {
      {"二十三条", "条", "23条"},             // rule 1
      {"十三条", "条", "13条"},               // rule 2
      {"三条", "条", "3条"},                  // rule 3
      {"一〇条", "条", "10条"},               // rule 3 with 〇
      {"二十条", "条", "20条"},               // rule 4
      {"十条", "条", "10条"},                 // rule 5 at the start
      {"北十条", "条", "北10条"},             // rule 5 after a character
      {"二条北二十一条", "条", "2条北21条"},  // rule 1 first, then rule 3
      {"一条二十条", "条", "1条20条"},        // rule 3, then rule 4
      {"十条十日町", "条", "10条十日町"},
      {"百十条", "条", "百10条"},
      {"北24条", "条", "北24条"},
      {"三丁目", "条", "三丁目"},  // word absent
      {"四丁目", "丁目", "4丁目"},
      {"二十四線", "線", "24線"},
      {"〇十条", "条", "〇10条"},    // 〇 is not a numeral before 十
      {"三条三条", "条", "3条3条"},  // every occurrence of the matched text
      {"五七〇〇番地", "条", "五七〇〇番地"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pe::replace_chinese_numerals_with_arabic(c.input, c.word), c.expected) << c.input << " / " << c.word;
  }
}

TEST(NormalizeAddress, Examples) {
  // Neighbouring rows mark the limits of each rule. Only the first separator between digits
  // becomes "-": "1の2の3" gives "1-2の3". 番地 goes after an Arabic digit, so "5番地" gives "5", but
  // "三番地" stays whole. "1番地2" gains a hyphen, while "5番地の2" keeps its の.
  const Case cases[] = {
      {"東京都千代田区霞ヶ関１－３－１", "東京都千代田区霞が関1-3-1"},
      {"東京都千代田区丸の内１丁目１番地２", "東京都千代田区丸の内1丁目1-2"},
      {"東京都中央区銀座四丁目６－１６", "東京都中央区銀座4丁目6-16"},
      {"東京都港区六本木６丁目１０番１号", "東京都港区六本木6丁目10番1号"},
      {"北海道札幌市北区北二十四条西五丁目1-1", "北海道札幌市北区北24条西5丁目1-1"},
      {"北海道旭川市東八条二十四線", "北海道旭川市東8条24線"},
      {"京都府京都市中京区河原町通二条下ル一之船入町５３７－１", "京都府京都市中京区河原町通2条下る一之船入町537-1"},
      {"京都市東山区三条通白川橋東入ル", "京都市東山区3条通白川橋東入"},
      {"京都市東山区西入る", "京都市東山区西入"},
      {"大阪市北区上ル", "大阪市北区上ル"},
      {"１ー２ー３", "1-2ー3"},
      {"1の2の3", "1-2の3"},
      {"1ノ2", "1-2"},
      {"1一2", "1-2"},
      {"1_2", "1-2"},
      {"1\u22122", "1-2"},
      {"1\u20152", "1-2"},
      {"1\u23BB2", "1-2"},
      {"5番地の2", "5の2"},
      {"1番地2", "1-2"},
      {"5番地", "5"},
      {"5番2号", "5番2号"},
      {"五七〇〇番地", "五七〇〇番地"},
      {"三番地", "三番地"},
      {"1-2", "1-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pe::normalize_address(c.input, kmap()), c.expected) << c.input;
  }
}

TEST(NormalizeAddress, AcceptsAnyBytes) {
  // 0xFF and 0xFE never occur in UTF-8, and the last two bytes start a 3-byte character that is
  // cut off. The NUL is added as a separate string because a literal converted to `std::string`
  // would end there.
  const std::string bad = std::string("東京\xff\xfe都") + std::string(1, '\0') + "\xe3\x81";
  const std::string out = pe::normalize_address(bad, kmap());
  EXPECT_TRUE(pe::is_valid_utf8(out));
  EXPECT_NE(out.find("東京"), std::string::npos);
}

// Kyoto city counts with or without the prefecture in front; another city of the prefecture does
// not, and a leading space is not skipped.
TEST(StartswithKyoto, OnlyTheBeginningCounts) {
  EXPECT_TRUE(pe::startswith_kyoto("京都府京都市中京区"));
  EXPECT_TRUE(pe::startswith_kyoto("京都市中京区"));
  EXPECT_FALSE(pe::startswith_kyoto("京都府宇治市"));
  EXPECT_FALSE(pe::startswith_kyoto(" 京都市中京区"));
  EXPECT_FALSE(pe::startswith_kyoto(""));
}

TEST(RemoveAza, DeletesEveryAzaWord) {
  // 大字 and 小字 have to go as whole words: deleting 字 alone would leave "大東根甲小乙". The next check
  // shows that a 字 inside an ordinary word is deleted as well.
  EXPECT_EQ(pe::remove_aza("大字東根字甲小字乙"), "東根甲乙");
  EXPECT_EQ(pe::remove_aza("大文字ビル"), "大文ビル");
  EXPECT_EQ(pe::remove_aza("本町"), "本町");
}

// The folder is filled step by step, and each new file must take over from the previous answer, so
// the order of the writes is part of the test.
TEST(GetCsvFilePath, FolderFirstThenFirstSubfolder) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-csv-");
  const std::string d = dir.string() + "/";
  EXPECT_EQ(pe::get_csv_file_path(d), "");
  EXPECT_EQ(pe::get_csv_file_path(d + "missing/"), "");
  write_file(dir / "sub_a" / "inner.csv", "x");
  EXPECT_EQ(pe::get_csv_file_path(d), d + "sub_a/inner.csv");
  write_file(dir / "B.CSV", "x");
  EXPECT_EQ(pe::get_csv_file_path(d), d + "B.CSV");
  write_file(dir / "a.csv", "x");
  write_file(dir / ".hidden.csv", "x");
  // In plain byte order both ".hidden.csv" and "B.CSV" would come before "a.csv", yet "a.csv" is
  // the expected choice.
  EXPECT_EQ(pe::get_csv_file_path(d), d + "a.csv");
  // A folder path without its final "/" still names a file inside the folder.
  EXPECT_EQ(pe::get_csv_file_path(dir.string()), d + "a.csv");
  fs::remove_all(dir);
}

TEST(GetCsvFilePath, NeverLooksIntoASecondSubfolder) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-csv2-");
  const std::string d = dir.string() + "/";
  // "a_empty" comes first by name and holds nothing, so the result is empty although "b_full" has
  // a CSV file.
  fs::create_directories(dir / "a_empty");
  write_file(dir / "b_full" / "x.csv", "x");
  EXPECT_EQ(pe::get_csv_file_path(d), "");
  fs::remove_all(dir);
}

TEST(CreateDirectories, CreatesMissingFoldersAndMovesNothing) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-rot-");
  // The parent "z" does not exist either, so the whole chain of folders must be created. Passing a
  // null logger is allowed.
  const std::string cur = dir.string() + "/z/current/";
  const std::string prev = dir.string() + "/z/previous/";
  pe::create_directories(cur, prev, nullptr);
  EXPECT_TRUE(fs::is_directory(cur));
  EXPECT_TRUE(fs::is_directory(prev));
  EXPECT_TRUE(fs::is_empty(cur));
  EXPECT_TRUE(fs::is_empty(prev));
  fs::remove_all(dir);
}

TEST(CreateDirectories, MovesTheCsvFileAndEmptiesTheCurrentFolder) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-rot2-");
  const std::string cur = dir.string() + "/current/";
  const std::string prev = dir.string() + "/previous/";
  // The CSV file lies one level down but must arrive directly in the previous folder, under its
  // own name. The zip file beside it must also be gone from the current folder afterwards.
  write_file(fs::path(cur) / "sub" / "data.csv", "new");
  write_file(fs::path(cur) / "archive.zip", "zip");
  write_file(fs::path(prev) / "old.csv", "old");
  {
    // The log and the files read back are closed before the folder goes (Windows removes no open file).
    hojinavi::Logger logger(dir / "log.txt");
    pe::create_directories(cur, prev, &logger);
    EXPECT_TRUE(fs::is_empty(cur));
    EXPECT_FALSE(fs::exists(fs::path(prev) / "old.csv"));
    std::ifstream in(fs::path(prev) / "data.csv");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "new");
    std::ifstream log(dir / "log.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The expected text stops after the first digit of the seconds, so any elapsed time below ten
    // seconds matches.
    EXPECT_NE(text.find("[INFO] "
                        "　ダウンロードしたファイルの保存先ディレクトリの作成、またはダウンロードファイルの移動処理が完"
                        "了しました。[00:00:0"),
              std::string::npos)
        << text;
  }
  fs::remove_all(dir);
}

TEST(CreateDirectories, PathThatIsAFileIsAnError) {
  const fs::path dir = hojinavi::test::make_temp_dir("ea-rot3-");
  write_file(dir / "current", "a file");
  // A regular file occupies the name of the folder, so the error must reach the caller as an
  // exception. The logger argument is left out here.
  EXPECT_THROW(pe::create_directories(dir.string() + "/current/", dir.string() + "/previous/"), fs::filesystem_error);
  fs::remove_all(dir);
}

TEST(EngineHelper, ReexportsTheCommonHelpers) {
  EXPECT_EQ(hojinavi::postara_engine::timespan_to_string(0.5), "00:00:00.500");
  // Letters count as base-26 digits starting at A = 1, so "AB" is 1 * 26 + 2 = 28.
  EXPECT_EQ(hojinavi::postara_engine::get_excel_column_number("AB"), 28);
  EXPECT_EQ(hojinavi::postara_engine::sign(-2), -1);
}

TEST(DigitRuns, CompareByValueWhateverTheirLength) {
  // Leading zeros don't count, and "9" is below "10" although it sorts after it as text. The last
  // case has 300 digits against the largest 64-bit value, so converting to an integer could not
  // decide it.
  EXPECT_EQ(pe::compare_digit_runs("0010", "10"), 0);
  EXPECT_EQ(pe::compare_digit_runs("9", "10"), -1);
  EXPECT_EQ(pe::compare_digit_runs(std::string(300, '9'), "18446744073709551615"), 1);
}
