#pragma once
// Acquisition of the two corporate tables (the module "downloader"): download and
// extraction of the gBizINFO archives into "__temp" (download.cpp), shaping of
// their CSV files (shaping.cpp), the daily Parquet cache in the working folder
// (cache.cpp, with cache.h) and the driver get_corporate_data (downloader.cpp).
//
// Every path is relative to the current working folder. Every step reports its
// failures itself (status text, ERROR log line) and returns false / nothing;
// nothing is thrown to the caller. The functions with a leading underscore are the
// driver's steps; they are declared here so that tests and the companion commands
// can run them one by one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/acquisition/cache.h"
#include "core/acquisition/download_data.h"
#include "core/common/helper.h"
#include "core/common/logger.h"
#include "core/common/memory.h"
#include "core/common/process.h"
#include "core/common/progress.h"
#include "core/common/status.h"
#include "core/common/stop_token.h"
#include "core/net/zip_extract.h"
#include "core/table/csv.h"
#include "core/table/table.h"

namespace hojinavi::downloader {

using hojinavi::get_memory_usage_text;

// Download chunk: the status text follows each one. A stop request is noticed
// during the whole transfer, within a tenth of a second, not only per chunk.
inline constexpr std::size_t DOWNLOAD_CHUNK_SIZE = 10485760;

// What one download may bring: the response body as delivered (after a
// Content-Encoding is undone) and each unpacked archive member. Both lie far above
// the real datasets (the basic information's archive is a few hundred MB, its CSV
// file about 1.5 GB); beyond either, the step fails with its error text and the
// driver falls back.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t MAX_MEMBER_BYTES = std::uint64_t{8} << 30;    // 8 GiB
// The slowest download that is still waited for: less than this many bytes a
// second for this many seconds on end is a download error (a server that sends
// a trickle would otherwise hold the fetch for hours).
inline constexpr long DOWNLOAD_FLOOR_BYTES_PER_SECOND = 1024;
inline constexpr long DOWNLOAD_FLOOR_SECONDS = 60;
struct AcquisitionLimits {
  std::uint64_t max_download_bytes = MAX_DOWNLOAD_BYTES;
  std::uint64_t max_member_bytes = MAX_MEMBER_BYTES;
  long low_speed_bytes_per_second = DOWNLOAD_FLOOR_BYTES_PER_SECOND;
  long low_speed_seconds = DOWNLOAD_FLOOR_SECONDS;
};

// The cache files and the corporate tables' layouts (cache.h).
using hojinavi::BY_BUSINESS_ITEM_FILE;
using hojinavi::by_business_items_columns;
using hojinavi::by_patent_info_columns;
using hojinavi::BY_PATENT_INFO_FILE;
using hojinavi::CorporateData;

// The driver: today's cache, else a fresh download (saved as the new cache), else
// the cache of an earlier day. Nothing when none of these gave both tables; the
// status text then tells why. `stop` is the caller's stop request (polled between
// units of work); `progress` (optional) hears the running step's done and total
// units: downloaded bytes against the response's length, unpacked bytes against
// the member's size, shaped bytes against the file's size (total 0 when unknown).
// `save_step` (optional) hears each step of the cache save (see SaveStepHook).
// A failed save of the new pair is a failed fetch: nothing is returned and the
// earlier pair stays the cache.
std::optional<CorporateData> get_corporate_data(const DisplayStatus& display_status, Logger& logger, StopToken stop,
                                                const ProcessHandle& process, const ReportProgress& progress = {},
                                                const std::function<void(std::string_view)>& save_step = {});

// ---- Download and extraction -------------------------------------------------
// Empties the scratch folder and makes it again; false (an ERROR line written)
// when it could not be made.
bool _reinitialize_temp_dir(Logger& logger);
bool _fetch_data_file(DownloadData member, const DisplayStatus& display_status, Logger& logger, StopToken stop,
                      const ProcessHandle& process, const ReportProgress& progress = {},
                      const AcquisitionLimits& limits = {});
// With `kept`, the CSV members are also kept in memory for the shaping, their
// files still being written beside it (see net::KeptMember); the caller waits for
// those writes with _finish_kept_files.
bool _unzip_downloaded_file(DownloadData member, const DisplayStatus& display_status, Logger& logger, StopToken stop,
                            const ProcessHandle& process, const ReportProgress& progress = {},
                            const AcquisitionLimits& limits = {}, std::vector<net::KeptMember>* kept = nullptr);
// Waits for the kept members' files: true when all were written; else the
// extraction's failure is reported (or its abort logged) and false.
bool _finish_kept_files(DownloadData member, const DisplayStatus& display_status, Logger& logger,
                        std::vector<net::KeptMember>& kept);
// "__temp/..." of the only (or the largest) CSV file under "__temp"; empty if none.
std::string _get_extracted_file_path();

// ---- Shaping ----------------------------------------------------------------------
// A CSV file opened with a member's layout; parsed only when a query over it runs.
struct RowSource {
  std::string path;
  DownloadData member = DownloadData::KIHON_JOHO;
  CsvReadOptions options;
  // The file's content when it is already in memory (the fused pass reads it
  // there instead of the file); `data_owner` keeps it alive.
  std::string_view data;
  std::shared_ptr<const void> data_owner;
  // The same bytes when they are a ZIP member's (whose parsed pages can then be
  // given back to the system); kept alive by `data_owner`.
  const net::ZipBytes* data_bytes = nullptr;
  // Asked per chunk of the fused pass; a stopped pass ends with an error.
  StopToken stop = StopToken::never();
};

// A shaping query over a row source: the row-wise steps run on each parsed chunk
// of the file (in parallel), the whole-table steps (distinct rows) on the result.
// A query may also carry a fused pass that parses and shapes in one go (both
// members have one, see shaping_reader.h); it gives the same table as the steps
// and is used when present.
struct ShapingQuery {
  RowSource source;
  CsvChunkTransform row_steps;
  std::function<Expected<Table>(Table)> table_steps;            // may be empty
  std::function<Expected<Table>(const RowSource&)> fused_pass;  // may be empty
  // Parses the file once and yields the shaped table, or the error.
  Expected<Table> evaluate() const;
  // The same through the table library's reader and the steps (ignores fused_pass).
  Expected<Table> evaluate_steps() const;
};

std::optional<RowSource> _read_file(const std::string& path, DownloadData member, const DisplayStatus& display_status,
                                    Logger& logger, StopToken stop, const ProcessHandle& process);
ShapingQuery _process_kihon_joho(const RowSource& source);
ShapingQuery _process_tokkyo_joho(const RowSource& source);
// The shaped table of the member; nothing (reported) when the file cannot be
// parsed or shaped.
std::optional<Table> _process_data(const RowSource& source, DownloadData member, const DisplayStatus& display_status,
                                   Logger& logger, const ProcessHandle& process, StopToken stop = StopToken::never(),
                                   const ReportProgress& progress = {});
// The by-patent-information table: the shaped patents left-joined with the
// by-business-items table; nothing (reported) on a failure.
std::optional<Table> _get_corporate_data_by_tokkyo_joho(const Table& by_business_items, const Table& shaped_tokkyo,
                                                        const DisplayStatus& display_status, Logger& logger,
                                                        const ProcessHandle& process);
// The code of the first prefecture name the address begins with; else the code of
// the address as a whole name; else 0.
std::uint8_t _get_pref_code(std::string_view address);

// ---- Cache and driver steps ----------------------------------------------------
bool _are_files_exist(const std::vector<std::string>& paths, bool update_today);
std::optional<Table> _read_parquet_file(const std::string& path, const DisplayStatus& display_status, Logger& logger,
                                        const ProcessHandle& process);
// Writes a temporary file in the same folder and renames it over `path` only once
// it is complete; a failed save leaves an existing file as it was, and stale
// temporaries of killed saves are removed. True when saved (the driver does not
// need the answer: the failure is already reported).
// `pair_id` (when not empty) marks the file as one of a pair saved together.
bool _write_parquet_file(const Table& table, const std::string& path, const DisplayStatus& display_status,
                         Logger& logger, const std::string& pair_id = {});
// Where a save of the pair is: "write-first", "write-second" (before each new
// file is written), "switch" (before the switch file), "rename-first",
// "rename-second", "finish" (before the switch file is removed). A test stops or
// ends a save there.
using SaveStepHook = std::function<void(std::string_view step)>;
enum class SaveResult { SAVED, FAILED, STOPPED };
// Replaces the cache pair at `paths` (cache.h: new files beside, written through,
// then the switch): SAVED; FAILED (reported; the earlier pair stays, unless only
// the last rename failed, when the next start completes the switch); STOPPED
// (a stop request before the switch; the earlier pair stays, logged at INFO).
SaveResult _save_cache_pair(const Table& by_business_items, const Table& by_patent_info,
                            const std::vector<std::string>& paths, const DisplayStatus& display_status, Logger& logger,
                            StopToken stop, const SaveStepHook& hook = {});
std::optional<CorporateData> _read_existing_parquet_files(const std::vector<std::string>& paths,
                                                          const DisplayStatus& display_status, Logger& logger,
                                                          const ProcessHandle& process);
std::optional<CorporateData> _get_source_data(const DisplayStatus& display_status, Logger& logger, StopToken stop,
                                              const ProcessHandle& process, const ReportProgress& progress = {});
std::optional<Table> _get_downloaded_data(DownloadData member, const DisplayStatus& display_status, Logger& logger,
                                          StopToken stop, const ProcessHandle& process,
                                          const ReportProgress& progress = {});

// "1,234,567" (the common helper's)
using helper::format_count;

}  // namespace hojinavi::downloader
