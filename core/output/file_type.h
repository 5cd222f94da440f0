#pragma once
// The three kinds of CSV file the export writes.
#include <array>
#include <string>

namespace hojinavi {

enum class FileType {
  CSV_UTF8_BOM = 1,
  CSV_UTF8 = 2,
  CSV_SHIFT_JIS = 3,
};

// Every kind, in member order (the order the export menu offers them).
inline constexpr std::array<FileType, 3> ALL_FILE_TYPES = {FileType::CSV_UTF8_BOM, FileType::CSV_UTF8,
                                                           FileType::CSV_SHIFT_JIS};

// The character encoding of a kind's file.
enum class FileEncoding {
  UTF8,
  CP932,  // Windows code page 932 (Shift_JIS with the NEC and IBM extensions)
};

// Display name, e.g. "CSV ファイル（UTF-8 BOM あり）"; used in the export's log and status texts.
const std::string& name(FileType file_type);
// The same text (kept for callers that prefer the longer name).
std::string display_name(FileType file_type);
// File extension without the dot: "csv" for every kind.
std::string extension(FileType file_type);
// Whether the file starts with the UTF-8 byte-order mark EF BB BF.
bool include_bom(FileType file_type);
// The file's encoding.
FileEncoding encoding(FileType file_type);

}  // namespace hojinavi
