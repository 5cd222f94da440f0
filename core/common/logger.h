#pragma once
// The application logger: one rotating UTF-8 log file, records at INFO and ERROR.
// Line format: "2025-06-02 09:41:07,052 [INFO] message". Thread-safe: each
// record is written whole. Passed by reference to everything that logs (or as a
// Logger* where logging is optional, as in the postal-code engine).
//
// Rotation: before a record is written, when the file is not empty and its size
// plus the record's line (in bytes) would reach max_bytes, the file becomes
// "<name>.1", an older ".1" becomes ".2" and so on up to ".<backup_count>";
// the oldest is dropped. At start, records are appended to an existing file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace hojinavi {

class Logger {
 public:
  static constexpr std::uintmax_t DEFAULT_MAX_BYTES = 1048576;
  static constexpr int DEFAULT_BACKUP_COUNT = 10;

  // Opens (appending) the file, creating its folder with any missing parents.
  // When the file cannot be opened, records go to the standard error stream.
  explicit Logger(std::filesystem::path file_path, std::uintmax_t max_bytes = DEFAULT_MAX_BYTES,
                  int backup_count = DEFAULT_BACKUP_COUNT);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void info(std::string_view message);
  void error(std::string_view message);

  const std::filesystem::path& file_path() const { return file_path_; }

  // "2025-06-02 09:41:07,052" for the current local time.
  static std::string time_stamp();

 private:
  void write(std::string_view level, std::string_view message);
  void rotate();
  void open();

  std::filesystem::path file_path_;
  std::uintmax_t max_bytes_;
  int backup_count_;
  std::mutex mutex_;
  std::ofstream stream_;
  std::uintmax_t size_ = 0;
};

}  // namespace hojinavi
