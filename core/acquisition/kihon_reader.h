#pragma once
// One pass over the basic-information CSV file that parses, filters and shapes it
// at once: only the rows that the by-business-items table keeps are copied, and
// only their 17 columns. The result equals reading the file with the table
// library's CSV reader (same grammar, same errors) and then running the shaping
// steps; tests compare the two.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/table/expected.h"
#include "core/table/table.h"

namespace hojinavi::downloader {

struct KihonReadOptions {
  bool has_header = true;
  unsigned num_threads = 0;          // 0: all cores
  std::size_t chunk_bytes = 4u << 20;  // nominal size of the pieces parsed in parallel
};

// The by-business-items table of a basic-information file (22 columns by position).
Expected<Table> read_and_shape_kihon_file(const std::string& path, const KihonReadOptions& options = {});
// The same over bytes in memory.
Expected<Table> read_and_shape_kihon_buffer(std::string_view data, const KihonReadOptions& options = {});

}  // namespace hojinavi::downloader
