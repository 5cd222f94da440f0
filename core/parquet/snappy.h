#pragma once
// Decompression of raw Snappy blocks (the format Parquet's SNAPPY codec uses).
#include <cstdint>
#include <string>
#include <string_view>

namespace hojinavi::parquet {

// The length a block declares in its header. False with a message in `error`
// when the header is damaged or declares more than the block's bytes can hold
// (at most 64 bytes of output per 3 bytes of input), so that a declared
// length can be trusted for an allocation once this holds.
bool snappy_uncompressed_length(std::string_view in, std::uint64_t& length, std::string& error);

// Decompresses one block into out (replacing its content). False with a
// message in `error` for damaged input.
bool snappy_decompress(std::string_view in, std::string& out, std::string& error);

// Compresses as a valid Snappy block that uses literals only (for tests of the
// reader; the writer of this project uses zstd).
std::string snappy_compress_literals(std::string_view in);

}  // namespace hojinavi::parquet
