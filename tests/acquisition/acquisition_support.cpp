/*
 * Gives each acquisition test its own working folder with a logger, and helpers to check what was
 * logged and shown. Status texts pass through status_sink() into `statuses`, while log checks read
 * the file again on every call. The helpers at the end create files and set their age.
 */
#include "tests/acquisition/acquisition_support.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace hojinavi::test {
namespace fs = std::filesystem;

AcquisitionFixture::AcquisitionFixture() {
  dir_ = make_temp_dir("hojinavi-acq-");
  // The folder is entered before the logger is built, so relative paths in a test resolve inside
  // it.
  chdir_ = std::make_unique<ScopedChdir>(dir_);
  logger_ = std::make_unique<Logger>(dir_ / "logs" / "HOJINAVI.log");
}

AcquisitionFixture::~AcquisitionFixture() {
  // Teardown runs in reverse: the logger goes first, then the working folder is left, and only
  // then is it deleted. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  logger_.reset();
  chdir_.reset();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

DisplayStatus AcquisitionFixture::status_sink() {
  // The sink captures this fixture and must not outlive it.
  return [this](const std::string& text) {
    statuses.push_back(text);
    if (hook) hook(text);
  };
}

std::vector<std::string> AcquisitionFixture::log_lines() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "logs" / "HOJINAVI.log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool AcquisitionFixture::logged(const std::string& level, const std::string& text) const {
  const std::string marker = "[" + level + "] " + text;
  for (const auto& line : log_lines()) {
    // Compares the line's tail, so "[INFO] done" matches a line ending in exactly that but not
    // "[INFO] done (2)". The size check keeps the subtraction from wrapping on short lines.
    if (line.size() >= marker.size() && line.compare(line.size() - marker.size(), marker.size(), marker) == 0) {
      return true;
    }
  }
  return false;
}

bool AcquisitionFixture::logged_starting(const std::string& level, const std::string& text) const {
  const std::string marker = "[" + level + "] " + text;
  for (const auto& line : log_lines()) {
    // The level tag in the marker ties the match to the start of the message, while the rest of
    // the line, such as a duration, stays free.
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool AcquisitionFixture::status_seen(const std::string& text) const {
  for (const auto& s : statuses) {
    if (s == text) return true;
  }
  return false;
}

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void age_file(const fs::path& path, int days) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

}  // namespace hojinavi::test
