// The zip-code collector over scripted searchers: order of the two searches,
// code formatting, progress cadence, final texts and abort.
#include "tests/output/logged_test.h"
#include "tests/support/test_files.h"
#include "core/output/zipcode_collecter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "core/extraction/filtering.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/output/comma_locale.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Answers by address; counts calls.
class FakeAddressSearcher : public AddressSearcherInterface {
 public:
  // Both pointers are borrowed: the collector owns the searcher through a unique_ptr, so the
  // counts and the asked addresses live in the fixture, where a test can still read them after
  // collect().
  FakeAddressSearcher(bool ready, std::map<std::string, std::string> answers, int* downloads,
                      std::vector<std::string>* asked)
      : _ready(ready), _answers(std::move(answers)), _downloads(downloads), _asked(asked) {}
  bool download_data(bool get_zipcode, const std::string& dir_path) override {
    // These checks run inside every test that reaches the download, so each of them also pins the
    // arguments the collector passes.
    EXPECT_TRUE(get_zipcode);
    EXPECT_EQ(dir_path, "__temp");
    // Counted before the answer is given, so a searcher that reports "not ready" is counted as
    // well.
    ++*_downloads;
    return _ready;
  }
  std::string get_zipcode_from_address(const std::string& address) override {
    // Recorded before the lookup, so addresses without an answer are listed too, in the order they
    // were asked.
    _asked->push_back(address);
    auto it = _answers.find(address);
    // "---" stands for "not found", the same marker the office fake gives.
    return it == _answers.end() ? "---" : it->second;
  }

 private:
  bool _ready;
  std::map<std::string, std::string> _answers;
  int* _downloads;
  std::vector<std::string>* _asked;
};

// Answers by corporate name; runs a hook after every call (to set is_abort).
class FakeOfficeSearcher : public OfficeSearcherInterface {
 public:
  // The hook gets the number of the call, starting at 1. Left out, it is an empty std::function,
  // which must not be called; the lookup tests for that first.
  FakeOfficeSearcher(bool ready, std::map<std::string, std::string> answers, int* downloads,
                     std::function<void(int)> after_call = {})
      : _ready(ready), _answers(std::move(answers)), _downloads(downloads), _after_call(std::move(after_call)) {}
  bool download_data(bool, const std::string&) override {
    ++*_downloads;
    return _ready;
  }
  std::string get_zipcode_from_office_name(const std::string&, const std::string& office_name) override {
    ++_calls;
    // Runs before the answer is returned, so a flag set here changes while the collector is still
    // in the middle of that row.
    if (_after_call) _after_call(_calls);
    auto it = _answers.find(office_name);
    return it == _answers.end() ? "---" : it->second;
  }

 private:
  bool _ready;
  std::map<std::string, std::string> _answers;
  int* _downloads;
  std::function<void(int)> _after_call;
  int _calls = 0;
};

// Names and addresses are numbered from 0 and differ in each row. With fakes that have no answers,
// every row then goes through both searches.
Table rows_table(std::size_t n) {
  std::vector<test::Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({{"CorporateNumber", std::to_string(i)}, {"CorporateName", "name" + std::to_string(i)},
                    {"Address", "addr" + std::to_string(i)}});
  }
  return test::business_table(rows);
}

using test::read_file;

class Collector : public test::LoggedTest {
 protected:
  Collector() : LoggedTest("hojinavi-collect-") {}
  // Picks out the progress texts by " 完了\n". The final text says "完了しました" without that space and
  // line break, so it is not counted as progress.
  std::vector<std::string> progress_texts() const {
    std::vector<std::string> out;
    for (const auto& s : statuses) {
      if (s.find(" 完了\n") != std::string::npos) out.push_back(s);
    }
    return out;
  }
  // Atomic, and a member of the fixture, so that a searcher's hook can set it while collect() is
  // running with a token made from it.
  std::atomic<bool> abort{false};
  // The counts add up over all collectors of one test; a test that expects exact numbers per case
  // has to reset them.
  int address_downloads = 0, office_downloads = 0;
  std::vector<std::string> asked;
};

TEST_F(Collector, OfficeFirstAddressOnlyOnNotFoundAndFormatting) {
  const Table input = test::business_table({
      {{"CorporateName", "株式会社甲"}, {"Address", "東京都千代田区甲"}},
      {{"CorporateName", "株式会社乙"}, {"Address", "東京都千代田区乙"}},
      {{"CorporateName", "株式会社丙"}, {"Address", "東京都千代田区丙"}},
      {{"CorporateName", "株式会社丁"}, {"Address", "東京都千代田区丁"}},
      {{"CorporateName", "株式会社甲"}, {"Address", "東京都千代田区甲"}},
  });
  // 甲 has a code in both fakes, and 9999999 must not appear: the office answer wins. 乙 gets "***",
  // which is an answer and must not lead to an address search. 丙 is known by address only, 丁 by
  // neither.
  ZipcodeCollecter collecter(
      *logger, recorder(),
      std::make_unique<FakeAddressSearcher>(
          true, std::map<std::string, std::string>{{"東京都千代田区丙", "1020072"}, {"東京都千代田区甲", "9999999"}},
          &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(
          true, std::map<std::string, std::string>{{"株式会社甲", "1000005"}, {"株式会社乙", "***"}},
          &office_downloads));
  // The collector gets a copy of the table, so input stays available for the comparisons below.
  const auto result = collecter.collect(std::make_shared<const Table>(input), StopToken(abort));
  // Fatal on failure, because the checks below read this column.
  ASSERT_TRUE(result->has_column("PostCode"));
  EXPECT_EQ(result->column_names().back(), "PostCode");
  EXPECT_EQ(result->num_columns(), input.num_columns() + 1);
  // Each row on its own, also the repeated corporation.
  EXPECT_EQ(test::texts(*result, "PostCode"),
            (std::vector<std::string>{"100-0005", "***", "102-0072", "---", "100-0005"}));
  // The address search is asked only where the office search said "---".
  EXPECT_THAT(asked, ElementsAre("東京都千代田区丙", "東京都千代田区丁"));
  // One download serves all five rows; it is not repeated per lookup.
  EXPECT_EQ(address_downloads, 1);
  EXPECT_EQ(office_downloads, 1);
  // The other columns are the input's.
  EXPECT_EQ(test::texts(*result, "CorporateName"), test::texts(input, "CorporateName"));
}

TEST_F(Collector, ProgressEveryHundredRowsAndFinalTexts) {
  struct Case {
    std::size_t rows;
    std::vector<std::string> progress_prefixes;
  };
  // 250 rows give two texts, 99 stay below the first hundred and give none, and 1234 show the
  // thousands separator: 100 / 1234 is 8.10...%, printed as 8.1%. For 1234 only the first of its
  // 12 texts is listed.
  for (const Case& c : {Case{250, {"100 / 250（40.0%） 完了\n", "200 / 250（80.0%） 完了\n"}}, Case{99, {}},
                        Case{1234, {"100 / 1,234（8.1%） 完了\n"}}}) {
    // The fixture's list outlives each collector, and the checks on front, back and size need the
    // texts of this case alone.
    statuses.clear();
    ZipcodeCollecter collecter(
        *logger, recorder(), std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{},
                                                                   &address_downloads, &asked),
        std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads));
    const auto result = collecter.collect(std::make_shared<const Table>(rows_table(c.rows)), StopToken(abort));
    EXPECT_EQ(result->num_rows(), c.rows);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "郵便番号を収集しています...");
    const auto progress = progress_texts();
    // Integer division: 250 / 100 is 2, 99 / 100 is 0 and 1234 / 100 is 12.
    EXPECT_EQ(progress.size(), c.rows / 100);
    for (std::size_t k = 0; k < c.progress_prefixes.size(); ++k) {
      // rfind with position 0 can match only at the very start, so this is a "starts with" check.
      EXPECT_EQ(progress[k].rfind(c.progress_prefixes[k], 0), 0u) << progress[k];
    }
    for (const auto& text : progress) {
      EXPECT_THAT(text, MatchesRegex(".* 完了\n検索速度: [0-9]+\\.[0-9] 件／秒（残り時間: [0-9]{2,}:[0-9]{2}:[0-9]{2}）"));
    }
    // The final text has three lines; nothing comes after it.
    EXPECT_THAT(statuses.back(),
                MatchesRegex("郵便番号の収集が完了しました。\n全 " + format_count(c.rows) +
                             " 件 ／ 所要時間: [0-9]{2,}:[0-9]{2}:[0-9]{2}\n（検索速度: [0-9]+\\.[0-9] 件／秒）"));
    // The start text, the final text and one per full hundred rows: 4 for 250 rows, 2 for 99.
    EXPECT_EQ(statuses.size(), 2 + c.rows / 100);
  }
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[INFO] 郵便番号の収集を開始しました。"));
  EXPECT_TRUE(std::regex_search(text, std::regex("郵便番号の収集が完了しました（検索速度: [0-9]+\\.[0-9] 件／秒）。"
                                                 "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]")))
      << text;
}

TEST_F(Collector, DecimalsUseAPointUnderACommaLocale) {
  // Must be alive before the collector formats anything, and stays in force until the test ends.
  test::CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  ZipcodeCollecter collecter(
      *logger, recorder(),
      std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads));
  collecter.collect(std::make_shared<const Table>(rows_table(300)), StopToken(abort));
  const auto progress = progress_texts();
  ASSERT_EQ(progress.size(), 3u);
  // 100 / 300 is 33.33...%, so a number formatted by the locale would show as "33,3%" and fail
  // here.
  EXPECT_EQ(progress[0].rfind("100 / 300（33.3%） 完了\n", 0), 0u) << progress[0];
  EXPECT_THAT(progress[0], MatchesRegex(".*検索速度: [0-9]+\\.[0-9] 件／秒（.*"));
  EXPECT_THAT(statuses.back(), MatchesRegex(".*\n（検索速度: [0-9]+\\.[0-9] 件／秒）"));
  EXPECT_TRUE(std::regex_search(log(), std::regex("収集が完了しました（検索速度: [0-9]+\\.[0-9] 件／秒）")));
}

TEST_F(Collector, AbortDuringARowReturnsTheInputWithoutCodes) {
  ZipcodeCollecter collecter(
      *logger, recorder(),
      std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads,
                                           [this](int call) {
                                             // Call 150 is the office search of the 150th row,
                                             // between the progress texts due at 100 and 200.
                                             if (call == 150) abort = true;
                                           }));
  const auto input = std::make_shared<const Table>(rows_table(300));
  const auto result = collecter.collect(input, StopToken(abort));
  // Compares addresses: the caller gets back the very table it passed in, not a copy or a partly
  // filled one.
  EXPECT_EQ(result.get(), input.get());
  EXPECT_FALSE(result->has_column("PostCode"));
  // Progress after row 100, then nothing more: no final text.
  EXPECT_EQ(progress_texts().size(), 1u);
  EXPECT_THAT(statuses.back(), HasSubstr("100 / 300"));
  // The office fake still answers "---" after setting the flag, so the address search of that row
  // follows and brings the count to 150.
  EXPECT_EQ(asked.size(), 150u);  // row 150 finished its lookups before the stop was seen
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("郵便番号の収集が完了しました")));
}

TEST_F(Collector, DataNotReadyOrAbortBeforeStartReturnsTheInput) {
  struct Case {
    bool address_ready, office_ready, abort;
  };
  for (const Case& c : {Case{false, true, false}, Case{true, false, false}, Case{false, false, false},
                        Case{true, true, true}}) {
    // Each case expects exactly one download per searcher, so the counts start again from zero.
    address_downloads = office_downloads = 0;
    statuses.clear();
    // The last case has both searchers ready and the flag set beforehand, so only the abort can
    // stop it.
    abort = c.abort;
    ZipcodeCollecter collecter(*logger, recorder(),
                               std::make_unique<FakeAddressSearcher>(
                                   c.address_ready, std::map<std::string, std::string>{}, &address_downloads, &asked),
                               std::make_unique<FakeOfficeSearcher>(
                                   c.office_ready, std::map<std::string, std::string>{}, &office_downloads));
    const auto input = std::make_shared<const Table>(rows_table(5));
    const auto result = collecter.collect(input, StopToken(abort));
    EXPECT_EQ(result.get(), input.get());
    // Both searchers prepare their data, even when the first one fails.
    EXPECT_EQ(address_downloads, 1);
    EXPECT_EQ(office_downloads, 1);
    // Not even the start text is sent, although the downloads have already run by then.
    EXPECT_TRUE(statuses.empty());
  }
}

TEST(PostcodeFormat, ThreeDigitsDashRestAndMarkers) {
  // The first three digits, a dash, then the remaining four: "100" and "0005".
  EXPECT_EQ(format_postcode("1000005"), "100-0005");
  // The markers are three characters long, so splitting them like a code would add a stray dash;
  // they come back unchanged.
  EXPECT_EQ(format_postcode("***"), "***");
  EXPECT_EQ(format_postcode("---"), "---");
}

}  // namespace
}  // namespace hojinavi
