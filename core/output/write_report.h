#pragma once
// How the export's writers (CSV and workbook) report on the file they write:
// the start, a failure naming the file, and the completion with its size.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/logger.h"
#include "core/common/report.h"
#include "core/common/status.h"
#include "core/output/file_type.h"

namespace hojinavi {

class ExportFileReport {
 public:
  // Notes the start time, then shows and logs "{name} への出力を開始しました。".
  // `file_path` is UTF-8 text (as the save dialog gives it).
  ExportFileReport(Logger& logger, const DisplayStatus& display_status, const std::string& file_path,
                   FileType file_type);

  const std::filesystem::path& target() const { return target_; }
  // The last component of the path, as the failure texts name it.
  const std::string& file_name() const { return file_name_; }

  // "\"{file_name}\" の出力に失敗しました。{reason}" as status (with
  // `status_detail` on a line of its own, when given) and ERROR line, then
  // `detail_line` as the second ERROR line. Returns false, the writer's result.
  bool failure(std::string_view reason, std::string_view detail_line, const std::string& status_detail = "") const;

  // After a pause of 50 ms (counted in the time): "{kind}への出力が完了しました。[{elapsed}]",
  // "出力されたファイルのサイズ: {MB} MB" (two decimals; 0.00 when the size
  // cannot be read), and the status "{kind}への出力が完了しました。". Returns true.
  bool done() const;

 private:
  Report report_;
  FileType file_type_;
  report_clock::time_point start_;
  std::filesystem::path target_;
  std::string file_name_;
};

}  // namespace hojinavi
