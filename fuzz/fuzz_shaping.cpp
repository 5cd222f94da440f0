// Fuzzes the fused shaping pass of one gBizINFO file (the basic information, or
// with HOJINAVI_FUZZ_TOKKYO the patent information): any bytes must give the
// shaped table or an error, without a crash or a sanitizer report, and
//  - the pass over chunks of one and of five bytes on several threads (so that
//    the splits land inside quoted line breaks, CR LF pairs and multi-byte
//    characters) gives the same table, or the same error, as one chunk;
//  - that is what the table library's reader (every line of the layout's width)
//    followed by the shaping steps gives;
//  - a shaped table keeps the shaping's promises: the layout's columns, no
//    missing text, the filters applied, prefecture codes 0 to 47, distinct
//    patent rows;
//  - every line and the header have the layout's width: a file that was read
//    has no line of another width.
// The first input byte picks whether a header of the right width is put in front
// of the rest (so that most inputs reach the rows).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/acquisition/steps.h"
#include "core/acquisition/shaping_reader.h"
#include "core/table/csv.h"
#include "core/table/table.h"

namespace {

using namespace hojinavi;
using namespace hojinavi::downloader;
using namespace hojinavi::downloader::internal;

#ifdef HOJINAVI_FUZZ_TOKKYO
constexpr DownloadData MEMBER = DownloadData::TOKKYO_JOHO;
#else
constexpr DownloadData MEMBER = DownloadData::KIHON_JOHO;
#endif
constexpr bool KIHON = MEMBER == DownloadData::KIHON_JOHO;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_shaping: %s: %s\n", what, detail.c_str());
  std::abort();
}

Expected<Table> fused(std::string_view data, std::size_t chunk_bytes, unsigned threads) {
  ShapingReadOptions options;
  options.chunk_bytes = chunk_bytes;
  options.num_threads = threads;
  return KIHON ? read_and_shape_kihon_buffer(data, options) : read_and_shape_tokkyo_buffer(data, options);
}

// The table library's reader and the shaping steps, as the query's step path runs them.
Expected<Table> by_steps(std::string_view data) {
  RowSource source;
  source.member = MEMBER;
  source.options.column_names = column_names(MEMBER);
  const ShapingQuery query = KIHON ? process_kihon_joho(source) : process_tokkyo_joho(source);
  CsvReadOptions options = source.options;
  options.exact_fields = true;
  options.num_threads = 1;
  auto table = read_csv_buffer(data, options, query.row_steps);
  if (!table) return table;
  // No line at all: the reader gives a table without columns.
  if (table->num_columns() == 0) return fused(std::string_view(), 0, 1);
  if (query.table_steps) return query.table_steps(std::move(*table));
  return table;
}

void check_promises(const Table& table) {
  const std::vector<std::string> expected =
      KIHON ? by_business_items_columns()
            : std::vector<std::string>(by_patent_info_columns().begin(), by_patent_info_columns().begin() + 10);
  if (table.column_names() != expected) finding("columns", std::to_string(table.num_columns()));
  for (std::size_t c = 0; c < table.num_columns(); ++c) {
    const Column& column = table.column(c);
    if (const TextColumn* text = column.text()) {
      if (text->has_nulls()) finding("missing text", table.name(c));
      if (find_invalid_utf8(text->bytes()) != std::string_view::npos) finding("invalid UTF-8 kept", table.name(c));
    } else {
      const UInt8Column* codes = column.uint8();
      if (codes == nullptr || codes->has_nulls()) finding("prefecture codes", table.name(c));
      for (std::size_t r = 0; r < codes->size(); ++r) {
        if (codes->values()[r] > 47) finding("prefecture code above 47", std::to_string(codes->values()[r]));
      }
    }
  }
  const TextColumn* address = table.text("Address");
  const UInt8Column* code = table.uint8("PrefCode");
  std::set<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < table.num_rows(); ++r) {
    if (address->view(r).empty()) finding("empty address kept", std::to_string(r));
    if (code->values()[r] != get_pref_code(address->view(r))) finding("prefecture code", std::string(address->view(r)));
    if (KIHON) {
      if (table.text("BusinessItemList")->view(r).empty()) finding("empty business items kept", std::to_string(r));
      if (!table.text("Status")->view(r).empty()) finding("status kept", std::to_string(r));
    } else {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < table.num_columns(); ++c) {
        if (const TextColumn* text = table.column(c).text()) row.emplace_back(text->view(r));
      }
      if (!rows.insert(std::move(row)).second) finding("patent rows not distinct", std::to_string(r));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  std::string data;
  if (bytes[0] & 1) {
    const std::size_t columns = column_names(MEMBER).size();
    for (std::size_t c = 0; c < columns; ++c) data += (c ? ",h" : "h") + std::to_string(c);
    data += (bytes[0] & 2) ? "\r\n" : "\n";
  }
  data.append(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  const auto single = fused(data, 0, 1);
  for (const std::size_t chunk : {std::size_t(1), std::size_t(5)}) {
    const auto parts = fused(data, chunk, chunk == 1 ? 1 : 3);
    if (parts.ok() != single.ok()) finding("chunked pass disagrees", single.error() + " / " + parts.error());
    if (!single.ok() && parts.error() != single.error())
      finding("chunked error differs", single.error() + " / " + parts.error());
    if (single.ok() && !parts->equals(*single)) finding("chunked table differs", std::to_string(chunk));
  }
  const auto steps = by_steps(data);
  if (steps.ok() != single.ok()) finding("steps disagree", single.error() + " / " + steps.error());
  if (!single.ok()) {
    if (steps.error() != single.error()) finding("steps' error differs", single.error() + " / " + steps.error());
    if (single.error().empty()) finding("empty error text", "");
    return 0;
  }
  if (!steps->equals(*single)) finding("steps' table differs", std::to_string(steps->num_rows()));
  check_promises(*single);

  // Accepted: the table library's reader, without the width rule, finds no
  // line of another width (a line with fewer fields would show as a missing value).
  CsvReadOptions loose;
  loose.column_names = column_names(MEMBER);
  loose.num_threads = 1;
  const auto all = read_csv_buffer(data, loose);
  if (!all.ok()) finding("accepted file unreadable", all.error());
  for (std::size_t c = 0; c < all->num_columns(); ++c) {
    if (all->column(c).text()->has_nulls()) finding("a short line was accepted", all->name(c));
  }
  const auto header = read_csv_header(data);
  if (header.ok() && !data.empty() && data.find_first_not_of("\r\n\xEF\xBB\xBF") != std::string::npos &&
      header->size() != loose.column_names.size()) {
    finding("a header of another width was accepted", std::to_string(header->size()));
  }
  return 0;
}
