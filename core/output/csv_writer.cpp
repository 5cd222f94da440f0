#include "core/output/csv_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/helper.h"
#include "core/common/report.h"
#include "core/output/write_report.h"
#include "core/common/platform.h"
#include "core/table/csv.h"

namespace hojinavi {

namespace {

bool _is_corporate_only(Scene scene, MatchMode mode) {
  return scene != Scene::BY_BUSINESS_ITEMS && mode == MatchMode::CORPORATE_ONLY;
}

// "_" before every value; a missing value becomes "_" as well.
TextColumnPtr _prefixed(const TextColumn& column) {
  TextColumnBuilder builder(column.size(), column.bytes().size() + column.size());
  std::string value;
  for (std::size_t i = 0; i < column.size(); ++i) {
    value.clear();
    value.push_back('_');
    value.append(column.view(i));
    builder.append(value);
  }
  return builder.finish();
}

// The file's line end (CR LF for code page 932 on Windows, also inside quoted fields).
bool _crlf_line_ends(bool cp932) { return platform::csv_line_end(cp932) == "\r\n"; }

}  // namespace

RenameMap output_columns(Scene scene, MatchMode mode) {
  const bool corporate_only = _is_corporate_only(scene, mode);
  const auto& categories = category_columns(scene);
  RenameMap columns;
  for (const auto& entry : rename_map(scene)) {
    if (corporate_only && std::find(categories.begin(), categories.end(), entry.first) != categories.end()) continue;
    columns.push_back(entry);
  }
  return columns;
}

std::shared_ptr<const Table> prepare_dataframe_for_output(const Table& table, FileType file_type, Scene scene,
                                                          MatchMode mode, Logger& logger,
                                                          const DisplayStatus& display_status) {
  const Report report(&logger, display_status);
  const auto start = report_clock::now();
  report.info("ファイル出力の前処理を開始しました。");
  report.status("ファイル出力の前処理をしています...");

  const bool corporate_only = _is_corporate_only(scene, mode);
  const RenameMap renames = output_columns(scene, mode);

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

  std::vector<std::string> keys = {"PrefCode", "Address"};
  if (corporate_only) {
    prepared = distinct(prepared);
  } else {
    keys.push_back(sort_column(scene));
  }
  std::vector<SortKey> sort_keys;  // ascending, missing values last; an absent column changes nothing
  for (const auto& key : keys) {
    if (prepared.has_column(key)) sort_keys.push_back({key});
  }
  prepared = *take(prepared, *sort_indices(prepared, sort_keys));
  if (auto renamed = rename(prepared, renames)) prepared = std::move(*renamed);

  report.finished("ファイル出力の前処理が完了しました。", start);
  return std::make_shared<const Table>(std::move(prepared));
}

namespace {

bool _write_csv(const Table& table, const std::string& file_path, FileType file_type, const ExportFileReport& out) {
  namespace fs = std::filesystem;
  const fs::path& target = out.target();
  if (!is_csv(file_type)) return out.failure("", "ValueError : " + name(file_type) + " is not a CSV kind");

  std::error_code error;
  if (fs::is_directory(target, error)) return out.failure("", "IsADirectoryError : '" + file_path + "' is a folder");
  // A file the user may not write is not replaced (renaming over it would succeed
  // wherever the folder is writable).
  if (fs::exists(target, error) && !may_replace_file(target)) {
    return out.failure("", "PermissionError : Permission denied: '" + file_path + "'");
  }

  // Every kind is written beside the target and then moved over it, so that a
  // failed write (a full disk, say) leaves an existing file as it was.
  CsvWriteOptions options;
  options.encoding = csv_encoding(file_type);
  options.crlf = _crlf_line_ends(options.encoding == CsvEncoding::CP932);
  CsvWriteFailure where;
  const ReplaceResult replaced = write_file_replacing(target, [&](OutputFile& file) {
    return write_csv_to(
        table, options, [&](std::string_view part) { return file.write(part); }, &where);
  });
  if (!replaced.ok()) {
    if (!where.character.empty()) {
      // A character without a code: the file at the path is left empty.
      if (std::FILE* emptied = open_file(target, "wb")) std::fclose(emptied);
      std::string detail;
      if (where.row != CsvWriteFailure::NONE) {
        detail = "（データの " + std::to_string(where.row + 1) + " 行目、「" + table.name(where.column) +
                 "」: " + where.character + "）";
      }
      return out.failure("変換できない文字が含まれています。", "UnicodeEncodeError : " + where.message, detail);
    }
    return out.failure("", "OSError : " + replaced.message);
  }
  return out.done();
}

}  // namespace

bool write_csv(const Table& table, const std::string& file_path, FileType file_type, Logger& logger,
               const DisplayStatus& display_status) {
  const ExportFileReport out(logger, display_status, file_path, file_type);
  try {
    return _write_csv(table, file_path, file_type, out);
  } catch (const std::exception& e) {
    // For example memory running out while the text is produced.
    return out.failure("", error_line(e));
  }
}

}  // namespace hojinavi
