// The daily cache files: dates, reading, atomic saving, damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "tests/support/parquet_footer.h"
#include "tests/support/test_files.h"
#include "core/common/platform.h"
#include "core/parquet/parquet.h"
#include "tests/acquisition/acquisition_support.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;
using namespace downloader;
using namespace downloader::internal;
using test::AcquisitionFixture;

// A small by-business-items table and by-patent-information table of the right layout.
CorporateData small_corporate_data(const std::string& tag) {
  // Columns are built in the order of the layout's name list, because Table::make gets the names
  // and the columns as two parallel lists.
  std::vector<Column> columns;
  for (const auto& name : by_business_items_columns()) {
    // PrefCode is the one numeric column here. The text cells carry the column name and the tag,
    // such as "Furigana-x", so tables with different tags differ in their first row and a swapped
    // column would show up in a comparison.
    if (name == "PrefCode")
      columns.emplace_back(UInt8Column::from({13, 27}));
    else
      columns.emplace_back(TextColumn::from({name + "-" + tag, name + "-2"}));
  }
  Table first = *Table::make(by_business_items_columns(), columns);
  columns.clear();
  // Three rows this time, with a null next to a 0 in PrefCode_right, and empty and Japanese text,
  // so that the round trip covers these values too.
  for (const auto& name : by_patent_info_columns()) {
    if (name == "PrefCode")
      columns.emplace_back(UInt8Column::from({1, 47, 0}));
    else if (name == "PrefCode_right")
      columns.emplace_back(UInt8Column::from_optional({13, std::nullopt, 0}));
    else
      columns.emplace_back(TextColumn::from({name + "-" + tag, "", "日本語"}));
  }
  Table second = *Table::make(by_patent_info_columns(), columns);
  return {first, second};
}

// Checks both modes of are_files_exist: with true each file must also be of the current local day,
// with false being present is enough. One failing file makes the whole list fail.
TEST(CacheDates, TodayYesterdayMissingAndFolders) {
  AcquisitionFixture f;
  // The contents are not Parquet, and the checks below still expect true: this function judges
  // presence and date, not whether a file can be read.
  test::write_file("a.parquet", "x");
  test::write_file("b.parquet", "y");
  EXPECT_TRUE(are_files_exist({"a.parquet", "b.parquet"}, true));
  EXPECT_TRUE(are_files_exist({"a.parquet", "b.parquet"}, false));
  EXPECT_FALSE(are_files_exist({"a.parquet", "missing.parquet"}, false));
  // A folder under a cache file's name does not count as a file.
  fs::create_directories("folder.parquet");
  EXPECT_FALSE(are_files_exist({"a.parquet", "folder.parquet"}, false));
  // Only b.parquet ages, so the list fails for today because of one member, while the check
  // without the date still passes.
  test::age_file("b.parquet", 1);
  EXPECT_FALSE(are_files_exist({"a.parquet", "b.parquet"}, true));
  EXPECT_TRUE(are_files_exist({"a.parquet", "b.parquet"}, false));
  // Written shortly before the last local midnight: no longer of today.
  std::time_t now = std::time(nullptr);
  std::tm local = platform::local_time(now);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // A negative value lets mktime work out whether daylight saving time applied at midnight, which
  // can differ from the present moment on a changeover day.
  local.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&local);
  const auto before_midnight = std::chrono::system_clock::from_time_t(midnight) - std::chrono::minutes(1);
  // last_write_time takes file clock times, hence the conversion. The day is what counts, not the
  // age: at 00:05 this file is six minutes old and already yesterday's.
  fs::last_write_time("a.parquet", std::chrono::file_clock::from_sys(before_midnight));
  EXPECT_FALSE(are_files_exist({"a.parquet"}, true));
  const auto after_midnight = std::chrono::system_clock::from_time_t(midnight) + std::chrono::minutes(1);
  fs::last_write_time("a.parquet", std::chrono::file_clock::from_sys(after_midnight));
  EXPECT_TRUE(are_files_exist({"a.parquet"}, true));
}

// Saves both tables and reads them back through the functions the fetch uses, checking the status
// texts, the log, the files left in the folder and the values.
TEST(CacheFiles, SaveAndReadBackBothTables) {
  AcquisitionFixture f;
  const CorporateData data = small_corporate_data("x");
  ASSERT_TRUE(write_parquet_file(data.first, "by_business_item.parquet", f.context()));
  ASSERT_TRUE(write_parquet_file(data.second, "by_patent_info.parquet", f.context()));
  // The status text does not name the file, so two saves give the same line twice; the file names
  // appear in the log only.
  EXPECT_EQ(f.statuses,
            (std::vector<std::string>{"データファイルを保存しています...", "データファイルを保存しています..."}));
  EXPECT_TRUE(f.logged("INFO", "\"by_business_item.parquet\" の保存を開始します。"));
  EXPECT_TRUE(f.logged_starting("INFO", "\"by_patent_info.parquet\" の保存が完了しました。["));
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives its entries in no specified order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"by_business_item.parquet", "by_patent_info.parquet"}));

  f.statuses.clear();
  auto read = read_existing_parquet_files({"by_business_item.parquet", "by_patent_info.parquet"}, f.context());
  ASSERT_TRUE(read) << f.statuses.back();
  // Compares the values with the tables in memory, so a change made by either the writing or the
  // reading would show.
  EXPECT_TRUE(read->first.equals(data.first));
  EXPECT_TRUE(read->second.equals(data.second));
  EXPECT_TRUE(f.logged_starting("INFO", "\"by_patent_info.parquet\" の読み込みが完了しました。["));
}

TEST(CacheFiles, AFailedSaveKeepsTheOldFile) {
  AcquisitionFixture f;
  const CorporateData old_data = small_corporate_data("old");
  ASSERT_TRUE(write_parquet_file(old_data.first, "by_business_item.parquet", f.context()));
  const std::string before = test::read_file("by_business_item.parquet");
  // Block the temporary file's name with a folder so that the save cannot complete.
  const std::string temp = "by_business_item.parquet.saving-" + std::to_string(::getpid()) + ".tmp";
  // The inner folder "x" keeps the blocking folder from being empty, so neither a plain remove nor
  // a rename over it can clear the way. The process id matches because the save runs in this same
  // process.
  fs::create_directories(temp + "/x");
  f.statuses.clear();
  const CorporateData new_data = small_corporate_data("new");
  EXPECT_FALSE(write_parquet_file(new_data.first, "by_business_item.parquet", f.context()));
  EXPECT_EQ(f.statuses.back(), "データファイルの保存中にエラーが発生しました。");
  EXPECT_TRUE(f.logged_starting("ERROR", "\"by_business_item.parquet\" の保存中にエラーが発生しました: "));
  // Compared byte for byte: the old file must be untouched, not merely still readable.
  EXPECT_EQ(test::read_file("by_business_item.parquet"), before);
  // A save into a folder that does not exist fails the same way.
  EXPECT_FALSE(write_parquet_file(new_data.first, "no/such/folder/x.parquet", f.context()));
}

// Puts unusable contents under the business table's name and expects a failed read with one fixed
// pair of status texts, whatever the damage is.
TEST(CacheFiles, DamagedOrForeignFilesAreReadFailures) {
  AcquisitionFixture f;
  const CorporateData data = small_corporate_data("x");
  ASSERT_TRUE(write_parquet_file(data.first, "by_business_item.parquet", f.context()));
  const std::string good = test::read_file("by_business_item.parquet");
  struct Case {
    const char* what;
    std::string first_file;
  };
  // A table with the wrong layout under a cache file's name.
  ASSERT_TRUE(write_parquet(Table::from_text({"A"}, {{"1"}}), "foreign.parquet"));
  // The truncated case keeps the front half, so it loses the footer that Parquet stores at the
  // end. The last case is valid Parquet, but its only column is "A".
  const std::vector<Case> cases = {
      {"text that is not Parquet", "not a parquet file"},
      {"a truncated file", good.substr(0, good.size() / 2)},
      {"an empty file", ""},
      {"a table of another layout", test::read_file("foreign.parquet")},
  };
  for (const auto& c : cases) {
    test::write_file("by_business_item.parquet", c.first_file);
    // Cleared for each case, since the whole list is compared below and earlier texts would make
    // it fail.
    f.statuses.clear();
    auto read = read_existing_parquet_files({"by_business_item.parquet", "by_patent_info.parquet"}, f.context());
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ(f.statuses, (std::vector<std::string>{"既存のデータファイルを読み込んでいます...",
                                                    "既存ファイルの読み込み中にエラーが発生しました。"}))
        << c.what;
  }
  EXPECT_TRUE(f.logged_starting("ERROR", "\"by_business_item.parquet\" の読み込み中にエラーが発生しました: "));
}

// A pair whose values are not column names (so that a name occurs in a file only
// in its metadata) and whose business items the extraction knows.
CorporateData plain_corporate_data() {
  std::vector<Column> columns;
  for (const auto& name : by_business_items_columns()) {
    if (name == "PrefCode")
      columns.emplace_back(UInt8Column::from({13, 27}));
    else if (name == "BusinessItemList")
      columns.emplace_back(TextColumn::from({"101", "101,102"}));
    else if (name == "Status")
      columns.emplace_back(TextColumn::from({"", ""}));
    else if (name == "Address")
      columns.emplace_back(TextColumn::from({"東京都千代田区1", "大阪府大阪市2"}));
    else
      columns.emplace_back(TextColumn::from({"v1", "v2"}));
  }
  Table first = *Table::make(by_business_items_columns(), columns);
  columns.clear();
  // A single row is enough here, with PrefCode_right null.
  for (const auto& name : by_patent_info_columns()) {
    if (name == "PrefCode")
      columns.emplace_back(UInt8Column::from({13}));
    else if (name == "PrefCode_right")
      columns.emplace_back(UInt8Column::from_optional({std::nullopt}));
    else
      columns.emplace_back(TextColumn::from({"w1"}));
  }
  Table second = *Table::make(by_patent_info_columns(), columns);
  return {first, second};
}

// Sets the last byte of the first `name` in the file's footer to `last`: the
// column is renamed there and nowhere else.
std::string set_last_in_footer(std::string bytes, const std::string& name, char last) {
  // A Parquet file ends with the footer, its length in four little-endian bytes and four magic
  // bytes. In a file of 1000 bytes with a footer of 300, the length is read at 992 and the footer
  // starts at 692.
  std::uint32_t footer_length = 0;
  std::memcpy(&footer_length, bytes.data() + bytes.size() - 8, 4);
  // Starting the search at the footer skips the data pages before it, so no stored value can be
  // hit.
  const std::size_t at = bytes.find(name, bytes.size() - 8 - footer_length);
  // An empty result means that the name was not found; the test asserts that no case is empty
  // before it uses the bytes.
  if (at == std::string::npos) return {};
  // One byte is replaced by one byte, so the name's stored length and the footer's length stay
  // right and only the name itself changes.
  bytes[at + name.size() - 1] = last;
  return bytes;
}

// Flips the lowest bit of the last character of the first `name` in the file's
// footer: the column is renamed there and nowhere else.
std::string flip_in_footer(std::string bytes, const std::string& name) {
  std::uint32_t footer_length = 0;
  std::memcpy(&footer_length, bytes.data() + bytes.size() - 8, 4);
  const std::size_t at = bytes.find(name, bytes.size() - 8 - footer_length);
  if (at == std::string::npos) return {};
  // The flip gives a neighbouring ASCII character: 'a' (0x61) becomes '`' (0x60), and the 't' of
  // PrefCode_right (0x74) becomes 'u' (0x75). The name stays valid text but is no longer in the
  // layout.
  bytes[at + name.size() - 1] = static_cast<char>(bytes[at + name.size() - 1] ^ 1);
  return bytes;
}

int run_extract_cli(const std::string& err_file) {
  // The program runs in the test's working folder, so "." is the cache just written there. Its
  // error output goes to a file of its own, which the test searches for the reason of a refusal.
  const std::string command = test::cli_program() +
                              " extract --cache-dir . --scene business --encoding utf8 --out out.csv"
                              " >cli-out.txt 2>" +
                              err_file;
  return test::run_shell(command);
}

// The fetch (today's cache) and `hojinavi-cli extract` read the cache through one
// reader: what one refuses, the other refuses too.
TEST(CacheReaders, FetchAndExtractRefuseTheSameFiles) {
  AcquisitionFixture f;
  const CorporateData data = plain_corporate_data();
  ASSERT_TRUE(write_parquet(data.first, "good_first.parquet"));
  ASSERT_TRUE(write_parquet(data.second, "good_second.parquet"));
  const std::string good_first = test::read_file("good_first.parquet");
  const std::string good_second = test::read_file("good_second.parquet");
  // PrefCode written as text instead of an unsigned 8-bit column.
  Table text_code = data.first;
  // Only the column's type changes; its name and values stay, so a check of names alone would not
  // notice it.
  text_code = *with_column(text_code, "PrefCode", Column(TextColumn::from({"13", "27"})));
  ASSERT_TRUE(write_parquet(text_code, "text_code.parquet"));

  struct Case {
    const char* what;
    std::string first, second;
    bool accepted;
  };
  // One pair is accepted as a control. Each other case spoils one file and leaves the other good,
  // or puts a good file under the wrong table's name.
  const std::vector<Case> cases = {
      {"the pair as the fetch writes it", good_first, good_second, true},
      {"a bit flip renames Furigana", flip_in_footer(good_first, "Furigana"), good_second, false},
      {"a bit flip renames PrefCode_right", good_first, flip_in_footer(good_second, "PrefCode_right"), false},
      {"the patent table under the business table's name", good_second, good_second, false},
      {"the business table under the patent table's name", good_first, good_first, false},
      {"PrefCode as text", test::read_file("text_code.parquet"), good_second, false},
      {"a footer without num_rows and row_groups",
       test::parquet_without_field(test::parquet_without_field(good_first, {3}), {4}), good_second, false},
      {"a column name that is not UTF-8", set_last_in_footer(good_first, "Furigana", '\xFF'), good_second, false},
  };
  for (const auto& c : cases) {
    // Catches a helper that did not find its column; without this, an empty file would be refused
    // for the wrong reason and the case would prove nothing.
    ASSERT_FALSE(c.first.empty() || c.second.empty()) << c.what;
    test::write_file("by_business_item.parquet", c.first);
    test::write_file("by_patent_info.parquet", c.second);
    // Removed before each run, so that an out.csv found afterwards comes from this case and not
    // from an accepted one before it.
    fs::remove("out.csv");
    f.statuses.clear();
    // The files were written a moment ago and count as today's, so the fetch goes to the existing
    // cache. Its last status text tells whether it took or refused the pair.
    const auto fetched = get_corporate_data(f.folder(), f.context());
    EXPECT_EQ(fetched.has_value(), c.accepted) << c.what;
    EXPECT_EQ(f.statuses.back(), c.accepted ? "本日ダウンロードされた既存データを読み込みました。"
                                            : "既存ファイルの読み込み中にエラーが発生しました。")
        << c.what;
    const int exit_code = run_extract_cli("err.txt");
    EXPECT_EQ(exit_code == 0, c.accepted) << c.what << ": " << test::read_file("err.txt");
    EXPECT_EQ(fs::exists("out.csv"), c.accepted) << c.what;
    if (!c.accepted) {
      // A failing exit code could have other causes, so the message must also say that the cache
      // file could not be read.
      EXPECT_NE(test::read_file("err.txt").find("cannot read cache file"), std::string::npos) << c.what;
    }
    // The library's own loader is asked as a third reader and must agree with the other two.
    EXPECT_EQ(load_cache().ok(), c.accepted) << c.what;
  }
}

// A switch that a save left halfway: the readers complete it from the new files
// that carry the switch file's mark; a new file of another save is no part of
// it; without a switch file a reader changes nothing, and the fetch only removes
// the new files of a save that never reached its switch.
TEST(CacheSwitch, AHalfDoneSwitchIsCompletedByTheNextReader) {
  AcquisitionFixture f;
  const CorporateData earlier = small_corporate_data("earlier");
  const CorporateData newer = small_corporate_data("newer");
  // ASSERT_TRUE needs a function returning void and leaves only this lambda on failure, not the
  // test. Both files of a pair get the same mark, which is what ties them to one save.
  auto write_pair = [&](const CorporateData& data, const std::string& first, const std::string& second,
                        const std::string& mark) {
    ASSERT_TRUE(write_parquet_file(data.first, first, f.quiet(), mark));
    ASSERT_TRUE(write_parquet_file(data.second, second, f.quiet(), mark));
  };
  const std::string first_new = std::string(BY_BUSINESS_ITEM_FILE) + ".new";
  const std::string second_new = std::string(BY_PATENT_INFO_FILE) + ".new";
  struct Case {
    const char* what;
    bool first_moved;         // the new business file is already in place
    std::string switch_mark;  // empty: no switch file
    std::string new_mark;     // the mark of the new files left
    bool newer_expected;
  };
  // The new pair is expected only where the switch file's mark equals the new files' mark. With
  // "m-new" against "m-other" the earlier pair stays, and so it does without a switch file.
  const std::vector<Case> cases = {
      {"switch written, nothing moved", false, "m-new", "m-new", true},
      {"switch written, first file moved", true, "m-new", "m-new", true},
      {"new files of another save beside the switch", false, "m-new", "m-other", false},
      {"no switch file", false, "", "m-new", false},
  };
  // Every reader of the cache: both tables, or one of them (the batch extraction's).
  const std::vector<std::optional<CacheTable>> readers = {std::nullopt, CacheTable::BY_BUSINESS_ITEMS,
                                                          CacheTable::BY_PATENT_INFO};
  for (const auto& c : cases) {
    for (const auto& reader : readers) {
      const std::string what = std::string(c.what) + (!reader                                    ? ", both tables"
                                                      : *reader == CacheTable::BY_BUSINESS_ITEMS ? ", business table"
                                                                                                 : ", patent table");
      // Each combination of case and reader starts without files, because the reader before it has
      // moved or removed some.
      for (const auto& entry : fs::directory_iterator(".")) {
        if (entry.is_regular_file()) fs::remove(entry.path());
      }
      write_pair(earlier, std::string(BY_BUSINESS_ITEM_FILE), std::string(BY_PATENT_INFO_FILE), "m-earlier");
      write_pair(newer, first_new, second_new, c.new_mark);
      // The rename replaces the earlier business file, which leaves a mixed pair: the business
      // table is new and the patent table is still the earlier one.
      if (c.first_moved) fs::rename(first_new, BY_BUSINESS_ITEM_FILE);
      if (!c.switch_mark.empty()) test::write_file(std::string(CACHE_SWITCH_FILE), c.switch_mark + "\n");
      // All readers share one expectation: whichever table is asked for, it must come from the
      // same save.
      const CorporateData& expected = c.newer_expected ? newer : earlier;
      if (!reader) {
        auto loaded = load_cache();
        ASSERT_TRUE(loaded) << what << ": " << loaded.error();
        EXPECT_TRUE(loaded->first.equals(expected.first)) << what;
        EXPECT_TRUE(loaded->second.equals(expected.second)) << what;
      } else {
        // An empty folder path means the current folder. Reading one table must still finish the
        // switch for both, since the checks below look at both new files.
        auto loaded = load_cache_table({}, *reader);
        ASSERT_TRUE(loaded) << what << ": " << loaded.error();
        EXPECT_TRUE(loaded->equals(*reader == CacheTable::BY_BUSINESS_ITEMS ? expected.first : expected.second))
            << what;
      }
      EXPECT_FALSE(fs::exists(std::string(CACHE_SWITCH_FILE))) << what;
      // With a switch file both new files are gone afterwards, whether they were moved into place
      // or, with another mark, dropped.
      if (!c.switch_mark.empty()) {
        EXPECT_FALSE(fs::exists(first_new)) << what;
        EXPECT_FALSE(fs::exists(second_new)) << what;
      } else {
        EXPECT_TRUE(fs::exists(first_new)) << what << ": a reader removes nothing";
        // Called directly with true, the recovery also removes new files that have no switch file,
        // which the loaders above left in place.
        recover_cache_switch({}, true);
        EXPECT_FALSE(fs::exists(first_new)) << what;
        EXPECT_FALSE(fs::exists(second_new)) << what;
      }
    }
  }
}

}  // namespace
}  // namespace hojinavi
