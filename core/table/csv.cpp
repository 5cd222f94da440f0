#include "core/table/csv.h"

namespace hojinavi {

Expected<Table> read_csv_file(const std::string&, const CsvReadOptions&, const CsvChunkTransform&) {
  return make_error("read_csv_file: not yet available");
}
Expected<Table> read_csv_buffer(std::string_view, const CsvReadOptions&, const CsvChunkTransform&) {
  return make_error("read_csv_buffer: not yet available");
}
Expected<std::string> write_csv_string(const Table&, const CsvWriteOptions&) {
  return make_error("write_csv_string: not yet available");
}
Status write_csv_file(const Table&, const std::string&, const CsvWriteOptions&) {
  return make_error("write_csv_file: not yet available");
}
bool csv_needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}
void append_csv_field(std::string& out, std::string_view field) {
  if (!csv_needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}
std::size_t find_invalid_utf8(std::string_view) { return std::string_view::npos; }

}  // namespace hojinavi
