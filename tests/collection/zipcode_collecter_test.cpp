// The zip-code collector over scripted searchers: order of the two searches,
// code formatting, progress cadence, final texts and abort.
#include "tests/support/logged_test.h"
#include "tests/support/test_files.h"
#include "core/collection/zipcode_collecter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/extraction/filtering.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/comma_locale.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Answers by address; counts calls. Safe for lookups on several threads, as
// the collector makes them. A lookup without an answer writes one line.
class FakeAddressSearcher : public AddressSearcherInterface {
 public:
  // The counter and the list belong to the test and are held as plain pointers, so they must
  // outlive the collector that owns this searcher. `ready` is what download_data() will return.
  // Without `show` the download stays silent.
  FakeAddressSearcher(bool ready, std::map<std::string, std::string> answers, int* downloads,
                      std::vector<std::string>* asked, DisplayStatus show = {})
      : _ready(ready), _answers(std::move(answers)), _downloads(downloads), _asked(asked), _show(std::move(show)) {}
  // Also checks what the collector passes in: the flag must be set and the folder must be
  // "__temp". The text is shown before the result is returned, so a failure text reaches the
  // status before the collector learns of the failure.
  bool download_data(bool get_zipcode, const std::string& dir_path) override {
    EXPECT_TRUE(get_zipcode);
    EXPECT_EQ(dir_path, "__temp");
    ++*_downloads;
    if (_show)
      _show(_ready ? "「郵便番号データ」の正規化が完了しました。"
                   : "「郵便番号データ」をダウンロードできませんでした。");
    return _ready;
  }
  std::string get_zipcode_from_address(const std::string& address, LookupLines* lines) override {
    {
      // The lock covers just the list of addresses. The answers are not changed after
      // construction, so the threads can search them at the same time. With several threads the
      // list is in order of arrival, not in row order.
      std::lock_guard<std::mutex> lock(_mutex);
      _asked->push_back(address);
    }
    auto it = _answers.find(address);
    if (it != _answers.end()) return it->second;
    // `lines` may be null, and then the miss is answered without a line. The collector's tests
    // rely on this being exactly one line per miss.
    if (lines != nullptr) lines->emplace_back(false, "該当する郵便番号が見つかりませんでした： " + address);
    return "---";
  }

 private:
  bool _ready;
  std::map<std::string, std::string> _answers;
  int* _downloads;
  std::vector<std::string>* _asked;
  DisplayStatus _show;
  std::mutex _mutex;
};

// Answers by corporate name; runs a hook after every call (to ask for a stop).
class FakeOfficeSearcher : public OfficeSearcherInterface {
 public:
  FakeOfficeSearcher(bool ready, std::map<std::string, std::string> answers, int* downloads,
                     std::function<void(int)> after_call = {}, DisplayStatus show = {})
      : _ready(ready),
        _answers(std::move(answers)),
        _downloads(downloads),
        _after_call(std::move(after_call)),
        _show(std::move(show)) {}
  bool download_data(bool, const std::string&) override {
    ++*_downloads;
    if (_show)
      _show(_ready ? "「事業所データ」の正規化が完了しました。" : "「事業所データ」をダウンロードできませんでした。");
    return _ready;
  }
  std::string get_zipcode_from_office_name(const std::string& address, const std::string& office_name,
                                           LookupLines* lines) override {
    const int call = ++_calls;
    // The hook runs inside the call, before the answer is returned, and gets the call's number
    // counted from 1. A stop asked for here therefore still lets this call give its answer.
    if (_after_call) _after_call(call);
    auto it = _answers.find(office_name);
    if (it != _answers.end()) return it->second;
    // A miss writes two lines, the second starting with a full-width space. The row order test
    // below builds its expected lines from these same texts.
    if (lines != nullptr) {
      lines->emplace_back(false, office_name + " に該当する郵便番号がありません。");
      lines->emplace_back(false, "\u3000" + address + " | " + office_name);
    }
    return "---";
  }

 private:
  bool _ready;
  std::map<std::string, std::string> _answers;
  int* _downloads;
  std::function<void(int)> _after_call;
  DisplayStatus _show;
  // Atomic, so that each call gets its own number even on several threads and a hook that waits
  // for one number fires exactly once.
  std::atomic<int> _calls{0};
};

// Rows 0 to n-1 with a number, name and address of their own. With searchers that have no answers,
// each row misses in both searches and so costs one call to each.
Table rows_table(std::size_t n) {
  std::vector<test::Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({{"CorporateNumber", std::to_string(i)},
                    {"CorporateName", "name" + std::to_string(i)},
                    {"Address", "addr" + std::to_string(i)}});
  }
  return test::business_table(rows);
}

using test::read_file;

// The fixture holds what the fakes report into: the download counters and the addresses asked for.
// The collector takes ownership of the fakes, so the tests read the results from here. These
// members add up over all collectors of one test unless the test resets them.
class Collector : public test::LoggedTest {
 protected:
  Collector() : LoggedTest("hojinavi-collect-") {}
  // Picks the progress texts by the space before 完了 and the line break right after it. The final
  // text says 完了しました, so it does not match.
  std::vector<std::string> progress_texts() const {
    std::vector<std::string> out;
    for (const auto& s : statuses) {
      if (s.find(" 完了\n") != std::string::npos) out.push_back(s);
    }
    return out;
  }
  // A collector's run: the test's logger, the recorded texts, the stop flag below.
  TaskContext context() { return TaskContext{*logger, recorder(), StopToken(abort), {}}; }
  // The stop flag behind the token in context(). A test sets it from a searcher's hook or before
  // collect() starts.
  std::atomic<bool> abort{false};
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
  // 甲 is given an address answer, 9999999, that must not appear: the office search finds it first.
  // 乙 gets "***" from the office search, which counts as an answer. 丙 is found by address alone,
  // and 丁 by neither search.
  ZipcodeCollecter collecter(
      context(),
      std::make_unique<FakeAddressSearcher>(
          true, std::map<std::string, std::string>{{"東京都千代田区丙", "1020072"}, {"東京都千代田区甲", "9999999"}},
          &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(
          true, std::map<std::string, std::string>{{"株式会社甲", "1000005"}, {"株式会社乙", "***"}},
          &office_downloads));
  const auto result = collecter.collect(std::make_shared<const Table>(input));
  ASSERT_TRUE(result->has_column("PostCode"));
  EXPECT_EQ(result->column_names().back(), "PostCode");
  // The codes come as one added column at the end, and no other column is lost.
  EXPECT_EQ(result->num_columns(), input.num_columns() + 1);
  // Each row on its own, also the repeated corporation.
  EXPECT_EQ(test::texts(*result, "PostCode"),
            (std::vector<std::string>{"100-0005", "***", "102-0072", "---", "100-0005"}));
  // The address search is asked only where the office search said "---".
  EXPECT_THAT(asked, ElementsAre("東京都千代田区丙", "東京都千代田区丁"));
  // One collection prepares each searcher's data once, not once per row.
  EXPECT_EQ(address_downloads, 1);
  EXPECT_EQ(office_downloads, 1);
  // The other columns are the input's.
  EXPECT_EQ(test::texts(*result, "CorporateName"), test::texts(input, "CorporateName"));
}

// The whole text matches the ECMAScript pattern (std::regex: the same on every platform;
// GoogleTest's own regular expressions on Windows have no bracket expressions or counts).
MATCHER_P(WhollyMatches, pattern, "matches the regular expression \"" + std::string(pattern) + "\"") {
  // In this regex grammar a dot does not match a line break, so the patterns must write out each
  // \n. That also fixes the number of lines in the text.
  return std::regex_match(arg, std::regex(pattern));
}

TEST_F(Collector, ProgressEveryHundredRowsAndFinalTexts) {
  struct Case {
    std::size_t rows;
    std::vector<std::string> progress_prefixes;
  };
  // 250 rows give texts at 100 and 200 but none at 250, 99 rows give none, and 1,234 rows give
  // twelve, of which just the first is spelled out: 100 / 1,234 is 8.1%.
  for (const Case& c : {Case{250, {"100 / 250（40.0%） 完了\n", "200 / 250（80.0%） 完了\n"}}, Case{99, {}},
                        Case{1234, {"100 / 1,234（8.1%） 完了\n"}}}) {
    statuses.clear();
    ZipcodeCollecter collecter(
        context(),
        std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
        std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads));
    const auto result = collecter.collect(std::make_shared<const Table>(rows_table(c.rows)));
    EXPECT_EQ(result->num_rows(), c.rows);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "郵便番号を収集しています...");
    const auto progress = progress_texts();
    // Whole-number division: 250 / 100 is 2 and 99 / 100 is 0.
    EXPECT_EQ(progress.size(), c.rows / 100);
    for (std::size_t k = 0; k < c.progress_prefixes.size(); ++k) {
      EXPECT_EQ(progress[k].rfind(c.progress_prefixes[k], 0), 0u) << progress[k];
    }
    for (const auto& text : progress) {
      EXPECT_THAT(text,
                  WhollyMatches(".* 完了\n検索速度: [0-9]+\\.[0-9] 件／秒（残り時間: [0-9]{2,}:[0-9]{2}:[0-9]{2}）"));
    }
    // The final text has three lines; nothing comes after it.
    EXPECT_THAT(statuses.back(),
                WhollyMatches("郵便番号の収集が完了しました。\n全 " + format_count(c.rows) +
                              " 件 ／ 所要時間: [0-9]{2,}:[0-9]{2}:[0-9]{2}\n（検索速度: [0-9]+\\.[0-9] 件／秒）"));
    // The start text and the final text, plus the progress texts: 4 for 250 rows, 2 for 99 and 14
    // for 1,234. One more would mean that something was shown that the checks above do not cover.
    EXPECT_EQ(statuses.size(), 2 + c.rows / 100);
  }
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[INFO] 郵便番号の収集を開始しました。"));
  // The speed and the elapsed time vary from run to run, so just their form is checked.
  EXPECT_TRUE(std::regex_search(text, std::regex("郵便番号の収集が完了しました（検索速度: [0-9]+\\.[0-9] 件／秒）。"
                                                 "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]")))
      << text;
}

TEST_F(Collector, DecimalsUseAPointUnderACommaLocale) {
  // Stays in force until the test ends, so the collection and the log are both written under it.
  // Where the system has no such locale the test is skipped, as it would prove nothing.
  test::CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  ZipcodeCollecter collecter(
      context(),
      std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads));
  collecter.collect(std::make_shared<const Table>(rows_table(300)));
  const auto progress = progress_texts();
  // 300 is a multiple of 100, so the last row has its progress text too, before the final text.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].rfind("100 / 300（33.3%） 完了\n", 0), 0u) << progress[0];
  // std::regex: GoogleTest's own regular expressions on Windows have no brackets.
  EXPECT_TRUE(std::regex_search(progress[0], std::regex("検索速度: [0-9]+\\.[0-9] 件／秒（"))) << progress[0];
  EXPECT_TRUE(std::regex_search(statuses.back(), std::regex("\n（検索速度: [0-9]+\\.[0-9] 件／秒）$")))
      << statuses.back();
  EXPECT_TRUE(std::regex_search(log(), std::regex("収集が完了しました（検索速度: [0-9]+\\.[0-9] 件／秒）")));
}

TEST_F(Collector, AbortDuringARowReturnsTheInputWithoutCodes) {
  ZipcodeCollecter collecter(
      context(),
      std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads,
                                           [this](int call) {
                                             // Set during row 150's office search. That row still
                                             // goes on to the address search, which is why 150
                                             // addresses are asked for below.
                                             if (call == 150) abort = true;
                                           }));
  // On one thread the stop is seen right after the row that asked for it.
  collecter.set_thread_count(1);
  const auto input = std::make_shared<const Table>(rows_table(300));
  const auto result = collecter.collect(input);
  // The very table that was passed in, not an equal copy: a stopped collection must not hand out a
  // table with part of the codes.
  EXPECT_EQ(result.get(), input.get());
  EXPECT_FALSE(result->has_column("PostCode"));
  // Progress after row 100, then nothing more: no final text.
  EXPECT_EQ(progress_texts().size(), 1u);
  // The last text shown is still the one for row 100, so neither the stop nor the return adds a
  // text.
  EXPECT_THAT(statuses.back(), HasSubstr("100 / 300"));
  EXPECT_EQ(asked.size(), 150u);  // row 150 finished its lookups before the stop was seen
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("郵便番号の収集が完了しました")));
}

TEST_F(Collector, DataNotReadyOrAbortBeforeStartReturnsTheInput) {
  struct Case {
    bool address_ready, office_ready, abort;
  };
  // Three cases where at least one dataset is not ready, then one where both are ready but the
  // stop was asked for before the start.
  for (const Case& c :
       {Case{false, true, false}, Case{true, false, false}, Case{false, false, false}, Case{true, true, true}}) {
    // The counters and texts are reset for each case, so that the expected 1 and the empty list
    // refer to this case alone.
    address_downloads = office_downloads = 0;
    statuses.clear();
    abort = c.abort;
    ZipcodeCollecter collecter(
        context(),
        std::make_unique<FakeAddressSearcher>(c.address_ready, std::map<std::string, std::string>{}, &address_downloads,
                                              &asked),
        std::make_unique<FakeOfficeSearcher>(c.office_ready, std::map<std::string, std::string>{}, &office_downloads));
    const auto input = std::make_shared<const Table>(rows_table(5));
    const auto result = collecter.collect(input);
    // The same table comes back in all four cases, so a caller can tell by the missing PostCode
    // column that nothing was collected.
    EXPECT_EQ(result.get(), input.get());
    // Both searchers prepare their data, even when the first one fails.
    EXPECT_EQ(address_downloads, 1);
    EXPECT_EQ(office_downloads, 1);
    // The fakes have no status function here, so a text would have to come from the collector
    // itself. Even the start text must not appear when the row lookups do not begin.
    EXPECT_TRUE(statuses.empty());
  }
}

// Seven digits are split after the third: "1000005" becomes "100-0005". The two markers must pass
// through unchanged, because a dash inside them would make them something else.
TEST(PostcodeFormat, ThreeDigitsDashRestAndMarkers) {
  EXPECT_EQ(format_postcode("1000005"), "100-0005");
  EXPECT_EQ(format_postcode("***"), "***");
  EXPECT_EQ(format_postcode("---"), "---");
}

// When a postal dataset cannot be had, the final status names it, also when
// the other one's texts came after its failure; when both fail, it names both.
TEST_F(Collector, EveryPostalDataFailureIsInTheFinalStatus) {
  // The same texts as the fakes show when they are not ready. They are compared whole, so both
  // places must change together.
  const std::string address_failure = "「郵便番号データ」をダウンロードできませんでした。";
  const std::string office_failure = "「事業所データ」をダウンロードできませんでした。";
  struct Case {
    bool address_ready, office_ready;
    std::string final_status;
  };
  // With both missing, the address text comes first and the office text follows on a line of its
  // own. In the second case the office searcher reports success after the address failure, and the
  // failure must still be what the user sees last.
  for (const Case& c : {Case{false, false, address_failure + "\n" + office_failure}, Case{false, true, address_failure},
                        Case{true, false, office_failure}}) {
    statuses.clear();
    // Here the collector gets functions that make the searchers instead of finished ones. Each
    // function receives a context from the collector, and the fake reports through that context's
    // status, so its texts pass through the collector.
    ZipcodeCollecter collecter(
        context(),
        [&](const TaskContext& searcher) {
          return std::make_unique<FakeAddressSearcher>(c.address_ready, std::map<std::string, std::string>{},
                                                       &address_downloads, &asked, searcher.status);
        },
        [&](const TaskContext& searcher) {
          return std::make_unique<FakeOfficeSearcher>(c.office_ready, std::map<std::string, std::string>{},
                                                      &office_downloads, std::function<void(int)>{}, searcher.status);
        });
    const auto input = std::make_shared<const Table>(rows_table(5));
    EXPECT_EQ(collecter.collect(input).get(), input.get());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), c.final_status) << c.address_ready << c.office_ready;
  }
}

// A table whose rows get answers from both searches and from neither.
Table mixed_table(std::size_t n) {
  // The names are all different, while the addresses repeat every seven rows: row 9 is "name2-9"
  // at "addr2". Which search answers a row thus depends on the row number alone.
  std::vector<test::Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i % 7);
    rows.push_back({{"CorporateNumber", std::to_string(i)},
                    {"CorporateName", "name" + k + "-" + std::to_string(i)},
                    {"Address", "addr" + k}});
  }
  return test::business_table(rows);
}

std::map<std::string, std::string> mixed_office_answers(std::size_t n) {
  std::map<std::string, std::string> answers;
  // Rows 0, 5, 10 and so on get a code. The next loop gives "***" to rows 3, 53, 103 and so on.
  // Those leave 3 when divided by 5, so the two groups do not overlap. The names must be built
  // just as in mixed_table().
  for (std::size_t i = 0; i < n; i += 5) answers["name" + std::to_string(i % 7) + "-" + std::to_string(i)] = "1000005";
  for (std::size_t i = 3; i < n; i += 50) answers["name" + std::to_string(i % 7) + "-" + std::to_string(i)] = "***";
  return answers;
}

// Three of the seven addresses have an answer and one of these is "***"; addr0, addr3, addr5 and
// addr6 have none.
const std::map<std::string, std::string> MIXED_ADDRESS_ANSWERS = {
    {"addr1", "1020072"}, {"addr2", "***"}, {"addr4", "0600000"}};

TEST_F(Collector, EveryCoreGivesTheSameCodesAndLinesInRowOrder) {
  const std::size_t n = 2345;
  const auto input = std::make_shared<const Table>(mixed_table(n));
  struct Run {
    std::vector<std::string> codes;
    std::vector<std::string> lookup_lines;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::string> statuses;
  };
  // One whole collection with the given number of threads, reduced to the parts that must not
  // depend on that number. Time stamps and speeds are cut away, since they differ between any two
  // runs.
  auto run = [&](unsigned threads) {
    Run out;
    statuses.clear();
    // A file for each thread count, so that the second run's lines are not mixed with the first's.
    const auto lookup_path = dir / ("lookups-" + std::to_string(threads) + ".log");
    {
      // Declared before the collector, which uses it through a plain pointer, so it is destroyed
      // after the collector. The file is read once this block has ended and the logger is gone.
      Logger lookup_logger(lookup_path);
      TaskContext with_progress = context();
      // Appends without a lock, so the test counts on these calls coming one at a time even when
      // the lookups run on several threads.
      with_progress.progress = [&](std::uint64_t done, std::uint64_t total) { out.progress.emplace_back(done, total); };
      ZipcodeCollecter collecter(
          with_progress, std::make_unique<FakeAddressSearcher>(true, MIXED_ADDRESS_ANSWERS, &address_downloads, &asked),
          std::make_unique<FakeOfficeSearcher>(true, mixed_office_answers(n), &office_downloads));
      collecter.set_thread_count(threads);
      collecter.set_lookup_logger(&lookup_logger);
      const auto result = collecter.collect(input);
      out.codes = test::texts(*result, "PostCode");
    }
    // The lines without their time stamps.
    for (const auto& line : test::lines_of(read_file(lookup_path))) {
      // 7 is the length of "[INFO] ". A line without that mark is kept whole, so it would show up
      // as a difference.
      const auto at = line.find("[INFO] ");
      out.lookup_lines.push_back(at == std::string::npos ? line : line.substr(at + 7));
    }
    // Just the first line of each text is kept: the later ones carry the speed and the times.
    for (const auto& text : statuses) out.statuses.push_back(text.substr(0, text.find('\n')));
    return out;
  };
  const Run one = run(1);
  const Run four = run(4);
  ASSERT_EQ(one.codes.size(), n);
  EXPECT_EQ(four.codes, one.codes);
  // The lines must be equal in order too, although four threads finish their rows in no fixed
  // order.
  EXPECT_EQ(four.lookup_lines, one.lookup_lines);
  EXPECT_EQ(four.statuses, one.statuses);  // the progress texts' first lines, in order
  EXPECT_EQ(four.progress, one.progress);

  // The lines follow the rows: row by row, the office search's two lines and
  // then the address search's one, for rows without an answer.
  std::vector<std::string> expected_lines;
  // Works out the expected lines and counts without the collector, asking the office answers first
  // and then the address answers. Row 3 is "***" by office and writes nothing. Row 8 misses there,
  // writes two lines and is found at addr1. Row 6 misses twice and writes three lines.
  const auto office = mixed_office_answers(n);
  std::size_t by_office = 0, by_address = 0, none = 0, several = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i % 7), name = "name" + k + "-" + std::to_string(i), address = "addr" + k;
    std::string code;
    if (office.count(name)) {
      code = office.at(name);
      if (code == "***")
        ++several;
      else
        ++by_office;
    } else {
      expected_lines.push_back(name + " に該当する郵便番号がありません。");
      expected_lines.push_back("\u3000" + address + " | " + name);
      if (MIXED_ADDRESS_ANSWERS.count(address)) {
        code = MIXED_ADDRESS_ANSWERS.at(address);
        // "***" counts as several matches whichever search gave it, so the summary has one number
        // for both.
        if (code == "***")
          ++several;
        else
          ++by_address;
      } else {
        expected_lines.push_back("該当する郵便番号が見つかりませんでした： " + address);
        ++none;
      }
    }
  }
  EXPECT_EQ(one.lookup_lines, expected_lines);
  // Progress for the bar: at the start, after every 100th row and at the end.
  ASSERT_EQ(one.progress.size(), 1 + n / 100 + 1);
  EXPECT_EQ(one.progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, n}));
  EXPECT_EQ(one.progress[1], (std::pair<std::uint64_t, std::uint64_t>{100, n}));
  // 2,345 is not a multiple of 100, so the last call is an extra one after row 2,300: 25 calls in
  // all.
  EXPECT_EQ(one.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{n, n}));

  // The main log has none of the per-address lines, and one summary line per run.
  const std::string main_log = log();
  EXPECT_THAT(main_log, ::testing::Not(HasSubstr("に該当する郵便番号がありません")));
  // The text stops at the opening bracket, because the elapsed time that follows differs between
  // runs.
  const std::string summary = "[INFO] 郵便番号の収集結果: 全 " + format_count(n) + " 件（事業所の検索 " +
                              format_count(by_office) + " 件、住所の検索 " + format_count(by_address) +
                              " 件、該当なし「---」 " + format_count(none) + " 件、複数該当「***」 " +
                              format_count(several) + " 件）。[";
  std::size_t summaries = 0;
  for (std::size_t at = main_log.find(summary); at != std::string::npos; at = main_log.find(summary, at + 1)) {
    ++summaries;
  }
  // One for the run on one thread and one for the run on four, with the same counts in both.
  EXPECT_EQ(summaries, 2u) << main_log;
  // The product is zero if one of the four kinds did not occur. It guards the test data: with an
  // empty kind, the summary would not really be tested.
  EXPECT_GT(by_office * by_address * none * several, 0u);
}

TEST_F(Collector, AStopOnManyThreadsStillReturnsTheInput) {
  ZipcodeCollecter collecter(
      context(),
      std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
      std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads,
                                           [this](int call) {
                                             // Call numbers are handed out once each, so exactly
                                             // one thread sets the flag, whichever row it is
                                             // working on.
                                             if (call == 1500) abort = true;
                                           }));
  collecter.set_thread_count(4);
  const auto input = std::make_shared<const Table>(rows_table(20000));
  const auto result = collecter.collect(input);
  EXPECT_EQ(result.get(), input.get());
  // The threads stop looking up soon after the stop.
  EXPECT_LT(asked.size(), 5000u);
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("郵便番号の収集が完了しました")));
}

// A collection of the whole country writes megabytes of per-address lines:
// they go to their own file, so the start and fetch lines stay in the main log
// and its backups.
TEST_F(Collector, ALargeCollectionLeavesTheStartAndFetchLinesInTheMainLog) {
  const auto main_path = dir / "logs" / "HOJINAVI.log";
  // A logger of its own instead of the fixture's, so that the file's path and its backups are
  // under the test's control. The two lines written next are the ones that must survive the
  // collection.
  Logger main_logger(main_path);
  main_logger.info("データの取得を開始しました。");
  main_logger.info("データの取得が完了しました。[00:00:01.000]");
  const std::size_t n = 60000;  // about 14 MB of per-address lines: more than the main log and its ten backups hold
  {
    // The collector is destroyed before this logger, and both are gone before the files are read
    // below.
    Logger lookup_logger(lookup_log_path_beside(main_path));
    ZipcodeCollecter collecter(
        TaskContext{main_logger, recorder(), StopToken(abort), {}},
        std::make_unique<FakeAddressSearcher>(true, std::map<std::string, std::string>{}, &address_downloads, &asked),
        std::make_unique<FakeOfficeSearcher>(true, std::map<std::string, std::string>{}, &office_downloads));
    // Sends the per-address lines to the second file. With no answers in either fake, each row
    // writes three lines, 180,000 in all.
    collecter.set_lookup_logger(&lookup_logger);
    const auto result = collecter.collect(std::make_shared<const Table>(rows_table(n)));
    ASSERT_TRUE(result->has_column("PostCode"));
  }
  const std::string text = read_file(main_path);
  EXPECT_THAT(text, HasSubstr("[INFO] データの取得を開始しました。"));
  EXPECT_THAT(text, HasSubstr("[INFO] データの取得が完了しました。"));
  EXPECT_THAT(text, HasSubstr("[INFO] 郵便番号の収集を開始しました。"));
  EXPECT_THAT(text, HasSubstr("[INFO] 郵便番号の収集結果: 全 60,000 件"));
  // No first backup means that the main log was not rotated at all, so its early lines cannot have
  // been moved away.
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "HOJINAVI.log.1"));
  // The per-address lines rotate in their own file, with their own backups.
  EXPECT_EQ(lookup_log_path_beside(main_path), dir / "logs" / "HOJINAVI-lookups.log");
  // The tenth backup exists and an eleventh does not: the lookup log went through its full set of
  // backups and dropped what was older. This also shows that the data was large enough for the
  // checks on the main log to mean something.
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "HOJINAVI-lookups.log.10"));
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "HOJINAVI-lookups.log.11"));
  EXPECT_THAT(read_file(dir / "logs" / "HOJINAVI-lookups.log"), HasSubstr("に該当する郵便番号がありません。"));
}

}  // namespace
}  // namespace hojinavi
