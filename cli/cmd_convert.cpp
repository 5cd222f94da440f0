// hojinavi-cli convert IN OUT: converts a table between CSV and Parquet files.
//
// The kind of each file comes from its extension (.csv or .parquet, any case).
// CSV input: UTF-8, the first line holds the column names, every column is text.
// CSV output: UTF-8 without byte-order mark, header line, LF line ends; missing
// values become empty fields. Parquet to Parquet reads and writes the table again.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "core/common/file_io.h"
#include "core/parquet/parquet.h"
#include "core/table/csv.h"

namespace hojinavi::cli {
namespace {

constexpr const char* USAGE =
    "convert IN OUT\n"
    "      convert a table between .csv (UTF-8, header line, all columns text) and .parquet\n"
    "      files in either direction, or from .parquet to .parquet.";

enum class Format { CSV, PARQUET, UNKNOWN };

Format format_of(const std::string& path) {
  std::string ext = path_to_utf8(path_from_utf8(path).extension());
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".csv") return Format::CSV;
  if (ext == ".parquet") return Format::PARQUET;
  return Format::UNKNOWN;
}

int fail(const std::string& message) {
  std::cerr << "hojinavi-cli convert: " << message << "\n";
  return 1;
}

int run_convert(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hojinavi-cli " << USAGE << "\n";
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  Format from = format_of(in), to = format_of(out);
  for (const auto& [path, f] : {std::pair{in, from}, std::pair{out, to}}) {
    if (f == Format::UNKNOWN) {
      return fail("\"" + path + "\": unsupported file extension \"" + path_to_utf8(path_from_utf8(path).extension()) +
                  "\" (use .csv or .parquet)");
    }
  }
  std::error_code ec;
  if (std::filesystem::equivalent(path_from_utf8(in), path_from_utf8(out), ec))
    return fail("the input and output are the same file");

  Table table;
  if (from == Format::CSV) {
    auto names = read_csv_file_header(in);
    if (!names) return fail("\"" + in + "\": " + names.error());
    CsvReadOptions options;
    options.column_names = std::move(*names);
    options.has_header = true;
    auto t = read_csv_file(in, options);
    if (!t) return fail("\"" + in + "\": " + t.error());
    table = std::move(*t);
  } else {
    auto t = read_parquet(in);
    if (!t) return fail(t.error());
    table = std::move(*t);
  }
  if (to == Format::CSV) {
    Status s = write_csv_file(table, out);
    if (!s) return fail(s.error());
  } else {
    Status s = write_parquet(table, out);
    if (!s) return fail(s.error());
  }
  return 0;
}

const CommandRegistration registration("convert", USAGE, run_convert);

}  // namespace
}  // namespace hojinavi::cli
