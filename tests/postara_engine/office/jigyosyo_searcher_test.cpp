// JigyosyoSearcher: office-name normalisation, the character-set test, the
// office-name and postal-code searches, and reading the office file.
#include "core/postara_engine/jigyosyo_searcher.h"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "tests/postara_engine/office/office_test_util.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::postara_engine {
namespace {

namespace fs = std::filesystem;
using test::office::Office;
using test::office::office_file;
using test::office::write_file;

// ---------------------------------------------------------------------------
// Office-name normalisation

struct NameCase {
  // Becomes part of the test name, so it describes the rule being tested.
  const char* what;
  const char* input;
  const char* expected;
};
// Shown by GoogleTest (and in ctest's test names) as its description.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class OfficeNameNormalisation : public ::testing::TestWithParam<NameCase> {};

TEST_P(OfficeNameNormalisation, GivesExpectedText) {
  // Normalising a name needs no table, so a searcher that has loaded nothing is enough.
  const JigyosyoSearcher searcher;
  EXPECT_EQ(searcher._normalize_office_name(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// The cases fix the order of the steps as well as the results. Widths are folded first, then legal
// forms are expanded, and blanks and punctuation go last. Deleting the blank first would turn
// "山田商事 株)" into a name with 株) inside a word, and the result would be 山田商事株 instead of 山田商事株式会社.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfficeNameNormalisation,
    ::testing::Values(
        // Legal forms in their written variants all become 株式会社 + the name.
        NameCase{"full-width brackets before", "（株）山田商事", "株式会社山田商事"},
        NameCase{"parenthesised ideograph", "㈱山田商事", "株式会社山田商事"},
        NameCase{"kabu bracket at start", "株)山田商事", "株式会社山田商事"},
        NameCase{"katakana ka bracket at start", "カ)山田商事", "株式会社山田商事"},
        // Half-width katakana first becomes カ.
        NameCase{"half-width ka bracket at start", "ｶ)山田商事", "株式会社山田商事"},
        NameCase{"full-width brackets after", "山田商事（株）", "山田商事株式会社"},
        NameCase{"kabu bracket after a blank", "山田商事 株)", "山田商事株式会社"},
        // 株) right after another letter does not expand: only its bracket goes.
        NameCase{"kabu bracket inside a word", "山田株)商事", "山田株商事"},
        NameCase{"ka bracket inside a word", "ヤマダカ)", "ヤマダカ"},
        // The other legal forms, each in its two patterns.
        NameCase{"yugen ideograph", "㈲鈴木工務店", "有限会社鈴木工務店"},
        NameCase{"yugen bracket", "有)鈴木工務店", "有限会社鈴木工務店"},
        NameCase{"dokuritsu parenthesised", "(独)国際協力機構", "独立行政法人国際協力機構"},
        NameCase{"dokuritsu bracket", "独)国際協力機構", "独立行政法人国際協力機構"},
        NameCase{"zaidan parenthesised", "(財)日本交通公社", "財団法人日本交通公社"},
        NameCase{"gakko parenthesised", "(学)早稲田大学", "学校法人早稲田大学"},
        NameCase{"gakko bracket", "学)早稲田大学", "学校法人早稲田大学"},
        NameCase{"iryo parenthesised", "(医)白鳥会", "医療法人白鳥会"},
        NameCase{"iryo bracket", "医)白鳥会", "医療法人白鳥会"},
        NameCase{"shadan parenthesised", "(社)日本建築学会", "社団法人日本建築学会"},
        NameCase{"shukyo parenthesised", "(宗)浅草寺", "宗教法人浅草寺"},
        NameCase{"shukyo bracket", "宗)浅草寺", "宗教法人浅草寺"},
        // A rule's expansion leaves blanks, so a following abbreviation is at a
        // word start for the later rules.
        NameCase{"expansion makes a word start", "(株)有)テスト", "株式会社有限会社テスト"},
        // A word start after any whitespace, the ideographic space included.
        NameCase{"word start after ideographic space", "テスト　有)", "テスト有限会社"},
        // The separator controls U+001C to U+001F count as whitespace, as in addresses.
        NameCase{"word start after separator control", "テスト\x1c有)", "テスト有限会社"},
        NameCase{"separator controls deleted", "山田\x1d商\x1e事\x1f", "山田商事"},
        // Punctuation and brackets are deleted; the long-vowel mark stays.
        NameCase{"corner brackets and space", "「うれしい北海道プレゼント」　事務局", "うれしい北海道プレゼント事務局"},
        NameCase{"ASCII punctuation", "Ａ．Ｂ－Ｃ／Ｄ，Ｅ＿Ｆ～Ｇ：Ｈ；Ｉ", "ABCDEFGHI"},
        NameCase{"CJK brackets", "【センター】『本部』〈支所〉《分室》〔課〕", "センター本部支所分室課"},
        NameCase{"ASCII brackets", "A{B}C[D]E\\F<G>H", "ABCDEFGH"},
        NameCase{"CJK punctuation", "東京・大阪、名古屋。―", "東京大阪名古屋"},
        NameCase{"long-vowel mark stays", "コーポレーション", "コーポレーション"},
        // Small ヶ and ヵ become the large katakana (not が as in addresses).
        NameCase{"small ke", "霞ヶ関ビル", "霞ケ関ビル"}, NameCase{"small ka", "三ヵ月商会", "三カ月商会"},
        // Whitespace of every kind goes.
        NameCase{"whitespace deleted", " 日本\t経済 新聞社 ", "日本経済新聞社"},
        // Old kanji forms become the new ones.
        NameCase{"old kanji forms", "舊國鐵會館", "旧国鉄会館"}, NameCase{"empty", "", ""}),
    test::office::NameFromWhat());

// ---------------------------------------------------------------------------
// The character-set test

struct MayMatchCase {
  const char* what;
  const char* a;
  const char* b;
  // Holds for both argument orders, since the test swaps a and b.
  bool expected;
};
// Shown by GoogleTest (and in ctest's test names) as its description.
void PrintTo(const MayMatchCase& c, std::ostream* os) { *os << c.what; }

class MayMatch : public ::testing::TestWithParam<MayMatchCase> {};

// The comparison must not depend on which text comes from the caller and which from the table, so
// each pair is checked both ways.
TEST_P(MayMatch, ComparesCharacterSets) {
  EXPECT_EQ(JigyosyoSearcher::_may_match(GetParam().a, GetParam().b), GetParam().expected)
      << GetParam().a << " / " << GetParam().b;
  EXPECT_EQ(JigyosyoSearcher::_may_match(GetParam().b, GetParam().a), GetParam().expected)
      << "symmetric: " << GetParam().b << " / " << GetParam().a;
}

// Two texts may match when the characters of one all occur in the other, whatever their order or
// number. 山田商事 and 山本商事 fail because 田 is absent from the second and 本 from the first. An empty
// text passes because the empty set is a subset of any set. A pass therefore proves nothing about
// equality, and the searches need further steps to pick one office.
INSTANTIATE_TEST_SUITE_P(
    Cases, MayMatch,
    ::testing::Values(MayMatchCase{"other order", "株式会社山田商事", "山田商事株式会社", true},
                      MayMatchCase{"repetition", "山田", "山田山田", true},
                      MayMatchCase{"subset", "山田商事", "株式会社山田商事", true},
                      MayMatchCase{"one character differs", "山田商事", "山本商事", false},
                      MayMatchCase{"empty passes", "", "何でも", true}, MayMatchCase{"both empty", "", "", true},
                      MayMatchCase{"ASCII differs", "abc", "abd", false},
                      MayMatchCase{"address subset", "東京都千代田区丸内1丁目1-1", "東京都千代田区丸内", true}),
    test::office::NameFromWhat());

// ---------------------------------------------------------------------------
// Searches over a small office file

class OfficeSearch : public ::testing::Test {
 protected:
  // Loads the table afresh for each test and stops at the first failed assertion. TearDown still
  // runs then, and resetting an empty pointer does no harm.
  void SetUp() override {
    dir_ = test::make_temp_dir("hojinavi-office-");
    // The rows come in groups, each built for particular cases below. Names or addresses within a
    // group pass the character-set test against each other, so that test alone cannot choose
    // between them. A new row that passes it against an existing group can change the answers
    // expected there.
    const std::vector<Office> offices = {
        // A unique name.
        {"株式会社　山田商事", "東京都", "千代田区", "丸の内", "１丁目１－１", "1000001"},
        // The same characters in another order, another municipality.
        {"山田商事株式会社", "大阪府", "大阪市北区", "梅田", "２丁目２－２", "5300001"},
        // Two branches of one name with different codes in one municipality.
        {"日本電波工業　本社", "東京都", "渋谷区", "道玄坂", "１丁目１", "1500001"},
        {"日本電波工業　本社", "東京都", "渋谷区", "桜丘", "２丁目２", "1500002"},
        // Two rows of one name sharing one code.
        {"共同物流センター", "東京都", "港区", "芝浦", "１丁目１", "1080001"},
        {"共同物流センター", "東京都", "港区", "芝浦", "２丁目２", "1080001"},
        // The same record twice: counts once.
        {"重複商会", "東京都", "港区", "芝", "５－５", "1050005"},
        {"重複商会", "東京都", "港区", "芝", "５－５", "1050005"},
        // A municipality whose name holds 町 (never narrows) and a municipality
        // whose address characters are a subset of it.
        {"丸山商店", "東京都", "町田市", "原町田", "１－１", "1940001"},
        {"丸山商店", "東京都", "田原市", "", "１－１", "4410001"},
        // The same situation without 町: the first municipality narrows.
        {"丸山工房", "東京都", "府中市", "原", "１－１", "1830001"},
        {"丸山工房", "東京都", "中原市", "", "１－１", "2110001"},
        // Alone in its municipality, for the empty office name.
        {"ひとり事務所", "北海道", "夕張市", "本町", "１", "0680001"},
        // Names that nest in each other at one address, each with its own code.
        {"法政大学", "東京都", "千代田区", "富士見", "２丁目１７－１", "1028160"},
        {"法政大学　通信教育部", "東京都", "千代田区", "富士見", "２丁目１７－１", "1028161"},
        // One office under its street address and under a post-office-box variant of it.
        {"海岸物産株式会社", "東京都", "港区", "海岸", "３丁目３", "1050031"},
        {"海岸物産株式会社", "東京都", "港区", "海岸", "３丁目３私書箱１０号", "1050032"},
        // One name and address that the data lists under two codes.
        {"二重登録商会", "東京都", "港区", "海岸", "１丁目１", "1050021"},
        {"二重登録商会", "東京都", "港区", "海岸", "１丁目１", "1050022"},
    };
    write_file(dir_ / "offices.csv", office_file(offices));
    // A real log file is used so that tests can count and compare the lines that a lookup adds.
    logger_ = std::make_unique<Logger>(dir_ / "log" / "test.log");
    searcher_ = std::make_unique<JigyosyoSearcher>(TaskContext{*logger_});
    ASSERT_TRUE(searcher_->load_data_file((dir_ / "offices.csv").string()));
    // The count includes both copies of the repeated record. Duplicates stay in the table and are
    // merged only when a search collects its answers.
    ASSERT_EQ(searcher_->row_count(), offices.size());
  }
  void TearDown() override {
    // The searcher goes before the logger it was built on, and the logger before the folder that
    // contains its file.
    searcher_.reset();
    logger_.reset();
    fs::remove_all(dir_);
  }
  // Reads the file again at each call, so calling it before and after a lookup shows what that
  // lookup wrote.
  std::vector<std::string> log() const { return test::office::log_records(dir_ / "log" / "test.log"); }

  fs::path dir_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<JigyosyoSearcher> searcher_;
};

struct SearchCase {
  const char* what;
  // Given as a user might type it, in mixed widths and numeral styles. An empty address means that
  // no address is known.
  const char* address;
  const char* office_name;
  // A seven-digit code for a decided answer, "---" when nothing fits and "***" when several
  // offices remain.
  const char* expected;
};
// Shown by GoogleTest (and in ctest's test names) as its description.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

// Combines the loaded table with one parameter per test, so a case cannot be affected by the
// lookups of another.
class OfficeSearchCases : public OfficeSearch, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(OfficeSearchCases, Answers) {
  const auto& c = GetParam();
  EXPECT_EQ(searcher_->get_zipcode_from_office_name(c.address, c.office_name), c.expected) << c.what;
}

// For 丸山工房 at 東京都府中市原1-1, the characters of 東京都中原市1-1 are all contained in the query, so both
// offices would pass. Narrowing to 東京都府中市 first leaves 1830001. For 海岸物産 at 東京都港区海岸3, both rows
// contain the query and neither equals it, so the answer is "***"; the full 3丁目3 equals one row
// and gives 1050031. 重複商会 without an address gives its code because identical records merge, while
// the two different rows of 共同物流センター give "***".
INSTANTIATE_TEST_SUITE_P(
    Cases, OfficeSearchCases,
    ::testing::Values(
        SearchCase{"unique name, compatible address", "東京都千代田区丸の内一丁目１－１", "（株）山田商事", "1000001"},
        SearchCase{"legal form written after the name", "東京都千代田区丸の内1-1-1", "山田商事（株）", "1000001"},
        SearchCase{"narrowing by prefecture and city picks the Osaka office", "大阪府大阪市北区梅田2-2-2",
                   "山田商事株式会社", "5300001"},
        SearchCase{"narrowing by the city alone", "大阪市北区梅田2-2-2", "株式会社山田商事", "5300001"},
        SearchCase{"a unique name still needs a compatible address", "東京都千代田区永田町1-7-1", "株式会社山田商事",
                   "---"},
        SearchCase{"name not in the data", "東京都千代田区丸の内1-1-1", "株式会社鈴木商事", "---"},
        SearchCase{"the address decides between branches", "東京都渋谷区桜丘町", "日本電波工業本社", "1500002"},
        SearchCase{"several branches with different codes", "東京都渋谷区", "日本電波工業本社", "***"},
        SearchCase{"no address and several rows: *** even for one code", "", "共同物流センター", "***"},
        SearchCase{"several rows sharing one code", "東京都港区芝浦", "共同物流センター", "1080001"},
        SearchCase{"several rows, no compatible address", "北海道札幌市", "共同物流センター", "---"},
        SearchCase{"identical records count once", "", "重複商会", "1050005"},
        SearchCase{"a municipality with cho (町) does not narrow: whole table", "東京都町田市原町田", "丸山商店",
                   "***"},
        SearchCase{"not narrowed, the exact address of one office decides", "東京都町田市原町田1-1", "丸山商店",
                   "1940001"},
        SearchCase{"the exact name decides among nesting names", "東京都千代田区富士見2-17-1", "法政大学", "1028160"},
        SearchCase{"the longer of the nesting names", "東京都千代田区富士見2-17-1", "法政大学　通信教育部", "1028161"},
        SearchCase{"no exact name among nesting names: ***", "東京都千代田区富士見2-17-1", "法政大学通信", "***"},
        SearchCase{"one name at two addresses: the exact address decides", "東京都港区海岸３丁目３", "海岸物産（株）",
                   "1050031"},
        SearchCase{"one name at two addresses: the post-office box", "東京都港区海岸3丁目3私書箱10号",
                   "海岸物産株式会社", "1050032"},
        SearchCase{"one name at two addresses, neither exact: ***", "東京都港区海岸3", "海岸物産株式会社", "***"},
        SearchCase{"one name and address listed under two codes stays ***", "東京都港区海岸1丁目1", "二重登録商会",
                   "***"},
        SearchCase{"the same without cho (町) narrows to the municipality", "東京都府中市原1-1", "丸山工房", "1830001"},
        SearchCase{"an empty office name may-matches every row of the municipality", "北海道夕張市本町1", "",
                   "0680001"},
        SearchCase{"an empty office name in a municipality with several offices", "東京都渋谷区道玄坂", "", "1500001"}),
    test::office::NameFromWhat());

TEST_F(OfficeSearch, LogsTheReasonOnlyWhenAsked) {
  // SetUp has already logged the loading of the table, so the test counts from here instead of
  // from zero.
  const auto before = log().size();
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都千代田区丸の内", "鈴木商事"), "---");
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都渋谷区", "日本電波工業本社"), "***");
  EXPECT_EQ(log().size(), before);

  // The four calls cover four outcomes: no such name, a known name at an incompatible address,
  // several offices at an address, and several without any address.
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都千代田区丸の内", "鈴木商事", true), "---");
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都千代田区永田町", "（株）山田商事", true), "---");
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都渋谷区", "日本電波工業 本社", true), "***");
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("", "共同物流センター", true), "***");
  const auto records = log();
  // The heading and the query line repeat what the caller typed, such as （株）山田商事 and the ASCII
  // blank in 日本電波工業 本社. The listed offices show the texts of the file, with their ideographic
  // space and full-width digits. A maintainer who logs normalised text here would break both.
  const std::vector<std::string> expected = {
      "[INFO] 事業所名 に該当する郵便番号がありません。",
      "[INFO] \u3000東京都千代田区丸の内 | 鈴木商事",
      "[INFO] 事業所の住所 に該当する郵便番号がありません。",
      "[INFO] \u3000東京都千代田区永田町 | （株）山田商事",
      "[INFO] 該当する郵便番号が複数あります : 日本電波工業 本社",
      "[INFO] \u30001500001 | 日本電波工業　本社 | 東京都渋谷区道玄坂１丁目１",
      "[INFO] \u30001500002 | 日本電波工業　本社 | 東京都渋谷区桜丘２丁目２",
      "[INFO] 該当する郵便番号が複数あります : 共同物流センター",
      "[INFO] \u30001080001 | 共同物流センター | 東京都港区芝浦１丁目１",
      "[INFO] \u30001080001 | 共同物流センター | 東京都港区芝浦２丁目２",
  };
  // Checked before the ranges are compared, so a wrong number of lines is reported as such and the
  // iterator stays within the records.
  ASSERT_EQ(records.size(), before + expected.size());
  EXPECT_EQ(std::vector<std::string>(records.begin() + static_cast<long>(before), records.end()), expected);
}

TEST_F(OfficeSearch, APerCallLogTakesTheLinesInsteadOfTheLogger) {
  const auto before = log().size();
  // One log is passed to all three calls, and the lines of a later call are added after those of
  // an earlier one.
  LookupLog captured;
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都千代田区丸の内", "鈴木商事", true, &captured), "---");
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都渋谷区", "日本電波工業 本社", true, &captured), "***");
  // Without enable_log nothing is written anywhere.
  EXPECT_EQ(searcher_->get_zipcode_from_office_name("東京都渋谷区", "日本電波工業 本社", false, &captured), "***");
  // Two lines come from the first call and three from the second, without the "[INFO] " prefix
  // that the logger puts in front. The third call adds none, although it was given a log.
  const std::vector<std::pair<bool, std::string>> expected = {
      {false, "事業所名 に該当する郵便番号がありません。"},
      {false, "\u3000東京都千代田区丸の内 | 鈴木商事"},
      {false, "該当する郵便番号が複数あります : 日本電波工業 本社"},
      {false, "\u30001500001 | 日本電波工業　本社 | 東京都渋谷区道玄坂１丁目１"},
      {false, "\u30001500002 | 日本電波工業　本社 | 東京都渋谷区桜丘２丁目２"},
  };
  EXPECT_EQ(captured.lines, expected);
  // The searcher has a logger, yet its file must not grow: a log passed to the call replaces it
  // and does not duplicate it.
  EXPECT_EQ(log().size(), before);
}

// Searches on a loaded table must not change shared state. Any scratch data kept in the searcher
// could make answers differ between threads.
TEST_F(OfficeSearch, OneSearcherSharedByThreadsAnswersAsOne) {
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"東京都千代田区丸の内一丁目１－１", "（株）山田商事"},
      {"大阪市北区梅田2-2-2", "株式会社山田商事"},
      {"東京都渋谷区桜丘町", "日本電波工業本社"},
      {"東京都渋谷区", "日本電波工業本社"},
      {"", "重複商会"},
      {"東京都港区海岸３丁目３", "海岸物産（株）"},
      {"東京都千代田区富士見2-17-1", "法政大学"},
      {"北海道札幌市", "共同物流センター"}};
  // The reference answers are taken on one thread before the others start, and after that they are
  // only read.
  std::vector<std::string> alone;
  for (const auto& [address, name] : queries) alone.push_back(searcher_->get_zipcode_from_office_name(address, name));
  // Each thread writes to its own element, so no lock is needed. The elements are read after the
  // joins.
  std::vector<std::string> differences[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // are running.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
          // Shifts the starting point so that the threads tend to run different queries at one
          // moment. Thread 3 starts at query 3 and, with eight queries, wraps round to query 0
          // when i is 5.
          const std::size_t k = (i + static_cast<std::size_t>(t)) % queries.size();
          // A log for each lookup lets the threads exercise the logging path too, without sharing
          // a log between them.
          LookupLog captured;
          const std::string answer =
              searcher_->get_zipcode_from_office_name(queries[k].first, queries[k].second, true, &captured);
          if (answer != alone[k]) differences[t].push_back(queries[k].second + ": " + answer);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  for (const auto& d : differences) EXPECT_TRUE(d.empty()) << d.front();
}

TEST_F(OfficeSearch, TableColumnsAndNameLists) {
  // The first row of the file is expected at the front of the table.
  const OfficeRow& row = searcher_->data()->front();
  EXPECT_EQ(row.Zipcode, "1000001");
  EXPECT_EQ(row.OfficeName, "株式会社山田商事");
  // The stored address is the normalised one: の is dropped from 丸の内, and the digits and the hyphen
  // become ASCII. Queries go through the same changes, which is what makes an exact comparison
  // possible.
  EXPECT_EQ(row.Address, "東京都千代田区丸内1丁目1-1");
  EXPECT_EQ(row.PrefCity, "東京都千代田区");
  EXPECT_EQ(row.City, "千代田区");
  EXPECT_EQ(row.OriginalOfficeName, "株式会社　山田商事");
  // Prefecture, municipality, town and number are joined without separators and otherwise left as
  // the file has them. This is the text used in log lines.
  EXPECT_EQ(row.OriginalAddress, "東京都千代田区丸の内１丁目１－１");
  // Works on a copy, because the order of the lists themselves is checked further down.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The nineteen rows lie in nine municipalities, and each is listed once.
  EXPECT_EQ(sorted(searcher_->city_names()),
            sorted({"千代田区", "大阪市北区", "渋谷区", "港区", "町田市", "田原市", "府中市", "中原市", "夕張市"}));
  EXPECT_EQ(searcher_->pref_city_names().size(), 9u);
  // Longest first: the first listed name that begins an address is the most specific.
  for (const auto* names : {&searcher_->pref_city_names(), &searcher_->city_names()}) {
    // Starting at 1 gives each name a predecessor and skips a list with fewer than two names. The
    // sizes are in bytes of UTF-8, where each of these kanji takes three, so the order is the same
    // as by characters.
    for (std::size_t i = 1; i < names->size(); ++i) {
      EXPECT_GE((*names)[i - 1].size(), (*names)[i].size()) << (*names)[i];
    }
  }
}

TEST_F(OfficeSearch, PostalCodeSearch) {
  // The pair is address first, then name, both in normalised form and not as written in the file.
  EXPECT_EQ(searcher_->get_office_name_from_zipcode("1000001"),
            std::make_pair(std::string("東京都千代田区丸内1丁目1-1"), std::string("株式会社山田商事")));
  // Full-width digits and a hyphen search for the plain seven digits.
  EXPECT_EQ(searcher_->get_office_name_from_zipcode("〒１００－０００１").first, "東京都千代田区丸内1丁目1-1");
  // Two offices share this code. The search does not choose one of them and marks both parts of
  // the pair.
  EXPECT_EQ(searcher_->get_office_name_from_zipcode("108-0001"),
            std::make_pair(std::string("***"), std::string("***")));
  EXPECT_EQ(searcher_->get_office_name_from_zipcode("9999999"), std::make_pair(std::string("---"), std::string("---")));
  // An empty code must count as not found instead of matching rows at random.
  EXPECT_EQ(searcher_->get_office_name_from_zipcode(""), std::make_pair(std::string("---"), std::string("---")));
}

TEST(OfficeSearcherState, AnswersDashesWithoutTable) {
  JigyosyoSearcher searcher;
  EXPECT_FALSE(searcher.has_data());
  // Logging is requested although there is neither a table nor a logger, and the call still has to
  // return normally.
  EXPECT_EQ(searcher.get_zipcode_from_office_name("東京都千代田区丸の内1-1", "山田商事", true), "---");
  EXPECT_EQ(searcher.get_office_name_from_zipcode("1000001"), std::make_pair(std::string("---"), std::string("---")));
  // print_data is called without a stream here, so standard output is captured to show that an
  // unloaded table prints nothing, not even a heading.
  testing::internal::CaptureStdout();
  searcher.print_data();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// Reading the office file

class OfficeFile : public ::testing::Test {
 protected:
  // These tests write their own input files, so the fixture supplies just an empty folder and each
  // test creates its searcher.
  void SetUp() override { dir_ = test::make_temp_dir("hojinavi-office-file-"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(OfficeFile, WithoutNormalisationKeepsTheFileTexts) {
  write_file(dir_ / "a.csv", office_file({{"㈱　テスト", "東京都", "千代田区", "丸の内", "１－１", "1000001"}}));
  JigyosyoSearcher searcher;
  // The second argument switches normalisation off. The sign ㈱, the ideographic space and the
  // full-width digits then stay in the columns that normally hold normalised text.
  ASSERT_TRUE(searcher.load_data_file((dir_ / "a.csv").string(), false));
  EXPECT_EQ(searcher.data()->front().OfficeName, "㈱　テスト");
  EXPECT_EQ(searcher.data()->front().Address, "東京都千代田区丸の内１－１");
  // The postal-code search returns whatever those columns hold, so here it gives the texts of the
  // file.
  EXPECT_EQ(searcher.get_office_name_from_zipcode("1000001"),
            std::make_pair(std::string("東京都千代田区丸の内１－１"), std::string("㈱　テスト")));
}

TEST_F(OfficeFile, EmptyFileGivesAnEmptyTable) {
  write_file(dir_ / "empty.csv", "");
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file((dir_ / "empty.csv").string()));
  // An empty file is a successful load with zero rows. Treating it as a failure would make callers
  // report an error for it.
  EXPECT_TRUE(searcher.has_data());
  EXPECT_EQ(searcher.row_count(), 0u);
  // An empty name may match any row, but there are no rows to match, so the answer is "---" and
  // not "***".
  EXPECT_EQ(searcher.get_zipcode_from_office_name("", ""), "---");
}

TEST_F(OfficeFile, ShortLinesAreSkipped) {
  const std::string good = test::office::office_line({"テスト", "東京都", "港区", "芝", "1", "1050001"});
  // The good line stands between blank lines and a line of three fields, none of which has enough
  // fields for an office. One row remains, so a bad line neither ends the reading nor shifts the
  // lines after it.
  write_file(dir_ / "a.csv", test::office::to_cp932("\r\n" + good + "\r\n\"a\",\"b\",\"c\"\r\n\r\n"));
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file((dir_ / "a.csv").string()));
  EXPECT_EQ(searcher.row_count(), 1u);
  EXPECT_EQ(searcher.get_zipcode_from_office_name("東京都港区芝1", "テスト"), "1050001");
}

TEST_F(OfficeFile, ReadsCodePage932AsWindowsDoes) {
  // ～ (0x8160), ① (0x8740), ㈱ (0x878A), ￥ (0x818F), 煇 (0xFB57, an IBM extension),
  // a user-defined character (0xF040); then the single bytes 0x80, 0xA0 and 0xFD
  // to 0xFF, which Windows decodes as U+0080, U+F8F0 and U+F8F1 to U+F8F3.
  const std::string line =
      "1,\"k\",\"\x87\x8a\x81\x60\x87\x40\x81\x8f\xfb\x57\xf0\x40\",\"\x80\xa0\xfd\xfe\xff\",\"b\",\"c\","
      "\"d\",\"1234567\",\"x\"\r\n";
  write_file(dir_ / "a.csv", line);
  JigyosyoSearcher searcher;
  // Normalisation is off because it would rewrite characters such as ㈱, and the test is about the
  // decoding alone.
  ASSERT_TRUE(searcher.load_data_file((dir_ / "a.csv").string(), false));
  // The office name is the third field of the line. The user-defined character 0xF040 is the first
  // of its range and maps to U+E000.
  EXPECT_EQ(searcher.data()->front().OriginalOfficeName, "㈱～①￥煇\uE000");
  // PrefCity joins the fourth and fifth fields, so the five single-byte characters are followed by
  // the b of the next field.
  EXPECT_EQ(searcher.data()->front().PrefCity, "\u0080\uF8F0\uF8F1\uF8F2\uF8F3b");
}

TEST_F(OfficeFile, UnreadableOrMissingFileFails) {
  // The line has enough fields, so it is not skipped for being short. The load fails on the byte
  // pair 0x85 0x40, which has no character in code page 932.
  write_file(dir_ / "bad.csv", std::string("1,\"k\",\"\x85\x40\",\"a\",\"b\",\"c\",\"d\",\"1234567\"\r\n"));
  Logger logger(dir_ / "test.log");
  std::vector<std::string> statuses;
  JigyosyoSearcher searcher(TaskContext{logger, [&](const std::string& s) { statuses.push_back(s); }});
  ASSERT_TRUE(searcher.load_data_file((dir_ / "bad.csv").string()) == false);
  EXPECT_FALSE(searcher.has_data());
  EXPECT_FALSE(searcher.load_data_file((dir_ / "missing.csv").string()));
  // An empty path is reported in the same way as a file that does not exist.
  EXPECT_FALSE(searcher.load_data_file(""));
  const auto records = test::office::log_records(dir_ / "test.log");
  // Three failed loads write three records each: an error text, the type with its message, and the
  // line saying that the search was stopped. The loads therefore begin at records 0, 3 and 6.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[0], "[ERROR] 「事業所の個別郵便番号データ」を読み込めませんでした。");
  EXPECT_TRUE(records[1].starts_with("[ERROR] UnicodeDecodeError : ")) << records[1];
  EXPECT_EQ(records[2], "[INFO] -------- 検索を中断しました --------");
  EXPECT_EQ(records[3], "[ERROR] 「事業所の個別郵便番号データ」ファイルがありません。");
  EXPECT_TRUE(records[4].starts_with("[ERROR] FileNotFoundError : ")) << records[4];
  EXPECT_EQ(records[6], "[ERROR] 「事業所の個別郵便番号データ」ファイルがありません。");
  // Two texts for each of the three loads: one when reading starts and one for the failure.
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(statuses[0], "「事業所の個別郵便番号データ」 を読み込んでいます...");
  EXPECT_EQ(statuses[1], "「事業所の個別郵便番号データ」 をダウンロードできませんでした。");
}

TEST_F(OfficeFile, FailedLoadDropsTheEarlierTable) {
  write_file(dir_ / "a.csv", office_file({{"テスト", "東京都", "港区", "芝", "1", "1050001"}}));
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file((dir_ / "a.csv").string()));
  EXPECT_EQ(searcher.get_zipcode_from_office_name("東京都港区芝1", "テスト"), "1050001");
  // The table is dropped even though the file could not be opened. Keeping it would let a caller
  // who overlooks the false result go on getting answers from old data.
  EXPECT_FALSE(searcher.load_data_file((dir_ / "missing.csv").string()));
  EXPECT_EQ(searcher.get_zipcode_from_office_name("東京都港区芝1", "テスト"), "---");
}

TEST_F(OfficeFile, ZipArchiveIsReadToo) {
  ASSERT_TRUE(test::write_zip(dir_ / "j.zip",
                              {{"JIGYOSYO.CSV", office_file({{"テスト", "東京都", "港区", "芝", "1", "1050001"}})}}));
  JigyosyoSearcher searcher;
  // The same call accepts the downloaded archive directly, so the caller does not have to extract
  // it first.
  ASSERT_TRUE(searcher.load_data_file((dir_ / "j.zip").string()));
  EXPECT_EQ(searcher.get_zipcode_from_office_name("東京都港区芝1", "テスト"), "1050001");
}

TEST_F(OfficeFile, PrintDataWritesEveryRow) {
  write_file(dir_ / "a.csv", office_file({{"テスト", "東京都", "港区", "芝", "1", "1050001"},
                                          {"見本", "東京都", "港区", "芝", "2", "1050002"}}));
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file((dir_ / "a.csv").string()));
  std::ostringstream out;
  searcher.print_data(out);
  const std::string text = out.str();
  // The columns follow the order code, name, address, prefecture with municipality, municipality,
  // original name and original address, separated by tabs. The input is already in normalised
  // form, so the last two repeat the second and third.
  EXPECT_NE(text.find("1050001\tテスト\t東京都港区芝1\t東京都港区\t港区\tテスト\t東京都港区芝1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("1050002\t見本"), std::string::npos);
}

}  // namespace
}  // namespace hojinavi::postara_engine
