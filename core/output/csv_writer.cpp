#include "core/output/csv_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/common/helper.h"
#include "core/common/platform.h"
#include "core/extraction/filtering.h"
#include "core/extraction/row_ops.h"
#include "core/table/cp932.h"
#include "core/table/csv.h"

namespace hojinavi {

namespace {

constexpr double BYTES_PER_MB = 1048576.0;

bool _is_corporate_only(Scene scene, MatchMode mode) {
  return scene != Scene::BY_BUSINESS_ITEMS && mode == MatchMode::CORPORATE_ONLY;
}

void _show(const DisplayStatus& display_status, const std::string& text) {
  if (display_status) display_status(text);
}

// Paths are UTF-8 text (as the save dialog gives them); on Windows the narrow
// file functions would read them in the ANSI code page instead.
std::filesystem::path _path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string _utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* _open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

double _seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The failure texts of write_csv: status and two ERROR lines.
bool _fail(Logger& logger, const DisplayStatus& display_status, const std::string& file_name,
           std::string_view reason, std::string_view kind, const std::string& message,
           const std::string& status_detail = "") {
  std::string text;
  text.append("\"").append(file_name).append("\" の出力に失敗しました。").append(reason);
  // The status names what failed on a line of its own; the log has it in the second line.
  _show(display_status, status_detail.empty() ? text : text + "\n" + status_detail);
  logger.error(text);
  logger.error(std::string(kind) + " : " + message);
  return false;
}

// "U+20BB7 '𠮷'": the character that starts at byte `offset` of a UTF-8 text.
std::string _character_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return "";
  const unsigned char lead = static_cast<unsigned char>(text[offset]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  const std::string_view character = text.substr(offset, length);
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < character.size(); ++k) code = code << 6 | (character[k] & 0x3F);
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
  return std::string(name) + " '" + std::string(character) + "'";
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

// Line feeds as CR LF (also inside quoted fields).
void _to_crlf(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  text.swap(out);
}

// Produces the CSV text in pieces (header first, then chunks of rows), each
// encoded for the file, and writes the pieces in order as they become ready.
struct CsvOutcome {
  bool written = true;       // false: the text could not be produced or written
  std::string failure;       // what went wrong when not written (empty: the file write itself)
  std::string encode_error;  // a character code page 932 cannot hold (nothing more is written)
  std::string encode_where;  // the same for the status text: row, column and character
};

CsvOutcome _produce_and_write(const Table& table, FileType file_type, std::FILE* file) {
  CsvOutcome outcome;
  const bool cp932 = encoding(file_type) == FileEncoding::CP932;
  const std::size_t n = table.num_rows();
  const std::size_t chunk_rows = 4096;
  const std::size_t chunks = (n + chunk_rows - 1) / chunk_rows;
  std::vector<std::string> pieces(chunks + 1);
  std::vector<std::string> errors(chunks + 1);
  std::vector<std::string> wheres(chunks + 1);

  // Encodes one piece in place; false (with the error named) when a character has no code.
  auto encode = [&](std::size_t piece, std::size_t first_row) {
    std::string& text = pieces[piece];
    if (platform::csv_line_end(cp932) == "\r\n") _to_crlf(text);
    if (!cp932) return true;
    Cp932Result encoded = encode_cp932(text);
    if (encoded.ok()) {
      text.swap(encoded.text);
      return true;
    }
    // Name the row and column of the character.
    std::string where = " (header)";
    if (piece > 0) {
      where.clear();
      for (std::size_t row = first_row; row < std::min(n, first_row + chunk_rows) && where.empty(); ++row) {
        for (std::size_t c = 0; c < table.num_columns() && where.empty(); ++c) {
          const TextColumn* column = table.column(c).text();
          if (column == nullptr) continue;
          const std::string_view value = column->view(row);
          const Cp932Result failed = encode_cp932(value);
          if (!failed.ok()) {
            where = " (row " + std::to_string(row + 1) + ", column \"" + table.name(c) + "\")";
            wheres[piece] = "（データの " + std::to_string(row + 1) + " 行目、「" + table.name(c) + "」: " +
                            _character_at(value, failed.error_offset) + "）";
          }
        }
      }
    }
    errors[piece] = encoded.error + where;
    return false;
  };

  std::mutex mutex;
  std::condition_variable ready_changed;
  std::vector<char> ready(chunks + 1, 0);
  bool stop = false;
  auto finish_piece = [&](std::size_t piece, bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    if (ok) ready[piece] = 1;
    else stop = true;
    ready_changed.notify_all();
  };

  // The writer: the pieces in order, each released once written.
  std::thread writer([&] {
    for (std::size_t k = 0; k <= chunks; ++k) {
      std::unique_lock<std::mutex> lock(mutex);
      ready_changed.wait(lock, [&] { return ready[k] || stop; });
      if (!ready[k]) return;
      lock.unlock();
      const std::string& piece = pieces[k];
      if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
        std::lock_guard<std::mutex> relock(mutex);
        outcome.written = false;
        stop = true;
        ready_changed.notify_all();
        return;
      }
      std::string().swap(pieces[k]);
    }
  });

  std::atomic<bool> stopped{false};
  try {
    std::string& header = pieces[0];
    if (include_bom(file_type)) header.append("\xEF\xBB\xBF");
    for (std::size_t c = 0; c < table.num_columns(); ++c) {
      if (c > 0) header.push_back(',');
      append_csv_field(header, table.name(c));
    }
    header.push_back('\n');
    const bool header_ok = encode(0, 0);
    if (!header_ok) stopped = true;
    finish_piece(0, header_ok);

    row_ops::parallel_for(chunks, [&](std::size_t k) {
      if (stopped) return;
      const std::size_t first = k * chunk_rows, last = std::min(n, first + chunk_rows);
      std::string& text = pieces[k + 1];
      text.reserve((last - first) * 256);
      for (std::size_t row = first; row < last; ++row) _append_row(table, row, text);
      const bool ok = encode(k + 1, first);
      if (!ok) stopped = true;
      finish_piece(k + 1, ok);
    });
  } catch (const std::exception& e) {
    // For example memory running out; the writer must not wait for pieces
    // that will never come.
    finish_piece(0, false);
    writer.join();
    outcome.written = false;
    outcome.failure = std::string(typeid(e).name()) + " : " + e.what();
    return outcome;
  }
  writer.join();
  for (std::size_t k = 0; k < errors.size(); ++k) {
    if (!errors[k].empty()) {
      outcome.encode_error = errors[k];
      outcome.encode_where = wheres[k];
      break;
    }
  }
  return outcome;
}

}  // namespace

std::shared_ptr<const Table> prepare_dataframe_for_output(const Table& table, FileType file_type, Scene scene,
                                                          MatchMode mode, Logger& logger,
                                                          const DisplayStatus& display_status) {
  const auto start = std::chrono::steady_clock::now();
  logger.info("ファイル出力の前処理を開始しました。");
  _show(display_status, "ファイル出力の前処理をしています...");

  const bool corporate_only = _is_corporate_only(scene, mode);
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

bool _write_csv(const Table& table, const std::string& file_path, FileType file_type, Logger& logger,
                const DisplayStatus& display_status);

bool write_csv(const Table& table, const std::string& file_path, FileType file_type, Logger& logger,
               const DisplayStatus& display_status) {
  try {
    return _write_csv(table, file_path, file_type, logger, display_status);
  } catch (const std::exception& e) {
    // For example memory running out while the text is produced.
    return _fail(logger, display_status, _utf8_of(_path_of(file_path).filename()), "",
                 typeid(e).name(), e.what());
  }
}

bool _write_csv(const Table& table, const std::string& file_path, FileType file_type, Logger& logger,
                const DisplayStatus& display_status) {
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path target = _path_of(file_path);
  const std::string file_name = _utf8_of(target.filename());
  const std::string start_text = name(file_type) + " への出力を開始しました。";
  _show(display_status, start_text);
  logger.info(start_text);

  if (encoding(file_type) == FileEncoding::CP932) {
    // The file is opened (and emptied) first, then the whole text is converted
    // and written in one piece; a character without a code leaves it empty.
    std::FILE* file = _open_for_writing(target);
    if (file == nullptr) {
      return _fail(logger, display_status, file_name, "", "OSError",
                   std::strerror(errno) + std::string(": '") + file_path + "'");
    }
    const CsvOutcome csv = _produce_and_write(table, file_type, file);
    if (!csv.encode_error.empty()) {
      // Whatever was written before the character goes: the file is left empty.
      std::fclose(file);
      if (std::FILE* emptied = _open_for_writing(target)) std::fclose(emptied);
      return _fail(logger, display_status, file_name, "変換できない文字が含まれています。", "UnicodeEncodeError",
                   csv.encode_error, csv.encode_where);
    }
    if (std::fclose(file) != 0 || !csv.written) {
      return _fail(logger, display_status, file_name, "", "OSError",
                   csv.failure.empty() ? "could not write '" + file_path + "'" : csv.failure);
    }
  } else {
    // UTF-8: written beside the target and then moved over it, so that a
    // failed write leaves an existing file as it was.
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(target, error)) {
      return _fail(logger, display_status, file_name, "", "IsADirectoryError", "'" + file_path + "' is a folder");
    }
    std::random_device random;
    fs::path temporary = target;
    temporary += ".part-" + std::to_string(random()) + std::to_string(random());
    std::FILE* file = _open_for_writing(temporary);
    if (file == nullptr) {
      return _fail(logger, display_status, file_name, "", "OSError",
                   std::strerror(errno) + std::string(": '") + file_path + "'");
    }
    const CsvOutcome csv = _produce_and_write(table, file_type, file);
    if (std::fclose(file) != 0 || !csv.written) {
      fs::remove(temporary, error);
      return _fail(logger, display_status, file_name, "", "OSError",
                   csv.failure.empty() ? "could not write '" + file_path + "'" : csv.failure);
    }
    fs::rename(temporary, target, error);
    if (error) {
      fs::remove(temporary, error);
      return _fail(logger, display_status, file_name, "", "OSError", "could not replace '" + file_path + "'");
    }
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  logger.info("CSV ファイルへの出力が完了しました。[" + timespan_to_string(_seconds_since(start)) + "]");
  std::error_code error;
  const auto size = std::filesystem::file_size(target, error);
  // Two decimal places with a "." whatever the process locale says.
  char megabytes[64];
  const auto printed = std::to_chars(megabytes, megabytes + sizeof megabytes,
                                     error ? 0.0 : static_cast<double>(size) / BYTES_PER_MB,
                                     std::chars_format::fixed, 2);
  logger.info(std::string("出力されたファイルのサイズ: ") +
              std::string(megabytes, printed.ec == std::errc() ? printed.ptr : megabytes) + " MB");
  _show(display_status, "CSV ファイルへの出力が完了しました。");
  return true;
}

}  // namespace hojinavi
