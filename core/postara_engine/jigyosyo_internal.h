#pragma once
// Inside the office searcher: the character sets and signatures that its table
// building and its search share. Not for use outside core/postara_engine.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common/text.h"

namespace hojinavi::postara_engine::jigyosyo_internal {

inline std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sorted distinct code points of a UTF-8 text.
inline void char_set_of(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_utf8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

inline std::array<std::uint64_t, 2> signature_of(const char32_t* begin, const char32_t* end) {
  std::array<std::uint64_t, 2> sig{0, 0};
  for (const char32_t* p = begin; p != end; ++p) {
    const std::uint32_t h = static_cast<std::uint32_t>(*p) * 2654435761u;
    const std::uint32_t bit = h >> 25;  // 0..127
    sig[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return sig;
}

// True when every element of the sorted range a is in the sorted range b.
inline bool is_subset(const char32_t* a, std::size_t na, const char32_t* b, std::size_t nb) {
  if (na > nb) return false;
  std::size_t j = 0;
  for (std::size_t i = 0; i < na; ++i) {
    while (j < nb && b[j] < a[i]) ++j;
    if (j == nb || b[j] != a[i]) return false;
    ++j;
  }
  return true;
}

inline bool signature_within(const std::array<std::uint64_t, 2>& inner, const std::array<std::uint64_t, 2>& outer) {
  return (inner[0] & ~outer[0]) == 0 && (inner[1] & ~outer[1]) == 0;
}

}  // namespace hojinavi::postara_engine::jigyosyo_internal
