#pragma once
// INTERNAL to the acquisition: the driver's steps, one by one. Only the
// acquisition's own files and the tests of single steps include this header;
// everything else (the window, the batch commands, the benchmarks) goes through
// core/acquisition/downloader.h and core/acquisition/cache.h.
//
// Every step reports its failures itself (status text, ERROR log line) and
// returns false / nothing; nothing is thrown to the caller. A `folder` is the
// working folder: the scratch folder "__temp" lies in it. An empty folder is the
// current one, and the texts then name "__temp" without a folder part.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/acquisition/cache.h"
#include "core/acquisition/download_data.h"
#include "core/acquisition/downloader.h"
#include "core/common/expected.h"
#include "core/common/stop_token.h"
#include "core/common/task_context.h"
#include "core/net/zip_extract.h"
#include "core/table/csv.h"
#include "core/table/table.h"

namespace hojinavi::downloader::internal {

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
// The CSV file of a large archive member is made while the archive downloads
// (net::PreparedFile) only where the process has this many cores or fewer:
// there the page faults that the inflate's follow-up otherwise takes share a
// core with the early shaping, which then reads less; with more cores they
// fall on a core of their own, and faults taken during the download would
// only slow it (its own writes need new pages as well).
inline constexpr unsigned PREPARED_MAX_CORES = 2;
struct AcquisitionLimits {
  std::uint64_t max_download_bytes = MAX_DOWNLOAD_BYTES;
  std::uint64_t max_member_bytes = MAX_MEMBER_BYTES;
  long low_speed_bytes_per_second = DOWNLOAD_FLOOR_BYTES_PER_SECOND;
  long low_speed_seconds = DOWNLOAD_FLOOR_SECONDS;
  unsigned prepared_max_cores = PREPARED_MAX_CORES;
};

// ---- Download and extraction (download.cpp) ------------------------------------
// Empties the scratch folder and makes it again; false (an ERROR line written)
// when it could not be made.
bool reinitialize_temp_dir(const std::filesystem::path& folder, Logger& logger);
// Downloads the member's archive into the scratch folder; progress hears the
// downloaded bytes against the response's length (0 when unknown).
bool fetch_data_file(const std::filesystem::path& folder, DownloadData member, const TaskContext& context,
                     const AcquisitionLimits& limits = {});
// Extracts the downloaded archive in the scratch folder; progress hears the
// unpacked bytes against the member's size. With `kept`, the CSV members are also
// kept in memory for the shaping, their files still being written beside it (see
// net::KeptMember); the caller waits for those writes with finish_kept_files.
bool unzip_downloaded_file(const std::filesystem::path& folder, DownloadData member, const TaskContext& context,
                           const AcquisitionLimits& limits = {}, std::vector<net::KeptMember>* kept = nullptr);
// Waits for the kept members' files: true when all were written; else the
// extraction's failure is reported (or its abort logged) and false.
bool finish_kept_files(DownloadData member, const TaskContext& context, std::vector<net::KeptMember>& kept);
// "__temp/..." of the only (or the largest) CSV file under the scratch folder; empty if none.
std::string get_extracted_file_path(const std::filesystem::path& folder);

// ---- Shaping (shaping.cpp) ------------------------------------------------------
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

std::optional<RowSource> read_file(const std::string& path, DownloadData member, const TaskContext& context);
ShapingQuery process_kihon_joho(const RowSource& source);
ShapingQuery process_tokkyo_joho(const RowSource& source);
// The shaped table of the member; nothing (reported) when the file cannot be
// parsed or shaped. Progress hears the shaped bytes against the file's size.
std::optional<Table> process_data(const RowSource& source, DownloadData member, const TaskContext& context);
// The by-patent-information table: the shaped patents left-joined with the
// by-business-items table; nothing (reported) on a failure.
std::optional<Table> get_corporate_data_by_tokkyo_joho(const Table& by_business_items, const Table& shaped_tokkyo,
                                                       const TaskContext& context);
// The code of the first prefecture name the address begins with; else the code of
// the address as a whole name; else 0.
std::uint8_t get_pref_code(std::string_view address);

// ---- Cache (cache.cpp) --------------------------------------------------------------
// The file name of a cache table.
std::string_view cache_file_name(CacheTable which);

struct CacheColumn {
  std::string name;
  DataType type;
};
// Names and types, in order: text, with PrefCode and PrefCode_right unsigned 8-bit.
std::vector<CacheColumn> cache_layout(CacheTable which);
// Empty when `table` has exactly the layout; else what differs first.
std::string check_cache_layout(const Table& table, CacheTable which);
// Reads one cache file and checks its layout. A cache file whose columns, order
// or types differ from the layout (a renamed column, the other table under this
// name, PrefCode as text) is refused, never read with a column missing or of the
// wrong kind.
Expected<Table> read_cache_table(const std::string& path, CacheTable which);

// A new pair mark for one save of both files: the time and a random part.
std::string new_cache_pair_id();
// Empty when the two files at `paths` carry the same mark (or neither carries
// one, as files of earlier versions; or a file cannot be read, which its read
// reports); else what differs.
std::string check_cache_pair(const std::vector<std::string>& paths);
// "<path>.new"
std::string cache_new_path(const std::string& cache_path);
// The switch file beside the cache files of `dir`.
std::string cache_switch_path(const std::filesystem::path& dir = {});

struct CacheRecovery {
  bool completed = false;  // a switch left halfway was completed
  std::string error;       // empty unless a step failed (the files then stay for the next try)
};
// Completes a switch that an ended save left halfway in `dir`: each new file that
// carries the switch file's mark is renamed over its cache file, then the switch
// file goes. Without a switch file nothing changes, except that with
// `remove_leftovers` new files of a save that never reached its switch are removed.
CacheRecovery recover_cache_switch(const std::filesystem::path& dir = {}, bool remove_leftovers = false);

bool are_files_exist(const std::vector<std::string>& paths, bool update_today);
// Reads one cache file holding the table `which` (its layout checked), with the
// texts of the driver's read.
std::optional<Table> read_parquet_file(const std::string& path, CacheTable which, const TaskContext& context);
// Writes a temporary file in the same folder and renames it over `path` only once
// it is complete; a failed save leaves an existing file as it was, and stale
// temporaries of killed saves are removed. True when saved (the driver does not
// need the answer: the failure is already reported).
// `pair_id` (when not empty) marks the file as one of a pair saved together.
bool write_parquet_file(const Table& table, const std::string& path, const TaskContext& context,
                        const std::string& pair_id = {});
// Replaces the cache pair at `paths` (cache.h: new files beside, written through,
// then the switch): SAVED; FAILED (reported; the earlier pair stays, unless only
// the last rename failed, when the next start completes the switch); STOPPED
// (a stop request before the switch; the earlier pair stays, logged at INFO).
SaveResult save_cache_pair(const Table& by_business_items, const Table& by_patent_info,
                           const std::vector<std::string>& paths, const TaskContext& context,
                           const SaveStepHook& hook = {});
// Both tables, the by-business-items table from the first path and the
// by-patent-information table from the second; the second is not read when the
// first fails.
std::optional<CorporateData> read_existing_parquet_files(const std::vector<std::string>& paths,
                                                         const TaskContext& context);

// The one reader behind load_cache, load_cache_table and the driver (which has
// completed a switch left halfway itself).
enum class CacheState { LOADED, ABSENT, NOT_ONE_PAIR, UNREADABLE };
struct CacheReadOptions {
  bool today_only = false;               // only files modified today count as there
  std::optional<CacheTable> only;        // read this table's rows only (the other: layout and mark)
  const TaskContext* context = nullptr;  // the driver's texts; silent without
};
struct CacheRead {
  CacheState state = CacheState::ABSENT;
  std::optional<Table> tables[2];  // in cache order; the ones read when LOADED
  std::string error;               // else: what is wrong, naming the file
};
CacheRead read_cache(const std::filesystem::path& folder, const CacheReadOptions& options = {});

// ---- Driver (downloader.cpp) --------------------------------------------------------
// Both members downloaded, extracted and shaped (basic information first); the
// scratch folder is emptied afterwards, whatever the outcome.
std::optional<CorporateData> get_source_data(const std::filesystem::path& folder, const TaskContext& context);
std::optional<Table> get_downloaded_data(const std::filesystem::path& folder, DownloadData member,
                                         const TaskContext& context);

}  // namespace hojinavi::downloader::internal
