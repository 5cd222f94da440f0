/*
 * Writes a prepared table as an Excel workbook, with one sheet for the data and one for how the
 * list was made. write_xlsx checks the row count, the folder and the target, then lets a
 * WorkbookWriter build both sheets at the temporary path it is handed. Each header is traced back
 * through the scene's rename map to the original column name, which decides whether values are
 * tried as numbers or dates; what does not parse is written as text. The first cell that cannot be
 * written ends the run, and its error comes back as a Status.
 */
#include "core/output/xlsx_writer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/common/file_io.h"
#include "core/common/helper.h"
#include "core/common/platform.h"
#include "core/common/report.h"
#include "core/output/file_type.h"
#include "core/output/write_report.h"

namespace hojinavi {

namespace {

constexpr const char* DATA_SHEET = "法人リスト";
constexpr const char* CONDITIONS_SHEET = "抽出条件";

// How a column's values go into cells.
enum class CellKind { TEXT, NUMBER, DATE };

// Expects the column name from before renaming, not the Japanese header. A name that is not listed
// gives TEXT, so its values are written unchanged.
CellKind _cell_kind(std::string_view column_name) {
  static const std::unordered_map<std::string_view, CellKind> kinds = {
      {"CapitalStock", CellKind::NUMBER},      {"EmployeeCount", CellKind::NUMBER},
      {"MaleEmployeeCount", CellKind::NUMBER}, {"FemaleEmployeeCount", CellKind::NUMBER},
      {"PrefCode", CellKind::NUMBER},          {"IncorporationDate", CellKind::DATE},
  };
  const auto it = kinds.find(column_name);
  return it == kinds.end() ? CellKind::TEXT : it->second;
}

// A whole number Excel holds exactly: an optional minus and 1 to 15 digits,
// without leading zeros (a code such as "0012" stays text).
std::optional<double> _whole_number(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  const std::size_t digits = text.size() - i;
  // Rejecting zero digits here also keeps text[i] on the next line in range for "" and "-".
  if (digits == 0 || digits > 15) return std::nullopt;
  if (text[i] == '0' && digits > 1) return std::nullopt;
  double value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // "123" builds up as 1, 12, 123. With at most 15 digits every step is exact in a double.
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// "YYYY-MM-DD" naming a real day from 1900 on (Excel's first day).
std::optional<lxw_datetime> _date(std::string_view text) {
  // The length is tested first, so the fixed positions read here and by number() are all in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // A character that is not a digit gives -1, which the range checks below reject: "2024-0x-01"
  // has month -1.
  auto number = [&](std::size_t from, std::size_t length) -> int {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year < 1900 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not, so "2000-02-29" is accepted and "1900-02-29" stays
  // text.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > days) return std::nullopt;
  // Value-initialised, so the time fields are zero and the cell holds a plain day.
  lxw_datetime date{};
  date.year = year;
  date.month = month;
  date.day = day;
  return date;
}

// Measures text in half-width characters: "Excel株" is 5 + 2 = 7. ASCII bytes take the short path
// without a Unicode lookup.
double _display_width(std::string_view text) {
  double width = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      width += 1;
      ++i;
      continue;
    }
    UChar32 c;
    // U8_NEXT moves i on even over malformed bytes, so the loop always ends. It then sets c to a
    // negative value, which counts as width 1.
    U8_NEXT(bytes, i, length, c);
    const int east_asian = c < 0 ? U_EA_NEUTRAL : u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return width;
}

std::string _now_text() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::local_time(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// The postal-code column summed up: found codes, "---", "***" and empty values.
std::string _postcode_summary(const Table& table) {
  // The table already carries its output headers, so the column is looked up by the Japanese one.
  const TextColumn* codes = table.text("郵便番号");
  if (codes == nullptr) return "なし";
  std::uint64_t found = 0, missing = 0, several = 0, empty = 0;
  for (std::size_t i = 0; i < codes->size(); ++i) {
    const std::string_view code = codes->view(i);
    if (code.empty())
      ++empty;
    else if (code == "---")
      ++missing;
    else if (code == "***")
      ++several;
    else
      ++found;
  }
  // This also holds for a column without rows, where both counts are 0.
  if (empty == codes->size()) return "未収集";
  return "収集済み " + helper::format_count(found) + " 行 ／ 見つからない（---） " + helper::format_count(missing) +
         " 行 ／ 複数（***） " + helper::format_count(several) + " 行 ／ 未収集 " + helper::format_count(empty) + " 行";
}

// Writes the workbook at `path` (the temporary beside the target).
class WorkbookWriter {
 public:
  // Keeps references to the table and the conditions, so both must outlive the writer. A workbook
  // that could not be created is not reported here; write() finds the null pointer and returns the
  // error.
  WorkbookWriter(const Table& table, const ExportConditions& conditions, const std::filesystem::path& path)
      : table_(table), conditions_(conditions) {
    lxw_workbook_options options{};
    // In this mode libxlsxwriter holds only the current row and flushes it when a later one
    // begins. Cells must therefore be written in row order, because an earlier row can no longer
    // be reached.
    options.constant_memory = LXW_TRUE;
    // libxlsxwriter keeps its row data in temporary files; beside the target,
    // which is known to take new files.
    tmpdir_ = path_to_utf8(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    options.tmpdir = tmpdir_.data();
    // No ZIP64 records: a sheet stays far below 4 GB (a million rows of our columns
    // are about 1.3 GB of XML), and every reader takes the plain form.
    options.use_zip64 = LXW_FALSE;
    path_text_ = path_to_utf8(path);
    workbook_ = workbook_new_opt(path_text_.c_str(), &options);
  }
  ~WorkbookWriter() {
    // A workbook not closed by write() (an exception) still frees its memory and temporary files.
    if (workbook_ != nullptr) workbook_close(workbook_);
  }
  // A copy would close the same workbook a second time.
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  // Meant for one call: the workbook is gone after closing, so a second call returns the creation
  // error. The formats come first because both sheets use them.
  Status write() {
    if (workbook_ == nullptr) return make_error("cannot create the workbook");
    header_ = workbook_add_format(workbook_);
    format_set_bold(header_);
    text_ = workbook_add_format(workbook_);
    // "@" is Excel's text format, under which digits are shown as typed.
    format_set_num_format(text_, "@");
    date_ = workbook_add_format(workbook_);
    format_set_num_format(date_, "yyyy-mm-dd");
    // On an early return workbook_ is still set, and the destructor closes it.
    if (auto status = _write_data_sheet(); !status) return status;
    if (auto status = _write_conditions_sheet(); !status) return status;
    // Closing is the step that assembles the file, so write errors can surface here. It frees the
    // workbook even when it fails, so the pointer is cleared before the result is looked at;
    // otherwise the destructor would close it again.
    const lxw_error closed = workbook_close(workbook_);
    workbook_ = nullptr;
    if (closed != LXW_NO_ERROR) return make_error(std::string("cannot write the workbook: ") + lxw_strerror(closed));
    return Status::success();
  }

  // Where a cell could not be written, for the status text.
  std::string failed_cell;

 private:
  // Turns a libxlsxwriter error into a Status. For the data sheet, row is the zero-based sheet
  // row; the header takes row 0, so the same number is the one-based data row shown to the user.
  Status _check(lxw_error error, std::size_t row, std::size_t column) {
    if (error == LXW_NO_ERROR) return Status::success();
    if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
      failed_cell = "（データの " + helper::format_count(row) + " 行目、「" + table_.name(column) +
                    "」: 1 つのセルに入る 32,767 文字を超えています）";
    }
    return make_error(std::string("cell ") + std::to_string(row) + "," + std::to_string(column) + ": " +
                      lxw_strerror(error));
  }

  Status _write_data_sheet() {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, DATA_SHEET);
    if (sheet == nullptr) return make_error("cannot add the worksheet");
    const RenameMap& renames = rename_map(conditions_.scene);
    const std::size_t columns = table_.num_columns();
    std::vector<CellKind> kinds(columns, CellKind::TEXT);
    for (std::size_t c = 0; c < columns; ++c) {
      // Searches the rename map backwards, from output header to original name. A header without
      // an entry keeps the kind TEXT.
      const auto it = std::find_if(renames.begin(), renames.end(),
                                   [&](const auto& entry) { return entry.second == table_.name(c); });
      if (it != renames.end()) kinds[c] = _cell_kind(it->first);
    }
    // Widths and formats first: in constant-memory mode the rows are streamed out as they are written.
    for (std::size_t c = 0; c < columns; ++c) {
      const Column& column = table_.column(c);
      // Header width plus 2 for padding: "都道府県" gives 8 + 2 = 10. For text columns
      // xlsx_column_width replaces it, with the header and the padding already counted.
      double width = _display_width(table_.name(c)) + 2;
      if (column.is_text()) width = xlsx_column_width(*column.text(), table_.name(c));
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                           kinds[c] == CellKind::TEXT ? text_ : nullptr);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    const std::size_t rows = table_.num_rows();
    // Without columns, columns - 1 would wrap around to a huge index. The filter covers the header
    // and every data row: 10 rows make sheet rows 0 to 10.
    if (columns > 0) {
      worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(columns - 1));
    }
    // The header goes in before any data, since row 0 is out of reach once row 1 has begun.
    for (std::size_t c = 0; c < columns; ++c) {
      if (auto s = _check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), table_.name(c).c_str(), header_),
                          0, c);
          !s) {
        return s;
      }
    }
    std::string value;
    for (std::size_t r = 0; r < rows; ++r) {
      // The header shifts the data down by one. write_xlsx has already refused tables above
      // XLSX_MAX_DATA_ROWS, so the last index is at most 1048575.
      const auto row = static_cast<lxw_row_t>(r + 1);
      for (std::size_t c = 0; c < columns; ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        const Column& column = table_.column(c);
        lxw_error error = LXW_NO_ERROR;
        if (column.is_uint8()) {
          // A null leaves the cell empty instead of showing 0.
          if (!column.is_null(r)) error = worksheet_write_number(sheet, row, col, column.uint8()->value(r), nullptr);
        } else {
          const std::string_view text = column.text()->view(r);
          if (text.empty()) continue;  // an empty value is an empty cell
          std::optional<double> number;
          std::optional<lxw_datetime> date;
          // The kind only allows an attempt. In a NUMBER column "13" becomes the number 13, while
          // "01" is refused for its leading zero and stays text.
          if (kinds[c] == CellKind::NUMBER) number = _whole_number(text);
          if (kinds[c] == CellKind::DATE) date = _date(text);
          if (number) {
            error = worksheet_write_number(sheet, row, col, *number, nullptr);
          } else if (date) {
            error = worksheet_write_datetime(sheet, row, col, &*date, date_);
          } else {
            // The C function needs a terminated string, which a view does not promise. Reusing one
            // string saves an allocation for most cells.
            value.assign(text);
            error = worksheet_write_string(sheet, row, col, value.c_str(), text_);
          }
        }
        if (auto s = _check(error, r + 1, c); !s) return s;
      }
    }
    return Status::success();
  }

  // Gathers all label and value pairs before writing, because the column widths depend on every
  // line and must be set before the rows are streamed.
  Status _write_conditions_sheet() {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, CONDITIONS_SHEET);
    if (sheet == nullptr) return make_error("cannot add the worksheet");
    std::vector<std::pair<std::string, std::string>> lines = {
        {"抽出画面", title(conditions_.scene)},
        {"抽出方法", text(conditions_.mode)},
        {"都道府県", conditions_.prefecture.empty() ? "全国" : conditions_.prefecture},
    };
    if (conditions_.narrowing.empty()) {
      lines.emplace_back("絞り込み条件", "なし");
    } else {
      for (std::size_t i = 0; i < conditions_.narrowing.size(); ++i) {
        // Only the first condition carries the label; those after it have an empty one and read as
        // a continuation.
        lines.emplace_back(i == 0 ? "絞り込み条件" : "", conditions_.narrowing[i]);
      }
    }
    lines.emplace_back("データの日付", conditions_.data_date.empty() ? "不明" : conditions_.data_date);
    lines.emplace_back("行数", helper::format_count(table_.num_rows()));
    lines.emplace_back("郵便番号", _postcode_summary(table_));
    lines.emplace_back("出力日時", _now_text());
    lines.emplace_back("選択したカテゴリ", helper::format_count(conditions_.categories.size()) + " 件");
    for (const auto& category : conditions_.categories) lines.emplace_back("", category);

    double label_width = 0, value_width = 0;
    for (const auto& [label, value] : lines) {
      label_width = std::max(label_width, _display_width(label));
      value_width = std::max(value_width, _display_width(value));
    }
    worksheet_set_column(sheet, 0, 0, label_width + 2, header_);
    // The cap keeps one long condition from stretching the sheet: a value 120 wide gives 100, not
    // 122.
    worksheet_set_column(sheet, 1, 1, std::min(value_width + 2, 100.0), text_);
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const auto row = static_cast<lxw_row_t>(r);
      // An empty label writes no cell at all.
      if (!lines[r].first.empty()) {
        if (auto s = _check(worksheet_write_string(sheet, row, 0, lines[r].first.c_str(), header_), r, 0); !s) return s;
      }
      if (auto s = _check(worksheet_write_string(sheet, row, 1, lines[r].second.c_str(), text_), r, 1); !s) return s;
    }
    return Status::success();
  }

  const Table& table_;
  const ExportConditions& conditions_;
  std::string tmpdir_, path_text_;
  // Null when creation failed and again once write() has closed the workbook; the destructor
  // closes it in any other case.
  lxw_workbook* workbook_ = nullptr;
  // The formats belong to the workbook and are freed with it.
  lxw_format* header_ = nullptr;
  lxw_format* text_ = nullptr;
  lxw_format* date_ = nullptr;
};

}  // namespace

// Starts from the header and stops reading values once the cap is reached. With header "都道府県" (8)
// and value "東京都千代田区" (14) the result is 14 + 2 = 16.
double xlsx_column_width(const TextColumn& values, std::string_view header) {
  double widest = _display_width(header);
  for (std::size_t i = 0; i < values.size() && widest < XLSX_MAX_COLUMN_WIDTH; ++i) {
    const std::string_view value = values.view(i);
    // A value cannot be wider than twice its byte count: most are skipped unread.
    if (static_cast<double>(value.size()) * 2 <= widest) continue;
    widest = std::max(widest, _display_width(value));
  }
  return std::min(widest + 2, XLSX_MAX_COLUMN_WIDTH);
}

bool write_xlsx(const Table& table, const std::string& file_path, const ExportConditions& conditions, Logger& logger,
                const DisplayStatus& display_status) {
  namespace fs = std::filesystem;
  // Created before the checks, so a refused export also shows its start and then its failure.
  const ExportFileReport out(logger, display_status, file_path, FileType::XLSX);
  const fs::path& target = out.target();

  if (table.num_rows() > XLSX_MAX_DATA_ROWS) {
    return out.failure("行数（" + helper::format_count(table.num_rows()) + " 行）が Excel のシートに入る " +
                           helper::format_count(XLSX_MAX_DATA_ROWS) +
                           " 行を超えています。CSV ファイルで出力してください。",
                       "ValueError : " + std::to_string(table.num_rows()) + " rows, a sheet holds " +
                           std::to_string(XLSX_MAX_DATA_ROWS));
  }
  std::error_code error;
  // A bare file name has no parent path and means the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, error)) {
    return out.failure("", "FileNotFoundError : No such folder: '" + path_to_utf8(folder) + "'");
  }
  // Asked only for an existing file; a new target has nothing to replace.
  if (fs::exists(target, error) && !fs::is_directory(target, error) && !may_replace_file(target)) {
    return out.failure("", "PermissionError : Permission denied: '" + file_path + "'");
  }

  // Declared outside the callback because the writer lives only inside it. The text is copied out
  // before the writer is destroyed, so the failure message can still name the cell.
  std::string failed_cell;
  ReplaceResult replaced;
  try {
    replaced = write_file_replacing_by_name(target, [&](const fs::path& temp) {
      // The writer is destroyed when the callback returns, so the workbook is closed before the
      // replacement goes on.
      WorkbookWriter writer(table, conditions, temp);
      Status written = writer.write();
      failed_cell = writer.failed_cell;
      return written;
    });
  } catch (const std::exception& e) {
    return out.failure("", error_line(e));
  }
  if (!replaced.ok()) {
    // failed_cell is set only for a text that is too long; other errors are described in the log
    // line alone.
    if (!failed_cell.empty()) return out.failure(failed_cell, "ValueError : " + replaced.message);
    return out.failure("", "OSError : " + replaced.message);
  }

  return out.done();
}

}  // namespace hojinavi
