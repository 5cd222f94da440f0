#pragma once
// How a step reports what it does: a short status text (through DisplayStatus),
// INFO and ERROR lines (through the Logger), the elapsed time of a completion
// line, and the kind of an exception for the line that names a failure.
//
//   Report report(&logger, display_status);      // either may be absent
//   const auto start = report_clock::now();
//   report.status("ダウンロードしています...");
//   ...
//   report.failure("…中にエラーが発生しました。", "… の保存中にエラーが発生しました: " + error);
//   report.failure("「…」を読み込めませんでした。", "「…」を読み込めませんでした。", e);  // 2nd line: error_line(e)
//   report.finished("… の保存が完了しました。", start);   // "… の保存が完了しました。[00:00:01.234]"
//   report.info("サイズ: " + megabytes(bytes, 2) + " MB");  // "サイズ: 1.50 MB"
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/common/logger.h"
#include "core/common/status.h"

namespace hojinavi {

using report_clock = std::chrono::steady_clock;

// The elapsed time since `start` as timespan_to_string writes it ("00:00:01.234").
std::string elapsed_since(report_clock::time_point start);

// The seconds since `start` (for rates and remaining times).
double seconds_since(report_clock::time_point start);

// A completion line: `line` followed by the elapsed time since `start` in
// square brackets ("… が完了しました。[00:00:01.234]").
std::string finished_line(std::string_view line, report_clock::time_point start);

// A size in MB (1,048,576 bytes) with `decimals` decimal places and a "."
// whatever the process locale says: megabytes(1572864, 2) is "1.50".
std::string megabytes(std::uintmax_t bytes, int decimals);

// The exception's type as C++ names it, e.g. "std::bad_alloc", "std::runtime_error",
// "std::filesystem::__cxx11::filesystem_error" (the compiler's demangled name).
std::string error_kind_name(const std::exception& error);

// "<kind> : <message>": the second ERROR line of a failure that an exception caused.
std::string error_line(const std::exception& error);
// The same for any caught exception ("unknown exception : (no message)" for one
// that is not a std::exception).
std::string error_line(const std::exception_ptr& error);

// The message alone, for an error value that names its step itself: the
// exception's text, "not enough memory" for a failed allocation, "unknown
// failure" for an exception that is not a std::exception.
std::string exception_message(const std::exception_ptr& error);

class Report {
 public:
  // Either may be null / empty: then that channel stays silent.
  Report(Logger* logger, DisplayStatus display_status) : logger_(logger), display_status_(std::move(display_status)) {}

  // Replaces the status text.
  void status(const std::string& text) const {
    if (display_status_) display_status_(text);
  }
  void info(std::string_view line) const {
    if (logger_ != nullptr) logger_->info(line);
  }
  void error(std::string_view line) const {
    if (logger_ != nullptr) logger_->error(line);
  }
  // The seconds since `start` (for rates and remaining times).
  double seconds_since(report_clock::time_point start);

  // A completion line: `line` followed by the elapsed time in square brackets.
  void finished(std::string_view line, report_clock::time_point start) const {
    if (logger_ != nullptr) logger_->info(finished_line(line, start));
  }
  // A failure: the status text, then the ERROR line (and a second ERROR line,
  // typically error_line(e), when given).
  void failure(const std::string& status_text, std::string_view error_text, std::string_view detail_line = {}) const {
    status(status_text);
    error(error_text);
    if (!detail_line.empty()) error(detail_line);
  }

  // The same with error_line(error) as the second ERROR line.
  void failure(const std::string& status_text, std::string_view error_text, const std::exception& error) const {
    failure(status_text, error_text, error_line(error));
  }

  Logger* logger() const { return logger_; }

 private:
  Logger* logger_;
  DisplayStatus display_status_;
};

}  // namespace hojinavi
