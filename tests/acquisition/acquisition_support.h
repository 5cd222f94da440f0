#pragma once
// Shared pieces of the acquisition tests: a temporary working folder that the test
// process changes into, a logger in it, recorded status texts.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/acquisition/downloader.h"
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
  const ProcessHandle& process() const { return process_; }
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
  ProcessHandle process_ = ProcessHandle::current();
};

void write_file(const std::filesystem::path& path, const std::string& text);
// Sets a file's modification time to `days` days before now.
void age_file(const std::filesystem::path& path, int days);

}  // namespace hojinavi::test
