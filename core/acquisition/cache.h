#pragma once
// The daily cache of the two corporate tables: the file names, the layout each
// file must have, and the one reader that the fetch (its fall-back included) and
// `hojinavi-cli extract` share. A cache file whose columns, order or types differ
// from the layout (a renamed column, the other table under this name, PrefCode as
// text) is refused, never read with a column missing or of the wrong kind.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/expected.h"
#include "core/table/table.h"

namespace hojinavi {

// Cache files in the working folder, in this order.
inline constexpr std::string_view BY_BUSINESS_ITEM_FILE = "by_business_item.parquet";
inline constexpr std::string_view BY_PATENT_INFO_FILE = "by_patent_info.parquet";

// (by-business-items table, by-patent-information table)
using CorporateData = std::pair<Table, Table>;

enum class CacheTable { BY_BUSINESS_ITEMS, BY_PATENT_INFO };

// The file name of a cache table.
std::string_view cache_file_name(CacheTable which);
// Both cache paths in `dir` (relative names when `dir` is empty), in order.
std::vector<std::string> cache_paths(const std::filesystem::path& dir = {});

// Column names of the two corporate tables, in order (18 and 27 columns).
const std::vector<std::string>& by_business_items_columns();
const std::vector<std::string>& by_patent_info_columns();

struct CacheColumn {
  std::string name;
  DataType type;
};
// Names and types, in order: text, with PrefCode and PrefCode_right unsigned 8-bit.
std::vector<CacheColumn> cache_layout(CacheTable which);
// Empty when `table` has exactly the layout; else what differs first.
std::string check_cache_layout(const Table& table, CacheTable which);

// Reads one cache file and checks its layout.
Expected<Table> read_cache_table(const std::string& path, CacheTable which);

// The two files of one save carry the same pair mark under this key in their
// Parquet key-value metadata; a business table beside a patent table of another
// save (a save killed between its two renames) is no cache.
inline constexpr std::string_view CACHE_PAIR_KEY = "hojinavi.cache_pair";
// A new mark for one save of both files: the time and a random part.
std::string new_cache_pair_id();
// Empty when the two files at `paths` carry the same mark (or neither carries
// one, as files of earlier versions; or a file cannot be read, which its read
// reports); else what differs.
std::string check_cache_pair(const std::vector<std::string>& paths);

// ---- Replacing the pair -----------------------------------------------------------
// A save writes both new files beside the cache files as "<file>.new" (each with
// the new pair mark) and writes them through to the disk. Then the switch file,
// holding the new mark, is written through: from that moment the new pair is the
// cache. Both new files are renamed over the old ones and the switch file is
// removed. A process that ends anywhere in between (killed, power cut, full disk)
// leaves either the old pair and no switch file, or a switch file whose new files
// recover_cache_switch moves into place; a reader never takes a mixed pair.
inline constexpr std::string_view CACHE_SWITCH_FILE = "cache_pair.switch";
inline constexpr std::string_view CACHE_NEW_SUFFIX = ".new";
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

// ---- Reading the pair ------------------------------------------------------------
// The one reader of the cache, for the fetch and the batch commands alike: a switch
// left halfway is completed first; then both files must be there and carry one
// pair mark; then each is read and its layout checked. The error names the file.
// An empty folder is the current one (the files are then named without a folder).
Expected<CorporateData> load_cache(const std::filesystem::path& folder = {});
// The same for one table: only its rows are read; the other file is checked by
// its layout and its pair mark, without reading its rows.
Expected<Table> load_cache_table(const std::filesystem::path& folder, CacheTable which);

}  // namespace hojinavi
