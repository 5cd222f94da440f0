// Fuzzes the Parquet reader: any bytes must give a table or an error, without a
// crash, a sanitizer report, a hang or an allocation beyond what the input can
// hold. A table that is read is walked value by value (its offsets must lie in
// its buffers), and the footer-only read of the key-value pairs must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/parquet/parquet.h"

using namespace hojinavi;

static volatile std::size_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ParquetKeyValues pairs;
  Expected<Table> t = read_parquet_buffer(bytes, 1, &pairs);
  if (!t) {
    if (t.error().empty()) std::abort();
    return 0;
  }
  std::size_t sum = 0;
  for (std::size_t c = 0; c < t->num_columns(); ++c) {
    const Column& col = t->column(c);
    if (col.size() != t->num_rows()) std::abort();
    if (const TextColumn* text = col.text()) {
      for (std::size_t r = 0; r < text->size(); ++r) {
        if (text->is_valid(r)) sum += text->view(r).size();
      }
    } else {
      const UInt8Column* u = col.uint8();
      for (std::size_t r = 0; r < u->size(); ++r) sum += u->is_valid(r) ? u->values()[r] : 0;
    }
  }
  // The same bytes as a file: the footer alone gives the same pairs.
  static const struct TempFile {
    std::string path = "/tmp/fuzz_parquet_reader-" + std::to_string(::getpid()) + ".parquet";
    ~TempFile() { std::remove(path.c_str()); }
  } temp;
  const std::string& path = temp.path;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto alone = read_parquet_key_values(path);
    if (!alone || *alone != pairs) std::abort();
  }
  g_sink = sum;  // keeps the walk from being optimised away
  return 0;
}
