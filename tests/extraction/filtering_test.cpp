// The extraction filters, the category list, the counts and the status texts.
#include "core/extraction/filtering.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <random>

#include "core/extraction/business_items.h"
#include "tests/extraction/corporate_tables.h"

namespace hojinavi {
namespace {

using test::business_table;
using test::patent_table;
using test::texts;

// Binary gigabyte, 2^30 bytes. The "5 GB" of the memory warning is counted in this unit, so the
// limit in these tests is 5 * GIB.
constexpr std::uint64_t GIB = 1073741824ULL;

// Moves the table into shared, read-only ownership, the form refilter and RefilterIndex::prepare
// take. Two calls give two separate tables even when their contents are equal.
std::shared_ptr<const Table> share(Table table) { return std::make_shared<const Table>(std::move(table)); }

// ---- business items ---------------------------------------------------------

Table sample_business() {
  // The items appear in both orders, touching, and inside other letters, so a filter that ignores
  // order, gap or surroundings gives a wrong list somewhere below. Counted from 0, rows 0, 1, 3
  // and 4 hold both 101 and 305.
  return business_table({
      {{"CorporateNumber", "1000000000001"},
       {"Address", "東京都千代田区一丁目"},
       {"BusinessItemList", "101,305"},
       {"PrefCode", "13"}},
      {{"CorporateNumber", "1000000000002"},
       {"Address", "大阪府大阪市北区"},
       {"BusinessItemList", "305,101"},
       {"PrefCode", "27"}},
      {{"CorporateNumber", "1000000000003"},
       {"Address", "東京都港区"},
       {"BusinessItemList", "202"},
       {"PrefCode", "13"}},
      // The digits of 101 and 305 touch: "101.+305" needs a character between them.
      {{"CorporateNumber", "1000000000004"},
       {"Address", "北海道札幌市"},
       {"BusinessItemList", "101305"},
       {"PrefCode", "1"}},
      // Not at the start of the address: no prefecture match for 東京都.
      {{"CorporateNumber", "1000000000005"},
       {"Address", "港区東京都"},
       {"BusinessItemList", "x101y,z305"},
       {"PrefCode", "0"}},
  });
}

// ANY needs one ticked number somewhere in the text. ALL needs them in ticked order with at least
// one character between neighbours, as in "101.+305": "x101y,z305" passes through "y,z", while
// "305,101" and "101305" fail.
TEST(BusinessItemsFilter, AnyAndAllModesRespectOrderAndGap) {
  const Table table = sample_business();
  struct Case {
    // The order matters in ALL mode: {"101", "305"} and {"305", "101"} select different rows.
    std::vector<std::string> ticked;
    MatchMode mode;
    std::string prefecture;
    // The expected corporations in table order; the comparison is of whole lists, so a filter that
    // reordered its rows would fail.
    std::vector<std::string> numbers;
  };
  const std::vector<Case> cases = {
      {{"101", "305"}, MatchMode::ANY, "全国", {"1000000000001", "1000000000002", "1000000000004", "1000000000005"}},
      // 101 only after 305 does not match in the all mode; touching numbers neither.
      {{"101", "305"}, MatchMode::ALL, "全国", {"1000000000001", "1000000000005"}},
      {{"305", "101"}, MatchMode::ALL, "全国", {"1000000000002"}},
      // A search, not a full match: 101 inside "x101y".
      {{"101"}, MatchMode::ALL, "全国", {"1000000000001", "1000000000002", "1000000000004", "1000000000005"}},
      {{"101", "305"}, MatchMode::ANY, "東京都", {"1000000000001"}},
      {{"202"}, MatchMode::ANY, "東京都", {"1000000000003"}},
      {{"202"}, MatchMode::ANY, "大阪府", {}},
      {{"999"}, MatchMode::ANY, "全国", {}},
  };
  for (const auto& c : cases) {
    const auto result = filter_by_business_items(table, c.ticked, c.mode, c.prefecture);
    // Adds the mode and prefecture to a failure message, since the cases share the same
    // expectations in the loop.
    SCOPED_TRACE(text(c.mode) + " " + c.prefecture);
    EXPECT_EQ(texts(*result, "CorporateNumber"), c.numbers);
    // The filter drops rows, not columns. The count must hold for the cases without a match too,
    // so an empty result still has its full set of columns.
    EXPECT_EQ(result->num_columns(), 18u);
  }
}

// The direct matching of digit numbers must agree with the regular expression
// the numbers make, on texts with digits, separators and line feeds.
TEST(BusinessItemsFilter, AgreesWithTheRegularExpression) {
  // A fixed seed, and a plain remainder instead of a library distribution, give the same texts on
  // every run and platform, so a failure can be repeated.
  std::mt19937 random(12345);
  // The comma stands three times among 17 characters to make separators frequent. The line feed
  // matters because "." does not match it in RE2 by default: "101\n305" must fail in ALL mode
  // although one character lies between.
  const std::string alphabet = "0123456789,,,\n ab";
  std::vector<test::Row> rows;
  std::vector<std::string> values;
  for (int i = 0; i < 3000; ++i) {
    std::string value;
    // Lengths run from 0 to 23, so empty texts and texts shorter than the ticked numbers occur as
    // well.
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) value.push_back(alphabet[random() % alphabet.size()]);
    values.push_back(value);
    // The row's index serves as its corporate number, so the filter's result can be compared
    // directly with the indexes the regular expression accepts.
    rows.push_back({{"CorporateNumber", std::to_string(i)}, {"BusinessItemList", value}});
  }
  const Table table = business_table(rows);
  // Hard cases for direct matching: "10" and "01" overlap in "101", which ALL must not accept;
  // "11" contains "1"; "123456" is longer than an item number; and the doubled "0" needs two zeros
  // with something between, so "00" fails and "000" passes.
  const std::vector<std::vector<std::string>> tick_sets = {
      {"1"},       {"12"},     {"10", "01"}, {"101", "102", "305"}, {"305", "101"}, {"1", "2", "3"},
      {"11", "1"}, {"123456"}, {"0", "0"}};
  for (const auto& ticked : tick_sets) {
    for (const bool any : {true, false}) {
      std::string pattern;
      // Three ticked numbers give "101|102|305" for ANY and "101.+102.+305" for ALL. The numbers
      // are plain digits, so they need no escaping.
      for (std::size_t k = 0; k < ticked.size(); ++k) pattern += (k ? (any ? "|" : ".+") : "") + ticked[k];
      const RE2 regex(pattern);
      std::vector<std::string> expected;
      for (std::size_t i = 0; i < values.size(); ++i) {
        // PartialMatch is unanchored, which is the meaning the filter has to reproduce: a number
        // counts wherever it stands in the text.
        if (RE2::PartialMatch(values[i], regex)) expected.push_back(std::to_string(i));
      }
      const auto result = filter_by_business_items(table, ticked, any ? MatchMode::ANY : MatchMode::ALL, "全国");
      EXPECT_EQ(texts(*result, "CorporateNumber"), expected) << pattern;
    }
  }
}

TEST(BusinessItemsFilter, AllSeventyOneItemsOnALargeTableUseEveryRowOnce) {
  // Large enough to be scanned in parallel chunks; every row must be judged once.
  std::vector<test::Row> rows;
  // The rows repeat in threes: "101,229", then "999", then "402". With 200000 rows the remainders
  // 0 and 1 occur 66667 times each and the remainder 2 occurs 66666 times.
  for (int i = 0; i < 200000; ++i) {
    rows.push_back({{"CorporateNumber", std::to_string(i)},
                    {"BusinessItemList", i % 3 == 0 ? "101,229" : (i % 3 == 1 ? "999" : "402")}});
  }
  const Table table = business_table(rows);
  std::vector<std::string> all;
  for (const auto& item : BUSINESS_ITEMS) all.emplace_back(item.category_number);
  const auto any = filter_by_business_items(table, all, MatchMode::ANY, "全国");
  // Remainders 0 and 2 match, 66667 + 66666 = 133333 rows. A row judged twice or skipped at the
  // border of a chunk would change the sum.
  EXPECT_EQ(any->num_rows(), 133333u);
  // Row 1 holds "999" and falls out, so the second row of the result is row 2. This checks that
  // the chunks' results are joined in table order.
  EXPECT_EQ(texts(*any, "CorporateNumber")[1], "2");
  const auto both = filter_by_business_items(table, {"101", "229"}, MatchMode::ALL, "全国");
  EXPECT_EQ(both->num_rows(), 66667u);
}

// ---- classes ----------------------------------------------------------------

Table sample_patents() {
  // One corporation has three patent rows, of which the first also carries a trademark class. The
  // last row has a design class and no patent class, so it must not appear in the patent scene.
  return patent_table({
      {{"CorporateNumber", "2000000000001"},
       {"Address", "東京都新宿区"},
       {"PrefCode", "13"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"},
       {"TrademarkClassificationCode", "09"},
       {"TrademarkClassificationCodeJP", "電気機械器具"}},
      {{"CorporateNumber", "2000000000001"},
       {"Address", "東京都新宿区"},
       {"PrefCode", "13"},
       {"PatentMainCategory", "B65"},
       {"PatentClassificationCodeJP", "運搬"}},
      {{"CorporateNumber", "2000000000001"},
       {"Address", "東京都新宿区"},
       {"PrefCode", "13"},
       {"PatentMainCategory", "G06"},
       {"PatentClassificationCodeJP", "計算"}},
      {{"CorporateNumber", "2000000000002"},
       {"Address", "京都府京都市"},
       {"PrefCode", "26"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"}},
      // A code that only begins with a ticked one: not an exact match.
      {{"CorporateNumber", "2000000000003"},
       {"Address", "東京都北区"},
       {"PrefCode", "13"},
       {"PatentMainCategory", "A011"},
       {"PatentClassificationCodeJP", "農業"}},
      {{"CorporateNumber", "2000000000004"},
       {"Address", "東京都北区"},
       {"PrefCode", "13"},
       {"DesignMainCategory", "C1"},
       {"DesignClassificationCodeJP", "衣服"}},
  });
}

TEST(ClassFilter, ExactMatchPrefectureAndCorporateOnly) {
  const Table table = sample_patents();
  // Matches the first four rows: three of one corporation and one of another. That is why the row
  // count is 4 and the distinct count below is 2.
  auto all = filter_by_classes(table, Scene::BY_PATENT_INFO, {"A01", "B65", "G06"}, MatchMode::ALL_RECORDS, "全国");
  EXPECT_EQ(texts(*all, "CorporateNumber"),
            (std::vector<std::string>{"2000000000001", "2000000000001", "2000000000001", "2000000000002"}));
  EXPECT_EQ(all->num_columns(), 27u);
  EXPECT_EQ(count_distinct_corporations(*all), 2u);

  // Kyoto's A01 row falls to the prefecture and the A011 row to the exact comparison of codes,
  // which leaves one row.
  auto tokyo = filter_by_classes(table, Scene::BY_PATENT_INFO, {"A01"}, MatchMode::ALL_RECORDS, "東京都");
  EXPECT_EQ(texts(*tokyo, "CorporateNumber"), std::vector<std::string>{"2000000000001"});

  // Corporations only: the two category columns go and equal rows are kept once;
  // the first row stays apart through its trademark class.
  auto corporate =
      filter_by_classes(table, Scene::BY_PATENT_INFO, {"A01", "B65", "G06"}, MatchMode::CORPORATE_ONLY, "全国");
  // Four rows match. Without the category columns the B65 and G06 rows become equal and merge,
  // while the A01 row differs by its trademark class, so three rows remain.
  EXPECT_EQ(texts(*corporate, "CorporateNumber"),
            (std::vector<std::string>{"2000000000001", "2000000000001", "2000000000002"}));
  EXPECT_EQ(count_distinct_corporations(*corporate), 2u);
  // 27 columns less the code and name columns of the chosen scene. The columns of the other scenes
  // stay, and they still take part in deciding which rows are equal.
  EXPECT_EQ(corporate->num_columns(), 25u);
  EXPECT_FALSE(corporate->has_column("PatentMainCategory"));
  EXPECT_FALSE(corporate->has_column("PatentClassificationCodeJP"));
  EXPECT_TRUE(corporate->has_column("TrademarkClassificationCode"));

  auto design = filter_by_classes(table, Scene::BY_DESIGN_INFO, {"C1"}, MatchMode::ALL_RECORDS, "全国");
  EXPECT_EQ(texts(*design, "CorporateNumber"), std::vector<std::string>{"2000000000004"});
  // No ticked class means no rows, not an unfiltered table.
  EXPECT_EQ(filter_by_classes(table, Scene::BY_PATENT_INFO, {}, MatchMode::ALL_RECORDS, "全国")->num_rows(), 0u);
}

TEST(ClassFilter, CorporateOnlyKeepsRowsThatDifferOutsideTheCategoryColumns) {
  // Two rows of one corporation that differ in another scene's column stay apart
  // (distinct rows), yet count as one corporation.
  const Table table = patent_table({
      {{"CorporateNumber", "3"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"},
       {"TrademarkClassificationCode", "09"}},
      {{"CorporateNumber", "3"},
       {"PatentMainCategory", "A01"},
       {"PatentClassificationCodeJP", "農業"},
       {"TrademarkClassificationCode", "10"}},
  });
  auto corporate = filter_by_classes(table, Scene::BY_PATENT_INFO, {"A01"}, MatchMode::CORPORATE_ONLY, "全国");
  // The rows agree in everything but the trademark code, 09 against 10, which is enough to keep
  // both. A caller who wants the number of corporations must therefore count distinct numbers and
  // not rows.
  EXPECT_EQ(corporate->num_rows(), 2u);
  EXPECT_EQ(count_distinct_corporations(*corporate), 1u);
}

TEST(CategoryList, DistinctNonEmptyPairsSortedByNumber) {
  // Six rows give three pairs: the repeated G06 pair is kept once, and the two rows with an empty
  // code or an empty name are dropped.
  const Table table = patent_table({
      {{"PatentMainCategory", "G06"}, {"PatentClassificationCodeJP", "計算"}},
      {{"PatentMainCategory", "A01"}, {"PatentClassificationCodeJP", "農業"}},
      {{"PatentMainCategory", "G06"}, {"PatentClassificationCodeJP", "計算"}},
      {{"PatentMainCategory", ""}, {"PatentClassificationCodeJP", "名前だけ"}},
      {{"PatentMainCategory", "B01"}, {"PatentClassificationCodeJP", ""}},
      {{"PatentMainCategory", "A01"}, {"PatentClassificationCodeJP", "農業2"}},
  });
  // A01 stands twice because the pair of code and name is what must be distinct, not the code
  // alone.
  const std::vector<CategoryRecord> expected = {{"A01", "農業"}, {"A01", "農業2"}, {"G06", "計算"}};
  EXPECT_EQ(_get_category_data_for_display(table, Scene::BY_PATENT_INFO), expected);
  EXPECT_TRUE(_get_category_data_for_display(Table(), Scene::BY_PATENT_INFO).empty());
  EXPECT_TRUE(_get_category_data_for_display(table, Scene::BY_DESIGN_INFO).empty());

  // Missing values count as "" and are dropped.
  const Table with_missing = *Table::make(
      {"DesignMainCategory", "DesignClassificationCodeJP"},
      {Column(TextColumn::from_optional({std::nullopt, "C1"})), Column(TextColumn::from_optional({"x", "衣服"}))});
  EXPECT_EQ(_get_category_data_for_display(with_missing, Scene::BY_DESIGN_INFO),
            (std::vector<CategoryRecord>{{"C1", "衣服"}}));

  // No table installed at all reads as an empty one.
  EXPECT_TRUE(get_category_data_for_display(nullptr, Scene::BY_TRADEMARK_INFO).empty());
  // The business items are a fixed list and do not come from a table, so all 71 are there even
  // when the table is null.
  const auto business = get_category_data_for_display(nullptr, Scene::BY_BUSINESS_ITEMS);
  // ASSERT stops the test here on a wrong size, because front() on an empty vector would be
  // undefined behaviour.
  ASSERT_EQ(business.size(), 71u);
  EXPECT_EQ(business.front(), (CategoryRecord{"101", "［物品の製造］衣服・その他繊維製品類"}));
}

// ---- counts and texts -------------------------------------------------------

TEST(StatusTexts, CountsAreCommaGrouped) {
  // The values sit around the points where a comma appears: 999 has none, 1000 gets the first, and
  // 123456 must not begin with one.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {{0, "0"},
                                                                    {7, "7"},
                                                                    {999, "999"},
                                                                    {1000, "1,000"},
                                                                    {123456, "123,456"},
                                                                    {1234567, "1,234,567"},
                                                                    {1000000000, "1,000,000,000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_count(value), text);
}

TEST(StatusTexts, ZipcodeStateAndMemoryWarning) {
  EXPECT_EQ(_has_zipcode_data(Table()), "未収集");
  // The PostCode column makes the difference: a table that has it reads as collected even without
  // a row.
  EXPECT_EQ(_has_zipcode_data(Table::from_text({"CorporateNumber", "PostCode"}, {})), "収集済");
  // The limit is exclusive: exactly 5 * GIB gives no warning, one byte more does. The warning
  // starts with its own line feed, so it can be appended to a status text as it is.
  EXPECT_EQ(_alert_memory_usage_for_bytes(5 * GIB), "");
  EXPECT_EQ(_alert_memory_usage_for_bytes(5 * GIB + 1),
            "\n※ メモリ使用量が 5 GB を超えています。アプリの再起動をおすすめします。");
  EXPECT_EQ(_alert_memory_usage_for_bytes(0), "");
}

TEST(StatusTexts, TheWholeTextOfAnExtraction) {
  const std::string warning = "\n※ メモリ使用量が 5 GB を超えています。アプリの再起動をおすすめします。";
  using PS = PostcodeState;
  // The numbers of a status stand in the order ticked, distinct corporations, rows, then after the
  // postcode state the rows lacking a code and the memory in bytes. For business items the
  // corporations shown are the row count, 169 in the first case, although the distinct count is 0.
  struct Case {
    ExtractionStatus status;
    std::string text;
  } cases[] = {
      {{Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, 71, 0, 169, PS::NOT_COLLECTED, 0, 0},
       "選択された営業品目: 71 件\n該当する法人: 169 件\n（郵便番号 未収集）"},
      {{Scene::BY_BUSINESS_ITEMS, MatchMode::ALL, 2, 0, 3, PS::COLLECTED, 0, 0},
       "選択された営業品目: 2 件\n該当する法人: 3 件\n（郵便番号 収集済）"},
      // Partly collected: the rows still lacking a code, before the memory warning.
      {{Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, 71, 0, 1234, PS::PARTLY_COLLECTED, 30, 6 * GIB},
       "選択された営業品目: 71 件\n該当する法人: 1,234 件\n（郵便番号 一部収集済）\n郵便番号が未収集の行: 30 行 ／ 全 "
       "1,234 行" +
           warning},
      {{Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS, 3, 2, 4, PS::PARTLY_COLLECTED, 1, 0},
       "選択された分類項目: 3 件\n該当する法人: 2 件\n（郵便番号 一部収集済）\n該当する特許情報: 4 件\n"
       "郵便番号が未収集の行: 1 行 ／ 全 4 行"},
      {{Scene::BY_TRADEMARK_INFO, MatchMode::CORPORATE_ONLY, 3, 2, 2, PS::COLLECTED, 0, 5 * GIB + 1},
       "選択された分類項目: 3 件\n該当する法人: 2 件\n（郵便番号 収集済）" + warning},
      {{Scene::BY_DESIGN_INFO, MatchMode::ALL_RECORDS, 0, 0, 0, PS::NOT_COLLECTED, 0, 0},
       "選択された分類項目: 0 件\n該当する法人: 0 件\n該当する意匠情報: 0 件"},
  };
  // In the last case nothing is ticked, and the postcode part is missing from the text. The line
  // with the number of records appears for class scenes in ALL_RECORDS mode, not in
  // CORPORATE_ONLY.
  for (const auto& c : cases) EXPECT_EQ(extraction_status_text(c.status), c.text);
}

// Holds the two sample tables and one index for the refilter tests. GoogleTest builds a new
// fixture object for every test, so what one test puts into the index, or a table it replaces,
// does not reach the next.
class Refilter : public ::testing::Test {
 protected:
  // The refilter as the main screen runs it: the scene's table and the screen's index.
  RefilterResult run(Scene scene, const std::vector<std::string>& ticked, MatchMode mode, std::string_view pref,
                     std::uint64_t resident_bytes) {
    // Business items have a table of their own; the three class scenes share the patents table.
    // Passing the member index lets repeated runs within one test meet the numbers kept by earlier
    // ones.
    return refilter(scene == Scene::BY_BUSINESS_ITEMS ? business : patents, scene, ticked, mode, pref, resident_bytes,
                    &index);
  }
  std::shared_ptr<const Table> business = share(sample_business());
  std::shared_ptr<const Table> patents = share(sample_patents());
  // Lives as long as the test's fixture, across all its runs; a test that needs an untouched index
  // must use it before calling prepare.
  RefilterIndex index;
};

TEST_F(Refilter, BusinessItemsTexts) {
  auto r = run(Scene::BY_BUSINESS_ITEMS, {"101", "305"}, MatchMode::ANY, "全国", 0);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.status_text, "選択された営業品目: 2 件\n該当する法人: 4 件\n（郵便番号 未収集）");

  // With nothing ticked the refilter still reports a change, so an empty extraction takes the
  // place of the former one. The postcode part goes from the text.
  r = run(Scene::BY_BUSINESS_ITEMS, {}, MatchMode::ANY, "全国", 0);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.extracted->num_rows(), 0u);
  EXPECT_EQ(r.status_text, "選択された営業品目: 0 件\n該当する法人: 0 件");

  // One ticked item without a match keeps the postcode part, unlike no ticked item at all: the
  // tick count decides, not the number of rows found.
  r = run(Scene::BY_BUSINESS_ITEMS, {"999"}, MatchMode::ALL, "全国", 6 * GIB);
  EXPECT_EQ(r.extracted->num_rows(), 0u);
  EXPECT_EQ(r.status_text,
            "選択された営業品目: 1 件\n該当する法人: 0 件\n（郵便番号 未収集）"
            "\n※ メモリ使用量が 5 GB を超えています。アプリの再起動をおすすめします。");
}

TEST_F(Refilter, ClassTextsByMode) {
  auto r = run(Scene::BY_PATENT_INFO, {"A01", "B65", "G06"}, MatchMode::ALL_RECORDS, "全国", 0);
  EXPECT_EQ(r.status_text, "選択された分類項目: 3 件\n該当する法人: 2 件\n（郵便番号 未収集）\n該当する特許情報: 4 件");
  // The extraction has three rows here, but the text says 2 corporations, because the status
  // counts distinct corporate numbers.
  r = run(Scene::BY_PATENT_INFO, {"A01", "B65", "G06"}, MatchMode::CORPORATE_ONLY, "全国", 0);
  EXPECT_EQ(r.status_text, "選択された分類項目: 3 件\n該当する法人: 2 件\n（郵便番号 未収集）");
  r = run(Scene::BY_TRADEMARK_INFO, {}, MatchMode::ALL_RECORDS, "全国", 0);
  EXPECT_EQ(r.status_text, "選択された分類項目: 0 件\n該当する法人: 0 件\n該当する商標情報: 0 件");
  r = run(Scene::BY_DESIGN_INFO, {}, MatchMode::CORPORATE_ONLY, "全国", 0);
  EXPECT_EQ(r.status_text, "選択された分類項目: 0 件\n該当する法人: 0 件");
  r = run(Scene::BY_DESIGN_INFO, {"Z9"}, MatchMode::ALL_RECORDS, "全国", 0);
  EXPECT_EQ(r.status_text, "選択された分類項目: 1 件\n該当する法人: 0 件\n（郵便番号 未収集）\n該当する意匠情報: 0 件");
}

TEST_F(Refilter, RegionNameGivesEmptyExtractionAndText) {
  for (const auto scene : ALL_SCENES) {
    // 101 and A01 would match rows of the business and patent samples, so the empty result there
    // comes from the region name. The first mode of the scene is used because modes differ between
    // kinds of scene.
    auto r = run(scene, {"101", "A01"}, match_modes(scene).front(), "関東", 6 * GIB);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.extracted->num_rows(), 0u);
    // The text is wholly empty: even 6 * GIB of memory adds no warning.
    EXPECT_EQ(r.status_text, "");
  }
  EXPECT_TRUE(is_region_name("九州・沖縄"));
  EXPECT_FALSE(is_region_name("東京都"));
  EXPECT_FALSE(is_region_name("全国"));
}

TEST_F(Refilter, EmptyCorporateTableChangesNothing) {
  // A null table and a table without rows both report no change, unlike an empty tick list on a
  // filled table, which gives a new empty extraction.
  auto r = refilter(nullptr, Scene::BY_BUSINESS_ITEMS, {"101"}, MatchMode::ANY, "全国", 0, &index);
  EXPECT_FALSE(r.changed);
  r = refilter(share(Table()), Scene::BY_PATENT_INFO, {}, MatchMode::ALL_RECORDS, "全国", 0, &index);
  EXPECT_FALSE(r.changed);
}

TEST_F(Refilter, ANewTableIsNotJudgedByTheLastOnesNumbers) {
  // Refilters remember per-table numbers of codes and corporations; a fetch
  // that installs another table must get results of its own, whether or not
  // the caller clears the index.
  for (const bool cleared : {false, true}) {
    patents = share(sample_patents());
    // Fills the index for the first table before the refilter runs, so there is something stale to
    // misuse after the exchange.
    index.prepare(patents, Scene::BY_PATENT_INFO, MatchMode::CORPORATE_ONLY);
    auto r = run(Scene::BY_PATENT_INFO, {"A01"}, MatchMode::ALL_RECORDS, "全国", 0);
    EXPECT_EQ(texts(*r.extracted, "CorporateNumber"), (std::vector<std::string>{"2000000000001", "2000000000002"}));
    // A01 heads the first table but comes after B65 here, and there are three rows instead of six,
    // so numbers kept from the old table would pick wrong rows.
    patents = share(patent_table({
        {{"CorporateNumber", "7"}, {"PatentMainCategory", "B65"}, {"PatentClassificationCodeJP", "運搬"}},
        {{"CorporateNumber", "8"}, {"PatentMainCategory", "A01"}, {"PatentClassificationCodeJP", "農業"}},
        {{"CorporateNumber", "8"}, {"PatentMainCategory", "A01"}, {"PatentClassificationCodeJP", "農業"}},
    }));
    if (cleared) index.clear();
    r = run(Scene::BY_PATENT_INFO, {"A01"}, MatchMode::ALL_RECORDS, "全国", 0);
    EXPECT_EQ(texts(*r.extracted, "CorporateNumber"), (std::vector<std::string>{"8", "8"}));
    index.prepare(patents, Scene::BY_PATENT_INFO, MatchMode::CORPORATE_ONLY);
    // The two rows of corporation 8 are equal once the category columns are gone, so they merge
    // into one.
    EXPECT_EQ(run(Scene::BY_PATENT_INFO, {"A01"}, MatchMode::CORPORATE_ONLY, "全国", 0).extracted->num_rows(), 1u);
    // This checks the ALL_RECORDS run above, not the CORPORATE_ONLY run just made: one corporation
    // with two records.
    EXPECT_EQ(r.status_text,
              "選択された分類項目: 1 件\n該当する法人: 1 件\n（郵便番号 未収集）\n該当する特許情報: 2 件");
  }
}

TEST_F(Refilter, RemembersNothingThatChangesTheResult) {
  // The refilter keeps per-table numbers; its tables and counts equal the
  // plain filters', before the numbers exist, after, and without an index.
  auto check = [&](const std::string& when, RefilterIndex* with) {
    // Runs both modes with two tick lists and two prefectures, eight combinations, against the
    // plain filter as the reference.
    for (const MatchMode mode : {MatchMode::ALL_RECORDS, MatchMode::CORPORATE_ONLY}) {
      for (const std::vector<std::string>& ticked :
           {std::vector<std::string>{"A01"}, std::vector<std::string>{"G06", "B65", "A011"}}) {
        for (const char* pref : {"全国", "東京都"}) {
          const auto r = refilter(patents, Scene::BY_PATENT_INFO, ticked, mode, pref, 0, with);
          const auto plain = filter_by_classes(*patents, Scene::BY_PATENT_INFO, ticked, mode, pref);
          EXPECT_TRUE(r.extracted->equals(*plain)) << text(mode) << " " << pref << " " << when;
          // The label before the number and the unit after it are part of the search, so a count
          // of 2 is not found inside 12.
          EXPECT_NE(r.status_text.find("該当する法人: " + format_count(count_distinct_corporations(*plain)) + " 件"),
                    std::string::npos)
              << when;
        }
      }
    }
  };
  // The order matters: no index, then the index as yet unprepared, then the same index after
  // prepare for both modes. Nothing clears it in between.
  check("without an index", nullptr);
  check("first", &index);
  index.prepare(patents, Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS);
  index.prepare(patents, Scene::BY_PATENT_INFO, MatchMode::CORPORATE_ONLY);
  check("prepared", &index);
}

// The rows of a refilter come before its table: the status is the same, the
// table built from the rows is the refilter's, and a part of the rows (as a
// narrowing keeps them) gives the same rows of that table.
TEST_F(Refilter, TheRowsGiveTheStatusAndTheTableOfTheRefilter) {
  struct Case {
    Scene scene;
    std::vector<std::string> ticked;
    MatchMode mode;
    const char* pref;
  };
  // The cases cover matches, an empty tick list, a number that matches nothing, and a region name,
  // since the rows and the built table must agree for empty results too.
  const std::vector<Case> cases = {
      {Scene::BY_BUSINESS_ITEMS, {"101", "305"}, MatchMode::ANY, "全国"},
      {Scene::BY_BUSINESS_ITEMS, {"101", "305"}, MatchMode::ALL, "東京都"},
      {Scene::BY_BUSINESS_ITEMS, {}, MatchMode::ANY, "全国"},
      {Scene::BY_BUSINESS_ITEMS, {"999"}, MatchMode::ANY, "全国"},
      {Scene::BY_PATENT_INFO, {"A01", "B65", "G06"}, MatchMode::ALL_RECORDS, "全国"},
      {Scene::BY_PATENT_INFO, {"A01", "B65", "G06"}, MatchMode::CORPORATE_ONLY, "全国"},
      {Scene::BY_PATENT_INFO, {"G06"}, MatchMode::CORPORATE_ONLY, "東京都"},
      {Scene::BY_TRADEMARK_INFO, {}, MatchMode::ALL_RECORDS, "全国"},
      {Scene::BY_DESIGN_INFO, {"A01"}, MatchMode::ALL_RECORDS, "関東"},
  };
  // The unprepared pass has to come first, as the index is shared by both passes and keeps what
  // prepare gives it.
  for (const bool prepared : {false, true}) {
    if (prepared) {
      for (const MatchMode mode : {MatchMode::ALL_RECORDS, MatchMode::CORPORATE_ONLY})
        index.prepare(patents, Scene::BY_PATENT_INFO, mode);
    }
    for (const Case& c : cases) {
      const std::string name =
          text(c.mode) + " " + c.pref + " " + std::to_string(c.ticked.size()) + (prepared ? " prepared" : "");
      const auto table = c.scene == Scene::BY_BUSINESS_ITEMS ? business : patents;
      // Memory above the limit makes the warning part of the status texts that are compared.
      const RefilterResult r = run(c.scene, c.ticked, c.mode, c.pref, 6 * GIB);
      const RefilterSelection s = refilter_selection(table, c.scene, c.ticked, c.mode, c.pref, 6 * GIB, &index);
      EXPECT_EQ(s.changed, r.changed) << name;
      EXPECT_EQ(s.status_text, r.status_text) << name;
      EXPECT_EQ(*s.rows, *r.source_rows) << name;
      const auto built = extracted_table(s);
      EXPECT_TRUE(built->equals(*r.extracted)) << name;
      EXPECT_EQ(built->column_names(), r.extracted->column_names()) << name;
      // Every other row of the extraction.
      Selection positions, rows;
      // Positions count within the extraction, rows within the source table. In the first case the
      // extraction holds source rows 0, 1, 3 and 4, so positions 0 and 2 stand for rows 0 and 3.
      for (std::size_t i = 0; i < s.rows->size(); i += 2) {
        positions.push_back(static_cast<std::uint32_t>(i));
        rows.push_back((*s.rows)[i]);
      }
      // The same subset reached in two ways: from the source table by its row numbers, and from
      // the finished extraction by position. Mixing the two kinds of number would select other
      // rows.
      EXPECT_TRUE(extracted_table(s, &rows)->equals(*take(*r.extracted, positions))) << name;
    }
  }
  // All the rows of the table in order: its own columns, not a copy.
  const RefilterSelection all =
      refilter_selection(business, Scene::BY_BUSINESS_ITEMS, {"101", "202", "305"}, MatchMode::ANY, "全国", 0);
  // 101, 202 and 305 together match all five sample rows, which the next check needs.
  ASSERT_EQ(all.rows->size(), business->num_rows());
  // Compares the shared pointers, not the contents: the very same table object must come back.
  EXPECT_EQ(extracted_table(all), business);
  // All rows are present but in reverse, so a shortcut that looked at the number of rows alone
  // would return them in the wrong order. As the selection is the whole table, positions and row
  // numbers are the same here.
  Selection reversed(all.rows->rbegin(), all.rows->rend());
  EXPECT_TRUE(extracted_table(all, &reversed)->equals(*take(*business, reversed)));
}

// The selector's texts and the modes they name; a text that names no mode is
// no mode at all, not a quiet "すべてに該当".
TEST(MatchModes, TextsAndTheModesOfEachScene) {
  // "すべて" is also the beginning of "すべてに該当", so the texts must be compared whole; matching by
  // prefix would confuse ALL_RECORDS with ALL.
  const std::vector<std::pair<MatchMode, std::string>> cases = {{MatchMode::ANY, "いずれかに該当"},
                                                                {MatchMode::ALL, "すべてに該当"},
                                                                {MatchMode::ALL_RECORDS, "すべて"},
                                                                {MatchMode::CORPORATE_ONLY, "法人情報のみ"}};
  for (const auto& [mode, mode_text] : cases) {
    EXPECT_EQ(text(mode), mode_text);
    EXPECT_EQ(match_mode_from_text(mode_text), mode);
  }
  EXPECT_EQ(match_mode_from_text("typo"), std::nullopt);
  EXPECT_EQ(match_mode_from_text(""), std::nullopt);
  // The order counts as well as the members: the region test above takes the first mode of each
  // scene.
  EXPECT_EQ(match_modes(Scene::BY_BUSINESS_ITEMS), (std::vector<MatchMode>{MatchMode::ANY, MatchMode::ALL}));
  for (const Scene scene : {Scene::BY_PATENT_INFO, Scene::BY_DESIGN_INFO, Scene::BY_TRADEMARK_INFO}) {
    EXPECT_EQ(match_modes(scene), (std::vector<MatchMode>{MatchMode::ALL_RECORDS, MatchMode::CORPORATE_ONLY}));
  }
  // A mode of the other kind of scene selects nothing.
  EXPECT_EQ(filter_by_business_items(sample_business(), {"101"}, MatchMode::ALL_RECORDS, "全国")->num_rows(), 0u);
  // A01 would give two rows in ALL_RECORDS mode, so the empty result is due to the mode alone.
  EXPECT_EQ(filter_by_classes(sample_patents(), Scene::BY_PATENT_INFO, {"A01"}, MatchMode::ANY, "全国")->num_rows(),
            0u);
}

}  // namespace
}  // namespace hojinavi
