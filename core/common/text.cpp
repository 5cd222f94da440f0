#include "core/common/text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

namespace hojinavi::text {

Decoded decode_utf8(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return {REPLACEMENT_CHARACTER, 1};
  }
  if (pos + need >= s.size()) return {REPLACEMENT_CHARACTER, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {REPLACEMENT_CHARACTER, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {REPLACEMENT_CHARACTER, 1};
  return {cp, need + 1};
}

// Steps back over at most four bytes to a lead byte, then decodes forward. For E3 81 82 with end
// 3, start becomes 0 and the decoded length 3 lands exactly on end.
Decoded decode_utf8_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  int steps = 0;
  while (start > 0 && steps < 4) {
    --start;
    ++steps;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  const Decoded d = decode_utf8(s, start);
  if (start + d.length != end) return {REPLACEMENT_CHARACTER, end - start};
  return d;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Surrogates have no UTF-8 form, so they are written as U+FFFD, as are values above U+10FFFF;
    // the output therefore stays valid. An ordinary case: U+3042 becomes E3 81 82.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
      return;
    }
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out += "\xEF\xBF\xBD";
  }
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xE1 && b <= 0xEC && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;  // the common three-byte case (kana and most kanji)
      continue;
    }
    const Decoded d = decode_utf8(text, i);
    if (d.code_point == REPLACEMENT_CHARACTER && d.length == 1) return false;
    i += d.length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (d.code_point == REPLACEMENT_CHARACTER && d.length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// Counts code points, with a malformed byte as one, so the result equals to_u32(text).size().
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    i += decode_utf8(text, i).length;
    ++n;
  }
  return n;
}

std::string nfkc(std::string_view text) {
  // Looked up once: the first call builds ICU's instance, and the threads that
  // normalize at once all see it built (through the static's guard).
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode init_status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFKCInstance(init_status);
    return U_FAILURE(init_status) ? nullptr : instance;
  }();
  if (normalizer == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::string valid;
  std::string_view input = text;
  if (!is_valid_utf8(text)) {
    valid = sanitize_utf8(text);
    input = valid;
  }
  const icu::StringPiece piece(input.data(), static_cast<int32_t>(input.size()));
  if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(input);
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(input.size() + 8);
  icu::StringByteSink<std::string> sink(&out);
  normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(input);
  return out;
}

std::string_view skip_leading_whitespace(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    const Decoded d = decode_utf8(text, b);
    if (!is_whitespace(d.code_point)) break;
    b += d.length;
  }
  return text.substr(b);
}

std::string_view trim_whitespace(std::string_view text) {
  text = skip_leading_whitespace(text);
  std::size_t e = text.size();
  while (e > 0) {
    const Decoded d = decode_utf8_before(text, e);
    if (!is_whitespace(d.code_point)) break;
    e -= d.length;
  }
  return text.substr(0, e);
}

bool is_whitespace(char32_t cp) {
  // The ASCII range also accepts the separators 0x1C to 0x1F, which the Unicode property used
  // below does not include.
  if (cp < 0x80) return cp == U' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

}  // namespace hojinavi::text
