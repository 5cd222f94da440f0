// Value encodings of Parquet pages: the RLE / bit-packed hybrid and
// DELTA_BINARY_PACKED (decoding; the hybrid's encoder is in internal.h).
#include <array>
#include <cstring>
#include <utility>

#include "core/parquet/internal.h"

namespace hojinavi::parquet {

namespace {

// The ULEB128 header of a run of the RLE / bit-packed hybrid at p[i] (at most
// five bytes); false when it is cut off or too long. `i` moves past it.
inline bool read_run_header(const unsigned char* p, std::size_t len, std::size_t& i, std::uint64_t& header) {
  header = 0;
  for (int shift = 0;; shift += 7) {
    if (i >= len || shift > 35) return false;
    const unsigned char b = p[i++];
    header |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
}

// Whole bit-packed groups of 8 values of W bits (W bytes each group), every
// value read with one 8-byte load at a position known when compiled.
template <int W>
void unpack_groups(const unsigned char* q, std::size_t groups, std::uint32_t* out) {
  constexpr std::uint64_t MASK = W == 32 ? 0xFFFFFFFFull : ((1ull << W) - 1);
  for (std::size_t g = 0; g < groups; ++g, q += W, out += 8) {
    for (int j = 0; j < 8; ++j) {
      std::uint64_t word;
      std::memcpy(&word, q + (j * W) / 8, 8);
      out[j] = static_cast<std::uint32_t>((word >> ((j * W) % 8)) & MASK);
    }
  }
}

using Unpack = void (*)(const unsigned char*, std::size_t, std::uint32_t*);

template <std::size_t... W>
constexpr std::array<Unpack, sizeof...(W)> unpackers(std::index_sequence<W...>) {
  return {unpack_groups<static_cast<int>(W)>...};
}
// By bit width, 0 to 32 (0 unused).
constexpr auto UNPACK = unpackers(std::make_index_sequence<33>());

}  // namespace

bool decode_hybrid(const unsigned char* p, std::size_t len, int bit_width, std::size_t count, std::uint32_t* out) {
  if (bit_width < 0 || bit_width > 32) return false;
  if (bit_width == 0) {
    std::fill(out, out + count, 0u);
    return true;
  }
  const std::size_t value_bytes = static_cast<std::size_t>((bit_width + 7) / 8);
  const std::uint64_t mask = bit_width == 32 ? 0xFFFFFFFFull : ((1ull << bit_width) - 1);
  std::size_t i = 0, o = 0;
  while (o < count) {
    std::uint64_t header = 0;
    if (!read_run_header(p, len, i, header)) return false;
    if ((header & 1) == 0) {
      std::uint64_t run = header >> 1;
      if (value_bytes > len - i) return false;
      std::uint32_t v = 0;
      for (std::size_t b = 0; b < value_bytes; ++b) v |= static_cast<std::uint32_t>(p[i + b]) << (8 * b);
      i += value_bytes;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(run, count - o));
      std::fill(out + o, out + o + take, v);
      o += take;
    } else {
      std::uint64_t values = (header >> 1) * 8;
      std::uint64_t bytes = (header >> 1) * static_cast<std::uint64_t>(bit_width);
      std::size_t avail = len - i;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(values, count - o));
      // The last run may be cut short by writers; the values needed must be present.
      std::size_t need_bytes = (take * static_cast<std::size_t>(bit_width) + 7) / 8;
      if (need_bytes > avail) return false;
      const unsigned char* q = p + i;
      const std::size_t w = static_cast<std::size_t>(bit_width);
      // Value k starts at bit k * w: one 8-byte load holds it (w <= 32, the
      // shift at most 7) while the load stays inside the data; the values after
      // that are gathered byte by byte.
      const std::size_t fast = std::min(take, avail >= 8 ? (avail - 8) * 8 / w + 1 : 0);
      std::uint32_t* dst = out + o;
      // Whole groups first while their last load stays inside the data.
      const std::size_t last_load = 8 + 7 * w / 8;
      const std::size_t groups = std::min(take / 8, avail >= last_load ? (avail - last_load) / w + 1 : 0);
      UNPACK[w](q, groups, dst);
      for (std::size_t k = 8 * groups, bit = 8 * groups * w; k < fast; ++k, bit += w) {
        std::uint64_t word;
        std::memcpy(&word, q + (bit >> 3), 8);
        dst[k] = static_cast<std::uint32_t>((word >> (bit & 7)) & mask);
      }
      for (std::size_t k = std::max(fast, 8 * groups); k < take; ++k) {
        const std::size_t bit = k * w, byte = bit >> 3, shift = bit & 7;
        const std::size_t nb = (shift + w + 7) / 8;
        std::uint64_t acc = 0;
        for (std::size_t j = 0; j < nb; ++j) acc |= static_cast<std::uint64_t>(q[byte + j]) << (8 * j);
        dst[k] = static_cast<std::uint32_t>((acc >> shift) & mask);
      }
      o += take;
      i += static_cast<std::size_t>(std::min<std::uint64_t>(bytes, avail));
    }
  }
  return true;
}

namespace {

// Each byte's 8 bits (lowest first) as 8 bytes of 0 or 1 (little-endian).
struct BitBytes {
  std::uint64_t of[256];
  constexpr BitBytes() : of() {
    for (unsigned x = 0; x < 256; ++x) {
      std::uint64_t v = 0;
      for (unsigned b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>((x >> b) & 1) << (8 * b);
      of[x] = v;
    }
  }
};
constexpr BitBytes BIT_BYTES;

}  // namespace

bool decode_levels(const unsigned char* p, std::size_t len, std::size_t count, std::uint8_t* out,
                   std::size_t& present) {
  present = 0;
  std::size_t i = 0, o = 0;
  while (o < count) {
    std::uint64_t header = 0;
    if (!read_run_header(p, len, i, header)) return false;
    if ((header & 1) == 0) {
      if (i >= len) return false;
      const std::uint8_t v = p[i++] != 0 ? 1 : 0;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(header >> 1, count - o));
      std::memset(out + o, v, take);
      if (v) present += take;
      o += take;
    } else {
      const std::uint64_t groups = header >> 1;  // 8 values, one byte each group
      const std::size_t avail = len - i;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(groups * 8, count - o));
      if ((take + 7) / 8 > avail) return false;
      const unsigned char* q = p + i;
      const std::size_t full = take / 8;
      for (std::size_t b = 0; b < full; ++b) {
        std::memcpy(out + o + 8 * b, &BIT_BYTES.of[q[b]], 8);
        present += static_cast<std::size_t>(__builtin_popcount(q[b]));
      }
      for (std::size_t k = 8 * full; k < take; ++k) {
        const std::uint8_t v = (q[k / 8] >> (k % 8)) & 1;
        out[o + k] = v;
        present += v;
      }
      o += take;
      i += static_cast<std::size_t>(std::min<std::uint64_t>(groups, avail));
    }
  }
  return true;
}

// Reads at most ten bytes and leaves i after the last one read, also on failure.
bool read_uleb(const unsigned char* p, std::size_t len, std::size_t& i, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (i >= len) return false;
    unsigned char b = p[i++];
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Rebuilds the values by adding up deltas. On success i stands after the last miniblock needed, so
// the caller can read on from there.
bool decode_delta(const unsigned char* p, std::size_t len, std::size_t& i, std::size_t count,
                  std::vector<std::int64_t>& out) {
  std::uint64_t block, minis, total, first;
  if (!read_uleb(p, len, i, block) || !read_uleb(p, len, i, minis) || !read_uleb(p, len, i, total) ||
      !read_uleb(p, len, i, first)) {
    return false;
  }
  // The last test is needed because minis above block gives a quotient of 0, which would pass as a
  // multiple of 32.
  if (block == 0 || minis == 0 || block % 128 != 0 || block / minis % 32 != 0 || minis > block) return false;
  if (total < count) return false;
  // Each miniblock has a width byte in the data.
  if (minis > len - i) return false;
  const std::uint64_t per_mini = block / minis;
  out.resize(count);
  if (count == 0) return true;
  // Undoes the zigzag coding in unsigned arithmetic: 0, 1, 2, 3 become 0, -1, 1, -2.
  std::uint64_t value = (first >> 1) ^ (~(first & 1) + 1);
  out[0] = static_cast<std::int64_t>(value);
  std::size_t o = 1;
  std::vector<unsigned char> widths(minis);
  while (o < count) {
    std::uint64_t zz;
    if (!read_uleb(p, len, i, zz)) return false;
    std::uint64_t min_delta = (zz >> 1) ^ (~(zz & 1) + 1);
    if (minis > len - i) return false;
    std::memcpy(widths.data(), p + i, minis);
    i += minis;
    // The widths of all miniblocks are present even when the values end early, but the loop reads
    // no data for those past count.
    for (std::uint64_t m = 0; m < minis && o < count; ++m) {
      unsigned w = widths[m];
      if (w > 64) return false;
      // Divides evenly, since per_mini is a multiple of 32: 32 values of 5 bits take 20 bytes.
      std::size_t bytes = static_cast<std::size_t>(per_mini * w / 8);
      // The final miniblock may lack its padding; the check in the loop still demands the bits of
      // every value wanted.
      std::size_t avail = std::min(bytes, len - i);
      const unsigned char* q = p + i;
      std::uint64_t mask = w == 64 ? ~0ull : ((1ull << w) - 1);
      std::size_t bit = 0;
      for (std::uint64_t k = 0; k < per_mini && o < count; ++k) {
        std::uint64_t d = 0;
        if (w > 0) {
          if ((bit + w + 7) / 8 > avail) return false;
          // Gather w bits starting at `bit` (LSB first).
          std::size_t byte = bit / 8, shift = bit % 8;
          // A 64-bit delta that starts at bit 7 of a byte spans 71 bits, or nine bytes, which is
          // more than 64 bits can hold.
          unsigned __int128 acc = 0;
          std::size_t need = (shift + w + 7) / 8;
          for (std::size_t b = 0; b < need; ++b) acc |= static_cast<unsigned __int128>(q[byte + b]) << (8 * b);
          d = static_cast<std::uint64_t>(acc >> shift) & mask;
          bit += w;
        }
        // Wraps modulo 2^64, so negative steps work: a minimum of -2 and a stored 5 add 3.
        value += min_delta + d;
        out[o++] = static_cast<std::int64_t>(value);
      }
      i += avail;
    }
  }
  return true;
}

}  // namespace hojinavi::parquet
