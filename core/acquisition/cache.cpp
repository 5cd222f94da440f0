/*
 * Reads, checks and replaces the two Parquet files of the cache as one unit, so that a
 * half-finished save does not pass for a cache. A save writes both tables under new names with a
 * common mark, then puts down a switch file holding that mark, and only then renames the files
 * into place. From the switch on, recover_cache_switch can finish the renames after a crash, so it
 * has to run before the files are read, as the two loaders at the end do. The reader compares the
 * marks and the column layouts before it hands out a table. The steps share their state only
 * through the files in the folder.
 */
#include "core/acquisition/cache.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <exception>

#include "core/acquisition/internal.h"
#include "core/acquisition/steps.h"
#include "core/common/file_io.h"
#include "core/common/platform.h"
#include "core/parquet/parquet.h"

namespace hojinavi {
namespace fs = std::filesystem;

// The order is fixed, business items at 0 and patents at 1, and the code below relies on these
// indexes. An empty dir gives bare file names, which then also appear so in messages.
std::vector<std::string> cache_paths(const fs::path& dir) {
  std::vector<std::string> paths;
  for (CacheTable which : {CacheTable::BY_BUSINESS_ITEMS, CacheTable::BY_PATENT_INFO}) {
    const std::string file(downloader::internal::cache_file_name(which));
    paths.push_back(dir.empty() ? file : path_to_utf8(dir / path_from_utf8(file)));
  }
  return paths;
}

// The order counts as much as the names: check_cache_layout compares column by column. A change
// here makes cache files saved earlier unreadable.
const std::vector<std::string>& by_business_items_columns() {
  static const std::vector<std::string> names = {
      "CorporateNumber",     "CorporateName",       "Furigana",     "Address",           "Status",
      "RepresentativeName",  "RepresentativeTitle", "CapitalStock", "EmployeeCount",     "MaleEmployeeCount",
      "FemaleEmployeeCount", "BusinessItemList",    "WebSite",      "IncorporationDate", "YearFounded",
      "LastUpdated",         "CertificationGrade",  "PrefCode"};
  return names;
}

// The layout of a join: the kept patent columns, then the business columns without the key
// CorporateNumber, so 17 of the 18. A name that both sides have gets "_right", as Address becomes
// Address_right. The three clashing names are listed by hand, so a new patent column with a
// business column's name has to be added there.
const std::vector<std::string>& by_patent_info_columns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = downloader::internal::tokkyo_kept_columns();
    for (const auto& column_name : by_business_items_columns()) {
      if (column_name == "CorporateNumber") continue;
      const bool clash = column_name == "CorporateName" || column_name == "Address" || column_name == "PrefCode";
      n.push_back(clash ? column_name + "_right" : column_name);
    }
    return n;
  }();
  return names;
}

// ---- The acquisition's own cache steps -------------------------------------------

namespace downloader::internal {
namespace fs = std::filesystem;

std::string_view cache_file_name(CacheTable which) {
  return which == CacheTable::BY_BUSINESS_ITEMS ? BY_BUSINESS_ITEM_FILE : BY_PATENT_INFO_FILE;
}

// Only the prefecture codes are stored as numbers; figures such as CapitalStock and dates are text
// too.
std::vector<CacheColumn> cache_layout(CacheTable which) {
  const auto& names = which == CacheTable::BY_BUSINESS_ITEMS ? by_business_items_columns() : by_patent_info_columns();
  std::vector<CacheColumn> layout;
  for (const auto& column_name : names) {
    const bool is_code = column_name == "PrefCode" || column_name == "PrefCode_right";
    layout.push_back({column_name, is_code ? DataType::UINT8 : DataType::TEXT});
  }
  return layout;
}

// Returns an empty string when the table fits, else a text on the first difference. The count is
// compared first, which keeps the index i valid for both sides in the loop. Positions in the text
// start at 1.
std::string check_cache_layout(const Table& table, CacheTable which) {
  const std::vector<CacheColumn> layout = cache_layout(which);
  if (table.num_columns() != layout.size()) {
    return "the file has " + std::to_string(table.num_columns()) + " columns instead of " +
           std::to_string(layout.size());
  }
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (table.name(i) != layout[i].name || table.column(i).type() != layout[i].type) {
      return "unexpected column \"" + table.name(i) + "\" (" + name(table.column(i).type()) + ") at position " +
             std::to_string(i + 1) + ", expected \"" + layout[i].name + "\" (" + name(layout[i].type) + ")";
    }
  }
  return {};
}

// Turns a failed read, a wrong layout and an exception alike into an error, and reports nothing
// itself; read_parquet_file adds the log and status texts.
Expected<Table> read_cache_table(const std::string& path, CacheTable which) {
  try {
    auto table = read_parquet(path);
    if (!table) return table;
    const std::string wrong = check_cache_layout(*table, which);
    if (!wrong.empty()) return make_error(wrong);
    return table;
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

// Microseconds since the epoch, a hyphen and 16 hex digits: 1700000000000000 with the random
// values 0x1a and 0xff gives "1700000000000000-0000001a000000ff". The random part keeps two saves
// apart even when the clock is set back. The longest text is far below the 80 characters.
std::string new_cache_pair_id() {
  std::random_device random;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char text[80];
  std::snprintf(text, sizeof text, "%lld-%08x%08x", static_cast<long long>(micros), random(), random());
  return text;
}

// Returns an empty string when nothing speaks against the pair. Two files without a mark compare
// equal and pass; a marked file beside an unmarked one does not.
std::string check_cache_pair(const std::vector<std::string>& paths) {
  if (paths.size() < 2) return {};
  std::vector<std::optional<std::string>> ids;
  for (const auto& path : paths) {
    auto key_values = read_parquet_key_values(path);
    if (!key_values) return {};  // a damaged file: its read tells what is wrong
    const std::string* id = find_key_value(*key_values, CACHE_PAIR_KEY);
    ids.push_back(id == nullptr ? std::nullopt : std::optional<std::string>(*id));
  }
  if (ids[0] == ids[1]) return {};
  return "\"" + paths[1] + "\" was not saved together with \"" + paths[0] + "\" (" +
         (ids[0] ? *ids[0] : "no pair mark") + " / " + (ids[1] ? *ids[1] : "no pair mark") + ")";
}

// The new file lies beside the one it replaces, hence on the same file system, so a rename is
// enough to put it in place.
std::string cache_new_path(const std::string& cache_path) { return cache_path + std::string(CACHE_NEW_SUFFIX); }

std::string cache_switch_path(const fs::path& dir) {
  const std::string file(CACHE_SWITCH_FILE);
  return dir.empty() ? file : path_to_utf8(dir / path_from_utf8(file));
}

namespace {

// The pair mark of a Parquet file; empty when it has none or cannot be read.
std::string pair_mark_of(const std::string& path) {
  auto key_values = read_parquet_key_values(path);
  if (!key_values) return {};
  const std::string* id = find_key_value(*key_values, CACHE_PAIR_KEY);
  return id == nullptr ? std::string() : *id;
}

// The switch file holds the mark followed by a newline, which has to go before the comparison with
// the mark in a Parquet file.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Can be repeated after an interruption at any point. If a save died between its two renames, the
// first new file is gone and skipped, the second is renamed, and completed becomes true. With
// remove_leftovers it must not run beside a save in the same folder, whose new files it would
// delete.
CacheRecovery recover_cache_switch(const fs::path& dir, bool remove_leftovers) {
  CacheRecovery recovery;
  const std::vector<std::string> paths = cache_paths(dir);
  const fs::path switch_file = path_from_utf8(cache_switch_path(dir));
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  std::error_code ec;
  if (!fs::exists(switch_file, ec)) {
    // Without a switch file, new files come from a save that did not reach its point of no return,
    // so the old pair is still the cache.
    if (remove_leftovers) {
      for (const auto& path : paths) fs::remove(path_from_utf8(cache_new_path(path)), ec);
    }
    return recovery;
  }
  auto content = hojinavi::read_file(switch_file);
  if (!content) {
    recovery.error = content.error();
    return recovery;
  }
  const std::string mark = trimmed(*content);
  for (const auto& path : paths) {
    const std::string new_path = cache_new_path(path);
    if (!fs::exists(path_from_utf8(new_path), ec)) continue;  // already in place
    // The test for an empty mark is needed because pair_mark_of also answers with an empty string
    // for a file without a mark; the two would otherwise match.
    if (mark.empty() || pair_mark_of(new_path) != mark) {
      // Not the pair that the switch names: no part of the cache.
      fs::remove(path_from_utf8(new_path), ec);
      continue;
    }
    // On a failure the switch file and the remaining new file stay, so the next call tries again.
    if (const std::error_code moved = replace_file(path_from_utf8(new_path), path_from_utf8(path))) {
      recovery.error = "cannot replace \"" + path + "\": " + moved.message();
      return recovery;
    }
    recovery.completed = true;
  }
  // The renames must be on the disk before the switch file goes; otherwise a power cut could keep
  // its removal but lose a rename, and nothing would tell that the pair is incomplete.
  sync_folder(folder);
  // remove also returns false for a file that is already gone, which is no failure; only ec tells
  // the two apart.
  if (!fs::remove(switch_file, ec) && ec) {
    recovery.error = "cannot remove \"" + path_to_utf8(switch_file) + "\": " + ec.message();
    return recovery;
  }
  sync_folder(folder);
  return recovery;
}

// ---- The driver's cache steps ----------------------------------------------------

namespace {

// Compares calendar days in local time, not an age: a file of 23:59 is no longer of today two
// minutes later. The year is needed because tm_yday repeats each year. A file whose time cannot be
// read counts as old.
bool is_today(const fs::path& path) {
  std::error_code ec;
  const auto file_time = fs::last_write_time(path, ec);
  if (ec) return false;
  const auto system_time = std::chrono::file_clock::to_sys(file_time);
  const std::time_t file_t = std::chrono::system_clock::to_time_t(system_time);
  const std::time_t now_t = std::time(nullptr);
  const std::tm file_tm = platform::local_time(file_t);
  const std::tm now_tm = platform::local_time(now_t);
  return file_tm.tm_year == now_tm.tm_year && file_tm.tm_yday == now_tm.tm_yday;
}

}  // namespace

bool are_files_exist(const std::vector<std::string>& paths, bool update_today) {
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(path_from_utf8(path), ec)) return false;
    if (update_today && !is_today(path_from_utf8(path))) return false;
  }
  return true;
}

// An empty result has already been shown and logged, so callers pass it on without another report.
std::optional<Table> read_parquet_file(const std::string& path, CacheTable which, const TaskContext& context) {
  const auto start = Clock::now();
  context.show("既存のデータファイルを読み込んでいます...");
  context.logger.info(quoted(path) + " の読み込みを開始します。");
  log_memory(context.logger);
  std::string error;
  std::optional<Table> result = table_or_error([&] { return read_cache_table(path, which); }, error);
  if (!result) {
    report_failure(context, "既存ファイルの読み込み中にエラーが発生しました。",
                   quoted(path) + " の読み込み中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  context.logger.info(finished_line(quoted(path) + " の読み込みが完了しました。", start));
  log_memory(context.logger);
  return result;
}

namespace {

// Writes `table` to `file_path` (through a temporary beside it), with the texts
// of a save of `shown_path`; false (reported) on a failure.
bool write_table_file(const Table& table, const std::string& shown_path, const std::string& file_path,
                      const TaskContext& context, const std::string& pair_id, bool sync) {
  const auto start = Clock::now();
  context.show("データファイルを保存しています...");
  context.logger.info(quoted(shown_path) + " の保存を開始します。");
  // The writer fills one temporary file beside the target and renames it over
  // the target only when it is complete (a failed save keeps the earlier file);
  // temporaries that killed saves left behind are removed first.
  std::string error;
  try {
    remove_stale_temporaries(path_from_utf8(file_path));
    ParquetWriteOptions options;
    // A file written without a mark counts as unmarked in check_cache_pair.
    if (!pair_id.empty()) options.key_values.emplace_back(std::string(CACHE_PAIR_KEY), pair_id);
    const Status written = write_parquet(table, file_path, options);
    if (!written) {
      error = written.error();
    } else if (sync) {
      // The pair's files are forced to the disk here, before a switch file may name them;
      // otherwise a power cut could leave a switch that points to incomplete data.
      if (const std::error_code synced = sync_file(path_from_utf8(file_path))) {
        error = "cannot write " + quoted(file_path) + " through to the disk: " + synced.message();
      }
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    report_failure(context, "データファイルの保存中にエラーが発生しました。",
                   quoted(shown_path) + " の保存中にエラーが発生しました: " + error);
    return false;
  }
  context.logger.info(finished_line(quoted(shown_path) + " の保存が完了しました。", start));
  return true;
}

}  // namespace

// Replaces the one file directly, without a switch file and without the sync. Two calls in a row
// are therefore no substitute for save_cache_pair.
bool write_parquet_file(const Table& table, const std::string& path, const TaskContext& context,
                        const std::string& pair_id) {
  return write_table_file(table, path, path, context, pair_id, false);
}

// Up to the switch file, a failure or a stop drops the new files and leaves the old pair as the
// cache. After it, stop requests are no longer looked at and the save runs to its end. The hook is
// called before each step and may block there.
SaveResult save_cache_pair(const Table& by_business_items, const Table& by_patent_info,
                           const std::vector<std::string>& paths, const TaskContext& context,
                           const SaveStepHook& hook) {
  auto step = [&hook](std::string_view name) {
    if (hook) hook(name);
  };
  if (paths.size() != 2) return SaveResult::FAILED;
  // A bare file name has no parent path; "." stands in, so that there is a folder to sync and to
  // recover.
  const fs::path folder = fs::path(path_from_utf8(paths[0])).has_parent_path()
                              ? fs::path(path_from_utf8(paths[0])).parent_path()
                              : fs::path(".");
  const std::string switch_path = path_to_utf8(folder / path_from_utf8(CACHE_SWITCH_FILE));
  const std::vector<std::string> new_paths = {cache_new_path(paths[0]), cache_new_path(paths[1])};
  std::error_code ec;
  auto drop_new_files = [&] {
    for (const auto& path : new_paths) fs::remove(path_from_utf8(path), ec);
  };
  auto stopped = [&] {
    if (!context.stop_requested()) return false;
    drop_new_files();
    context.logger.info("データファイルの保存を中断しました。");
    return true;
  };
  // A switch that an earlier save left halfway is completed before anything of
  // this save is written beside it.
  const CacheRecovery recovery = recover_cache_switch(folder, false);
  if (!recovery.error.empty()) {
    report_failure(context, "データファイルの保存中にエラーが発生しました。",
                   quoted(paths[0]) + " の保存中にエラーが発生しました: " + recovery.error);
    return SaveResult::FAILED;
  }
  for (const auto& path : paths) remove_stale_temporaries(path_from_utf8(path));
  // The recovery above was told to leave unswitched new files alone; they are removed here, once
  // it has succeeded.
  drop_new_files();
  // Both files carry one mark, so that no file of another save passes for a part
  // of this pair.
  const std::string pair_id = new_cache_pair_id();
  const Table* tables[2] = {&by_business_items, &by_patent_info};
  for (int i = 0; i < 2; ++i) {
    step(i == 0 ? "write-first" : "write-second");
    if (!write_table_file(*tables[i], paths[i], new_paths[i], context, pair_id, true)) {
      drop_new_files();
      return SaveResult::FAILED;
    }
    if (stopped()) return SaveResult::STOPPED;
  }
  // Makes the names of both new files durable before the switch file that relies on them.
  sync_folder(folder);
  step("switch");
  // The last place where a stop counts; the hook may have waited a long time just before.
  if (stopped()) return SaveResult::STOPPED;
  // The point of no return: once the switch file is on the disk, the new pair is
  // the cache.
  const ReplaceResult switched = write_file_replacing(
      path_from_utf8(switch_path),
      [&pair_id](OutputFile& out) {
        out.write(pair_id + "\n");
        return Status::success();
      },
      ReplaceOptions{true});
  std::string error = switched.ok() ? std::string() : switched.message;
  if (error.empty()) {
    if (const std::error_code synced = sync_folder(folder))
      error = "cannot write the folder through to the disk: " + synced.message();
  }
  if (!error.empty()) {
    // The switch file has to go before the new files. If the process died with the switch still
    // there and only one new file deleted, the recovery would move the other one alone and mix two
    // saves.
    fs::remove(path_from_utf8(switch_path), ec);
    drop_new_files();
    report_failure(context, "データファイルの保存中にエラーが発生しました。",
                   quoted(switch_path) + " の保存中にエラーが発生しました: " + error);
    return SaveResult::FAILED;
  }
  for (int i = 0; i < 2; ++i) {
    step(i == 0 ? "rename-first" : "rename-second");
    if (const std::error_code moved = replace_file(path_from_utf8(new_paths[i]), path_from_utf8(paths[i]))) {
      // A failure at the second file is different: the first is already replaced, so there is no
      // way back. FAILED is returned, but the switch file and the second new file stay for the
      // recovery.
      if (i == 0) {
        // Nothing has moved yet: the switch is taken back and the old pair stays.
        fs::remove(path_from_utf8(switch_path), ec);
        sync_folder(folder);
        drop_new_files();
      }
      // Else the next start completes the switch (recover_cache_switch).
      report_failure(context, "データファイルの保存中にエラーが発生しました。",
                     quoted(paths[i]) + " の保存中にエラーが発生しました: cannot replace " + quoted(paths[i]) + ": " +
                         moved.message());
      return SaveResult::FAILED;
    }
  }
  // Same order as in the recovery: first the renames reach the disk, then the switch file is
  // removed.
  sync_folder(folder);
  step("finish");
  // A failed removal does no harm to the pair: the next recovery finds no new files to move and
  // only removes the switch file.
  fs::remove(path_from_utf8(switch_path), ec);
  sync_folder(folder);
  return SaveResult::SAVED;
}

// Does not compare the pair marks; it checks each file only by itself. The second file is not
// opened when the first one fails.
std::optional<CorporateData> read_existing_parquet_files(const std::vector<std::string>& paths,
                                                         const TaskContext& context) {
  if (paths.size() < 2) return std::nullopt;
  auto first = read_parquet_file(paths[0], CacheTable::BY_BUSINESS_ITEMS, context);
  if (!first) return std::nullopt;
  auto second = read_parquet_file(paths[1], CacheTable::BY_PATENT_INFO, context);
  if (!second) return std::nullopt;
  return CorporateData{std::move(*first), std::move(*second)};
}

namespace {

// "cannot read cache file "<path>": <why>" (without the reason when there is none).
std::string unreadable_text(const std::string& path, const std::string& why) {
  std::string text = "cannot read cache file \"" + path + "\"";
  if (!why.empty()) text.append(": ").append(why);
  return text;
}

}  // namespace

// Goes from cheap to costly: existence, date, pair marks, then the contents. It does not complete
// a pending switch, so callers run recover_cache_switch first. A missing or outdated file sets
// only the error and leaves the state as CacheRead starts with it.
CacheRead read_cache(const fs::path& folder, const CacheReadOptions& options) {
  CacheRead read;
  const std::vector<std::string> paths = cache_paths(folder);
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(path_from_utf8(path), ec)) {
      read.error = "cache file not found: \"" + path + "\"";
      return read;
    }
  }
  if (options.today_only && !are_files_exist(paths, true)) {
    read.error = "the cache files are not of today";
    return read;
  }
  // Files of two saves are no cache, whatever each holds.
  const std::string mixed = check_cache_pair(paths);
  if (!mixed.empty()) {
    if (options.context != nullptr) {
      options.context->logger.error(quoted(paths[0]) + " と " + quoted(paths[1]) +
                                    " は同じ保存のファイルではありません: " + mixed);
    }
    read.state = CacheState::NOT_ONE_PAIR;
    read.error = "the cache files are not one pair: " + mixed;
    return read;
  }
  const CacheTable tables[2] = {CacheTable::BY_BUSINESS_ITEMS, CacheTable::BY_PATENT_INFO};
  for (int i = 0; i < 2; ++i) {
    const std::string& path = paths[i];
    // The unwanted table stays empty in read.tables, but a wrong layout in its file still fails
    // the whole read.
    if (options.only && *options.only != tables[i]) {
      // Not wanted: its columns are checked from its footer alone.
      auto layout = read_parquet_layout(path);
      std::string wrong = layout ? check_cache_layout(*layout, tables[i]) : layout.error();
      if (!wrong.empty()) {
        read.state = CacheState::UNREADABLE;
        read.error = unreadable_text(path, wrong);
        return read;
      }
      continue;
    }
    // With a context, read_parquet_file has already reported the reason, so the error text here
    // names only the path.
    if (options.context != nullptr) {
      read.tables[i] = read_parquet_file(path, tables[i], *options.context);
      if (!read.tables[i]) {
        read.state = CacheState::UNREADABLE;
        read.error = unreadable_text(path, {});
        return read;
      }
      continue;
    }
    auto table = read_cache_table(path, tables[i]);
    if (!table) {
      read.state = CacheState::UNREADABLE;
      read.error = unreadable_text(path, table.error());
      return read;
    }
    read.tables[i] = std::move(*table);
  }
  read.state = CacheState::LOADED;
  return read;
}

}  // namespace downloader::internal

// ---- The one reader ---------------------------------------------------------------

Expected<CorporateData> load_cache(const fs::path& folder) {
  // A switch that cannot be completed ends the load, because the two files in place may come from
  // different saves.
  const downloader::internal::CacheRecovery recovery = downloader::internal::recover_cache_switch(folder);
  if (!recovery.error.empty())
    return make_error("cannot complete the replacement of the cache files: " + recovery.error);
  downloader::internal::CacheRead read = downloader::internal::read_cache(folder);
  if (read.state != downloader::internal::CacheState::LOADED) return make_error(read.error);
  // Both tables are filled here, since LOADED was reached without the only option; otherwise one
  // of them would be empty.
  return CorporateData{std::move(*read.tables[0]), std::move(*read.tables[1])};
}

Expected<Table> load_cache_table(const fs::path& folder, CacheTable which) {
  const downloader::internal::CacheRecovery recovery = downloader::internal::recover_cache_switch(folder);
  if (!recovery.error.empty())
    return make_error("cannot complete the replacement of the cache files: " + recovery.error);
  downloader::internal::CacheReadOptions options;
  options.only = which;
  downloader::internal::CacheRead read = downloader::internal::read_cache(folder, options);
  if (read.state != downloader::internal::CacheState::LOADED) return make_error(read.error);
  // Only the requested table was filled, so this index has to match the order of cache_paths.
  return std::move(*read.tables[which == CacheTable::BY_BUSINESS_ITEMS ? 0 : 1]);
}

}  // namespace hojinavi
