#include "core/parquet/parquet.h"

namespace hojinavi {

Status write_parquet(const Table&, const std::string&, const ParquetWriteOptions&) {
  return make_error("write_parquet: not yet available");
}
Expected<Table> read_parquet(const std::string&, unsigned) { return make_error("read_parquet: not yet available"); }
Expected<Table> read_parquet_buffer(std::string_view, unsigned) {
  return make_error("read_parquet_buffer: not yet available");
}

}  // namespace hojinavi
