#pragma once
// CSV reading with a fixed all-text schema, and CSV writing.
//
// Reading (RFC 4180): fields separated by commas, records ending in LF or CR LF
// (a lone CR inside a field is kept as data), a field in double quotes may hold
// commas, doubled double quotes and line breaks. Fields are taken by position
// under the schema's names; every column is text.
//  - A UTF-8 byte-order mark at the start of the input is skipped.
//  - With has_header, blank lines and then the first record (the header, read
//    by the same grammar, any number of fields) are skipped; its text is not
//    checked against the schema.
//  - A line with fewer fields than the schema gives missing values (nulls) in the
//    columns it lacks (unless exact_fields); an empty field gives empty text.
//  - A completely empty line is skipped (it is not a row).
//  - Errors name the line (1-based, counting physical lines of the file, the
//    header included): a line with more fields than the schema, bytes that are
//    not UTF-8, a quote that is never closed (the line where the field began),
//    a character after a closing quote other than a comma or line end.
//  - A double quote inside an unquoted field is kept as an ordinary character.
// Large inputs are parsed in parallel over chunks on all cores; the result is the
// same as a sequential parse.
//
// Writing: a header line with the column names, then one line per row; comma
// separator; a field is quoted when it holds a comma, a double quote (doubled) or
// CR/LF; LF line ends (optionally CR LF); missing values and empty texts are empty
// fields; uint8 values in decimal. Encodings: UTF-8, UTF-8 with byte-order mark,
// or code page 932 (fails naming the first character it cannot encode).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/table/table.h"

namespace hojinavi {

struct CsvReadOptions {
  std::vector<std::string> column_names;  // the schema: one text column per name
  bool has_header = true;
  unsigned num_threads = 0;  // 0: all cores
  // Nominal size of the chunks tokenized in parallel; 0: a few MB, enough
  // chunks for the threads. (Any size gives the same result.)
  std::size_t chunk_bytes = 0;
  // Every line, the header too, must have exactly the schema's number of
  // fields: a line with fewer fails ("line N: fewer fields than the K columns"),
  // and so does a header of another width.
  bool exact_fields = false;
};

// Runs on a worker thread for each parsed chunk of rows (chunk in file order);
// returns the rows to keep for that chunk (e.g. filtered and with derived
// columns). All chunks' results must have the same columns; they are
// concatenated in file order. A failure stops the read with that error.
// Row-wise steps (filters, derived columns) fused this way give the same result
// as running them on the whole table afterwards.
using CsvChunkTransform = std::function<Expected<Table>(Table chunk)>;

// Reads a file (memory-mapped). Errors: the file cannot be opened, or the
// content errors listed above ("line N: ...").
Expected<Table> read_csv_file(const std::string& path, const CsvReadOptions& options,
                              const CsvChunkTransform& transform = {});
// The same over bytes in memory.
Expected<Table> read_csv_buffer(std::string_view data, const CsvReadOptions& options,
                                const CsvChunkTransform& transform = {});

// The fields of the first record (the header line) of CSV text, by the same
// grammar, after an optional UTF-8 byte-order mark and blank lines. Errors as
// for any record ("line N: ...": a quote never closed, a character after a
// closing quote, text that is not UTF-8).
Expected<std::vector<std::string>> read_csv_header(std::string_view data);
// The same for the start of a file.
Expected<std::vector<std::string>> read_csv_file_header(const std::string& path);

enum class CsvEncoding {
  UTF8,      // no byte-order mark
  UTF8_BOM,  // starts with EF BB BF
  CP932,     // Windows code page 932
};

struct CsvWriteOptions {
  CsvEncoding encoding = CsvEncoding::UTF8;
  bool header = true;
  bool crlf = false;         // every LF (also inside quoted fields) written as CR LF
  unsigned num_threads = 0;  // 0: all cores
};

// Where writing stopped on a character that code page 932 cannot hold.
struct CsvWriteFailure {
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t row = NONE;     // 0-based data row; NONE for the header or a failed write
  std::size_t column = NONE;  // column index
  std::string character;      // "U+20BB7 '𠮷'"
  std::string message;        // the returned error's text
};

// The one CSV writer: produces the text in blocks of rows on the process's
// threads and hands them to `sink` in order, on the calling thread (header
// first). A sink returning false stops the writing ("cannot write the file").
// A code page 932 failure names the first character that cannot be encoded, its
// row and column, in the error and in `failure`.
Status write_csv_to(const Table& table, const CsvWriteOptions& options,
                    const std::function<bool(std::string_view)>& sink, CsvWriteFailure* failure = nullptr);

// The whole CSV text in the chosen encoding. A code page 932 failure names the
// first character that cannot be encoded, its row and column.
Expected<std::string> write_csv_string(const Table& table, const CsvWriteOptions& options = {});
// Writes the file, replacing an existing one. The text is produced (and
// encoded) first, so an encoding failure leaves an existing file untouched.
// The data goes to a temporary file beside the target which is then renamed.
Status write_csv_file(const Table& table, const std::string& path, const CsvWriteOptions& options = {});

// Whether the field must be quoted when written (comma, double quote, CR or LF).
bool csv_needs_quotes(std::string_view field);
// Appends the field to out, quoted and with doubled quotes when needed.
void append_csv_field(std::string& out, std::string_view field);

// Checks UTF-8 (no overlongs, no surrogates, at most U+10FFFF). Returns the
// offset of the first invalid byte, or npos when valid.
std::size_t find_invalid_utf8(std::string_view text);

}  // namespace hojinavi
