#pragma once
// The daily cache of the two corporate tables: the file names, the columns each
// file must have, and the one reader that the fetch (its fall-back included) and
// the batch commands share; the save is downloader.h's save_cache. A cache file
// whose columns, order or types differ from the layout (a renamed column, the
// other table under this name, PrefCode as text) is refused, never read with a
// column missing or of the wrong kind.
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

// Both cache paths in `dir` (relative names when `dir` is empty), in order.
std::vector<std::string> cache_paths(const std::filesystem::path& dir = {});

// Column names of the two corporate tables, in order (18 and 27 columns); every
// column is text but PrefCode and PrefCode_right (unsigned 8-bit).
const std::vector<std::string>& by_business_items_columns();
const std::vector<std::string>& by_patent_info_columns();

// The two files of one save carry the same pair mark under this key in their
// Parquet key-value metadata; a business table beside a patent table of another
// save (a save killed between its two renames) is no cache.
inline constexpr std::string_view CACHE_PAIR_KEY = "hojinavi.cache_pair";

// Replacing the pair: a save writes both new files beside the cache files as
// "<file>.new" (each with the new pair mark) and writes them through to the disk.
// Then the switch file, holding the new mark, is written through: from that moment
// the new pair is the cache. Both new files are renamed over the old ones and the
// switch file is removed. A process that ends anywhere in between (killed, power
// cut, full disk) leaves either the old pair and no switch file, or a switch file
// whose new files the next reader moves into place; a reader never takes a mixed
// pair.
inline constexpr std::string_view CACHE_SWITCH_FILE = "cache_pair.switch";
inline constexpr std::string_view CACHE_NEW_SUFFIX = ".new";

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
