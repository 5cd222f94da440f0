#pragma once
// The texts that both writers of the export (CSV and workbook) show and log:
// the start, a failure naming the file, and the completion with the file's size.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/report.h"
#include "core/output/file_type.h"

namespace hojinavi {

// "{name} への出力を開始しました。" as status and INFO line.
void report_write_start(const Report& report, FileType file_type);

// "\"{file_name}\" の出力に失敗しました。{reason}" as status (with `status_detail`
// on a line of its own, when given) and ERROR line, then `detail_line` as the
// second ERROR line. Returns false, the writer's result.
bool report_write_failure(const Report& report, const std::string& file_name, std::string_view reason,
                          std::string_view detail_line, const std::string& status_detail = "");

// After a pause of 50 ms (counted in the time): "{kind}への出力が完了しました。[{elapsed}]",
// "出力されたファイルのサイズ: {MB} MB" (two decimals; 0.00 when the size cannot
// be read), and the status "{kind}への出力が完了しました。".
void report_write_done(const Report& report, FileType file_type, const std::filesystem::path& written,
                       report_clock::time_point start);

}  // namespace hojinavi
