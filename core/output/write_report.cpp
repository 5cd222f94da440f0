/*
 * Reports the course of one export to both the status display and the log. Constructing the object
 * announces the start; the writer then ends with failure() or done(), whose fixed false and true
 * serve as its own result.
 */
#include "core/output/write_report.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/common/file_io.h"

namespace hojinavi {

// Members are initialised in the order the class declares them, so target_ must stay declared
// before file_name_, which is taken from it.
ExportFileReport::ExportFileReport(Logger& logger, const DisplayStatus& display_status, const std::string& file_path,
                                   FileType file_type)
    : report_(&logger, display_status),
      file_type_(file_type),
      start_(report_clock::now()),
      target_(path_from_utf8(file_path)),
      file_name_(path_to_utf8(target_.filename())) {
  const std::string text = name(file_type) + " への出力を開始しました。";
  report_.status(text);
  report_.info(text);
}

bool ExportFileReport::failure(std::string_view reason, std::string_view detail_line,
                               const std::string& status_detail) const {
  std::string text;
  text.append("\"").append(file_name_).append("\" の出力に失敗しました。").append(reason);
  // The status names what failed on a line of its own; the log has it in the second line.
  report_.failure(status_detail.empty() ? text : text + "\n" + status_detail, text, detail_line);
  return false;
}

bool ExportFileReport::done() const {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string done = kind_text(file_type_) + "への出力が完了しました。";
  report_.finished(done, start_);
  // With an error_code the size query reports a failure instead of throwing, so a finished export
  // still returns true.
  std::error_code error;
  const auto size = std::filesystem::file_size(target_, error);
  report_.info("出力されたファイルのサイズ: " + megabytes(error ? 0 : size, 2) + " MB");
  report_.status(done);
  return true;
}

}  // namespace hojinavi
