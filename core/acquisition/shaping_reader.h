#pragma once
// One pass over a gBizINFO CSV file that parses, filters and shapes it at once:
// only the rows that the shaped table keeps are copied, and only the columns it
// needs. The result equals reading the file with the table library's CSV reader
// (same grammar, same errors) and then running the shaping steps; tests compare
// the two.
//   basic information: the by-business-items table (18 columns, file order);
//   patent information: the shaped patent table (10 columns, distinct rows).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/file_io.h"
#include "core/common/stop_token.h"
#include "core/common/expected.h"
#include "core/net/zip_reader.h"
#include "core/table/table.h"

namespace hojinavi::downloader {

struct ShapingReadOptions {
  bool has_header = true;
  unsigned num_threads = 0;            // 0: all cores
  std::size_t chunk_bytes = 4u << 20;  // nominal size of the pieces parsed in parallel
  // For a read over bytes in memory: gives the pieces that have been parsed
  // back to the system (a mapping of the file's bytes, which stay in the file).
  PageDropper drop_pages;
  // For a read over bytes in memory: a reading of the same bytes begun while
  // they were inflated (begin_*_reading below); the read goes on from where it
  // got to when it is of the same member and options, else it is ignored.
  std::shared_ptr<net::EarlyReader> begun;
};

// A shaping read of a member's bytes that begins while they are inflated (see
// net::EarlyReader), to be finished by shape_*_buffer over the same bytes and
// options (ShapingReadOptions::begun). The table is the same as without it.
std::shared_ptr<net::EarlyReader> begin_kihon_reading(const ShapingReadOptions& options = {});
std::shared_ptr<net::EarlyReader> begin_tokkyo_reading(const ShapingReadOptions& options = {});

// A shaping read that a stop request ends early: the table; a failure (the
// error text); or, when the stop token asked to stop, success without a table.
// The token is polled before each chunk and before the whole-table steps, so a
// stop ends the read within the time of one chunk per thread.
using ShapingOutcome = Expected<std::optional<Table>>;
ShapingOutcome shape_kihon_file(const std::string& path, const StopToken& stop, const ShapingReadOptions& options = {});
ShapingOutcome shape_tokkyo_file(const std::string& path, const StopToken& stop,
                                 const ShapingReadOptions& options = {});
// The same over a file's content already in memory.
ShapingOutcome shape_kihon_buffer(std::string_view data, const StopToken& stop, const ShapingReadOptions& options = {});
ShapingOutcome shape_tokkyo_buffer(std::string_view data, const StopToken& stop,
                                   const ShapingReadOptions& options = {});

// The same without a stop:
// The by-business-items table of a basic-information file (22 columns by position).
Expected<Table> read_and_shape_kihon_file(const std::string& path, const ShapingReadOptions& options = {});
Expected<Table> read_and_shape_kihon_buffer(std::string_view data, const ShapingReadOptions& options = {});
// The shaped patent table of a patent-information file (16 columns by position).
Expected<Table> read_and_shape_tokkyo_file(const std::string& path, const ShapingReadOptions& options = {});
Expected<Table> read_and_shape_tokkyo_buffer(std::string_view data, const ShapingReadOptions& options = {});

}  // namespace hojinavi::downloader
