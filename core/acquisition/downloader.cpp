// The acquisition driver: today's cache, else a fresh download (shaped and saved
// as the new cache), else the cache of an earlier day.
#include <exception>
#include <filesystem>

#include "core/acquisition/downloader.h"
#include "core/acquisition/internal.h"

namespace hojinavi::downloader {
namespace fs = std::filesystem;
using namespace internal;

std::optional<Table> _get_downloaded_data(DownloadData member, const DisplayStatus& display_status,
                                          Logger& logger, StopToken stop, const ProcessHandle& process,
                                          const ReportProgress& progress) {
  const std::string label = bracketed(member);
  _reinitialize_temp_dir(logger);
  if (!_fetch_data_file(member, display_status, logger, stop, process, progress)) return std::nullopt;
  // The CSV file is shaped from memory while its file is written beside.
  std::vector<net::KeptMember> kept;
  if (!_unzip_downloaded_file(member, display_status, logger, stop, process, progress, {}, &kept)) {
    _finish_kept_files(member, {}, logger, kept);
    return std::nullopt;
  }
  const std::string csv_path = _get_extracted_file_path();
  if (csv_path.empty()) {
    const std::string text = label + "データファイルが見つかりませんでした。";
    report_failure(display_status, logger, text, text);
    return std::nullopt;
  }
  std::error_code ec;
  const auto size = fs::file_size(csv_path, ec);
  logger.info(label + "データファイルのサイズ: " +
              format_fixed(static_cast<double>(ec ? 0 : size) / 1073741824.0, 2) + " GB");
  auto source = _read_file(csv_path, member, display_status, logger, stop, process);
  if (!source) return std::nullopt;
  for (const auto& member_kept : kept) {
    if (member_kept.path.lexically_normal() == fs::path(csv_path).lexically_normal()) {
      source->data = member_kept.bytes.view();
      auto bytes = std::make_shared<net::ZipBytes>(member_kept.bytes);
      source->data_bytes = bytes.get();
      source->data_owner = std::move(bytes);
    }
  }
  auto table = _process_data(*source, member, display_status, logger, process, stop, progress);
  source.reset();  // the shaping's input goes as soon as it is done with
  if (!table) return std::nullopt;
  if (!_finish_kept_files(member, display_status, logger, kept)) return std::nullopt;
  logger.info(label + "データのサイズ: " + format_fixed(static_cast<double>(table->estimated_size()) / 1048576.0, 2) +
              " MB");
  return table;
}

std::optional<CorporateData> _get_source_data(const DisplayStatus& display_status, Logger& logger,
                                              StopToken stop, const ProcessHandle& process,
                                              const ReportProgress& progress) {
  auto kihon = _get_downloaded_data(DownloadData::KIHON_JOHO, display_status, logger, stop, process, progress);
  if (!kihon) {
    _reinitialize_temp_dir(logger);
    return std::nullopt;
  }
  auto tokkyo = _get_downloaded_data(DownloadData::TOKKYO_JOHO, display_status, logger, stop, process, progress);
  if (!tokkyo) {
    _reinitialize_temp_dir(logger);
    return std::nullopt;
  }
  _reinitialize_temp_dir(logger);
  return CorporateData{std::move(*kihon), std::move(*tokkyo)};
}

namespace {

// False (logged) when the two cache files come from different saves: such files
// are no cache.
bool is_one_pair(const std::vector<std::string>& paths, Logger& logger) {
  const std::string mixed = check_cache_pair(paths);
  if (mixed.empty()) return true;
  logger.error(quoted(paths[0]) + " と " + quoted(paths[1]) + " は同じ保存のファイルではありません: " + mixed);
  return false;
}

std::optional<CorporateData> corporate_data(const DisplayStatus& display_status, Logger& logger,
                                            StopToken stop, const ProcessHandle& process,
                                            const ReportProgress& progress);

}  // namespace

std::optional<CorporateData> get_corporate_data(const DisplayStatus& display_status, Logger& logger,
                                                StopToken stop, const ProcessHandle& process,
                                                const ReportProgress& progress) {
  auto result = corporate_data(display_status, logger, stop, process, progress);
  // The parse and shaping leave much free heap memory behind; give it back.
  release_free_memory();
  return result;
}

namespace {

std::optional<CorporateData> corporate_data(const DisplayStatus& display_status, Logger& logger,
                                            StopToken stop, const ProcessHandle& process,
                                            const ReportProgress& progress) {
  const std::vector<std::string> paths = cache_paths();
  try {
    if (_are_files_exist(paths, true) && is_one_pair(paths, logger)) {
      auto cached = _read_existing_parquet_files(paths, display_status, logger, process);
      if (!cached) return std::nullopt;
      show(display_status, "本日ダウンロードされた既存データを読み込みました。");
      return cached;
    }
    if (auto source = _get_source_data(display_status, logger, stop, process, progress)) {
      Table by_business_items = std::move(source->first);
      auto by_patent_info =
          _get_corporate_data_by_tokkyo_joho(by_business_items, source->second, display_status, logger, process);
      if (by_patent_info) {
        if (stop.stop_requested()) return std::nullopt;
        // Both files carry one mark, so that a save killed between them leaves
        // no pair that a later fall-back would take for one.
        const std::string pair_id = new_cache_pair_id();
        _write_parquet_file(by_business_items, paths[0], display_status, logger, pair_id);
        _write_parquet_file(*by_patent_info, paths[1], display_status, logger, pair_id);
        show(display_status, "ウェブサイトからデータを取得しました。");
        return CorporateData{std::move(by_business_items), std::move(*by_patent_info)};
      }
      // A failed join is reported like a failed download: fall back on older files.
    }
    if (_are_files_exist(paths, false) && is_one_pair(paths, logger)) {
      auto cached = _read_existing_parquet_files(paths, display_status, logger, process);
      if (!cached) return std::nullopt;
      show(display_status, "以前にダウンロードされた既存データを読み込みました。");
      return cached;
    }
  } catch (const std::exception& e) {
    // Nothing below throws by design; a failure of the system itself (memory) still
    // ends here so that the caller always gets its answer.
    report_failure(display_status, logger, "データの取得中にエラーが発生しました。", std::string("データの取得中にエラーが発生しました: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace

}  // namespace hojinavi::downloader
