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

#include "core/table/expected.h"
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

// Both cache files of `dir`, each read and checked, and checked as one pair; the
// error names the file.
Expected<CorporateData> load_cache(const std::filesystem::path& dir = {});

}  // namespace hojinavi
