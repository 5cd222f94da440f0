#include "core/output/file_type.h"

#include <stdexcept>

namespace hojinavi {

namespace {
[[noreturn]] void _bad_file_type() { throw std::invalid_argument("unknown FileType value"); }
}  // namespace

const std::string& name(FileType file_type) {
  static const std::string bom = "CSV ファイル（UTF-8 BOM あり）";
  static const std::string utf8 = "CSV ファイル（UTF-8 BOM なし）";
  static const std::string sjis = "CSV ファイル（Shift_JIS）";
  static const std::string xlsx = "Excel ブック（.xlsx）";
  switch (file_type) {
    case FileType::CSV_UTF8_BOM:
      return bom;
    case FileType::CSV_UTF8:
      return utf8;
    case FileType::CSV_SHIFT_JIS:
      return sjis;
    case FileType::XLSX:
      return xlsx;
  }
  _bad_file_type();
}

std::string display_name(FileType file_type) { return name(file_type); }

std::string extension(FileType file_type) {
  switch (file_type) {
    case FileType::CSV_UTF8_BOM:
    case FileType::CSV_UTF8:
    case FileType::CSV_SHIFT_JIS:
      return "csv";
    case FileType::XLSX:
      return "xlsx";
  }
  _bad_file_type();
}

std::string kind_text(FileType file_type) { return is_csv(file_type) ? "CSV ファイル" : "Excel ブック"; }

bool is_csv(FileType file_type) {
  switch (file_type) {
    case FileType::CSV_UTF8_BOM:
    case FileType::CSV_UTF8:
    case FileType::CSV_SHIFT_JIS:
      return true;
    case FileType::XLSX:
      return false;
  }
  _bad_file_type();
}

bool include_bom(FileType file_type) {
  switch (file_type) {
    case FileType::CSV_UTF8_BOM:
      return true;
    case FileType::CSV_UTF8:
    case FileType::CSV_SHIFT_JIS:
    case FileType::XLSX:
      return false;
  }
  _bad_file_type();
}

FileEncoding encoding(FileType file_type) {
  switch (file_type) {
    case FileType::CSV_UTF8_BOM:
    case FileType::CSV_UTF8:
    case FileType::XLSX:
      return FileEncoding::UTF8;
    case FileType::CSV_SHIFT_JIS:
      return FileEncoding::CP932;
  }
  _bad_file_type();
}

}  // namespace hojinavi
