#pragma once
// Pieces that the acquisition's steps share: elapsed-time, size and name texts,
// status and memory lines, the scratch folder's paths.
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/download_data.h"
#include "core/common/constants.h"
#include "core/common/file_io.h"
#include "core/common/helper.h"
#include "core/common/logger.h"
#include "core/common/memory.h"
#include "core/common/report.h"
#include "core/common/status.h"
#include "core/common/task_context.h"

namespace hojinavi::downloader::internal {

// The columns of a patent member that the shaping keeps, in their order.
const std::vector<std::string>& tokkyo_kept_columns();

using Clock = report_clock;

using hojinavi::finished_line;
using hojinavi::megabytes;

// A failure reported as every step reports one: the status text, then the ERROR line.
inline void report_failure(const TaskContext& context, const std::string& status_text, const std::string& error_text) {
  Report(&context.logger, context.status).failure(status_text, error_text);
}

// Decimals with a "." whatever the process locale says (the GUI toolkit sets the user's).
using helper::format_fixed;

// The second line of a failed download: the likely cause and the next step.
inline constexpr const char* NETWORK_ADVICE =
    "サーバーに接続できませんでした。ネットワークの接続（プロキシを使う場合はその設定も）を確かめてから、もう一度「デー"
    "タを取得」を押してください。";
inline constexpr const char* PROXY_ADVICE =
    "プロキシの設定（Windows の「インターネット "
    "オプション」、または社内の案内）を確かめてから、もう一度「データを取得」を押してください。";
inline constexpr const char* BROKEN_TRANSFER_ADVICE =
    "サーバーとの通信が途中で切れたか、遅すぎて続けられませんでした。しばらく待ってから、もう一度「データを取得」を押し"
    "てください。";
inline constexpr const char* SERVER_ADVICE =
    "サーバー側で問題が起きている可能性があります。しばらく待ってから、もう一度「データを取得」を押してください。";
inline constexpr const char* DISK_ADVICE =
    "ファイルを書き込めませんでした。ディスクの空き容量と、作業フォルダに書き込めるかを確かめてください。";

// A server silent for this long is shown as such while the download waits.
inline constexpr long SILENCE_SHOWN_AFTER_SECONDS = 3;
// "サーバーの応答を待っています（5 秒）".
inline std::string waiting_for_server_text(long seconds) {
  return "サーバーの応答を待っています（" + std::to_string(seconds) + " 秒）";
}

// The table that `step` gives (an Expected<Table>); else nothing, with `error`
// set to the step's error text or to what it threw.
template <class Step>
std::optional<Table> table_or_error(Step&& step, std::string& error) {
  try {
    auto table = step();
    if (table) return std::move(*table);
    error = table.error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

inline std::string quoted(const std::string& path) { return "\"" + path + "\""; }

inline std::string bracketed(DownloadData member) { return "「" + std::string(name(member)) + "」"; }

inline void log_memory(Logger& logger) { logger.info(get_memory_usage_text()); }

// The scratch folder of the working folder `folder` ("__temp" for the current one).
inline std::string temp_dir(const std::filesystem::path& folder) {
  return folder.empty() ? std::string(TEMP_DIR) : path_to_utf8(folder / path_from_utf8(TEMP_DIR));
}
inline std::string downloaded_file_path(const std::filesystem::path& folder) {
  return temp_dir(folder) + "/" + std::string(DOWNLOADED_FILE);
}

}  // namespace hojinavi::downloader::internal
