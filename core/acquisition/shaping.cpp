// Shaping of the two gBizINFO CSV files into the corporate tables.
#include <array>
#include <filesystem>
#include <fstream>

#include "core/common/file_io.h"
#include "core/acquisition/internal.h"
#include "core/acquisition/steps.h"
#include "core/acquisition/shaping_reader.h"

namespace hojinavi::downloader::internal {
namespace fs = std::filesystem;

namespace {

// Whole-name column check: "Column_" followed by exactly two characters.
bool is_placeholder_column(std::string_view column_name) {
  // "Column_04" matches; "Column_4" and "Column_123" do not, since the rest must be two characters
  // long.
  constexpr std::string_view prefix = "Column_";
  return column_name.substr(0, prefix.size()) == prefix && count_chars(column_name.substr(prefix.size())) == 2;
}

UInt8ColumnPtr pref_codes(const TextColumn& addresses) {
  return map_uint8(addresses, [](std::string_view address) { return get_pref_code(address); });
}

// Keeps the rows whose Address is not empty (the table itself when all are kept).
Expected<Table> drop_empty_addresses(const Table& table) {
  const TextColumn* address = table.text("Address");
  if (address == nullptr) return make_error("the table has no Address column");
  Mask mask(table.num_rows());
  // Stays true for a table without rows, which is then returned unchanged.
  bool all_kept = true;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = !address->view(i).empty();
    all_kept = all_kept && mask[i];
  }
  if (all_kept) return table;
  return filter(table, mask);
}

// Row-wise shaping of the basic information (one chunk of rows).
Expected<Table> shape_kihon_rows(const Table& chunk) {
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
Expected<Table> shape_tokkyo_rows(const Table& chunk) {
  // Only the source columns that the kept columns come from are carried along.
  static const std::vector<std::string> sources = {"CorporateNumber",
                                                   "CorporateName",
                                                   "Address",
                                                   "PatentClassificationCode",
                                                   "PatentClassificationCodeJP",
                                                   "DesignClassificationCode",
                                                   "DesignClassificationCodeJP",
                                                   "TrademarkClassificationCode",
                                                   "TrademarkClassificationCodeJP"};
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

// The fused pass over a row source: the file's content in memory when it is
// there, else the file; a stopped pass ends with an error.
template <class FromBuffer, class FromFile>
Expected<Table> fused_pass(const RowSource& from, FromBuffer from_buffer, FromFile from_file) {
  ShapingReadOptions options;
  options.has_header = from.options.has_header;
  options.num_threads = from.options.num_threads;
  if (from.data_bytes != nullptr) {
    options.drop_pages = from.data_bytes->page_dropper();
    options.begun = from.data_bytes->early_reader();
  }
  auto outcome =
      from.data_owner ? from_buffer(from.data, from.stop, options) : from_file(from.path, from.stop, options);
  if (!outcome) return make_error(outcome.error());
  if (!*outcome) return make_error("the shaping was stopped");
  return std::move(**outcome);
}

}  // namespace

// The patent members' columns the shaping keeps (the by-patent-information
// table begins with them).
const std::vector<std::string>& tokkyo_kept_columns() {
  static const std::vector<std::string> names = {"CorporateNumber",
                                                 "CorporateName",
                                                 "PrefCode",
                                                 "Address",
                                                 "PatentMainCategory",
                                                 "PatentClassificationCodeJP",
                                                 "DesignMainCategory",
                                                 "DesignClassificationCodeJP",
                                                 "TrademarkClassificationCode",
                                                 "TrademarkClassificationCodeJP"};
  return names;
}

// ---- Shaping -------------------------------------------------------------------------

Expected<Table> ShapingQuery::evaluate() const {
  // Inside this method the name means the query's own callable, not the template above. When it is
  // set, row_steps and table_steps are not used.
  if (fused_pass) return fused_pass(source);
  return evaluate_steps();
}

Expected<Table> ShapingQuery::evaluate_steps() const {
  // The same reading as the fused passes: every line has the layout's width.
  CsvReadOptions options = source.options;
  options.exact_fields = true;
  auto table = read_csv_file(source.path, options, row_steps);
  if (!table) return table;
  if (table_steps) return table_steps(std::move(*table));
  return table;
}

std::optional<RowSource> read_file(const std::string& path, DownloadData member, const TaskContext& context) {
  Logger& logger = context.logger;
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  context.show("ダウンロードされたファイルを読み込んでいます...");
  logger.info(label + "データファイルの読み込みを開始します。");
  log_memory(logger);
  std::string error;
  {
    std::ifstream probe(path_from_utf8(path), std::ios::binary);
    std::error_code ec;
    if (!probe.is_open()) {
      error = "cannot open \"" + path + "\"";
    } else if (!fs::is_regular_file(path_from_utf8(path), ec)) {
      error = "\"" + path + "\" is not a file";
    }
  }
  if (!error.empty()) {
    report_failure(context, label + "データファイルの読み込み中にエラーが発生しました。",
                   label + "データファイルの読み込み中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  if (context.stop_requested()) {
    logger.info("ファイルの読み込みを中断しました。");
    return std::nullopt;
  }
  RowSource source;
  source.path = path;
  source.member = member;
  source.options.column_names = column_names(member);
  source.options.has_header = has_header(member);
  logger.info(finished_line(label + "データファイルの読み込みが完了しました。", start));
  log_memory(logger);
  return source;
}

ShapingQuery process_kihon_joho(const RowSource& source) {
  ShapingQuery query;
  query.source = source;
  query.row_steps = shape_kihon_rows;
  query.fused_pass = [](const RowSource& from) { return fused_pass(from, shape_kihon_buffer, shape_kihon_file); };
  return query;
}

ShapingQuery process_tokkyo_joho(const RowSource& source) {
  ShapingQuery query;
  query.source = source;
  query.row_steps = shape_tokkyo_rows;
  query.table_steps = [](const Table& table) -> Expected<Table> { return distinct(table); };
  query.fused_pass = [](const RowSource& from) { return fused_pass(from, shape_tokkyo_buffer, shape_tokkyo_file); };
  return query;
}

std::optional<Table> process_data(const RowSource& source, DownloadData member, const TaskContext& context) {
  Logger& logger = context.logger;
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  context.show("ダウンロードされたデータを加工しています...");
  logger.info(label + "データの加工を開始します。");
  log_memory(logger);
  std::error_code size_error;
  const std::uint64_t file_size = fs::file_size(path_from_utf8(source.path), size_error);
  const std::uint64_t total = size_error ? 0 : file_size;
  context.report_progress(0, total);
  std::string error;
  std::optional<Table> result = table_or_error(
      [&] {
        RowSource stoppable = source;
        stoppable.stop = context.stop;
        const ShapingQuery query =
            member == DownloadData::KIHON_JOHO ? process_kihon_joho(stoppable) : process_tokkyo_joho(stoppable);
        return query.evaluate();
      },
      error);
  release_free_memory();  // the parse leaves much free heap memory behind
  if (context.stop_requested()) {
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
    report_failure(context, label + "データの加工中にエラーが発生しました。",
                   label + "データの加工中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  context.report_progress(total, total);
  logger.info(finished_line(
      label + "データの加工が完了しました（" + helper::format_count(result->num_rows()) + " 件）。", start));
  log_memory(logger);
  return result;
}

std::optional<Table> get_corporate_data_by_tokkyo_joho(const Table& by_business_items, const Table& shaped_tokkyo,
                                                       const TaskContext& context) {
  Logger& logger = context.logger;
  const auto start = Clock::now();
  context.show("「特許情報」により法人情報を抽出するためのデータを作成しています...");
  logger.info("「特許情報」により法人情報を抽出するためのデータの作成を開始します。");
  log_memory(logger);
  std::string error;
  std::optional<Table> result = table_or_error(
      [&] { return left_join_filled(shaped_tokkyo, by_business_items, "CorporateNumber", "_right"); }, error);
  if (!result) {
    report_failure(context, "「特許情報」により法人情報を抽出するためのデータの作成中にエラーが発生しました。",
                   "「特許情報」により法人情報を抽出するためのデータの作成中にエラーが発生しました: " + error);
    return std::nullopt;
  }
  logger.info(finished_line("「特許情報」により法人情報を抽出するためのデータの作成が完了しました（" +
                                helper::format_count(result->num_rows()) + " 件）。",
                            start));
  log_memory(logger);
  return result;
}

std::uint8_t get_pref_code(std::string_view address) {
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

}  // namespace hojinavi::downloader::internal
