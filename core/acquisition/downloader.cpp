// The acquisition driver: today's cache, else a fresh download (shaped and saved
// as the new cache), else the cache of an earlier day.
#include <exception>
#include <filesystem>

#include "core/acquisition/downloader.h"
#include "core/acquisition/internal.h"
#include "core/common/file_io.h"

namespace hojinavi::downloader {
namespace fs = std::filesystem;
using namespace internal;

std::optional<Table> _get_downloaded_data(DownloadData member, const DisplayStatus& display_status, Logger& logger,
                                          StopToken stop, const ProcessHandle& process,
                                          const ReportProgress& progress) {
  const std::string label = bracketed(member);
  if (!_reinitialize_temp_dir(logger)) {
    // Nothing is downloaded that could not be kept.
    show(display_status, "一時フォルダーを作成できません。");
    return std::nullopt;
  }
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
  const auto size = fs::file_size(path_from_utf8(csv_path), ec);
  logger.info(label + "データファイルのサイズ: " + format_fixed(static_cast<double>(ec ? 0 : size) / 1073741824.0, 2) +
              " GB");
  auto source = _read_file(csv_path, member, display_status, logger, stop, process);
  if (!source) return std::nullopt;
  for (const auto& member_kept : kept) {
    if (member_kept.path.lexically_normal() == path_from_utf8(csv_path).lexically_normal()) {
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

std::optional<CorporateData> _get_source_data(const DisplayStatus& display_status, Logger& logger, StopToken stop,
                                              const ProcessHandle& process, const ReportProgress& progress) {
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

std::optional<CorporateData> corporate_data(const DisplayStatus& display_status, Logger& logger, StopToken stop,
                                            const ProcessHandle& process, const ReportProgress& progress,
                                            const SaveStepHook& save_step);

}  // namespace

std::optional<CorporateData> get_corporate_data(const DisplayStatus& display_status, Logger& logger, StopToken stop,
                                                const ProcessHandle& process, const ReportProgress& progress,
                                                const std::function<void(std::string_view)>& save_step) {
  auto result = corporate_data(display_status, logger, stop, process, progress, save_step);
  // The parse and shaping leave much free heap memory behind; give it back.
  release_free_memory();
  return result;
}

namespace {

std::optional<CorporateData> corporate_data(const DisplayStatus& display_status, Logger& logger, StopToken stop,
                                            const ProcessHandle& process, const ReportProgress& progress,
                                            const SaveStepHook& save_step) {
  const std::vector<std::string> paths = cache_paths();
  try {
    // A save that ended halfway through its switch is completed first, so that
    // the cache is one whole pair again.
    const CacheRecovery recovery = recover_cache_switch({}, true);
    if (recovery.completed) logger.info("途中で終わったデータファイルの置き換えを完了しました。");
    if (!recovery.error.empty()) logger.error("データファイルの置き換えを完了できません: " + recovery.error);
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
        // The pair is replaced as a pair, or not at all: a failed save is a failed
        // fetch (the earlier pair stays the cache), and so is a stop before the
        // switch.
        const SaveResult saved =
            _save_cache_pair(by_business_items, *by_patent_info, paths, display_status, logger, stop, save_step);
        if (saved != SaveResult::SAVED) return std::nullopt;
        if (stop.stop_requested()) {
          // The stop came after the switch: the new pair is the cache, so it is
          // also what the caller gets, and the status says why nothing stopped.
          const std::string text = "ウェブサイトからデータを取得しました（保存が完了していたため中断しませんでした）。";
          logger.info(text);
          show(display_status, text);
        } else {
          show(display_status, "ウェブサイトからデータを取得しました。");
        }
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
    report_failure(display_status, logger, "データの取得中にエラーが発生しました。",
                   std::string("データの取得中にエラーが発生しました: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace

}  // namespace hojinavi::downloader
