#include "core/acquisition/shaping_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "core/acquisition/downloader.h"
#include "core/common/file_io.h"
#include "core/table/csv.h"
#include "core/table/csv_tokenizer.h"

namespace hojinavi::downloader {
namespace {

// The largest layout (the basic information).
constexpr std::size_t MAX_COLUMNS = 22;

// One field of the current record: a span of the input, or (when the field held
// doubled quotes) of the record's scratch text.
struct Field {
  const char* data = nullptr;
  std::size_t size = 0;
  bool scratch = false;
  std::size_t scratch_at = 0;
  bool present = false;
};

// The shaped rows of one chunk.
struct ChunkResult {
  std::vector<TextColumnBuilder> columns;
  UInt8ColumnBuilder codes;
  std::optional<Table> table;  // the chunk's shaped rows, once parsed
};

std::string_view view(const Field& f, const std::string& scratch) {
  if (!f.present) return {};  // a missing field counts as empty text
  if (f.scratch) return std::string_view(scratch.data() + f.scratch_at, f.size);
  return std::string_view(f.data, f.size);
}

std::string_view first_n(std::string_view value, std::size_t n) {
  return value.substr(0, first_chars_length(value, n));
}

// The basic information: keep the rows with business items, an empty status and
// an address; drop the five placeholders; cut LastUpdated; add PrefCode.
struct KihonShape {
  static constexpr std::size_t NCOL = 22;
  static constexpr std::size_t TEXT_COLUMNS = 17;
  static constexpr std::size_t ADDRESS = 5, STATUS = 6, ITEMS = 15, LAST_UPDATED = 20;
  static constexpr std::size_t KEPT[17] = {0, 1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21};

  static void emit(const Field* fields, const std::string& scratch, ChunkResult& r) {
    const std::string_view items = view(fields[ITEMS], scratch);
    const std::string_view status = view(fields[STATUS], scratch);
    const std::string_view address = view(fields[ADDRESS], scratch);
    if (items.empty() || !status.empty() || address.empty()) return;
    for (std::size_t k = 0; k < TEXT_COLUMNS; ++k) {
      std::string_view value = view(fields[KEPT[k]], scratch);
      if (KEPT[k] == LAST_UPDATED) value = first_n(value, 10);
      r.columns[k].append(value);
    }
    r.codes.append(_get_pref_code(address));
  }
  static Expected<Table> chunk_table(ChunkResult& r) {
    std::vector<Column> columns;
    for (auto& builder : r.columns) columns.emplace_back(builder.finish());
    columns.emplace_back(r.codes.finish());
    return Table::make(by_business_items_columns(), std::move(columns));
  }
  // The chunks' rows one after another.
  static Expected<Table> whole_table(std::vector<Table> parts) {
    return parts.size() == 1 ? Expected<Table>(std::move(parts.front())) : concat(parts);
  }
};

// The patent information: keep the rows with an address; derive the main
// categories and PrefCode; keep ten columns; distinct rows.
struct TokkyoShape {
  static constexpr std::size_t NCOL = 16;
  static constexpr std::size_t TEXT_COLUMNS = 9;
  static constexpr std::size_t NUMBER = 0, NAME = 1, ADDRESS = 2, PATENT = 8, PATENT_JP = 9, DESIGN = 11,
                               DESIGN_JP = 12, TRADEMARK = 13, TRADEMARK_JP = 14;

  static void emit(const Field* fields, const std::string& scratch, ChunkResult& r) {
    const std::string_view address = view(fields[ADDRESS], scratch);
    if (address.empty()) return;
    r.columns[0].append(view(fields[NUMBER], scratch));
    r.columns[1].append(view(fields[NAME], scratch));
    r.columns[2].append(address);
    r.columns[3].append(first_n(view(fields[PATENT], scratch), 3));
    r.columns[4].append(view(fields[PATENT_JP], scratch));
    r.columns[5].append(first_n(view(fields[DESIGN], scratch), 2));
    r.columns[6].append(view(fields[DESIGN_JP], scratch));
    r.columns[7].append(view(fields[TRADEMARK], scratch));
    r.columns[8].append(view(fields[TRADEMARK_JP], scratch));
    r.codes.append(_get_pref_code(address));
  }
  static Expected<Table> chunk_table(ChunkResult& r) {
    std::vector<Column> columns;
    columns.emplace_back(r.columns[0].finish());
    columns.emplace_back(r.columns[1].finish());
    columns.emplace_back(r.codes.finish());
    for (std::size_t k = 2; k < TEXT_COLUMNS; ++k) columns.emplace_back(r.columns[k].finish());
    const auto& all = by_patent_info_columns();
    auto table = Table::make(std::vector<std::string>(all.begin(), all.begin() + 10), std::move(columns));
    if (!table) return table;
    return distinct(*table);
  }
  // Distinct rows of the chunks' rows one after another.
  static Expected<Table> whole_table(std::vector<Table> parts) { return distinct_concat(parts); }
};

// Gathers the fields of one record as spans of the input (a field with doubled
// quotes arrives in pieces and is joined in the record's scratch text), and
// hands each whole record to the shape.
template <class Shape>
struct RecordSink {
  Field fields[MAX_COLUMNS];
  std::string scratch;
  ChunkResult* result = nullptr;

  void append(std::size_t c, const char* p, std::size_t n) {
    Field& f = fields[c];
    if (f.data == nullptr && !f.scratch) {
      f.data = p;
      f.size = n;
      return;
    }
    if (!f.scratch) {
      f.scratch = true;
      f.scratch_at = scratch.size();
      scratch.append(f.data, f.size);
    }
    scratch.append(p, n);
    f.size += n;
  }
  void end_field(std::size_t c) { fields[c].present = true; }
  void null_field(std::size_t) {}
  void end_row() {
    Shape::emit(fields, scratch, *result);
    for (std::size_t c = 0; c < Shape::NCOL; ++c) fields[c] = Field();
    scratch.clear();
  }
};

template <class Shape>
Expected<std::optional<Table>> read_and_shape_buffer(std::string_view data, const ShapingReadOptions& options,
                                                     const StopToken& stop, const PageDropper& drop_pages) {
  const unsigned threads = options.num_threads ? options.num_threads : default_thread_count();
  // Nominal boundaries: just after a line feed near each split point. A boundary
  // that falls inside a quoted line break is found out and tokenized again.
  const std::vector<std::size_t> bounds =
      csv::chunk_bounds(data, csv::bom_length(data), std::max<std::size_t>(options.chunk_bytes, 1), threads);
  const std::size_t nchunks = bounds.size() - 1;
  const csv::Tokenizer tokenizer(data.data(), data.size(), Shape::NCOL);

  struct Job {
    const csv::Tokenizer& tokenizer;
    std::vector<ChunkResult> results;

    void parse(std::size_t k, std::size_t start, std::size_t end, bool header, csv::ChunkScan& scan) {
      ChunkResult& r = results[k];
      r = ChunkResult();
      r.columns.resize(Shape::TEXT_COLUMNS);
      RecordSink<Shape> sink;
      sink.result = &r;
      tokenizer.parse(start, end, header, sink, scan);
    }
    void finish(std::size_t k, csv::ChunkScan& scan) {
      ChunkResult& r = results[k];
      auto table = Shape::chunk_table(r);
      r.columns.clear();
      r.codes = UInt8ColumnBuilder();
      if (!table) {
        scan.failed = true;
        scan.error_line = std::string::npos;
        scan.error = table.error();
        return;
      }
      r.table = std::move(*table);
    }
    void discard(std::size_t k) { results[k] = ChunkResult(); }
  } job{tokenizer, std::vector<ChunkResult>(nchunks)};

  std::vector<csv::ChunkScan> scans;
  const csv::ScanOutcome scanned =
      csv::scan_chunks(data, bounds, options.has_header, threads, drop_pages, stop, scans, job);
  if (scanned.end == csv::ScanEnd::STOPPED) return std::optional<Table>();
  if (scanned.end == csv::ScanEnd::FAILED) return make_error(scanned.error);

  std::vector<Table> parts;
  for (auto& r : job.results) {
    if (r.table) parts.push_back(std::move(*r.table));
  }
  job.results.clear();
  if (parts.empty()) {
    ChunkResult empty;
    empty.columns.resize(Shape::TEXT_COLUMNS);
    auto table = Shape::chunk_table(empty);
    if (!table) return make_error(table.error());
    parts.push_back(std::move(*table));
  }
  if (stop.stop_requested()) return std::optional<Table>();
  auto shaped = Shape::whole_table(std::move(parts));
  if (!shaped) return make_error(shaped.error());
  return std::optional<Table>(std::move(*shaped));
}

template <class Shape>
ShapingOutcome read_and_shape_file(const std::string& path, const ShapingReadOptions& options,
                                   const StopToken& stop) {
  auto file = MappedFile::open(path_from_utf8(path), MapAccess::SEQUENTIAL);
  if (!file) return make_error(file.error());
  return read_and_shape_buffer<Shape>(file->bytes(), options, stop, PageDropper(*file));
}

// The outcome of a read that cannot be stopped.
Expected<Table> finished(ShapingOutcome outcome) {
  if (!outcome) return make_error(outcome.error());
  return std::move(**outcome);
}

}  // namespace

ShapingOutcome shape_kihon_file(const std::string& path, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_file<KihonShape>(path, options, stop);
}
ShapingOutcome shape_tokkyo_file(const std::string& path, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_file<TokkyoShape>(path, options, stop);
}
ShapingOutcome shape_kihon_buffer(std::string_view data, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_buffer<KihonShape>(data, options, stop, PageDropper());
}
ShapingOutcome shape_tokkyo_buffer(std::string_view data, const StopToken& stop, const ShapingReadOptions& options) {
  return read_and_shape_buffer<TokkyoShape>(data, options, stop, PageDropper());
}
Expected<Table> read_and_shape_kihon_file(const std::string& path, const ShapingReadOptions& options) {
  return finished(read_and_shape_file<KihonShape>(path, options, StopToken::never()));
}
Expected<Table> read_and_shape_kihon_buffer(std::string_view data, const ShapingReadOptions& options) {
  return finished(read_and_shape_buffer<KihonShape>(data, options, StopToken::never(), PageDropper()));
}
Expected<Table> read_and_shape_tokkyo_file(const std::string& path, const ShapingReadOptions& options) {
  return finished(read_and_shape_file<TokkyoShape>(path, options, StopToken::never()));
}
Expected<Table> read_and_shape_tokkyo_buffer(std::string_view data, const ShapingReadOptions& options) {
  return finished(read_and_shape_buffer<TokkyoShape>(data, options, StopToken::never(), PageDropper()));
}

}  // namespace hojinavi::downloader
