#pragma once
// The kinds of file the export writes: three kinds of CSV file and an Excel
// workbook. Each kind carries its texts and its encoding; the CSV writer takes
// the encoding as the one CsvEncoding of the table layer.
#include <array>
#include <string>

#include "core/table/csv.h"

namespace hojinavi {

enum class FileType {
  CSV_UTF8_BOM = 1,
  CSV_UTF8 = 2,
  CSV_SHIFT_JIS = 3,
  XLSX = 4,  // an Excel workbook (Office Open XML), typed cells
};

// Every kind, in member order (the order the export menu offers them).
inline constexpr std::array<FileType, 4> ALL_FILE_TYPES = {FileType::CSV_UTF8_BOM, FileType::CSV_UTF8,
                                                           FileType::CSV_SHIFT_JIS, FileType::XLSX};
// The CSV kinds among them.
inline constexpr std::array<FileType, 3> CSV_FILE_TYPES = {FileType::CSV_UTF8_BOM, FileType::CSV_UTF8,
                                                           FileType::CSV_SHIFT_JIS};

// Display name, e.g. "CSV ファイル（UTF-8 BOM あり）" or "Excel ブック（.xlsx）"; used in the
// export's log and status texts.
const std::string& name(FileType file_type);
// The export menu's entry, e.g. "CSV ファイル（UTF-8   BOM あり）": the action bar's
// own texts, with three blanks between "UTF-8" and "BOM".
const std::string& menu_label(FileType file_type);
// File extension without the dot: "csv" for the CSV kinds, "xlsx" for the workbook.
std::string extension(FileType file_type);
// What the file is, in the texts of the export: "CSV ファイル" or "Excel ブック".
std::string kind_text(FileType file_type);
// Whether the kind is one of the CSV files (not the workbook).
bool is_csv(FileType file_type);
// The encoding the CSV writer writes the kind in (the workbook's XML parts are
// UTF-8 without a byte-order mark: UTF8).
CsvEncoding csv_encoding(FileType file_type);
// Whether the file starts with the UTF-8 byte-order mark EF BB BF.
bool include_bom(FileType file_type);

}  // namespace hojinavi
