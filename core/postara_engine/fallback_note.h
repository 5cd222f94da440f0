#pragma once
// The status line of a postal dataset that could not be downloaded and was
// read from the previous download instead.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/file_io.h"
#include "core/common/platform.h"

namespace hojinavi::postara_engine {

// "「住所の郵便番号データ」 は取得できなかったため、2026-12-30 に取得したデータを使いました。",
// with the date of `file_path` (the file read).
inline std::string fallback_text(std::string_view data_name, const std::string& file_path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path_from_utf8(file_path), ec);
  std::string date = "以前";
  if (!ec) {
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system)));
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    date = std::string(buffer) + " ";
  }
  return std::string(data_name) + " は取得できなかったため、" + date + "に取得したデータを使いました。";
}

}  // namespace hojinavi::postara_engine
