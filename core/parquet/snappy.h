#pragma once
// Decompression of raw Snappy blocks (the format Parquet's SNAPPY codec uses).
#include <string>
#include <string_view>

namespace hojinavi::parquet {

// Decompresses one block into out (replacing its content). False with a
// message in `error` for damaged input.
bool snappy_decompress(std::string_view in, std::string& out, std::string& error);

// Compresses as a valid Snappy block that uses literals only (for tests of the
// reader; the writer of this project uses zstd).
std::string snappy_compress_literals(std::string_view in);

}  // namespace hojinavi::parquet
