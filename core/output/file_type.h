#pragma once
// The three kinds of CSV file the export writes.
#include <string>

namespace hojinavi {

enum class FileType {
  CSV_UTF8_BOM,
  CSV_UTF8,
  CSV_SHIFT_JIS,
};

// Display name, file extension and encoding settings of each kind.
std::string display_name(FileType file_type);
std::string extension(FileType file_type);

}  // namespace hojinavi
