// hojinavi-cli fetch: runs the acquisition driver in the current folder, as the
// main screen's fetch does (today's cache, else a download, else older cache).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "core/acquisition/downloader.h"
#include "core/common/constants.h"
#include "core/common/file_io.h"
#include "core/common/memory.h"
#include "core/common/platform.h"

namespace hojinavi::cli {
namespace {

// Points at run_fetch's local stop_flag while the driver runs and is null otherwise. A signal
// handler receives only the signal number, so it has to find the flag through file-level state.
std::atomic<bool>* abort_flag = nullptr;

// Only sets the flag; stopping is left to the code that holds the StopToken, so an interrupt does
// not end the process at once.
extern "C" void on_interrupt(int) {
  if (abort_flag != nullptr) abort_flag->store(true);
}

// For the tests of a save that ends at a given moment: with HOJINAVI_FETCH_PAUSE_AT
// naming a step of the cache save, the command writes "paused at STEP" to stderr
// there and waits until a file "STEP.resume" appears in the current folder (the
// test kills it meanwhile, or fills the disk first).
downloader::SaveStepHook pause_at_save_step() {
  const char* value = std::getenv("HOJINAVI_FETCH_PAUSE_AT");
  if (value == nullptr || *value == '\0') return {};
  const std::string wanted = value;
  return [wanted](std::string_view step) {
    if (step != wanted) return;
    std::cerr << "paused at " << wanted << std::endl;
    const std::filesystem::path resume = path_from_utf8(wanted + ".resume");
    std::error_code ec;
    while (!std::filesystem::exists(resume, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::filesystem::remove(resume, ec);
  };
}

int run_fetch(int argc, char** argv) {
  std::string log_path = std::string(LOG_DIR_PATH) + "/" + std::string(FILE_NAME) + ".log";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else {
      std::cerr << "usage: hojinavi-cli fetch [--log FILE]\n";
      return 2;
    }
  }
  // Never beside a window or another fetch in this folder: they share the
  // cache files, "__temp" and the log.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  std::error_code lock_error;
  const platform::FileLock lock = platform::FileLock::try_acquire(path_from_utf8(LOCK_FILE), lock_error);
  if (!lock.held() && !lock_error) {
    std::cerr << "hojinavi-cli fetch: このフォルダーでは HOJINAVI が実行中です: \""
              << path_to_utf8(std::filesystem::path(folder).make_preferred()) << "\"\n"
              << "HOJINAVI を終了してから、もう一度実行してください。\n";
    return 1;
  }
  prefer_heap_for_large_blocks();
  Logger logger(path_from_utf8(log_path));
  std::atomic<bool> stop_flag{false};
  abort_flag = &stop_flag;
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  const DisplayStatus display_status = [](const std::string& text) { std::cerr << text << "\n"; };
  // The current folder, whose files the texts name without a folder part.
  const TaskContext context{logger, display_status, StopToken(stop_flag), {}};
  auto data = downloader::get_corporate_data(std::filesystem::path(), context, pause_at_save_step());
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  abort_flag = nullptr;
  if (!data) {
    if (stop_flag.load()) {
      display_status("データの取得を中断しました。");
      logger.info("データの取得を中断しました。");
    }
    return 1;
  }
  std::cout << BY_BUSINESS_ITEM_FILE << ": " << data->first.num_rows() << " rows\n"
            << BY_PATENT_INFO_FILE << ": " << data->second.num_rows() << " rows\n";
  return 0;
}

const CommandRegistration registration(
    "fetch",
    "fetch [--log FILE]\n"
    "      get both corporate tables in the current folder as the main screen's fetch does: today's\n"
    "      cache files, else a download from gBizINFO (HOJINAVI_GBIZINFO_BASE_URL, HOJINAVI_CA_FILE)\n"
    "      saved as the new cache, else older cache files. Status texts on stderr; log in FILE\n"
    "      (default ./logs/HOJINAVI.log); Ctrl+C stops. Exit 0 with both tables, 1 without (also when\n"
    "      the new cache could not be saved: the earlier cache files stay), and 1 at once while\n"
    "      HOJINAVI runs in the current folder.",
    run_fetch);

}  // namespace
}  // namespace hojinavi::cli
