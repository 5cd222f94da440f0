#pragma once
// The kinds of file the export writes: three kinds of CSV file and an Excel workbook.
#include <array>
#include <string>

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

// The character encoding of a kind's file.
enum class FileEncoding {
  UTF8,
  CP932,  // Windows code page 932 (Shift_JIS with the NEC and IBM extensions)
};

// Display name, e.g. "CSV ファイル（UTF-8 BOM あり）" or "Excel ブック（.xlsx）"; used in the
// export's log and status texts.
const std::string& name(FileType file_type);
// The same text (kept for callers that prefer the longer name).
std::string display_name(FileType file_type);
// File extension without the dot: "csv" for the CSV kinds, "xlsx" for the workbook.
std::string extension(FileType file_type);
// What the file is, in the texts of the export: "CSV ファイル" or "Excel ブック".
std::string kind_text(FileType file_type);
// Whether the kind is one of the CSV files (not the workbook).
bool is_csv(FileType file_type);
// Whether the file starts with the UTF-8 byte-order mark EF BB BF.
bool include_bom(FileType file_type);
// The file's text encoding (the workbook's XML parts are UTF-8).
FileEncoding encoding(FileType file_type);

}  // namespace hojinavi
