// What a compressed page can hold, read from the compressed bytes alone, so
// that a page's declared size is checked before memory is taken for it.
#include <string>

#include "core/parquet/internal.h"

namespace hojinavi::parquet {

namespace {

// Finds how much a page of zstd frames can decompress to without decompressing any of it. The walk
// goes frame by frame: a small little-endian reader supplies the magic, the header fields and the
// 3-byte block headers, and block contents are stepped over. Each length is compared with the
// bytes left before the position moves past it, so reads stay within the page. Each data frame
// then adds to the two totals in the result, a ceiling and, where every frame declares its size,
// an exact sum.
std::uint64_t get_le(const unsigned char* p, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < bytes; ++k) v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  return v;
}

}  // namespace

// Walks the frames and their block headers (the zstd frame format): a raw or
// RLE block gives its size, a compressed block at most 128 KiB.
bool zstd_size_bound(const unsigned char* in, std::size_t n, ZstdSize& size, std::string& error) {
  constexpr std::uint64_t MAX_BLOCK = std::uint64_t{128} * 1024;
  size = ZstdSize{};
  std::size_t i = 0;
  if (n == 0) {
    error = "zstd: empty page";
    return false;
  }
  while (i < n) {
    if (n - i < 4) {
      error = "zstd: truncated frame";
      return false;
    }
    const std::uint32_t magic = static_cast<std::uint32_t>(get_le(in + i, 4));
    i += 4;
    // The mask drops the low four bits, so the sixteen magics 0x184D2A50 to 0x184D2A5F all match.
    // Such a frame yields no output and leaves both totals as they are.
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {  // a skippable frame
      if (n - i < 4 || get_le(in + i, 4) > n - i - 4) {
        error = "zstd: truncated skippable frame";
        return false;
      }
      i += 4 + static_cast<std::size_t>(get_le(in + i, 4));
      continue;
    }
    if (magic != 0xFD2FB528u) {
      error = "zstd: not a zstd frame";
      return false;
    }
    if (i >= n) {
      error = "zstd: truncated frame header";
      return false;
    }
    const unsigned char descriptor = in[i++];
    const unsigned fcs_flag = descriptor >> 6;
    const bool single_segment = (descriptor >> 5) & 1;
    const bool checksum = (descriptor >> 2) & 1;
    const unsigned dict_flag = descriptor & 3;
    if ((descriptor >> 3) & 1) {
      error = "zstd: reserved frame header bit set";
      return false;
    }
    const std::size_t window_bytes = single_segment ? 0 : 1;
    const std::size_t dict_bytes = dict_flag == 3 ? 4 : dict_flag;
    // Flags 1, 2 and 3 mean 2, 4 and 8 bytes. Flag 0 means one byte in a single-segment frame and
    // no size field otherwise.
    const std::size_t fcs_bytes = fcs_flag == 0 ? (single_segment ? 1 : 0) : (std::size_t(1) << fcs_flag);
    if (n - i < window_bytes + dict_bytes + fcs_bytes) {
      error = "zstd: truncated frame header";
      return false;
    }
    i += window_bytes + dict_bytes;
    bool has_content_size = fcs_bytes > 0;
    // The two-byte form stores the size less 256, so stored bytes 44 01 (300) declare 556 bytes.
    std::uint64_t content_size = get_le(in + i, fcs_bytes) + (fcs_bytes == 2 ? 256 : 0);
    i += fcs_bytes;
    std::uint64_t bound = 0;
    for (bool last = false; !last;) {
      if (n - i < 3) {
        error = "zstd: truncated block header";
        return false;
      }
      const std::uint32_t header = static_cast<std::uint32_t>(get_le(in + i, 3));
      i += 3;
      last = header & 1;
      const unsigned type = (header >> 1) & 3;
      const std::uint64_t block_size = header >> 3;
      // An RLE block stores one byte however long its output: a block size of 1000 moves the
      // position by 1 but adds 1000 to the bound.
      const std::size_t stored = type == 0 ? block_size : (type == 1 ? 1 : block_size);
      if (type == 3 || block_size > MAX_BLOCK) {
        error = "zstd: damaged block header";
        return false;
      }
      if (stored > n - i) {
        error = "zstd: truncated block";
        return false;
      }
      i += stored;
      bound += type == 2 ? MAX_BLOCK : block_size;
    }
    if (checksum) {
      if (n - i < 4) {
        error = "zstd: truncated frame checksum";
        return false;
      }
      i += 4;
    }
    if (has_content_size && content_size > bound) {
      error = "zstd: a frame declares more content than its blocks can hold";
      return false;
    }
    size.bound += has_content_size ? content_size : bound;
    // UNKNOWN is sticky: one frame without a declared size makes the sum unknown, and later frames
    // must not add to it, as the addition would wrap.
    if (has_content_size && size.exact != ZstdSize::UNKNOWN) {
      size.exact += content_size;
    } else {
      size.exact = ZstdSize::UNKNOWN;
    }
  }
  return true;
}

}  // namespace hojinavi::parquet
