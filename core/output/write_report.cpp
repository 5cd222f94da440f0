#include "core/output/write_report.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace hojinavi {

void report_write_start(const Report& report, FileType file_type) {
  const std::string text = name(file_type) + " への出力を開始しました。";
  report.status(text);
  report.info(text);
}

bool report_write_failure(const Report& report, const std::string& file_name, std::string_view reason,
                          std::string_view detail_line, const std::string& status_detail) {
  std::string text;
  text.append("\"").append(file_name).append("\" の出力に失敗しました。").append(reason);
  // The status names what failed on a line of its own; the log has it in the second line.
  report.failure(status_detail.empty() ? text : text + "\n" + status_detail, text, detail_line);
  return false;
}

void report_write_done(const Report& report, FileType file_type, const std::filesystem::path& written,
                       report_clock::time_point start) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string done = kind_text(file_type) + "への出力が完了しました。";
  report.finished(done, start);
  std::error_code error;
  const auto size = std::filesystem::file_size(written, error);
  report.info("出力されたファイルのサイズ: " + megabytes(error ? 0 : size, 2) + " MB");
  report.status(done);
}

}  // namespace hojinavi
