#include "core/output/csv_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/helper.h"
#include "core/extraction/filtering.h"
#include "core/extraction/row_ops.h"
#include "core/table/cp932.h"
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

// One row's fields, comma-separated, ending in LF.
void _append_row(const Table& table, std::size_t row, std::string& out) {
  const std::size_t ncol = table.num_columns();
  for (std::size_t c = 0; c < ncol; ++c) {
    if (c > 0) out.push_back(',');
    const Column& column = table.column(c);
    if (const TextColumn* text = column.text()) {
      if (!text->is_null(row)) append_csv_field(out, text->view(row));
    } else {
      const UInt8Column* ints = column.uint8();
      if (!ints->is_null(row)) {
        const unsigned v = ints->value(row);
        char digits[3];
        std::size_t k = 0;
        if (v >= 100) digits[k++] = static_cast<char>('0' + v / 100);
        if (v >= 10) digits[k++] = static_cast<char>('0' + v / 10 % 10);
        digits[k++] = static_cast<char>('0' + v % 10);
        out.append(digits, k);
      }
    }
  }
  out.push_back('\n');
}

#ifdef _WIN32
// Line feeds as the platform's line end (also inside quoted fields).
void _to_crlf(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  text.swap(out);
}
#endif

// The CSV text in pieces (header first, then row chunks in row order), each
// encoded for the file; an empty error when every character could be encoded.
struct CsvPieces {
  std::vector<std::string> pieces;
  std::string encode_error;
};

CsvPieces _produce(const Table& table, FileType file_type) {
  CsvPieces result;
  const bool cp932 = encoding(file_type) == FileEncoding::CP932;
  const std::size_t n = table.num_rows();
  const std::size_t chunk_rows = 4096;
  const std::size_t chunks = (n + chunk_rows - 1) / chunk_rows;
  result.pieces.resize(chunks + 1);

  std::string& header = result.pieces[0];
  if (include_bom(file_type)) header.append("\xEF\xBB\xBF");
  for (std::size_t c = 0; c < table.num_columns(); ++c) {
    if (c > 0) header.push_back(',');
    append_csv_field(header, table.name(c));
  }
  header.push_back('\n');

  std::vector<std::string> errors(chunks + 1);
  auto encode = [&](std::size_t piece, std::size_t first_row) {
    std::string& text = result.pieces[piece];
#ifdef _WIN32
    if (cp932) _to_crlf(text);
#endif
    if (!cp932) return;
    Cp932Result encoded = encode_cp932(text);
    if (encoded.ok()) {
      text.swap(encoded.text);
      return;
    }
    // Name the row and column of the character.
    std::string where;
    if (piece > 0) {
      for (std::size_t row = first_row; row < std::min(n, first_row + chunk_rows) && where.empty(); ++row) {
        for (std::size_t c = 0; c < table.num_columns() && where.empty(); ++c) {
          const TextColumn* column = table.column(c).text();
          if (column != nullptr && !encode_cp932(column->view(row)).ok()) {
            where = " (row " + std::to_string(row + 1) + ", column \"" + table.name(c) + "\")";
          }
        }
      }
    } else {
      where = " (header)";
    }
    errors[piece] = encoded.error + where;
  };
  encode(0, 0);

  row_ops::parallel_chunks(
      chunks,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const std::size_t first = k * chunk_rows, last = std::min(n, first + chunk_rows);
          std::string& text = result.pieces[k + 1];
          text.reserve((last - first) * 256);
          for (std::size_t row = first; row < last; ++row) _append_row(table, row, text);
          encode(k + 1, first);
        }
      },
      1);
  for (const auto& error : errors) {
    if (!error.empty()) {
      result.encode_error = error;
      break;
    }
  }
  return result;
}

// Writes the pieces one after another.
bool _write_all(std::FILE* file, const std::vector<std::string>& pieces) {
  for (const auto& piece : pieces) {
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) return false;
  }
  return true;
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

  std::vector<std::string> keys = {"PrefCode", "Address"};
  if (corporate_only) {
    prepared = row_ops::gather(prepared, row_ops::distinct_rows(prepared));
  } else {
    keys.push_back(sort_column(scene));
  }
  prepared = row_ops::gather(prepared, row_ops::sort_rows(prepared, keys));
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
    const CsvPieces csv = _produce(table, file_type);
    if (!csv.encode_error.empty()) {
      std::fclose(file);
      return _fail(logger, display_status, file_name, "変換できない文字が含まれています。", "UnicodeEncodeError",
                   csv.encode_error);
    }
    const bool written = _write_all(file, csv.pieces);
    if (std::fclose(file) != 0 || !written) {
      return _fail(logger, display_status, file_name, "", "OSError", "could not write '" + file_path + "'");
    }
  } else {
    // UTF-8: written beside the target and then moved over it, so that a
    // failed write leaves an existing file as it was.
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(file_path, error)) {
      return _fail(logger, display_status, file_name, "", "IsADirectoryError", "'" + file_path + "' is a folder");
    }
    std::random_device random;
    const std::string temporary = file_path + ".part-" + std::to_string(random()) + std::to_string(random());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
      return _fail(logger, display_status, file_name, "", "OSError",
                   std::strerror(errno) + std::string(": '") + file_path + "'");
    }
    const CsvPieces csv = _produce(table, file_type);
    const bool written = _write_all(file, csv.pieces);
    if (std::fclose(file) != 0 || !written) {
      fs::remove(temporary, error);
      return _fail(logger, display_status, file_name, "", "OSError", "could not write '" + file_path + "'");
    }
    fs::rename(temporary, file_path, error);
    if (error) {
      fs::remove(temporary, error);
      return _fail(logger, display_status, file_name, "", "OSError", "could not replace '" + file_path + "'");
    }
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
