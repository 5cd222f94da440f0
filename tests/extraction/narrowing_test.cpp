// Narrowing of an extraction: legal forms, tolerant values, the conditions on
// a small corporate table, the counts beside the choices, and the summary line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/extraction/filtering.h"
#include "core/extraction/narrowing.h"
#include "tests/extraction/corporate_tables.h"

namespace hojinavi {
namespace {

using Id = MunicipalityIndex::Id;

// Each case gives a corporate name and the form expected from it. The form word may stand before
// or after the proper name, 公社 counts only as an ending, and a name without a known form word, the
// empty one included, gives OTHER rather than an error.
TEST(LegalForms, FromTheCorporateName) {
  const struct {
    const char* name;
    LegalForm form;
  } cases[] = {
      {"株式会社山田商事", LegalForm::KABUSHIKI_KAISHA},
      {"山田商事株式会社", LegalForm::KABUSHIKI_KAISHA},
      {"株式会社　日本", LegalForm::KABUSHIKI_KAISHA},
      {"有限会社丸一", LegalForm::YUGEN_KAISHA},
      {"丸一合同会社", LegalForm::GODO_KAISHA},
      {"合名会社山本", LegalForm::GOMEI_KAISHA},
      {"合資会社山本", LegalForm::GOSHI_KAISHA},
      {"一般社団法人日本協会", LegalForm::IPPAN_SHADAN_HOJIN},
      {"一般財団法人日本財団", LegalForm::IPPAN_ZAIDAN_HOJIN},
      {"公益社団法人日本", LegalForm::KOEKI_SHADAN_HOJIN},
      {"公益財団法人日本", LegalForm::KOEKI_ZAIDAN_HOJIN},
      {"特定非営利活動法人みらい", LegalForm::TOKUTEI_HIEIRI},
      {"ＮＰＯ法人みらい", LegalForm::TOKUTEI_HIEIRI},  // full-width letters through NFKC
      {"社会福祉法人さくら会", LegalForm::SHAKAI_FUKUSHI_HOJIN},
      {"医療法人社団健友会", LegalForm::IRYO_HOJIN},
      {"社会医療法人財団", LegalForm::IRYO_HOJIN},
      {"学校法人青葉学園", LegalForm::GAKKO_HOJIN},
      {"宗教法人光明寺", LegalForm::SHUKYO_HOJIN},
      {"全国農業協同組合連合会", LegalForm::KYODO_KUMIAI},
      {"東京都生活協同組合", LegalForm::KYODO_KUMIAI},
      {"独立行政法人国際協力機構", LegalForm::PUBLIC_CORPORATION},
      {"地方独立行政法人東京都立病院機構", LegalForm::PUBLIC_CORPORATION},
      {"国立研究開発法人産業技術総合研究所", LegalForm::PUBLIC_CORPORATION},
      {"国立大学法人東京大学", LegalForm::PUBLIC_CORPORATION},
      {"公立大学法人大阪", LegalForm::PUBLIC_CORPORATION},
      {"大学共同利用機関法人自然科学研究機構", LegalForm::PUBLIC_CORPORATION},
      {"東京都住宅供給公社", LegalForm::PUBLIC_CORPORATION},
      {"公社ビル管理株式会社", LegalForm::KABUSHIKI_KAISHA},  // 公社 only at the end
      // The form written first wins over a form word later in the name.
      {"株式会社有限会社研究所", LegalForm::KABUSHIKI_KAISHA},
      {"一般社団法人日本株式会社協会", LegalForm::IPPAN_SHADAN_HOJIN},
      {"山田工務店", LegalForm::OTHER},
      {"札幌市", LegalForm::OTHER},
      {"", LegalForm::OTHER},
  };
  // Compares the forms by their display names so that a failure prints readable text. This is as
  // strict as comparing the enum values, because the next test requires the names to be distinct.
  for (const auto& c : cases) EXPECT_EQ(name(legal_form_of(c.name)), name(c.form)) << c.name;
}

TEST(LegalForms, ChoicesAndTheirNames) {
  const auto& forms = legal_forms();
  // Fatal, because front() and back() below need a list that is not empty.
  ASSERT_EQ(forms.size(), LEGAL_FORM_COUNT);
  EXPECT_EQ(name(forms.front()), "株式会社");
  EXPECT_EQ(name(LegalForm::PUBLIC_CORPORATION), "独立行政法人等");
  EXPECT_EQ(name(forms.back()), "その他");
  std::set<std::string> names;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // A form's place in the list must equal its enum value: ChoiceCounts::kinds is indexed by the
    // enum value, so a different order would put a count beside the wrong choice.
    EXPECT_EQ(static_cast<std::size_t>(forms[i]), i);
    names.insert(name(forms[i]));
    // Round trip: the display name of a form must lead back to the same form.
    EXPECT_EQ(legal_form_from_name(name(forms[i])), forms[i]);
  }
  EXPECT_EQ(names.size(), LEGAL_FORM_COUNT);
  // Half-width and full-width spaces around the name are dropped before the lookup. What remains
  // must match a whole display name, so the leading part 株式 below finds nothing.
  EXPECT_EQ(legal_form_from_name(" 株式会社　"), LegalForm::KABUSHIKI_KAISHA);
  EXPECT_FALSE(legal_form_from_name("株式"));
  EXPECT_FALSE(legal_form_from_name("独立行政法人"));  // the choice is 独立行政法人等
}

// Commas are accepted between digits and blanks at the ends, in either width. A sign, a decimal
// point, a unit such as 万, an inner blank, or a leading, trailing or doubled comma makes the whole
// value unknown, never a partly read number. Eighteen digits are the longest accepted, and such a
// number always fits in 64 bits.
TEST(TolerantValues, WholeNumbers) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"10000000", 10000000},
      {"10,000,000", 10000000},
      {"１０，０００，０００", 10000000},  // full-width digits and comma
      {"  300 ", 300},
      {"　３００　", 300},
      {"0", 0},
      {"999999999999999999", 999999999999999999},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1000万", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {",100", std::nullopt},
      {"100,", std::nullopt},
      {"1,,000", std::nullopt},
      {"1 000", std::nullopt},
      {"1000000000000000000", std::nullopt},  // 19 digits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.text), c.value) << c.text;
}

// A grade is one letter from A to D after trimming, width folding and upper-casing, so Ｂ gives B
// while Ａランク gives nothing. A year needs four leading digits that stand alone, are followed by a
// separator, or begin an eight-digit date: 20150401 gives 2015, but the six digits 201504 are
// refused. Era dates, two-digit years and the year 0000 are unknown.
TEST(TolerantValues, GradesAndYears) {
  const struct {
    const char* text;
    std::optional<char> grade;
  } grades[] = {{"A", 'A'},          {"d", 'D'},           {"Ｂ", 'B'},        {" C ", 'C'},
                {"E", std::nullopt}, {"AB", std::nullopt}, {"", std::nullopt}, {"Ａランク", std::nullopt}};
  for (const auto& c : grades) EXPECT_EQ(parse_grade(c.text), c.grade) << c.text;

  const struct {
    const char* text;
    std::optional<int> year;
  } years[] = {{"2015-04-01", 2015},
               {"2015/4/1", 2015},
               {"2015年4月1日", 2015},
               {"20150401", 2015},
               {"２０１５－０４－０１", 2015},
               {" 1999 ", 1999},
               {"1999", 1999},
               {"201504", std::nullopt},
               {"昭和60年", std::nullopt},
               {"", std::nullopt},
               {"0000-01-01", std::nullopt},
               {"15-04-01", std::nullopt}};
  for (const auto& c : years) EXPECT_EQ(parse_year(c.text), c.year) << c.text;
}

// A small by-business-items table over a small index; rows named by their
// corporate numbers "1" to "6".
class NarrowingOnATable : public ::testing::Test {
 protected:
  // Builds the fixture in dependency order: the index and the table first, then the attributes
  // made from both, then the extraction over the attributes. The rows mix plain, full-width,
  // missing and unreadable values so that known and unknown values meet in each numeric condition.
  void SetUp() override {
    auto built = MunicipalityIndex::build(
        {{"北海道", "札幌市中央区"}, {"北海道", "札幌市北区"}, {"北海道", "上川郡東川町"}, {"東京都", "千代田区"}});
    // A fatal failure here ends SetUp, and GoogleTest then does not run the test body, so no test
    // dereferences an index that was not built.
    ASSERT_TRUE(built) << built.error();
    index = *built;
    table = std::make_shared<const Table>(test::business_table({
        {{"CorporateNumber", "1"},
         {"CorporateName", "株式会社A"},
         {"Address", "北海道札幌市中央区北一条"},
         {"CapitalStock", "10,000,000"},
         {"EmployeeCount", "50"},
         {"CertificationGrade", "A"},
         {"IncorporationDate", "2015-04-01"},
         {"BusinessItemList", "101"}},
        {{"CorporateNumber", "2"},
         {"CorporateName", "B有限会社"},
         {"Address", "北海道札幌市北区"},
         {"CapitalStock", "５０００００００"},
         {"EmployeeCount", " 120 "},
         {"CertificationGrade", "b"},
         {"IncorporationDate", "2020/1/1"},
         {"BusinessItemList", "101"}},
        {{"CorporateNumber", "3"},
         {"CorporateName", "一般社団法人C"},
         {"Address", "北海道東川町"},
         {"EmployeeCount", "abc"},
         {"BusinessItemList", "101"}},
        {{"CorporateNumber", "4"},
         {"CorporateName", "株式会社D"},
         {"Address", "東京都千代田区"},
         {"CapitalStock", "300000000"},
         {"EmployeeCount", "3"},
         {"CertificationGrade", "C"},
         {"IncorporationDate", "19990101"},
         {"BusinessItemList", "101"}},
        {{"CorporateNumber", "5"},
         {"CorporateName", "Ｅ株式会社"},
         {"Address", "どこか"},
         {"CapitalStock", "1000万"},
         {"CertificationGrade", "D"},
         {"IncorporationDate", "昭和60年"},
         {"BusinessItemList", "101"}},
        {{"CorporateNumber", "6"},
         {"CorporateName", "全国農業協同組合連合会"},
         {"Address", "北海道札幌市中央区"},
         {"CapitalStock", "0"},
         {"EmployeeCount", "0"},
         {"CertificationGrade", "A"},
         {"IncorporationDate", "2024-12-31"},
         {"BusinessItemList", "202"}},
    }));
    attributes = NarrowingAttributes::build(table, index);
    // Selects the table rows in their own order, so in this fixture a position in the extraction
    // equals the table row.
    all_rows = std::make_shared<const Selection>(Selection{0, 1, 2, 3, 4, 5});
    extraction = NarrowableExtraction(attributes, all_rows);
  }

  // Looks up a municipality id by name. A failed lookup is recorded with a non-fatal check, since
  // the fatal macros cannot be used in a function that returns a value; UNKNOWN is then returned
  // so that the error is not dereferenced.
  Id city(const char* name) const {
    auto id = index->find(name, 0);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : MunicipalityIndex::UNKNOWN;
  }
  // The corporate numbers of the rows that pass, joined.
  std::string passing(const Narrowing& n) const {
    // The result holds positions in the extraction, not table rows, so each one goes through
    // all_rows before the corporate number is read. The numbers are single digits, which keeps the
    // joined text unambiguous: "126" means corporations 1, 2 and 6.
    const NarrowingResult result = apply_narrowing(extraction, n);
    std::string out;
    for (auto position : result.rows) out += table->text("CorporateNumber")->view((*all_rows)[position]);
    // Each corporation has one row in this table, so both totals must agree. The patent test below
    // covers corporations with several rows.
    EXPECT_EQ(result.corporations, result.rows.size());
    return out;
  }

  // The index and the table are the sources of the attributes, and the extraction joins the
  // attributes with the selected rows. The extraction is empty until SetUp assigns it.
  std::shared_ptr<const MunicipalityIndex> index;
  std::shared_ptr<const Table> table;
  std::shared_ptr<const NarrowingAttributes> attributes;
  std::shared_ptr<const Selection> all_rows;
  NarrowableExtraction extraction;
};

TEST_F(NarrowingOnATable, EachConditionAndTheirCombination) {
  // Makes a Narrowing from a setter, so a case states only the conditions it sets; the others keep
  // their defaults, which restrict nothing.
  auto with = [](auto set) {
    Narrowing n;
    set(n);
    return n;
  };
  const struct {
    const char* what;
    Narrowing narrowing;
    const char* rows;
  } cases[] = {
      {"none", Narrowing{}, "123456"},
      {"include_unknown alone is no condition", with([](Narrowing& n) { n.include_unknown_everywhere(); }), "123456"},
      {"a designated city includes its wards", with([&](Narrowing& n) { n.cities = {city("札幌市")}; }), "126"},
      {"one ward", with([&](Narrowing& n) { n.cities = {city("札幌市中央区")}; }), "16"},
      {"city and unknown", with([&](Narrowing& n) {
         // Corporations 1, 2 and 6 lie in wards of 札幌市. The address どこか of corporation 5 belongs
         // to no municipality of the index, so only the unknown flag lets it in.
         n.cities = {city("札幌市")};
         n.include_unknown_city = true;
       }),
       "1256"},
      {"town without its 郡", with([&](Narrowing& n) {
         // The index holds 上川郡東川町, while both this lookup and the address of corporation 3 leave
         // out 上川郡. Both must still reach the same entry.
         n.cities = {city("東川町"), city("千代田区")};
       }),
       "34"},
      {"kind", with([](Narrowing& n) { n.kinds = {LegalForm::KABUSHIKI_KAISHA}; }), "145"},
      {"kinds", with([](Narrowing& n) {
         // Values within one condition are alternatives: corporation 3 passes as 一般社団法人 and
         // corporation 6 as a cooperative.
         n.kinds = {LegalForm::KYODO_KUMIAI, LegalForm::IPPAN_SHADAN_HOJIN};
       }),
       "36"},
      {"capital min", with([](Narrowing& n) { n.capital_min = 10'000'000; }), "124"},
      {"capital min, unknown included", with([](Narrowing& n) {
         // The minimum alone passes 1, 2 and 4. The flag adds 3, which has no capital, and 5,
         // whose 1000万 cannot be read. Corporation 6 stays out because its capital of 0 is a known
         // value below the minimum.
         n.capital_min = 10'000'000;
         n.include_unknown_capital = true;
       }),
       "12345"},
      {"capital max", with([](Narrowing& n) { n.capital_max = 10'000'000; }), "16"},
      {"capital range", with([](Narrowing& n) {
         // Both ends are inclusive. One yen above the 10,000,000 of corporation 1 drops it, while
         // corporation 4 passes with exactly 300,000,000.
         n.capital_min = 10'000'001;
         n.capital_max = 300'000'000;
       }),
       "24"},
      {"employees range", with([](Narrowing& n) {
         // The bounds are the exact figures of corporations 1 and 2, so an exclusive comparison at
         // either end would lose one of them.
         n.employees_min = 50;
         n.employees_max = 120;
       }),
       "12"},
      {"employees, unknown of another condition does not count", with([](Narrowing& n) {
         // Corporations 4 and 6 pass with 3 and 0 employees. The number of employees of 3 and 5 is
         // unknown, and the flag for capital must not let them in, since each flag acts on its own
         // condition only.
         n.employees_max = 10;
         n.include_unknown_capital = true;
       }),
       "46"},
      {"grades", with([](Narrowing& n) {
         // Corporation 2 has a lower-case b in the table and must be found as grade B.
         n.grades = {'A', 'B'};
       }),
       "126"},
      {"grade and unknown", with([](Narrowing& n) {
         // Corporation 3 has no grade and enters through the flag. Corporation 5 has the known
         // grade D and stays out.
         n.grades = {'A'};
         n.include_unknown_grade = true;
       }),
       "136"},
      {"founded range", with([](Narrowing& n) {
         // Only the year is compared, and both ends count: corporation 1 dates from 2015 and
         // corporation 2 from 2020.
         n.founded_from = 2015;
         n.founded_to = 2020;
       }),
       "12"},
      {"founded to", with([](Narrowing& n) { n.founded_to = 1999; }), "4"},
      {"founded from, unknown included", with([](Narrowing& n) {
         // Corporation 6 passes with 2024. Corporation 3 has no date and the era date of 5 gives
         // no year, so these two come in as unknown.
         n.founded_from = 2021;
         n.include_unknown_founded = true;
       }),
       "356"},
      {"name, NFKC on both sides", with([](Narrowing& n) { n.name_contains = "Ｅ"; }), "5"},
      {"name", with([](Narrowing& n) { n.name_contains = "株式会社"; }), "145"},
      {"name that none has", with([](Narrowing& n) { n.name_contains = "山田"; }), ""},
      {"all together", with([&](Narrowing& n) {
         // Different conditions must all hold. The city alone passes 126, the kind 145, the
         // capital 124 and the grades 126; only corporation 1 is in all four sets.
         n.cities = {city("札幌市")};
         n.kinds = {LegalForm::KABUSHIKI_KAISHA};
         n.capital_min = 10'000'000;
         n.grades = {'A', 'B'};
       }),
       "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(passing(c.narrowing), c.rows) << c.what;
}

TEST_F(NarrowingOnATable, TheRowsOfAnExtractionAreNarrowedByTheirTableRows) {
  // An extraction of rows 5, 3 and 0 of the table (in that order).
  const NarrowableExtraction part(attributes, std::make_shared<const Selection>(Selection{5, 3, 0}));
  Narrowing n;
  n.kinds = {LegalForm::KABUSHIKI_KAISHA};
  // The selected table rows 5, 3 and 0 are corporations 6, 4 and 1. The last two are 株式会社, so the
  // result is positions 1 and 2; using table rows as positions would give 3 and 0.
  const NarrowingResult result = apply_narrowing(part, n);
  EXPECT_EQ(result.rows, (Selection{1, 2}));  // positions in the extraction
  EXPECT_EQ(result.corporations, 2u);
  // Counting follows the same selection. Corporation 5, the only one with an unknown municipality,
  // is not in this extraction, which is why the unknown count is zero.
  const auto counts = count_choices(part, Narrowing{});
  EXPECT_EQ(counts.kinds[static_cast<std::size_t>(LegalForm::KABUSHIKI_KAISHA)], 2u);
  EXPECT_EQ(counts.kinds[static_cast<std::size_t>(LegalForm::KYODO_KUMIAI)], 1u);
  EXPECT_EQ(counts.unknown_municipality, 0u);
}

// Every count beside a choice equals the corporations that narrowing to that
// one choice (with the other conditions kept) gives.
void expect_counts_match_rows(const NarrowableExtraction& extraction, const Narrowing& base,
                              const MunicipalityIndex& index) {
  // One counting call is checked against many separate narrowings. For each facet the loops
  // replace that facet's own condition in a copy of base and keep the others, which is the rule
  // the counts must follow.
  const ChoiceCounts counts = count_choices(extraction, base);
  // Fatal, because the loop below reads one count for each id of the index.
  ASSERT_EQ(counts.municipalities.size(), index.size());
  for (std::size_t id = 0; id < index.size(); ++id) {
    Narrowing n = base;
    n.cities = {static_cast<Id>(id)};
    // Without this, a base that includes unknown municipalities would add them to every city and
    // the comparison would fail.
    n.include_unknown_city = false;
    EXPECT_EQ(counts.municipalities[id], apply_narrowing(extraction, n).corporations)
        << index.display_name(static_cast<Id>(id), true);
  }
  {
    // 不明: what the unknown flag adds to a choice.
    Narrowing n = base;
    // City 0 serves only as a city to measure against. Narrowing to it with and without the flag
    // differs by the corporations of unknown municipality, whichever city is taken.
    n.cities = {0};
    n.include_unknown_city = true;
    const std::size_t with_unknown = apply_narrowing(extraction, n).corporations;
    n.include_unknown_city = false;
    EXPECT_EQ(counts.unknown_municipality, with_unknown - apply_narrowing(extraction, n).corporations);
  }
  std::size_t kinds = 0;
  for (LegalForm form : legal_forms()) {
    Narrowing n = base;
    n.kinds = {form};
    EXPECT_EQ(counts.kinds[static_cast<std::size_t>(form)], apply_narrowing(extraction, n).corporations) << name(form);
    kinds += counts.kinds[static_cast<std::size_t>(form)];
  }
  // Each row has exactly one legal form, with OTHER for names without a known one, so the counts
  // by kind must add up to the total once the kind condition is removed. This holds for
  // corporations with several rows as long as those rows agree on the form, as they do in these
  // tables.
  Narrowing without_kinds = base;
  without_kinds.kinds.clear();
  EXPECT_EQ(kinds, apply_narrowing(extraction, without_kinds).corporations);
  for (char g : {'A', 'B', 'C', 'D'}) {
    Narrowing n = base;
    n.grades = {g};
    // The count beside a grade leaves out corporations without one, so the flag must be off here
    // as well.
    n.include_unknown_grade = false;
    EXPECT_EQ(counts.grades[g - 'A'], apply_narrowing(extraction, n).corporations) << g;
  }
}

TEST_F(NarrowingOnATable, CountsBesideTheChoicesAreTheRowsOfThatChoice) {
  const struct {
    const char* what;
    Narrowing narrowing;
  } bases[] = {
      {"nothing else", Narrowing{}},
      {"capital",
       [] {
         // The lambda is called at once to give the value. A minimum of 1 removes corporation 6
         // with its capital of 0, and corporations 3 and 5 whose capital is unknown.
         Narrowing n;
         n.capital_min = 1;
         return n;
       }()},
      {"kind and grade (their own facets ignored)",
       [] {
         Narrowing n;
         // Shows that a facet ignores its own ticks: with only A and C ticked, the count beside D
         // must still be 1, for corporation 5, which is a 株式会社 of grade D. The count of
         // cooperatives is likewise 1, for corporation 6 of grade A.
         n.kinds = {LegalForm::KABUSHIKI_KAISHA};
         n.grades = {'A', 'C'};
         return n;
       }()},
      {"city",
       [&] {
         Narrowing n;
         // With this base the kinds are counted over corporations 1, 2, 5 and 6, while the
         // municipality counts disregard both the city and its flag.
         n.cities = {city("札幌市")};
         n.include_unknown_city = true;
         return n;
       }()},
  };
  for (const auto& b : bases) {
    // Names the base in any failure inside the helper, whose messages otherwise show only the
    // choice.
    SCOPED_TRACE(b.what);
    expect_counts_match_rows(extraction, b.narrowing, *index);
  }
  // The figures themselves, without other conditions.
  const auto counts = count_choices(extraction, Narrowing{});
  EXPECT_EQ(counts.municipalities[city("札幌市")], 3u);  // its own rows and its wards'
  EXPECT_EQ(counts.municipalities[city("札幌市中央区")], 2u);
  EXPECT_EQ(counts.unknown_municipality, 1u);
  EXPECT_EQ(counts.grades[0], 2u);
  EXPECT_EQ(counts.unknown_grade, 1u);
}

// Corporation 1 has three patent rows and corporation 2 has one. Result rows are counted as rows,
// but the corporation totals and the counts beside the choices must count each corporation once.
TEST(NarrowingOfClassScenes, CorporationsWithSeveralRowsCountOnce) {
  auto built = MunicipalityIndex::build({{"東京都", "千代田区"}, {"東京都", "港区"}});
  ASSERT_TRUE(built);
  // The name, address and grade are the same on all rows of a corporation, so only the category
  // code tells its rows apart.
  auto patent_row = [](const char* number, const char* name, const char* address, const char* code) {
    return test::Row{{"CorporateNumber", number}, {"CorporateName", name},      {"Address", address},
                     {"PrefCode", "13"},          {"PatentMainCategory", code}, {"PatentClassificationCodeJP", code},
                     {"CertificationGrade", "A"}};
  };
  auto table = std::make_shared<const Table>(test::patent_table({
      patent_row("1", "株式会社一", "東京都千代田区", "A01"),
      patent_row("2", "二有限会社", "東京都港区", "A01"),
      patent_row("1", "株式会社一", "東京都千代田区", "G06"),
      patent_row("1", "株式会社一", "東京都千代田区", "H04"),
  }));
  for (MatchMode mode : {MatchMode::ALL_RECORDS, MatchMode::CORPORATE_ONLY}) {
    const RefilterResult r = refilter(table, Scene::BY_PATENT_INFO, {"A01", "G06", "H04"}, mode, "全国", 0);
    ASSERT_TRUE(r.source_rows);
    ASSERT_EQ(r.source_rows->size(), r.extracted->num_rows());
    // The attributes come from the source table, not from the extracted one, because source_rows
    // holds row numbers of the source table.
    const NarrowableExtraction extraction(NarrowingAttributes::build(table, *built), r.source_rows);
    EXPECT_EQ(extraction.corporation_rows().size(), 2u);
    Narrowing n;
    n.kinds = {LegalForm::KABUSHIKI_KAISHA};
    const NarrowingResult result = apply_narrowing(extraction, n);
    // With ALL_RECORDS the three rows of corporation 1 remain; with CORPORATE_ONLY the extraction
    // already holds one row for each corporation. The number of corporations is 1 in both modes.
    EXPECT_EQ(result.rows.size(), mode == MatchMode::ALL_RECORDS ? 3u : 1u);
    EXPECT_EQ(result.corporations, 1u);
    const auto counts = count_choices(extraction, Narrowing{});
    EXPECT_EQ(counts.kinds[static_cast<std::size_t>(LegalForm::KABUSHIKI_KAISHA)], 1u);
    EXPECT_EQ(counts.grades[0], 2u);
    EXPECT_EQ(counts.municipalities[0], 1u);
    expect_counts_match_rows(extraction, n, **built);
    // The narrowed table is the extraction's rows of the result.
    const auto narrowed = narrowed_table(r.extracted, result);
    ASSERT_EQ(narrowed->num_rows(), result.rows.size());
    for (std::size_t i = 0; i < narrowed->num_rows(); ++i) {
      EXPECT_EQ(narrowed->text("CorporateNumber")->view(i), "1");
    }
  }
}

TEST(ExtractionSourceRows, EachExtractedRowNamesItsTableRow) {
  const auto business = std::make_shared<const Table>(test::business_table({
      {{"CorporateNumber", "1"}, {"Address", "東京都港区"}, {"BusinessItemList", "101"}, {"PrefCode", "13"}},
      {{"CorporateNumber", "2"}, {"Address", "大阪府大阪市"}, {"BusinessItemList", "101"}, {"PrefCode", "27"}},
      {{"CorporateNumber", "3"}, {"Address", "東京都北区"}, {"BusinessItemList", "305"}, {"PrefCode", "13"}},
      {{"CorporateNumber", "4"}, {"Address", "東京都中央区"}, {"BusinessItemList", "101,305"}, {"PrefCode", "13"}},
  }));
  const auto patents = std::make_shared<const Table>(test::patent_table({
      {{"CorporateNumber", "7"}, {"Address", "東京都港区"}, {"PatentMainCategory", "A01"}},
      {{"CorporateNumber", "8"}, {"Address", "東京都港区"}, {"PatentMainCategory", "B01"}},
      {{"CorporateNumber", "7"}, {"Address", "東京都港区"}, {"PatentMainCategory", "B01"}},
  }));
  // The rows are listed in table order. Code 101 in 東京都 gives rows 0 and 3: the list "101,305"
  // matches on one of its codes, row 1 is in another prefecture and row 2 lacks the code.
  // CORPORATE_ONLY keeps the first matching row of a corporation, so row 2 of the patents, a
  // repeat of number 7, is dropped. No ticks, or the region 関東 as prefecture, gives no rows.
  const struct {
    std::shared_ptr<const Table> table;
    Scene scene;
    std::vector<std::string> ticked;
    MatchMode mode;
    const char* pref;
    std::vector<std::uint32_t> rows;
  } cases[] = {
      {business, Scene::BY_BUSINESS_ITEMS, {"101"}, MatchMode::ANY, "東京都", {0, 3}},
      {business, Scene::BY_BUSINESS_ITEMS, {"101", "305"}, MatchMode::ANY, "全国", {0, 1, 2, 3}},
      {business, Scene::BY_BUSINESS_ITEMS, {}, MatchMode::ANY, "全国", {}},
      {patents, Scene::BY_PATENT_INFO, {"B01"}, MatchMode::ALL_RECORDS, "全国", {1, 2}},
      {patents, Scene::BY_PATENT_INFO, {"A01", "B01"}, MatchMode::CORPORATE_ONLY, "全国", {0, 1}},
      {business, Scene::BY_BUSINESS_ITEMS, {"101"}, MatchMode::ANY, "関東", {}},
  };
  for (const auto& c : cases) {
    const RefilterResult r = refilter(c.table, c.scene, c.ticked, c.mode, c.pref, 0);
    // The row list must be present even when nothing matches; it is then empty, not null.
    ASSERT_TRUE(r.source_rows);
    EXPECT_EQ(*r.source_rows, c.rows) << name(c.scene) << " " << c.pref;
    ASSERT_EQ(r.source_rows->size(), r.extracted->num_rows());
    for (std::size_t i = 0; i < r.extracted->num_rows(); ++i) {
      // Ties the two results together: row i of the extracted table must be the table row named at
      // place i, so attributes of the full table can be looked up for it.
      EXPECT_EQ(r.extracted->text("CorporateNumber")->view(i),
                c.table->text("CorporateNumber")->view((*r.source_rows)[i]));
    }
  }
}

TEST(NarrowingSummary, OneLineOfTheActiveConditions) {
  auto built = MunicipalityIndex::build({{"北海道", "札幌市中央区"}, {"東京都", "千代田区"}});
  ASSERT_TRUE(built);
  // The ids here are 0 for 札幌市, which the index adds ahead of its ward, 1 for 札幌市中央区 and 2 for
  // 千代田区. The cases below use these numbers directly.
  const MunicipalityIndex& index = **built;
  auto with = [](auto set) {
    Narrowing n;
    set(n);
    return n;
  };
  const struct {
    Narrowing narrowing;
    bool with_pref;
    const char* text;
  } cases[] = {
      {Narrowing{}, false, ""},
      {with([](Narrowing& n) { n.include_unknown_everywhere(); }), false, ""},
      {with([](Narrowing& n) {
         n.cities = {0, 1};
       }),
       false, "市区町村: 札幌市・札幌市中央区"},
      {with([](Narrowing& n) {
         // With the last argument true, the prefecture stands before the municipality. The note on
         // unknown values follows the condition it belongs to.
         n.cities = {2};
         n.include_unknown_city = true;
       }),
       true, "市区町村: 東京都千代田区（不明を含む）"},
      {with([](Narrowing& n) {
         n.kinds = {LegalForm::KABUSHIKI_KAISHA, LegalForm::PUBLIC_CORPORATION};
         // Whole multiples of 10,000 yen are written in 万円: 10,000,000 / 10,000 gives 1,000万円.
         n.capital_min = 10'000'000;
         n.grades = {'A', 'B'};
       }),
       false, "法人種別: 株式会社・独立行政法人等 / 資本金: 1,000万円以上 / 資格等級: A・B"},
      {with([](Narrowing& n) {
         // 1,500 is not a multiple of 10,000 and stays in 円, while the maximum becomes 10,000万円.
         // The unit is chosen for each end separately.
         n.capital_min = 1'500;
         n.capital_max = 100'000'000;
         n.include_unknown_capital = true;
       }),
       false, "資本金: 1,500円〜10,000万円（不明を含む）"},
      {with([](Narrowing& n) { n.employees_max = 1'000; }), false, "従業員数: 1,000人以下"},
      {with([](Narrowing& n) {
         // A range with one end is written in words, 以降 or 以前, and only a range with both ends
         // gets the 〜.
         n.founded_from = 2015;
         n.name_contains = "山田";
       }),
       false, "設立年: 2015年以降 / 法人名: 「山田」を含む"},
      {with([](Narrowing& n) {
         n.founded_from = 2015;
         n.founded_to = 2024;
       }),
       false, "設立年: 2015年〜2024年"},
      {with([](Narrowing& n) { n.founded_to = 1999; }), false, "設立年: 1999年以前"},
  };
  for (const auto& c : cases) EXPECT_EQ(narrowing_summary(c.narrowing, &index, c.with_pref), c.text);
}

TEST(NarrowingCacheTest, BuildsOncePerTableAndIndex) {
  auto first = MunicipalityIndex::build({{"東京都", "千代田区"}});
  // 千代田区 is id 0 in the first index and id 1 in this one, so attributes kept from the wrong index
  // would show a wrong municipality.
  auto second = MunicipalityIndex::build({{"東京都", "港区"}, {"東京都", "千代田区"}});
  ASSERT_TRUE(first && second);
  auto table = std::make_shared<const Table>(test::business_table({
      {{"CorporateNumber", "1"}, {"CorporateName", "株式会社一"}, {"Address", "東京都千代田区"}, {"CapitalStock", "5"}},
  }));
  NarrowingCache cache;
  // ready() only reports what is already there: it gives null and builds nothing, whereas get()
  // builds on the first call and returns the same object afterwards.
  EXPECT_EQ(cache.ready(table, *first), nullptr);
  const auto a = cache.get(table, *first);
  EXPECT_EQ(cache.get(table, *first), a);
  EXPECT_EQ(cache.ready(table, *first), a);
  EXPECT_EQ(a->municipality(0), 0u);
  // Another index: the municipalities again, the other values the same.
  const auto b = cache.get(table, *second);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->municipality(0), 1u);
  EXPECT_EQ(b->capital(0), 5);
  EXPECT_EQ(b->legal_form(0), LegalForm::KABUSHIKI_KAISHA);
  EXPECT_EQ(cache.ready(table, *first), nullptr);  // one entry per table
  // Another table object with the same content is another table.
  auto copy = std::make_shared<const Table>(*table);
  EXPECT_EQ(cache.ready(copy, *second), nullptr);
  EXPECT_NE(cache.get(copy, *second), b);
  cache.clear();
  EXPECT_EQ(cache.ready(table, *second), nullptr);
}

TEST(NarrowingAttributesTest, MissingColumnsMakeEveryValueUnknown) {
  // Only the corporate number is present and no index is given. Building must still succeed with
  // one entry for each row, and the unknown markers stand in for the missing values.
  auto table = std::make_shared<const Table>(Table::from_text({"CorporateNumber"}, {{"1"}, {"2"}}));
  const auto a = NarrowingAttributes::build(table, nullptr);
  ASSERT_EQ(a->num_rows(), 2u);
  EXPECT_EQ(a->municipality(0), MunicipalityIndex::UNKNOWN);
  EXPECT_EQ(a->legal_form(1), LegalForm::OTHER);
  EXPECT_EQ(a->capital(0), NarrowingAttributes::UNKNOWN_NUMBER);
  EXPECT_EQ(a->grade(0), NarrowingAttributes::UNKNOWN_GRADE);
  EXPECT_EQ(a->founded_year(0), NarrowingAttributes::UNKNOWN_YEAR);
  EXPECT_EQ(a->normalized_name(0), "");
  const NarrowableExtraction extraction(a, std::make_shared<const Selection>(Selection{0, 1}));
  Narrowing n;
  // An unknown capital fails even the lowest bound until its flag is set; after that both rows
  // pass.
  n.capital_min = 1;
  EXPECT_TRUE(apply_narrowing(extraction, n).rows.empty());
  n.include_unknown_capital = true;
  EXPECT_EQ(apply_narrowing(extraction, n).rows.size(), 2u);
  // Without an index there are no municipalities to count, so the list is empty and both
  // corporations fall under unknown.
  EXPECT_TRUE(count_choices(extraction, n).municipalities.empty());
  EXPECT_EQ(count_choices(extraction, n).unknown_municipality, 2u);
}

}  // namespace
}  // namespace hojinavi
