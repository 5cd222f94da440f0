// Codes kept for the session by corporate number, and the collection that
// looks up only the rows still lacking one.
#include "core/collection/kept_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/collection/collection.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/logged_test.h"

namespace hojinavi {
namespace {

using ::testing::ElementsAre;

Table numbered(const std::vector<std::pair<std::string, std::string>>& number_and_code, bool with_codes) {
  std::vector<test::Row> rows;
  for (const auto& [number, code] : number_and_code) {
    test::Row row{{"CorporateNumber", number}, {"CorporateName", "name" + number}, {"Address", "addr" + number}};
    rows.push_back(row);
  }
  Table table = test::business_table(rows);
  if (!with_codes) return table;
  std::vector<std::string> codes;
  for (const auto& entry : number_and_code) codes.push_back(entry.second);
  return *with_column(table, "PostCode", Column(TextColumn::from(codes)));
}

TEST(KeptPostCodes, KeepApplyAndClear) {
  KeptPostCodes kept;
  // Nothing kept: the extraction as it is, every row lacking a code.
  const Table extraction = numbered({{"1", ""}, {"2", ""}, {"3", ""}, {"2", ""}}, false);
  auto applied = kept.apply(extraction);
  EXPECT_FALSE(applied.table->has_column("PostCode"));
  EXPECT_EQ(applied.lacking, 4u);

  // The answers "---" and "***" are kept as codes; an empty one is not.
  kept.keep(numbered({{"1", "100-0005"}, {"2", "---"}, {"4", ""}, {"5", "***"}}, true));
  EXPECT_EQ(kept.size(), 3u);
  applied = kept.apply(extraction);
  ASSERT_TRUE(applied.table->has_column("PostCode"));
  EXPECT_EQ(applied.table->column_names().back(), "PostCode");
  EXPECT_EQ(applied.table->num_columns(), extraction.num_columns() + 1);
  EXPECT_EQ(test::texts(*applied.table, "PostCode"), (std::vector<std::string>{"100-0005", "---", "", "---"}));
  EXPECT_EQ(applied.lacking, 1u);
  EXPECT_EQ(test::texts(*applied.table, "CorporateNumber"), test::texts(extraction, "CorporateNumber"));

  // A PostCode the extraction already has is replaced by the kept codes.
  applied = kept.apply(numbered({{"1", "999-9999"}, {"3", "888-8888"}}, true));
  EXPECT_EQ(test::texts(*applied.table, "PostCode"), (std::vector<std::string>{"100-0005", ""}));
  EXPECT_EQ(applied.lacking, 1u);
  // No row covered: no PostCode at all, an old one dropped.
  applied = kept.apply(numbered({{"3", "888-8888"}}, true));
  EXPECT_FALSE(applied.table->has_column("PostCode"));
  EXPECT_EQ(applied.lacking, 1u);

  // A later collection's code replaces an earlier one.
  kept.keep(numbered({{"1", "100-0006"}}, true));
  EXPECT_EQ(test::texts(*kept.apply(numbered({{"1", ""}}, false)).table, "PostCode"),
            std::vector<std::string>{"100-0006"});
  // A table without numbers or codes keeps nothing.
  kept.keep(extraction);
  EXPECT_EQ(kept.size(), 3u);

  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_FALSE(kept.apply(extraction).table->has_column("PostCode"));
  // An empty extraction lacks nothing.
  EXPECT_EQ(kept.apply(Table()).lacking, 0u);
}

// The codes of some rows of a table, before those rows are taken into a
// table of their own, are the codes apply() gives that table.
TEST(KeptPostCodes, TheCodesOfChosenRowsAreThoseOfTheTableOfThoseRows) {
  KeptPostCodes kept;
  const Table source = numbered({{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"2", ""}}, false);
  const TextColumn& numbers = *source.text("CorporateNumber");
  // Nothing kept: no column, every chosen row lacking.
  const Selection some = {4, 0, 2};
  EXPECT_FALSE(kept.codes(numbers, &some).column);
  EXPECT_EQ(kept.codes(numbers, &some).lacking, 3u);

  kept.keep(numbered({{"2", "100-0002"}, {"4", "100-0004"}}, true));
  const std::vector<Selection> cases = {{4, 0, 2}, {1, 3}, {0, 2}, {}, {0, 1, 2, 3, 4}};
  for (const Selection& rows : cases) {
    const KeptPostCodes::Applied expected = kept.apply(*take(source, rows));
    const KeptPostCodes::Codes codes = kept.codes(numbers, &rows);
    EXPECT_EQ(codes.lacking, expected.lacking) << rows.size();
    const auto built = KeptPostCodes::with_codes(std::make_shared<const Table>(*take(source, rows)), codes);
    EXPECT_TRUE(built.table->equals(*expected.table)) << rows.size();
    EXPECT_EQ(built.lacking, expected.lacking);
    EXPECT_EQ(codes.column != nullptr, expected.table->has_column("PostCode"));
  }
  // Without rows: every row of the column, in order.
  EXPECT_EQ(kept.codes(numbers).lacking, 2u);
  EXPECT_EQ(kept.codes(numbers).column->size(), 5u);
  EXPECT_EQ(kept.codes(numbers).column->view(4), "100-0002");
}

// Numbers are kept as they are written: a leading zero or a letter makes another number.
TEST(KeptPostCodes, NumbersOfEveryForm) {
  KeptPostCodes kept;
  kept.keep(numbered({{"01", "100-0001"}, {"A-1", "100-0002"}, {"12345678901234567890", "100-0003"}}, true));
  const auto applied = kept.apply(numbered({{"1", ""}, {"01", ""}, {"A-1", ""}, {"12345678901234567890", ""}}, false));
  EXPECT_EQ(test::texts(*applied.table, "PostCode"),
            (std::vector<std::string>{"", "100-0001", "100-0002", "100-0003"}));
  EXPECT_EQ(applied.lacking, 1u);
  // Many rows: looked up in parallel, each row its own code.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 100000; ++i) many.emplace_back(std::to_string(1000000000000 + i), i % 3 ? "100-0004" : "");
  kept.keep(numbered(many, true));
  const auto large = kept.apply(numbered(many, false));
  EXPECT_EQ(test::texts(*large.table, "PostCode"), test::texts(numbered(many, true), "PostCode"));
  EXPECT_EQ(large.lacking, 33334u);
}

// Searchers that answer every address with a code made of its number, and
// remember which addresses were asked for.
class CountingAddressSearcher : public AddressSearcherInterface {
 public:
  explicit CountingAddressSearcher(std::vector<std::string>* asked) : _asked(asked) {}
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_address(const std::string& address, LookupLines*) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _asked->push_back(address);
    return "100000" + address.substr(address.size() - 1);
  }

 private:
  std::vector<std::string>* _asked;
  std::mutex _mutex;
};

class NoOfficeSearcher : public OfficeSearcherInterface {
 public:
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_office_name(const std::string&, const std::string&, LookupLines*) override {
    return "---";
  }
};

class Collection : public test::LoggedTest {
 protected:
  Collection() : LoggedTest("hojinavi-kept-") {}
  std::shared_ptr<const Table> collect(const Table& extraction, KeptPostCodes* kept) {
    ZipcodeCollecter collecter(context(), std::make_unique<CountingAddressSearcher>(&asked),
                               std::make_unique<NoOfficeSearcher>());
    return collect_extraction(collecter, std::make_shared<const Table>(extraction), kept);
  }
  // A collector's run: the test's logger, the recorded texts, the stop flag below.
  TaskContext context() { return TaskContext{*logger, recorder(), StopToken(abort), {}}; }
  std::vector<std::string> asked;
  std::atomic<bool> abort{false};
};

TEST_F(Collection, TheNextCollectionLooksUpOnlyTheRowsWithoutAKeptCode) {
  KeptPostCodes kept;
  auto result = collect(numbered({{"1", ""}, {"2", ""}}, false), &kept);
  EXPECT_EQ(test::texts(*result, "PostCode"), (std::vector<std::string>{"100-0001", "100-0002"}));
  EXPECT_THAT(asked, ElementsAre("addr1", "addr2"));
  EXPECT_EQ(kept.size(), 2u);

  // Another extraction (an old PostCode column is dropped first): rows 2 and 1
  // keep their codes, 3 and 4 are looked up; the codes in row order.
  asked.clear();
  result = collect(numbered({{"3", "x"}, {"2", "x"}, {"4", "x"}, {"1", "x"}}, true), &kept);
  EXPECT_EQ(test::texts(*result, "PostCode"),
            (std::vector<std::string>{"100-0003", "100-0002", "100-0004", "100-0001"}));
  EXPECT_EQ(result->column_names().back(), "PostCode");
  EXPECT_EQ(std::count(result->column_names().begin(), result->column_names().end(), "PostCode"), 1);
  EXPECT_THAT(asked, ElementsAre("addr3", "addr4"));
  EXPECT_EQ(kept.size(), 4u);

  // Without kept codes every row is looked up.
  asked.clear();
  result = collect(numbered({{"1", ""}, {"2", ""}}, false), nullptr);
  EXPECT_THAT(asked, ElementsAre("addr1", "addr2"));
}

// The final text counts the rows looked up ("全 2 件"); the line below it says
// so, and how many rows took a kept code, so that the count matches the rows shown.
TEST_F(Collection, TheFinalTextSaysHowManyRowsWereLookedUpAndHowManyTookAKeptCode) {
  KeptPostCodes kept;
  collect(numbered({{"1", ""}, {"2", ""}, {"3", ""}}, false), &kept);
  statuses.clear();
  collect(numbered({{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}}, false), &kept);
  ASSERT_FALSE(statuses.empty());
  const std::string& final_text = statuses.back();
  EXPECT_EQ(final_text.rfind("郵便番号の収集が完了しました。\n全 2 件 ／ 所要時間: ", 0), 0u) << final_text;
  EXPECT_NE(final_text.find("件／秒）\n今回調べた行: 2 行 ／ 収集済の郵便番号を使った行: 3 行"), std::string::npos)
      << final_text;

  // Without kept codes for the rows (or without kept codes at all) the text stays three lines.
  for (KeptPostCodes* given : {&kept, static_cast<KeptPostCodes*>(nullptr)}) {
    statuses.clear();
    kept.clear();
    collect(numbered({{"6", ""}, {"7", ""}}, false), given);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(std::count(statuses.back().begin(), statuses.back().end(), '\n'), 2) << statuses.back();
  }
  // The next collector's text has no note left over.
  statuses.clear();
  ZipcodeCollecter collecter(context(), std::make_unique<CountingAddressSearcher>(&asked),
                             std::make_unique<NoOfficeSearcher>());
  kept.keep(numbered({{"1", "100-0001"}}, true));
  collect_extraction(collecter, std::make_shared<const Table>(numbered({{"1", ""}, {"9", ""}}, false)), &kept);
  collecter.collect(std::make_shared<const Table>(numbered({{"8", ""}}, false)));
  EXPECT_EQ(statuses.back().find("今回調べた行"), std::string::npos) << statuses.back();
}

// A searcher whose data came from an earlier download: the final text says so.
class EarlierDataSearcher : public CountingAddressSearcher {
 public:
  using CountingAddressSearcher::CountingAddressSearcher;
  std::string data_note() const override {
    return "「住所の郵便番号データ」 は取得できなかったため、2026-12-30 に取得したデータを使いました。";
  }
};

TEST_F(Collection, TheFinalTextSaysWhenTheDataCameFromAnEarlierDownload) {
  ZipcodeCollecter collecter(context(), std::make_unique<EarlierDataSearcher>(&asked),
                             std::make_unique<NoOfficeSearcher>());
  collecter.collect(std::make_shared<const Table>(numbered({{"1", ""}}, false)));
  ASSERT_FALSE(statuses.empty());
  EXPECT_TRUE(statuses.back().ends_with(
      "件／秒）\n「住所の郵便番号データ」 は取得できなかったため、2026-12-30 に取得したデータを使いました。"))
      << statuses.back();
}

TEST_F(Collection, AStoppedCollectionKeepsNothingAndReturnsNoCodes) {
  KeptPostCodes kept;
  kept.keep(numbered({{"1", "100-0001"}}, true));
  abort = true;
  const auto result = collect(numbered({{"1", ""}, {"2", ""}}, false), &kept);
  EXPECT_FALSE(result->has_column("PostCode"));
  EXPECT_EQ(result->num_rows(), 2u);
  EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace hojinavi
