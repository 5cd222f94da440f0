// The acquisition driver: today's cache, else a fresh download (shaped and saved
// as the new cache), else the cache of an earlier day.
#include <exception>
#include <filesystem>

#include "core/acquisition/downloader.h"
#include "core/acquisition/internal.h"
#include "core/acquisition/steps.h"
#include "core/common/file_io.h"

namespace hojinavi::downloader {
namespace fs = std::filesystem;

namespace internal {

std::optional<Table> get_downloaded_data(const fs::path& folder, DownloadData member, const TaskContext& context) {
  Logger& logger = context.logger;
  const std::string label = bracketed(member);
  if (!reinitialize_temp_dir(folder, logger)) {
    // Nothing is downloaded that could not be kept.
    context.show("一時フォルダーを作成できません。");
    return std::nullopt;
  }
  if (!fetch_data_file(folder, member, context)) return std::nullopt;
  // The CSV file is shaped from memory while its file is written beside.
  std::vector<net::KeptMember> kept;
  if (!unzip_downloaded_file(folder, member, context, {}, &kept)) {
    finish_kept_files(member, context.with_status({}), kept);
    return std::nullopt;
  }
  const std::string csv_path = get_extracted_file_path(folder);
  if (csv_path.empty()) {
    const std::string text = label + "データファイルが見つかりませんでした。";
    report_failure(context, text, text);
    return std::nullopt;
  }
  std::error_code ec;
  const auto size = fs::file_size(path_from_utf8(csv_path), ec);
  logger.info(label + "データファイルのサイズ: " + format_fixed(static_cast<double>(ec ? 0 : size) / 1073741824.0, 2) +
              " GB");
  auto source = read_file(csv_path, member, context);
  if (!source) return std::nullopt;
  for (const auto& member_kept : kept) {
    if (member_kept.path.lexically_normal() == path_from_utf8(csv_path).lexically_normal()) {
      source->data = member_kept.bytes.view();
      auto bytes = std::make_shared<net::ZipBytes>(member_kept.bytes);
      source->data_bytes = bytes.get();
      source->data_owner = std::move(bytes);
    }
  }
  auto table = process_data(*source, member, context);
  source.reset();  // the shaping's input goes as soon as it is done with
  if (!table) return std::nullopt;
  if (!finish_kept_files(member, context, kept)) return std::nullopt;
  logger.info(label + "データのサイズ: " + megabytes(table->estimated_size(), 2) + " MB");
  return table;
}

std::optional<CorporateData> get_source_data(const fs::path& folder, const TaskContext& context) {
  auto kihon = get_downloaded_data(folder, DownloadData::KIHON_JOHO, context);
  if (!kihon) {
    reinitialize_temp_dir(folder, context.logger);
    return std::nullopt;
  }
  auto tokkyo = get_downloaded_data(folder, DownloadData::TOKKYO_JOHO, context);
  if (!tokkyo) {
    reinitialize_temp_dir(folder, context.logger);
    return std::nullopt;
  }
  reinitialize_temp_dir(folder, context.logger);
  return CorporateData{std::move(*kihon), std::move(*tokkyo)};
}

}  // namespace internal

namespace {
using namespace internal;

std::optional<CorporateData> corporate_data(const fs::path& folder, const TaskContext& context,
                                            const SaveStepHook& save_step) {
  Logger& logger = context.logger;
  const std::vector<std::string> paths = cache_paths(folder);
  try {
    // A save that ended halfway through its switch is completed first, so that
    // the cache is one whole pair again.
    const CacheRecovery recovery = recover_cache_switch(folder, true);
    if (recovery.completed) logger.info("途中で終わったデータファイルの置き換えを完了しました。");
    if (!recovery.error.empty()) logger.error("データファイルの置き換えを完了できません: " + recovery.error);
    CacheReadOptions read_options;
    read_options.context = &context;
    read_options.today_only = true;
    CacheRead cached = read_cache(folder, read_options);
    if (cached.state == CacheState::UNREADABLE) return std::nullopt;
    if (cached.state == CacheState::LOADED) {
      context.show("本日ダウンロードされた既存データを読み込みました。");
      return CorporateData{std::move(*cached.tables[0]), std::move(*cached.tables[1])};
    }
    if (auto source = get_source_data(folder, context)) {
      Table by_business_items = std::move(source->first);
      auto by_patent_info = get_corporate_data_by_tokkyo_joho(by_business_items, source->second, context);
      if (by_patent_info) {
        if (context.stop_requested()) return std::nullopt;
        // The pair is replaced as a pair, or not at all: a failed save is a failed
        // fetch (the earlier pair stays the cache), and so is a stop before the
        // switch.
        const SaveResult saved = save_cache_pair(by_business_items, *by_patent_info, paths, context, save_step);
        if (saved != SaveResult::SAVED) return std::nullopt;
        if (context.stop_requested()) {
          // The stop came after the switch: the new pair is the cache, so it is
          // also what the caller gets, and the status says why nothing stopped.
          const std::string text = "ウェブサイトからデータを取得しました（保存が完了していたため中断しませんでした）。";
          logger.info(text);
          context.show(text);
        } else {
          context.show("ウェブサイトからデータを取得しました。");
        }
        return CorporateData{std::move(by_business_items), std::move(*by_patent_info)};
      }
      // A failed join is reported like a failed download: fall back on older files.
    }
    read_options.today_only = false;
    cached = read_cache(folder, read_options);
    if (cached.state == CacheState::LOADED) {
      context.show("以前にダウンロードされた既存データを読み込みました。");
      return CorporateData{std::move(*cached.tables[0]), std::move(*cached.tables[1])};
    }
  } catch (const std::exception& e) {
    // Nothing below throws by design; a failure of the system itself (memory) still
    // ends here so that the caller always gets its answer.
    report_failure(context, "データの取得中にエラーが発生しました。",
                   std::string("データの取得中にエラーが発生しました: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace

std::optional<CorporateData> get_corporate_data(const fs::path& folder, const TaskContext& context,
                                                const SaveStepHook& save_step) {
  auto result = corporate_data(folder, context, save_step);
  // The parse and shaping leave much free heap memory behind; give it back.
  release_free_memory();
  return result;
}

std::optional<CorporateData> shape_files(const std::string& kihon_csv, const std::string& tokkyo_csv,
                                         const TaskContext& context) {
  using namespace internal;
  auto kihon_source = read_file(kihon_csv, DownloadData::KIHON_JOHO, context);
  if (!kihon_source) return std::nullopt;
  auto by_business_items = process_data(*kihon_source, DownloadData::KIHON_JOHO, context);
  kihon_source.reset();
  if (!by_business_items) return std::nullopt;
  auto tokkyo_source = read_file(tokkyo_csv, DownloadData::TOKKYO_JOHO, context);
  if (!tokkyo_source) return std::nullopt;
  auto shaped_tokkyo = process_data(*tokkyo_source, DownloadData::TOKKYO_JOHO, context);
  tokkyo_source.reset();
  if (!shaped_tokkyo) return std::nullopt;
  auto by_patent_info = get_corporate_data_by_tokkyo_joho(*by_business_items, *shaped_tokkyo, context);
  if (!by_patent_info) return std::nullopt;
  return CorporateData{std::move(*by_business_items), std::move(*by_patent_info)};
}

SaveResult save_cache(const CorporateData& data, const fs::path& folder, const TaskContext& context,
                      const SaveStepHook& save_step) {
  return internal::save_cache_pair(data.first, data.second, cache_paths(folder), context, save_step);
}

}  // namespace hojinavi::downloader
