// hojinavi-cli shape: shapes two gBizINFO CSV files into the two cache files.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "core/common/file_io.h"
#include "core/acquisition/downloader.h"
#include "core/common/constants.h"
#include "core/common/memory.h"

namespace hojinavi::cli {
namespace {

int run_shape(int argc, char** argv) {
  std::string kihon, tokkyo, out_dir, log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
  if (log_path.empty()) log_path = std::string(LOG_DIR_PATH) + "/" + std::string(FILE_NAME) + ".log";
  Logger logger(path_from_utf8(log_path));
  const ProcessHandle process = ProcessHandle::current();
  const DisplayStatus display_status = [](const std::string& text) { std::cerr << text << "\n"; };
  namespace d = downloader;

  auto kihon_source =
      d::_read_file(kihon, DownloadData::KIHON_JOHO, display_status, logger, StopToken::never(), process);
  if (!kihon_source) return 1;
  auto by_business_items = d::_process_data(*kihon_source, DownloadData::KIHON_JOHO, display_status, logger, process);
  if (!by_business_items) return 1;
  auto tokkyo_source =
      d::_read_file(tokkyo, DownloadData::TOKKYO_JOHO, display_status, logger, StopToken::never(), process);
  if (!tokkyo_source) return 1;
  auto shaped_tokkyo = d::_process_data(*tokkyo_source, DownloadData::TOKKYO_JOHO, display_status, logger, process);
  if (!shaped_tokkyo) return 1;
  auto by_patent_info =
      d::_get_corporate_data_by_tokkyo_joho(*by_business_items, *shaped_tokkyo, display_status, logger, process);
  if (!by_patent_info) return 1;
  std::error_code ec;
  std::filesystem::create_directories(path_from_utf8(out_dir), ec);
  if (ec) {
    std::cerr << "shape: cannot create \"" << out_dir << "\": " << ec.message() << "\n";
    return 1;
  }
  const std::string first = path_to_utf8(path_from_utf8(out_dir) / path_from_utf8(d::BY_BUSINESS_ITEM_FILE));
  const std::string second = path_to_utf8(path_from_utf8(out_dir) / path_from_utf8(d::BY_PATENT_INFO_FILE));
  if (d::_save_cache_pair(*by_business_items, *by_patent_info, {first, second}, display_status, logger,
                          StopToken::never()) != d::SaveResult::SAVED) {
    return 1;
  }
  std::cout << first << ": " << by_business_items->num_rows() << " rows\n"
            << second << ": " << by_patent_info->num_rows() << " rows\n";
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
