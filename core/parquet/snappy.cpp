/*
 * Decodes raw Snappy blocks and builds blocks made of literals only. A block is a varint holding
 * the uncompressed length, then tagged elements: a literal carries its bytes, a copy repeats
 * output already produced. Both reading functions go through the same header check, so the decoder
 * can size its output once, then walks input position i and output position o, checking each
 * element before writing it. After a failure past the header, the output is left partly filled.
 */
#include "core/parquet/snappy.h"

#include <cstdint>
#include <cstring>

namespace hojinavi::parquet {

namespace {

// Reads the header; i ends after it.
bool read_length(const unsigned char* p, std::size_t n, std::size_t& i, std::uint64_t& length, std::string& error) {
  length = 0;
  for (int shift = 0;; shift += 7) {
    // Shifts 0 to 28 allow five bytes; the fifth can still set bits 32 to 34, which the check
    // after the loop catches.
    if (i >= n || shift > 28) {
      error = "snappy: bad length header";
      return false;
    }
    unsigned char b = p[i++];
    length |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (length > 0xFFFFFFFFull) {
    error = "snappy: block too large";
    return false;
  }
  // The densest element is a copy with a 2-byte offset: 3 bytes for 64 bytes of output.
  if (length > static_cast<std::uint64_t>(n - i) / 3 * 64 + 64) {
    error = "snappy: the block declares " + std::to_string(length) + " bytes, more than its " + std::to_string(n - i) +
            " bytes can hold";
    return false;
  }
  return true;
}

}  // namespace

bool snappy_uncompressed_length(std::string_view in, std::uint64_t& length, std::string& error) {
  std::size_t i = 0;
  return read_length(reinterpret_cast<const unsigned char*>(in.data()), in.size(), i, length, error);
}

bool snappy_decompress(std::string_view in, std::string& out, std::string& error) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  std::uint64_t length = 0;
  if (!read_length(p, n, i, length, error)) return false;
  out.resize(length);
  char* dst = out.data();
  // o never exceeds length, so length - o below cannot wrap.
  std::size_t o = 0;
  while (i < n) {
    unsigned char tag = p[i++];
    std::size_t len, offset = 0;
    switch (tag & 3) {
      case 0: {
        len = tag >> 2;
        // Values up to 59 are the length minus one; 60 to 63 say that 1 to 4 little-endian length
        // bytes follow.
        if (len >= 60) {
          std::size_t bytes = len - 59;
          if (i + bytes > n) {
            error = "snappy: truncated literal length";
            return false;
          }
          len = 0;
          for (std::size_t k = 0; k < bytes; ++k) len |= static_cast<std::size_t>(p[i + k]) << (8 * k);
          i += bytes;
        }
        len += 1;
        if (len > n - i || len > length - o) {
          error = "snappy: literal runs past the end";
          return false;
        }
        std::memcpy(dst + o, p + i, len);
        i += len;
        o += len;
        continue;
      }
      case 1:
        if (i >= n) {
          error = "snappy: truncated copy";
          return false;
        }
        len = ((tag >> 2) & 7) + 4;
        // The tag's top three bits become offset bits 8 to 10: tag 0x25 followed by 0x03 means
        // length 5, offset 259.
        offset = (static_cast<std::size_t>(tag >> 5) << 8) | p[i++];
        break;
      case 2:
        if (i + 2 > n) {
          error = "snappy: truncated copy";
          return false;
        }
        len = (tag >> 2) + 1;
        offset = p[i] | (static_cast<std::size_t>(p[i + 1]) << 8);
        i += 2;
        break;
      default:
        if (i + 4 > n) {
          error = "snappy: truncated copy";
          return false;
        }
        len = (tag >> 2) + 1;
        offset = p[i] | (static_cast<std::size_t>(p[i + 1]) << 8) | (static_cast<std::size_t>(p[i + 2]) << 16) |
                 (static_cast<std::size_t>(p[i + 3]) << 24);
        i += 4;
        break;
    }
    if (offset == 0 || offset > o || len > length - o) {
      error = "snappy: copy outside the output";
      return false;
    }
    // Byte by byte when the ranges overlap (offset < len repeats the pattern).
    if (offset >= len) {
      std::memcpy(dst + o, dst + o - offset, len);
    } else {
      // Ascending order matters, as later bytes read earlier ones: offset 2 and len 5 after "ab"
      // append "ababa".
      for (std::size_t k = 0; k < len; ++k) dst[o + k] = dst[o + k - offset];
    }
    o += len;
  }
  if (o != length) {
    error = "snappy: output shorter than its header says";
    return false;
  }
  return true;
}

std::string snappy_compress_literals(std::string_view in) {
  std::string out;
  std::uint64_t n = in.size();
  // Runs at least once, so empty input still gets its zero length byte.
  do {
    unsigned char b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (n);
  std::size_t i = 0;
  while (i < in.size()) {
    // The cap keeps m within 65535, so two length bytes always suffice.
    std::size_t len = std::min<std::size_t>(in.size() - i, 65536);
    std::size_t m = len - 1;
    if (m < 60) {
      out.push_back(static_cast<char>(m << 2));
    } else if (m < 256) {
      out.push_back(static_cast<char>(60 << 2));
      out.push_back(static_cast<char>(m));
    } else {
      // For len 300, m is 299 and the bytes are 0xF4, 0x2B, 0x01.
      out.push_back(static_cast<char>(61 << 2));
      out.push_back(static_cast<char>(m & 0xFF));
      out.push_back(static_cast<char>(m >> 8));
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace hojinavi::parquet
