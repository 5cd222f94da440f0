#pragma once
// Apache Parquet files of flat tables: UTF-8 text columns (BYTE_ARRAY, STRING)
// and unsigned 8-bit integer columns (INT32, INT(8, unsigned)), every column
// OPTIONAL with definition levels for missing values.
//
// Writing: zstd-compressed data pages (v1), several row groups for large tables,
// dictionary encoding for a column chunk when it makes the chunk smaller.
// Reading: the files this writer produces and those of other writers with such a
// schema (PLAIN, PLAIN_DICTIONARY, RLE_DICTIONARY; data pages v1 and v2;
// UNCOMPRESSED, SNAPPY, ZSTD). Damaged or truncated files give an error text.
//
// Key-value metadata: pairs of UTF-8 texts stored in the footer (the format's
// key_value_metadata, which other readers keep and ignore), for example what
// ties several files together.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/expected.h"
#include "core/table/table.h"

namespace hojinavi {

using ParquetKeyValue = std::pair<std::string, std::string>;  // key, value
using ParquetKeyValues = std::vector<ParquetKeyValue>;

struct ParquetWriteOptions {
  std::size_t row_group_rows = 1u << 20;  // rows per row group
  int zstd_level = 1;
  bool dictionary = true;       // use a dictionary where it makes a column chunk smaller
  unsigned num_threads = 0;     // 0: the process's thread pool
  ParquetKeyValues key_values;  // stored in the footer in this order
};

// Writes to a temporary file beside the target, then renames it over the target
// (temporary files that killed saves of the same target left are removed first).
// `path` and the paths of read_parquet are UTF-8.
Status write_parquet(const Table& table, const std::string& path, const ParquetWriteOptions& options = {});
// `key_values`, when given, receives the footer's key-value pairs in file order
// (a key without a value gives an empty value).
Expected<Table> read_parquet(const std::string& path, unsigned num_threads = 0, ParquetKeyValues* key_values = nullptr);
// Reads from bytes in memory.
Expected<Table> read_parquet_buffer(std::string_view data, unsigned num_threads = 0,
                                    ParquetKeyValues* key_values = nullptr);
// The file's columns (names, types, order) with no rows: only the footer is read,
// the column data is not read or checked.
Expected<Table> read_parquet_layout(const std::string& path);
// Only the footer's key-value pairs (the column data is not read or checked).
Expected<ParquetKeyValues> read_parquet_key_values(const std::string& path);
// The value of the first pair with this key, or nullptr.
const std::string* find_key_value(const ParquetKeyValues& key_values, std::string_view key);

}  // namespace hojinavi
