#include "core/acquisition/downloader.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/acquisition/shaping_reader.h"
#include "core/common/constants.h"
#include "core/common/helper.h"
#include "core/common/platform.h"
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"
#include "core/parquet/parquet.h"

namespace hojinavi::downloader {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string elapsed_since(Clock::time_point start) {
  return helper::timespan_to_string(Clock::now() - start);
}

std::string format_fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string megabytes(std::uint64_t bytes, int decimals = 1) {
  return format_fixed(static_cast<double>(bytes) / 1048576.0, decimals);
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string bracketed(DownloadData member) { return "「" + std::string(name(member)) + "」"; }

void show(const DisplayStatus& display_status, const std::string& text) {
  if (display_status) display_status(text);
}

void log_memory(Logger& logger, const ProcessHandle& process) { logger.info(get_memory_usage_text(process)); }

std::string temp_dir() { return std::string(TEMP_DIR); }
std::string downloaded_file_path() { return std::string(TEMP_DIR) + "/" + std::string(DOWNLOADED_FILE); }

// Whole-name column check: "Column_" followed by exactly two characters.
bool is_placeholder_column(std::string_view column_name) {
  constexpr std::string_view prefix = "Column_";
  return column_name.substr(0, prefix.size()) == prefix && count_chars(column_name.substr(prefix.size())) == 2;
}

const std::vector<std::string>& tokkyo_kept_columns() {
  static const std::vector<std::string> names = {
      "CorporateNumber",      "CorporateName",      "PrefCode",
      "Address",              "PatentMainCategory", "PatentClassificationCodeJP",
      "DesignMainCategory",   "DesignClassificationCodeJP", "TrademarkClassificationCode",
      "TrademarkClassificationCodeJP"};
  return names;
}

UInt8ColumnPtr pref_codes(const TextColumn& addresses) {
  return map_uint8(addresses, [](std::string_view address) { return _get_pref_code(address); });
}

// Keeps the rows whose Address is not empty (the table itself when all are kept).
Expected<Table> drop_empty_addresses(const Table& table) {
  const TextColumn* address = table.text("Address");
  if (address == nullptr) return make_error("the table has no Address column");
  Mask mask(table.num_rows());
  bool all_kept = true;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = !address->view(i).empty();
    all_kept = all_kept && mask[i];
  }
  if (all_kept) return table;
  return filter(table, mask);
}

// Row-wise shaping of the basic information (one chunk of rows).
Expected<Table> shape_kihon_rows(Table chunk) {
  std::vector<std::string> placeholders;
  for (const auto& column_name : chunk.column_names()) {
    if (is_placeholder_column(column_name)) placeholders.push_back(column_name);
  }
  Table table = fill_null(drop(chunk, placeholders), "");
  const TextColumn* items = table.text("BusinessItemList");
  const TextColumn* status = table.text("Status");
  const TextColumn* address = table.text("Address");
  if (items == nullptr || status == nullptr || address == nullptr || table.text("LastUpdated") == nullptr) {
    return make_error("the basic information lacks a required column");
  }
  Mask mask(table.num_rows());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = !items->view(i).empty() && status->view(i).empty() && !address->view(i).empty();
  }
  auto kept = filter(table, mask);
  if (!kept) return kept;
  auto cut = with_column(*kept, "LastUpdated", first_chars(*kept->text("LastUpdated"), 10));
  if (!cut) return cut;
  return with_column(*cut, "PrefCode", pref_codes(*cut->text("Address")));
}

// Row-wise shaping of the patent information (one chunk of rows); the chunk is
// already made distinct to keep the intermediate small. Rows with an empty address
// are dropped after the distinct step rather than before: the address is one of
// the kept columns, so both orders give the same rows, and the later filter runs
// over far fewer rows.
Expected<Table> shape_tokkyo_rows(Table chunk) {
  // Only the source columns that the kept columns come from are carried along.
  static const std::vector<std::string> sources = {
      "CorporateNumber",          "CorporateName",          "Address",
      "PatentClassificationCode", "PatentClassificationCodeJP", "DesignClassificationCode",
      "DesignClassificationCodeJP", "TrademarkClassificationCode", "TrademarkClassificationCodeJP"};
  auto needed = select(chunk, sources);
  if (!needed) return needed;
  Table table = fill_null(*needed, "");
  const TextColumn* address = table.text("Address");
  const TextColumn* patent = table.text("PatentClassificationCode");
  const TextColumn* design = table.text("DesignClassificationCode");
  if (address == nullptr || patent == nullptr || design == nullptr) {
    return make_error("the patent information lacks a required column");
  }
  auto step = with_column(table, "PatentMainCategory", first_chars(*patent, 3));
  if (!step) return step;
  step = with_column(*step, "DesignMainCategory", first_chars(*design, 2));
  if (!step) return step;
  step = with_column(*step, "PrefCode", pref_codes(*address));
  if (!step) return step;
  auto selected = select(*step, tokkyo_kept_columns());
  if (!selected) return selected;
  return drop_empty_addresses(distinct(*selected));
}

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

// The cache table a file name stands for, if it is one of the cache files.
std::optional<CacheTable> cache_table_of(const std::string& path) {
  const std::string file_name = fs::path(path).filename().string();
  if (file_name == BY_BUSINESS_ITEM_FILE) return CacheTable::BY_BUSINESS_ITEMS;
  if (file_name == BY_PATENT_INFO_FILE) return CacheTable::BY_PATENT_INFO;
  return std::nullopt;
}

}  // namespace

std::string format_count(std::uint64_t count) {
  std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// ---- Download and extraction -----------------------------------------------------

namespace {

// Deletes `path` with everything below it as far as possible: an entry that cannot
// be deleted (a file held open elsewhere, a protected file) stays, and so do the
// folders above it, but every other entry still goes. (std::filesystem::remove_all
// stops at the first failure and would leave stale files behind, for instance an
// earlier CSV file that the next extraction could then take for its own.)
void remove_tree_best_effort(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(it->path());
    }
    for (const auto& child : children) remove_tree_best_effort(child);
  }
  fs::remove(path, ec);
}

}  // namespace

void _reinitialize_temp_dir(Logger& logger) {
  std::error_code ignored;
  remove_tree_best_effort(temp_dir());
  logger.info(quoted(temp_dir()) + " を削除しました。");
  fs::create_directories(temp_dir(), ignored);
  logger.info(quoted(temp_dir()) + " を作成しました。");
}

bool _fetch_data_file(DownloadData member, const DisplayStatus& display_status, Logger& logger,
                      StopToken stop, const ProcessHandle& process, const ReportProgress& progress,
                      const AcquisitionLimits& limits) {
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  logger.info(label + "データファイルのダウンロードを開始します。");

  net::HttpRequest request;
  request.url = url(member);
  request.method = net::HttpMethod::POST;
  request.connect_timeout_seconds = 10;
  request.idle_timeout_seconds = 10;
  request.total_timeout_seconds = 0;
  request.follow_redirects = true;
  request.max_body_bytes = limits.max_download_bytes;
  std::uint64_t content_length = 0;
  request.on_content_length = [&](std::uint64_t length) { content_length = length; };
  // A stop request while the connection (or the TLS handshake, or the wait for the
  // answer) is still pending ends the request at once instead of after the connect
  // time-out; once the body streams, the request is tested after each chunk.
  bool aborted_before_response = false;
  request.should_abort = [&] {
    aborted_before_response = stop.stop_requested();
    return aborted_before_response;
  };

  const std::string path = downloaded_file_path();
  std::FILE* file = nullptr;
  std::string buffer;
  std::uint64_t total = 0;
  bool aborted = false;
  std::string write_error;

  // Appends one chunk, shows the running total and tests for an abort request.
  auto finish_chunk = [&]() -> bool {
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      write_error = "cannot write \"" + path + "\"";
      return false;
    }
    total += buffer.size();
    buffer.clear();
    // A body sent with a Content-Encoding arrives longer than its Content-Length.
    if (progress) progress(total, total <= content_length ? content_length : 0);
    show(display_status, label + "データファイルをダウンロードしています...  " + megabytes(total) + " MB");
    if (stop.stop_requested()) {
      show(display_status, "ダウンロードを中断しています...");
      logger.info("ダウンロードを中断しました。");
      aborted = true;
      return false;
    }
    return true;
  };

  net::HttpResponse response;
  try {
    response = net::http_stream(
        request,
        [&](std::string_view piece) {
          while (!piece.empty()) {
            const std::size_t room = DOWNLOAD_CHUNK_SIZE - buffer.size();
            const std::size_t take = piece.size() < room ? piece.size() : room;
            buffer.append(piece.data(), take);
            piece.remove_prefix(take);
            if (buffer.size() == DOWNLOAD_CHUNK_SIZE && !finish_chunk()) return false;
          }
          return true;
        },
        [&](long status_code, const std::string& final_url) {
          logger.info("response.url: " + final_url);
          if (status_code != 200) return false;
          file = std::fopen(path.c_str(), "wb");
          if (file == nullptr) {
            write_error = "cannot open \"" + path + "\" for writing";
            return false;
          }
          buffer.reserve(DOWNLOAD_CHUNK_SIZE);
          return true;
        });
    // The last, shorter chunk.
    if (response.ok && file != nullptr && write_error.empty() && !buffer.empty()) finish_chunk();
  } catch (const std::exception& e) {
    response.ok = false;
    response.error = e.what();
  }
  bool close_failed = false;
  if (file != nullptr) close_failed = std::fclose(file) != 0;
  if (!aborted && aborted_before_response && response.aborted && write_error.empty()) {
    show(display_status, "ダウンロードを中断しています...");
    logger.info("ダウンロードを中断しました。");
    aborted = true;
  }
  if (aborted) return false;
  if (!write_error.empty() || close_failed || !response.ok) {
    std::string error = !write_error.empty() ? write_error
                        : close_failed      ? "cannot write \"" + path + "\""
                                            : response.error;
    show(display_status, label + "データファイルのダウンロード中にエラーが発生しました。");
    logger.error(label + "データファイルのダウンロード中にエラーが発生しました: " + error);
    return false;
  }
  if (response.status_code != 200) {
    const std::string text = label + "をダウンロードできません（ステータスコード: " +
                             std::to_string(response.status_code) + "）";
    show(display_status, text);
    logger.error(text);
    return false;
  }
  logger.info(label + "データファイルのダウンロードが完了しました。[" + elapsed_since(start) + "]");
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  logger.info("ダウンロードされたファイルのサイズ: " + megabytes(ec ? 0 : size) + " MB");
  log_memory(logger, process);
  return true;
}

bool _unzip_downloaded_file(DownloadData member, const DisplayStatus& display_status, Logger& logger,
                            StopToken stop, const ProcessHandle& process, const ReportProgress& progress,
                            const AcquisitionLimits& limits) {
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  show(display_status, "ダウンロードされたファイルを展開しています...");
  logger.info(label + "データファイルの展開を開始します。");
  net::ZipExtractResult result;
  net::ZipReadOptions options;
  options.max_bytes = limits.max_member_bytes;
  options.stop = stop;
  options.progress = progress;
  try {
    result = net::extract_zip(downloaded_file_path(), temp_dir(), options);
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
  }
  if (result.stopped || (result.ok && stop.stop_requested())) {
    logger.info("ファイルの展開を中断しました。");
    return false;
  }
  if (!result.ok) {
    show(display_status, label + "データファイルの展開中にエラーが発生しました。");
    logger.error(label + "データファイルの展開中にエラーが発生しました: " + result.error);
    return false;
  }
  logger.info(label + "データファイルの展開が完了しました。[" + elapsed_since(start) + "]");
  log_memory(logger, process);
  return true;
}

std::string _get_extracted_file_path() {
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(temp_dir(), fs::directory_options::none, ec);
  if (ec) return {};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string file_name = it->path().filename().string();
    if (!file_name.empty() && file_name[0] == '.') {
      // Hidden entries are not matched by the pattern (and hidden folders are not entered).
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    if (!platform::has_csv_extension(file_name)) continue;
    found.emplace_back(it->path().generic_string(), it->file_size(ec));
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  std::size_t best = 0;
  for (std::size_t i = 1; i < found.size(); ++i) {
    if (found[i].second > found[best].second) best = i;
  }
  return found[best].first;
}

// ---- Shaping -------------------------------------------------------------------------

Expected<Table> ShapingQuery::evaluate() const {
  if (fused_pass) return fused_pass(source);
  return evaluate_steps();
}

Expected<Table> ShapingQuery::evaluate_steps() const {
  auto table = read_csv_file(source.path, source.options, row_steps);
  if (!table) return table;
  if (table_steps) return table_steps(std::move(*table));
  return table;
}

std::optional<RowSource> _read_file(const std::string& path, DownloadData member,
                                    const DisplayStatus& display_status, Logger& logger,
                                    StopToken stop, const ProcessHandle& process) {
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  show(display_status, "ダウンロードされたファイルを読み込んでいます...");
  logger.info(label + "データファイルの読み込みを開始します。");
  log_memory(logger, process);
  std::string error;
  {
    std::ifstream probe(path, std::ios::binary);
    std::error_code ec;
    if (!probe.is_open()) {
      error = "cannot open \"" + path + "\"";
    } else if (!fs::is_regular_file(path, ec)) {
      error = "\"" + path + "\" is not a file";
    }
  }
  if (!error.empty()) {
    show(display_status, label + "データファイルの読み込み中にエラーが発生しました。");
    logger.error(label + "データファイルの読み込み中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  if (stop.stop_requested()) {
    logger.info("ファイルの読み込みを中断しました。");
    return std::nullopt;
  }
  RowSource source;
  source.path = path;
  source.member = member;
  source.options.column_names = column_names(member);
  source.options.has_header = has_header(member);
  logger.info(label + "データファイルの読み込みが完了しました。[" + elapsed_since(start) + "]");
  log_memory(logger, process);
  return source;
}

ShapingQuery _process_kihon_joho(const RowSource& source) {
  ShapingQuery query;
  query.source = source;
  query.row_steps = shape_kihon_rows;
  query.fused_pass = [](const RowSource& from) -> Expected<Table> {
    ShapingReadOptions options;
    options.has_header = from.options.has_header;
    options.num_threads = from.options.num_threads;
    return read_and_shape_kihon_file(from.path, options);
  };
  return query;
}

ShapingQuery _process_tokkyo_joho(const RowSource& source) {
  ShapingQuery query;
  query.source = source;
  query.row_steps = shape_tokkyo_rows;
  query.table_steps = [](Table table) -> Expected<Table> { return distinct(table); };
  query.fused_pass = [](const RowSource& from) -> Expected<Table> {
    ShapingReadOptions options;
    options.has_header = from.options.has_header;
    options.num_threads = from.options.num_threads;
    return read_and_shape_tokkyo_file(from.path, options);
  };
  return query;
}

std::optional<Table> _process_data(const RowSource& source, DownloadData member,
                                   const DisplayStatus& display_status, Logger& logger,
                                   const ProcessHandle& process, StopToken stop,
                                   const ReportProgress& progress) {
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  show(display_status, "ダウンロードされたデータを加工しています...");
  logger.info(label + "データの加工を開始します。");
  log_memory(logger, process);
  std::error_code size_error;
  const std::uint64_t file_size = fs::file_size(source.path, size_error);
  const std::uint64_t total = size_error ? 0 : file_size;
  if (progress) progress(0, total);
  std::string error;
  std::optional<Table> result;
  try {
    const ShapingQuery query =
        member == DownloadData::KIHON_JOHO ? _process_kihon_joho(source) : _process_tokkyo_joho(source);
    auto table = query.evaluate();
    if (table) {
      result = std::move(*table);
    } else {
      error = table.error();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  release_free_memory();  // the parse leaves much free heap memory behind
  if (stop.stop_requested()) {
    logger.info("データの加工を中断しました。");
    return std::nullopt;
  }
  // A download that holds no corporation (an empty file, a header alone, blank
  // lines, bytes that are no CSV rows) must never replace a good cache.
  if (result && member == DownloadData::KIHON_JOHO && result->num_rows() == 0) {
    result.reset();
    error = "the basic information holds no rows";
  }
  if (!result) {
    show(display_status, label + "データの加工中にエラーが発生しました。");
    logger.error(label + "データの加工中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  if (progress) progress(total, total);
  logger.info(label + "データの加工が完了しました（" + format_count(result->num_rows()) + " 件）。[" +
              elapsed_since(start) + "]");
  log_memory(logger, process);
  return result;
}

std::optional<Table> _get_corporate_data_by_tokkyo_joho(const Table& by_business_items,
                                                        const Table& shaped_tokkyo,
                                                        const DisplayStatus& display_status, Logger& logger,
                                                        const ProcessHandle& process) {
  const auto start = Clock::now();
  show(display_status, "「特許情報」により法人情報を抽出するためのデータを作成しています...");
  logger.info("「特許情報」により法人情報を抽出するためのデータの作成を開始します。");
  log_memory(logger, process);
  std::string error;
  std::optional<Table> result;
  try {
    auto joined = left_join(shaped_tokkyo, by_business_items, "CorporateNumber", "_right");
    if (joined) {
      result = fill_null(*joined, "");
    } else {
      error = joined.error();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!result) {
    show(display_status, "「特許情報」により法人情報を抽出するためのデータの作成中にエラーが発生しました。");
    logger.error("「特許情報」により法人情報を抽出するためのデータの作成中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  logger.info("「特許情報」により法人情報を抽出するためのデータの作成が完了しました（" +
              format_count(result->num_rows()) + " 件）。[" + elapsed_since(start) + "]");
  log_memory(logger, process);
  return result;
}

std::uint8_t _get_pref_code(std::string_view address) {
  // The first three bytes of each name (one kanji) as a number: a cheap test that
  // leaves a full comparison for the few names that can match.
  static const std::array<std::uint32_t, PREF_DICT.size()> heads = [] {
    std::array<std::uint32_t, PREF_DICT.size()> h{};
    for (std::size_t i = 0; i < PREF_DICT.size(); ++i) {
      const std::string_view n = PREF_DICT[i].name;
      h[i] = (std::uint32_t(std::uint8_t(n[0])) << 16) | (std::uint32_t(std::uint8_t(n[1])) << 8) | std::uint8_t(n[2]);
    }
    return h;
  }();
  if (address.size() >= 3) {
    const std::uint32_t head = (std::uint32_t(std::uint8_t(address[0])) << 16) |
                               (std::uint32_t(std::uint8_t(address[1])) << 8) | std::uint8_t(address[2]);
    for (std::size_t i = 0; i < PREF_DICT.size(); ++i) {
      if (heads[i] == head && address.substr(0, PREF_DICT[i].name.size()) == PREF_DICT[i].name) {
        return PREF_DICT[i].code;
      }
    }
  }
  return pref_code(address);
}

// ---- Cache and driver --------------------------------------------------------------

bool _are_files_exist(const std::vector<std::string>& paths, bool update_today) {
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    if (update_today && !is_today(path)) return false;
  }
  return true;
}

std::optional<Table> _read_parquet_file(const std::string& path, const DisplayStatus& display_status,
                                        Logger& logger, const ProcessHandle& process) {
  const auto start = Clock::now();
  show(display_status, "既存のデータファイルを読み込んでいます...");
  logger.info(quoted(path) + " の読み込みを開始します。");
  log_memory(logger, process);
  std::string error;
  std::optional<Table> result;
  try {
    const auto which = cache_table_of(path);
    auto table = which ? read_cache_table(path, *which) : read_parquet(path);
    if (table) {
      result = std::move(*table);
    } else {
      error = table.error();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!result) {
    show(display_status, "既存ファイルの読み込み中にエラーが発生しました。");
    logger.error(quoted(path) + " の読み込み中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  logger.info(quoted(path) + " の読み込みが完了しました。[" + elapsed_since(start) + "]");
  log_memory(logger, process);
  return result;
}

bool _write_parquet_file(const Table& table, const std::string& path, const DisplayStatus& display_status,
                         Logger& logger) {
  const auto start = Clock::now();
  show(display_status, "データファイルを保存しています...");
  logger.info(quoted(path) + " の保存を開始します。");
  // The table goes to a temporary file beside the target first; only a complete
  // file replaces the old one, so a failed save keeps the earlier cache intact.
  const fs::path target(path);
  fs::path temp = target;
  temp += ".saving-" + std::to_string(::getpid()) + ".tmp";
  std::string error;
  try {
    const Status written = write_parquet(table, temp.string());
    if (!written) {
      error = written.error();
    } else {
      std::error_code ec;
      fs::rename(temp, target, ec);
      if (ec) error = "cannot replace \"" + path + "\": " + ec.message();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    show(display_status, "データファイルの保存中にエラーが発生しました。");
    logger.error(quoted(path) + " の保存中にエラーが発生しました: " + error);
    return false;
  }
  logger.info(quoted(path) + " の保存が完了しました。[" + elapsed_since(start) + "]");
  return true;
}

std::optional<CorporateData> _read_existing_parquet_files(const std::vector<std::string>& paths,
                                                          const DisplayStatus& display_status, Logger& logger,
                                                          const ProcessHandle& process) {
  if (paths.size() < 2) return std::nullopt;
  auto first = _read_parquet_file(paths[0], display_status, logger, process);
  if (!first) return std::nullopt;
  auto second = _read_parquet_file(paths[1], display_status, logger, process);
  if (!second) return std::nullopt;
  return CorporateData{std::move(*first), std::move(*second)};
}

std::optional<Table> _get_downloaded_data(DownloadData member, const DisplayStatus& display_status,
                                          Logger& logger, StopToken stop, const ProcessHandle& process,
                                          const ReportProgress& progress) {
  const std::string label = bracketed(member);
  _reinitialize_temp_dir(logger);
  if (!_fetch_data_file(member, display_status, logger, stop, process, progress)) return std::nullopt;
  if (!_unzip_downloaded_file(member, display_status, logger, stop, process, progress)) return std::nullopt;
  const std::string csv_path = _get_extracted_file_path();
  if (csv_path.empty()) {
    const std::string text = label + "データファイルが見つかりませんでした。";
    show(display_status, text);
    logger.error(text);
    return std::nullopt;
  }
  std::error_code ec;
  const auto size = fs::file_size(csv_path, ec);
  logger.info(label + "データファイルのサイズ: " +
              format_fixed(static_cast<double>(ec ? 0 : size) / 1073741824.0, 2) + " GB");
  auto source = _read_file(csv_path, member, display_status, logger, stop, process);
  if (!source) return std::nullopt;
  auto table = _process_data(*source, member, display_status, logger, process, stop, progress);
  if (!table) return std::nullopt;
  logger.info(label + "データのサイズ: " + format_fixed(static_cast<double>(table->estimated_size()) / 1048576.0, 2) +
              " MB");
  return table;
}

std::optional<CorporateData> _get_source_data(const DisplayStatus& display_status, Logger& logger,
                                              StopToken stop, const ProcessHandle& process,
                                              const ReportProgress& progress) {
  auto kihon = _get_downloaded_data(DownloadData::KIHON_JOHO, display_status, logger, stop, process, progress);
  if (!kihon) {
    _reinitialize_temp_dir(logger);
    return std::nullopt;
  }
  auto tokkyo = _get_downloaded_data(DownloadData::TOKKYO_JOHO, display_status, logger, stop, process, progress);
  if (!tokkyo) {
    _reinitialize_temp_dir(logger);
    return std::nullopt;
  }
  _reinitialize_temp_dir(logger);
  return CorporateData{std::move(*kihon), std::move(*tokkyo)};
}

namespace {

std::optional<CorporateData> corporate_data(const DisplayStatus& display_status, Logger& logger,
                                            StopToken stop, const ProcessHandle& process,
                                            const ReportProgress& progress);

}  // namespace

std::optional<CorporateData> get_corporate_data(const DisplayStatus& display_status, Logger& logger,
                                                StopToken stop, const ProcessHandle& process,
                                                const ReportProgress& progress) {
  auto result = corporate_data(display_status, logger, stop, process, progress);
  // The parse and shaping leave much free heap memory behind; give it back.
  release_free_memory();
  return result;
}

namespace {

std::optional<CorporateData> corporate_data(const DisplayStatus& display_status, Logger& logger,
                                            StopToken stop, const ProcessHandle& process,
                                            const ReportProgress& progress) {
  const std::vector<std::string> paths = cache_paths();
  try {
    if (_are_files_exist(paths, true)) {
      auto cached = _read_existing_parquet_files(paths, display_status, logger, process);
      if (!cached) return std::nullopt;
      show(display_status, "本日ダウンロードされた既存データを読み込みました。");
      return cached;
    }
    if (auto source = _get_source_data(display_status, logger, stop, process, progress)) {
      Table by_business_items = std::move(source->first);
      auto by_patent_info =
          _get_corporate_data_by_tokkyo_joho(by_business_items, source->second, display_status, logger, process);
      if (by_patent_info) {
        if (stop.stop_requested()) return std::nullopt;
        _write_parquet_file(by_business_items, paths[0], display_status, logger);
        _write_parquet_file(*by_patent_info, paths[1], display_status, logger);
        show(display_status, "ウェブサイトからデータを取得しました。");
        return CorporateData{std::move(by_business_items), std::move(*by_patent_info)};
      }
      // A failed join is reported like a failed download: fall back on older files.
    }
    if (_are_files_exist(paths, false)) {
      auto cached = _read_existing_parquet_files(paths, display_status, logger, process);
      if (!cached) return std::nullopt;
      show(display_status, "以前にダウンロードされた既存データを読み込みました。");
      return cached;
    }
  } catch (const std::exception& e) {
    // Nothing below throws by design; a failure of the system itself (memory) still
    // ends here so that the caller always gets its answer.
    show(display_status, "データの取得中にエラーが発生しました。");
    logger.error(std::string("データの取得中にエラーが発生しました: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace

}  // namespace hojinavi::downloader
