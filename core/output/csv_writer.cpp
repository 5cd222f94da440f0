#include "core/output/csv_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/helper.h"
#include "core/extraction/filtering.h"
#include "core/table/csv.h"

namespace hojinavi {

namespace {

constexpr std::string_view BOM_MARK_PREFIX = "_";
constexpr double BYTES_PER_MB = 1048576.0;

bool _is_corporate_only(Scene scene, std::string_view mode_text) {
  return scene != Scene::BY_BUSINESS_ITEMS && mode_text == MODE_CORPORATE_ONLY;
}

void _show(const DisplayStatus& display_status, const std::string& text) {
  if (display_status) display_status(text);
}

double _seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "_" before every value; a missing value becomes "_" as well.
TextColumnPtr _prefixed(const TextColumn& column) {
  TextColumnBuilder builder(column.size(), column.bytes().size() + column.size());
  std::string value;
  for (std::size_t i = 0; i < column.size(); ++i) {
    value.assign(BOM_MARK_PREFIX);
    value.append(column.view(i));
    builder.append(value);
  }
  return builder.finish();
}

// The failure texts of write_csv: status and two ERROR lines.
bool _fail(Logger& logger, const DisplayStatus& display_status, const std::string& file_name,
           std::string_view reason, std::string_view kind, const std::string& message) {
  const std::string text = "\"" + file_name + "\" の出力に失敗しました。" + std::string(reason);
  _show(display_status, text);
  logger.error(text);
  logger.error(std::string(kind) + " : " + message);
  return false;
}

}  // namespace

std::shared_ptr<const Table> prepare_dataframe_for_output(const Table& table, FileType file_type, Scene scene,
                                                          std::string_view mode_text, Logger& logger,
                                                          const DisplayStatus& display_status) {
  const auto start = std::chrono::steady_clock::now();
  logger.info("ファイル出力の前処理を開始しました。");
  _show(display_status, "ファイル出力の前処理をしています...");

  const bool corporate_only = _is_corporate_only(scene, mode_text);
  const auto& categories = category_columns(scene);

  // The output columns, in file order.
  RenameMap renames;
  for (const auto& entry : rename_map(scene)) {
    if (corporate_only && std::find(categories.begin(), categories.end(), entry.first) != categories.end()) {
      continue;
    }
    renames.push_back(entry);
  }

  std::vector<std::string> names;
  std::vector<Column> columns;
  names.reserve(renames.size());
  columns.reserve(renames.size());
  for (const auto& [column_name, header] : renames) {
    const Column* column = table.column(column_name);
    names.push_back(column_name);
    if (column == nullptr) {
      // Written empty rather than failing the export.
      columns.emplace_back(TextColumn::repeat("", table.num_rows()));
    } else if (column->is_text()) {
      const TextColumn& text = *column->text();
      if (file_type == FileType::CSV_UTF8_BOM &&
          (column_name == "CorporateNumber" || column_name == "BusinessItemList")) {
        columns.emplace_back(_prefixed(text));
      } else {
        columns.emplace_back(text.has_nulls() ? fill_null(text, "") : column->text_ptr());
      }
    } else {
      columns.push_back(*column);
    }
  }
  auto selected = Table::make(names, columns);
  Table prepared = selected ? std::move(*selected) : Table();

  std::vector<SortKey> keys = {{"PrefCode"}, {"Address"}};
  if (corporate_only) {
    prepared = distinct(prepared);
  } else {
    keys.push_back({sort_column(scene)});
  }
  if (auto sorted = sort(prepared, keys)) prepared = std::move(*sorted);
  if (auto renamed = rename(prepared, renames)) prepared = std::move(*renamed);

  logger.info("ファイル出力の前処理が完了しました。[" + timespan_to_string(_seconds_since(start)) + "]");
  return std::make_shared<const Table>(std::move(prepared));
}

bool write_csv(const Table& table, const std::string& file_path, FileType file_type, Logger& logger,
               const DisplayStatus& display_status) {
  const auto start = std::chrono::steady_clock::now();
  const std::string file_name = std::filesystem::path(file_path).filename().string();
  const std::string start_text = name(file_type) + " への出力を開始しました。";
  _show(display_status, start_text);
  logger.info(start_text);

  if (encoding(file_type) == FileEncoding::CP932) {
    // The file is opened (and emptied) first, then the whole text is converted
    // and written in one piece; a character without a code leaves it empty.
    std::FILE* file = std::fopen(file_path.c_str(), "wb");
    if (file == nullptr) {
      return _fail(logger, display_status, file_name, "", "OSError",
                   std::strerror(errno) + std::string(": '") + file_path + "'");
    }
    CsvWriteOptions options;
    options.encoding = CsvEncoding::CP932;
#ifdef _WIN32
    options.crlf = true;  // the platform's line end
#endif
    auto text = write_csv_string(table, options);
    if (!text) {
      std::fclose(file);
      return _fail(logger, display_status, file_name, "変換できない文字が含まれています。", "UnicodeEncodeError",
                   text.error());
    }
    const std::size_t written = std::fwrite(text->data(), 1, text->size(), file);
    const bool closed = std::fclose(file) == 0;
    if (written != text->size() || !closed) {
      return _fail(logger, display_status, file_name, "", "OSError",
                   "could not write '" + file_path + "'");
    }
  } else {
    CsvWriteOptions options;
    options.encoding = include_bom(file_type) ? CsvEncoding::UTF8_BOM : CsvEncoding::UTF8;
    const Status status = write_csv_file(table, file_path, options);
    if (!status) return _fail(logger, display_status, file_name, "", "OSError", status.error());
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  logger.info("CSV ファイルへの出力が完了しました。[" + timespan_to_string(_seconds_since(start)) + "]");
  std::error_code error;
  const auto size = std::filesystem::file_size(file_path, error);
  char megabytes[64];
  std::snprintf(megabytes, sizeof megabytes, "%.2f", error ? 0.0 : static_cast<double>(size) / BYTES_PER_MB);
  logger.info(std::string("出力されたファイルのサイズ: ") + megabytes + " MB");
  _show(display_status, "CSV ファイルへの出力が完了しました。");
  return true;
}

}  // namespace hojinavi
