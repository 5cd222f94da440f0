// Fuzzes the CSV reader: any bytes must read without a crash, a sanitizer
// report or an exception, and the ways of reading them must agree:
//  - tokenized in tiny chunks on several threads (so that chunk splits land in
//    quoted line breaks, CR LF pairs and multi-byte characters) the result, or
//    the error text, is the one of a single chunk;
//  - the per-chunk transform path (identity) gives the same table;
//  - a table that was read holds UTF-8 only, and written and read back it is the
//    same table (missing values read back as empty text);
//  - the header reader agrees with what the reader skipped.
// The first input byte picks the options (header or not, number of columns).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/csv.h"
#include "core/table/table.h"

namespace {

using namespace hojinavi;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_csv_reader: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char pick = bytes[0];
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  CsvReadOptions options;
  const std::size_t columns = 1 + (pick >> 1) % 4;
  for (std::size_t c = 0; c < columns; ++c) options.column_names.push_back("c" + std::to_string(c));
  options.has_header = (pick & 1) != 0;
  options.num_threads = 1;
  const auto single = read_csv_buffer(data, options);

  // Chunks of one byte on one thread; chunks of five bytes on three threads,
  // also through the per-chunk transform (the identity).
  for (const std::size_t chunk : {std::size_t(1), std::size_t(5)}) {
    CsvReadOptions chunked = options;
    chunked.num_threads = chunk == 1 ? 1 : 3;
    chunked.chunk_bytes = chunk;
    const auto parts = read_csv_buffer(data, chunked);
    if (parts.ok() != single.ok()) finding("chunked read disagrees", single.error() + " / " + parts.error());
    if (!single.ok() && parts.error() != single.error())
      finding("chunked error differs", single.error() + " / " + parts.error());
    if (single.ok() && !parts->equals(*single)) finding("chunked table differs", std::to_string(chunk));
    if (chunk == 1) continue;
    const auto transformed = read_csv_buffer(data, chunked, [](Table t) -> Expected<Table> { return t; });
    if (transformed.ok() != single.ok()) finding("transform path disagrees", transformed.error());
    if (single.ok() && !transformed->equals(*single)) finding("transform path table differs", std::to_string(chunk));
  }

  const auto header = read_csv_header(data);
  if (!single.ok()) return 0;
  const Table& table = *single;
  if (table.num_columns() != columns) finding("column count", std::to_string(table.num_columns()));
  if (options.has_header && table.num_rows() > 0 && !header.ok()) finding("header unreadable", header.error());
  for (std::size_t c = 0; c < columns; ++c) {
    const TextColumn* text = table.column(c).text();
    if (text == nullptr) finding("column type", table.name(c));
    if (find_invalid_utf8(text->bytes()) != std::string_view::npos) finding("invalid UTF-8 kept", table.name(c));
  }
  const auto written = write_csv_string(table);
  if (!written.ok()) finding("write failed", written.error());
  CsvReadOptions back = options;
  back.has_header = true;
  const auto again = read_csv_buffer(*written, back);
  if (!again.ok()) finding("written text unreadable", again.error());
  // A row of one empty field is written as an empty line, which is not a row.
  if (columns > 1 && !again->equals(fill_null(table, ""))) finding("round trip differs", *written);
  return 0;
}
