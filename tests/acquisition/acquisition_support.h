#pragma once
// Shared pieces of the acquisition tests: a temporary working folder that the test
// process changes into, a logger in it, recorded status texts. The tests of single
// steps use the acquisition's internal header.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/acquisition/downloader.h"
#include "core/acquisition/steps.h"
#include "core/common/task_context.h"
#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::test {

class AcquisitionFixture {
 public:
  AcquisitionFixture();
  ~AcquisitionFixture();

  const std::filesystem::path& dir() const { return dir_; }
  Logger& logger() { return *logger_; }
  // The stop request the steps under test poll; set abort_flag() to ask for a stop.
  std::atomic<bool>& abort_flag() { return abort_flag_; }
  StopToken stop() const { return StopToken(abort_flag_); }
  // The working folder as the functions under test take it: the current one (an
  // empty path: their texts name the files without a folder part).
  const std::filesystem::path& folder() const { return folder_; }
  // The logger, the status sink, the stop request; no progress.
  TaskContext context() { return TaskContext{*logger_, status_sink(), stop(), {}}; }
  // The same without status texts.
  TaskContext quiet() { return TaskContext{*logger_, {}, stop(), {}}; }
  // Records every status text; `hook` (if set) runs after each one.
  DisplayStatus status_sink();
  std::vector<std::string> statuses;
  std::function<void(const std::string&)> hook;
  // The log file's lines so far.
  std::vector<std::string> log_lines() const;
  // True when some log line ends with `text` after "[LEVEL] ".
  bool logged(const std::string& level, const std::string& text) const;
  // True when some log message begins with `text`.
  bool logged_starting(const std::string& level, const std::string& text) const;
  bool status_seen(const std::string& text) const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::unique_ptr<Logger> logger_;
  std::atomic<bool> abort_flag_{false};
  std::filesystem::path folder_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
// Sets a file's modification time to `days` days before now.
void age_file(const std::filesystem::path& path, int days);

}  // namespace hojinavi::test
