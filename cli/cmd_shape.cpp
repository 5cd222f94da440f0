// hojinavi-cli shape: shapes two gBizINFO CSV files into the two cache files.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/common/file_io.h"
#include "core/acquisition/downloader.h"
#include "core/common/constants.h"
#include "core/common/memory.h"

namespace hojinavi::cli {
namespace {

// Exit codes: 2 for a wrong command line, 1 when shaping, creating the folder or saving fails, 0
// once save_cache answers SAVED. An option given twice keeps its last value.
int run_shape(int argc, char** argv) {
  std::string kihon, tokkyo, out_dir, log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested before the option's name, because the branches below read argv[++i] without a check
    // of their own. A last argument without a value is refused here, even when it is no known
    // option.
    if (i + 1 >= argc) {
      std::cerr << "shape: " << arg << " needs a value\n";
      return 2;
    }
    if (arg == "--kihon")
      kihon = argv[++i];
    else if (arg == "--tokkyo")
      tokkyo = argv[++i];
    else if (arg == "--out")
      out_dir = argv[++i];
    else if (arg == "--log")
      log_path = argv[++i];
    else {
      std::cerr << "shape: unknown option " << arg << "\n";
      return 2;
    }
  }
  if (kihon.empty() || tokkyo.empty() || out_dir.empty()) {
    std::cerr << "usage: hojinavi-cli shape --kihon CSV --tokkyo CSV --out DIR [--log FILE]\n";
    return 2;
  }
  prefer_heap_for_large_blocks();
  // The default lies under the current folder, not under the --out folder.
  if (log_path.empty()) log_path = std::string(LOG_DIR_PATH) + "/" + std::string(FILE_NAME) + ".log";
  Logger logger(path_from_utf8(log_path));
  const DisplayStatus display_status = [](const std::string& text) { std::cerr << text << "\n"; };
  // No signal handler is installed here, so Ctrl+C ends the process instead of asking the running
  // step to stop.
  const TaskContext context{logger, display_status, StopToken::never(), {}};
  const auto data = downloader::shape_files(kihon, tokkyo, context);
  if (!data) return 1;
  const std::filesystem::path folder = path_from_utf8(out_dir);
  std::error_code ec;
  // Comes after the shaping, so unusable input leaves no new folder. create_directories also
  // returns false for a folder that already exists, hence the test of ec and not of the result.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::cerr << "shape: cannot create \"" << out_dir << "\": " << ec.message() << "\n";
    return 1;
  }
  if (downloader::save_cache(*data, folder, context) != downloader::SaveResult::SAVED) return 1;
  // Same order as the pair in data: the business-item file first, the patent file second.
  const std::vector<std::string> paths = cache_paths(folder);
  std::cout << paths[0] << ": " << data->first.num_rows() << " rows\n"
            << paths[1] << ": " << data->second.num_rows() << " rows\n";
  return 0;
}

const CommandRegistration registration(
    "shape",
    "shape --kihon CSV --tokkyo CSV --out DIR [--log FILE]\n"
    "      shape the gBizINFO basic-information and patent CSV files into by_business_item.parquet\n"
    "      and by_patent_info.parquet in DIR, exactly as the cache files. Status texts on stderr;\n"
    "      log in FILE (default ./logs/HOJINAVI.log). Exit 0 when both files were written.",
    run_shape);

}  // namespace
}  // namespace hojinavi::cli
