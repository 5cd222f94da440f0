#pragma once
// Helpers shared by the table, CSV and Parquet code (not part of the public API).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/common/memory.h"
#include "core/common/parallel.h"
#include "core/common/report.h"
#include "core/table/data_model.h"

namespace hojinavi::table_internal {

// parallel_tasks of core/common/parallel under the name the Parquet reader and
// the shaping reader call it by.
template <class F>
void parallel_for(std::size_t tasks, unsigned threads, F&& fn) {
  parallel_tasks(tasks, threads, std::forward<F>(fn));
}

// The allocator helpers of core/common/memory, under the names this code uses.
using hojinavi::release_free_memory;
inline void advise_huge(void* p, std::size_t bytes) { advise_huge_pages(p, bytes); }

// The message for an exception caught at a public entry point.
using hojinavi::exception_message;

inline std::uint64_t load_u64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

// A fast non-cryptographic hash of bytes.
inline std::uint64_t hash_bytes(std::string_view s, std::uint64_t seed = 0x9E3779B97F4A7C15ULL) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = seed ^ (n * 0xff51afd7ed558ccdULL);
  while (n >= 8) {
    h = (h ^ load_u64(p)) * 0x9E3779B97F4A7C15ULL;
    h = (h << 31) | (h >> 33);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * 0xC2B2AE3D27D4EB4FULL;
  }
  return mix64(h);
}

// The first 8 bytes as a big-endian number (shorter texts padded with zeros):
// comparing these numbers orders like comparing the bytes.
inline std::uint64_t prefix_key(std::string_view s) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(b, s.data(), s.size() < 8 ? s.size() : 8);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

// Faults in the pages of fresh buffers on many threads at once, before they are
// first written. A fresh page costs far more than writing it, and a single
// thread filling a large buffer pays for all of its pages alone; here each 2 MB
// piece is touched on its own thread (one zero byte per page, inside the
// reserved capacity: fresh pages hold zeros, so no content changes).
class Prefault {
 public:
  void add(void* p, std::size_t bytes) {
    if (bytes >= MIN_BYTES) ranges_.push_back({static_cast<unsigned char*>(p), bytes});
  }
  // The whole allocated capacity of a vector or string (reserve() it first).
  template <class Buffer>
  void add_capacity(Buffer& buffer) {
    add(buffer.data(), buffer.capacity() * sizeof(buffer[0]));
  }
  // The ranges added so far in pieces of at most 2 MB, for work that faults
  // them in among other tasks (touch() each piece); the ranges are cleared.
  std::vector<std::pair<unsigned char*, std::size_t>> take_pieces() {
    std::vector<std::pair<unsigned char*, std::size_t>> pieces;
    for (auto [start, bytes] : ranges_) {
      for (std::size_t at = 0; at < bytes; at += PIECE) pieces.push_back({start + at, std::min(PIECE, bytes - at)});
    }
    ranges_.clear();
    return pieces;
  }
  // Faults in one piece: its first byte, then the first byte of each later page in it.
  static void touch(std::pair<unsigned char*, std::size_t> piece) {
    volatile unsigned char* p = piece.first;
    std::size_t first = PAGE - (reinterpret_cast<std::uintptr_t>(piece.first) & (PAGE - 1));
    p[0] = 0;
    for (std::size_t at = first; at < piece.second; at += PAGE) p[at] = 0;
  }
  void run(unsigned threads) {
    const auto pieces = take_pieces();
    parallel_tasks(pieces.size(), threads, [&](std::size_t k) { touch(pieces[k]); });
  }

 private:
  static constexpr std::size_t PAGE = 4096, PIECE = 2u << 20;
  static constexpr std::size_t MIN_BYTES = 1u << 20;
  std::vector<std::pair<unsigned char*, std::size_t>> ranges_;
};

// ---- The buffers of new columns ---------------------------------------------------

// One new column's buffers, taken once at their final size: text has bytes
// and offsets (rows + 1), uint8 values; either a validity when it may have
// missing values. The three steps: reserve_column() (the memory, its capacity
// added to a Prefault), the pages faulted in (the Prefault's run(), or its
// pieces among other tasks), then the sizing steps (each writes one buffer's
// first contents over resident memory); make_column() hands them over.
struct ColumnBuffers {
  std::string bytes;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> validity;
};

// What a column's buffers hold.
struct ColumnShape {
  bool text = true;
  std::size_t rows = 0;
  std::uint64_t bytes = 0;  // text bytes
  bool validity = false;
  std::uint8_t validity_fill = 0;  // each validity byte once sized
  bool huge = false;               // huge pages asked for the text buffers
};

inline void reserve_column(ColumnBuffers& b, const ColumnShape& s, Prefault& prefault) {
  if (s.text) {
    b.bytes.reserve(s.bytes);
    b.offsets.reserve(s.rows + 1);
    if (s.huge) {
      advise_huge(b.bytes.data(), b.bytes.capacity());
      advise_huge(b.offsets.data(), b.offsets.capacity() * sizeof(std::uint64_t));
    }
    prefault.add_capacity(b.bytes);
    prefault.add_capacity(b.offsets);
  } else {
    b.values.reserve(s.rows);
    prefault.add_capacity(b.values);
  }
  if (s.validity) {
    b.validity.reserve(s.rows);
    prefault.add_capacity(b.validity);
  }
}

// The steps that size the buffers of `b` (any order, any thread; `b` and the
// shape must outlive them).
inline std::vector<std::function<void()>> sizing_steps(ColumnBuffers& b, const ColumnShape& s) {
  std::vector<std::function<void()>> steps;
  if (s.text) {
    steps.push_back([&b, &s] { b.bytes.resize(s.bytes); });
    steps.push_back([&b, &s] { b.offsets.assign(s.rows + 1, 0); });
  } else {
    steps.push_back([&b, &s] { b.values.resize(s.rows); });
  }
  if (s.validity) steps.push_back([&b, &s] { b.validity.assign(s.rows, s.validity_fill); });
  return steps;
}

// Every column's buffers: reserved, faulted in on all threads, then sized in parallel.
inline void allocate_columns(std::vector<ColumnBuffers>& buffers, const std::vector<ColumnShape>& shapes,
                             unsigned threads) {
  Prefault prefault;
  for (std::size_t c = 0; c < buffers.size(); ++c) reserve_column(buffers[c], shapes[c], prefault);
  prefault.run(threads);
  std::vector<std::function<void()>> steps;
  for (std::size_t c = 0; c < buffers.size(); ++c) {
    for (auto& step : sizing_steps(buffers[c], shapes[c])) steps.push_back(std::move(step));
  }
  parallel_tasks(steps.size(), threads, [&](std::size_t k) { steps[k](); });
}

// The column the buffers make (they are moved into it).
inline Column make_column(ColumnBuffers& b, bool text) {
  if (text) {
    if (b.offsets.empty()) b.offsets.assign(1, 0);
    return Column(std::make_shared<const TextColumn>(std::move(b.bytes), std::move(b.offsets), std::move(b.validity)));
  }
  return Column(std::make_shared<const UInt8Column>(std::move(b.values), std::move(b.validity)));
}

// resize() of a fresh buffer whose pages are faulted in on all threads first.
template <class Buffer>
void resize_fresh(Buffer& buffer, std::size_t n, unsigned threads) {
  buffer.reserve(n);
  Prefault prefault;
  prefault.add_capacity(buffer);
  prefault.run(threads);
  buffer.resize(n);
}

}  // namespace hojinavi::table_internal
