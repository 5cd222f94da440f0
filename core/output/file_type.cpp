/*
 * Answers questions about an export file kind from one set of static records, so that a kind's
 * texts, encoding and CSV flag are decided in one place. Each public function ends up in the
 * switch of _kind, directly or by way of is_csv or csv_encoding, so a value outside the enum
 * throws from whichever one is called.
 */
#include "core/output/file_type.h"

#include <stdexcept>

namespace hojinavi {

namespace {

struct Kind {
  std::string name;
  std::string menu_label;
  CsvEncoding encoding;
  bool csv;
};

// The records are function-local statics that live until the program ends, which lets name and
// menu_label return references into them.
const Kind& _kind(FileType file_type) {
  static const Kind bom{"CSV ファイル（UTF-8 BOM あり）", "CSV ファイル（UTF-8   BOM あり）", CsvEncoding::UTF8_BOM,
                        true};
  static const Kind utf8{"CSV ファイル（UTF-8 BOM なし）", "CSV ファイル（UTF-8   BOM なし）", CsvEncoding::UTF8, true};
  static const Kind sjis{"CSV ファイル（Shift_JIS）", "CSV ファイル（Shift_JIS）", CsvEncoding::CP932, true};
  static const Kind xlsx{"Excel ブック（.xlsx）", "Excel ブック（.xlsx）", CsvEncoding::UTF8, false};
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
  throw std::invalid_argument("unknown FileType value");
}

}  // namespace

const std::string& name(FileType file_type) { return _kind(file_type).name; }

const std::string& menu_label(FileType file_type) { return _kind(file_type).menu_label; }

std::string extension(FileType file_type) { return is_csv(file_type) ? "csv" : "xlsx"; }

std::string kind_text(FileType file_type) { return is_csv(file_type) ? "CSV ファイル" : "Excel ブック"; }

bool is_csv(FileType file_type) { return _kind(file_type).csv; }

CsvEncoding csv_encoding(FileType file_type) { return _kind(file_type).encoding; }

bool include_bom(FileType file_type) { return csv_encoding(file_type) == CsvEncoding::UTF8_BOM; }

}  // namespace hojinavi
