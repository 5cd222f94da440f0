/*
 * Appends time-stamped lines to a log file and shifts it to numbered backups when it would grow
 * too large. Each record is built before the mutex is taken; the size check, rotation and write
 * then happen under that one lock, so rotate and open rely on their caller holding it (the
 * constructor needs no lock). The file's size is counted in memory and read from disk only when
 * the file is opened.
 */
#include "core/common/logger.h"

#include "core/common/platform.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>

namespace hojinavi {

namespace {

// LF on every system: the log is UTF-8 text, and the tools that read it (the
// tests, Notepad since Windows 10) take LF; a message's own line breaks stay LF too.
constexpr std::string_view _LINE_END = "\n";

std::filesystem::path _backup_name(const std::filesystem::path& base, int index) {
  std::filesystem::path name = base;
  // += adds to the file name itself, where /= would start a new path component: "app.log" becomes
  // "app.log.1".
  name += ".";
  name += std::to_string(index);
  return name;
}

}  // namespace

Logger::Logger(std::filesystem::path file_path, std::uintmax_t max_bytes, int backup_count)
    : file_path_(std::move(file_path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  std::error_code ec;
  if (file_path_.has_parent_path()) std::filesystem::create_directories(file_path_.parent_path(), ec);
  open();
}

Logger::~Logger() {
  std::lock_guard lock(mutex_);
  if (stream_.is_open()) stream_.close();
}

void Logger::open() {
  stream_.open(file_path_, std::ios::binary | std::ios::app);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_path_, ec);
  size_ = ec ? 0 : size;
}

std::string Logger::time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::tm local = platform::local_time(seconds);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d,%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return buffer;
}

void Logger::info(std::string_view message) { write("INFO", message); }

void Logger::error(std::string_view message) { write("ERROR", message); }

void Logger::write(std::string_view level, std::string_view message) {
  const std::string stamp = time_stamp();
  std::string line;
  line.reserve(stamp.size() + level.size() + message.size() + 8);
  line.append(stamp).append(" [").append(level).append("] ").append(message).append(_LINE_END);

  std::lock_guard lock(mutex_);
  // A max_bytes of 0 turns rotation off. An empty file is never rotated, so a record longer than
  // the limit is still written, whole.
  if (max_bytes_ > 0 && size_ > 0 && size_ + line.size() >= max_bytes_) rotate();
  if (!stream_.is_open()) {
    std::cerr << line << std::flush;
    return;
  }
  stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
  // Without the flush a failed write could stay hidden in the buffer and pass the check below.
  stream_.flush();
  if (!stream_) {
    // Disk full or the file went away: keep the record visible and try a fresh
    // stream for the next one.
    std::cerr << line << std::flush;
    stream_.close();
    stream_.clear();
    open();
    return;
  }
  size_ += line.size();
}

void Logger::rotate() {
  stream_.close();
  stream_.clear();
  std::error_code ec;
  if (backup_count_ > 0) {
    // Works from the oldest down so that each rename finds its target name free. With 3 backups:
    // .3 is removed, .2 becomes .3, .1 becomes .2, then the log becomes .1.
    std::filesystem::remove(_backup_name(file_path_, backup_count_), ec);
    for (int index = backup_count_ - 1; index >= 1; --index) {
      const auto from = _backup_name(file_path_, index);
      if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, _backup_name(file_path_, index + 1), ec);
    }
    std::filesystem::rename(file_path_, _backup_name(file_path_, 1), ec);
  } else {
    std::filesystem::remove(file_path_, ec);
  }
  open();
}

}  // namespace hojinavi
