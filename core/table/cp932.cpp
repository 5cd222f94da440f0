#include "core/table/cp932.h"

#include "core/common/text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace hojinavi {

namespace {

// Conversion tables built once from ICU's "windows-31j" converter (the
// Microsoft table), used without fallbacks or substitution.
struct Cp932Tables {
  std::vector<std::uint16_t> encode;  // BMP code point -> code (0: none; single bytes stored as-is)
  std::vector<std::uint16_t> decode;  // (lead << 8 | trail) or single byte -> BMP code point (0xFFFF: none)
  std::array<bool, 256> lead{};       // bytes that begin a two-byte character
  bool ok = false;
  std::string error;
};

const Cp932Tables& tables() {
  static Cp932Tables t;
  static std::once_flag once;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &status);
    if (U_FAILURE(status)) {
      t.error = std::string("code page 932 converter is not available: ") + u_errorName(status);
      return;
    }
    ucnv_setFallback(conv, false);
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    t.encode.assign(0x10000, 0);
    t.decode.assign(0x10000, 0xFFFF);
    auto decode_one = [&](const char* bytes, int len) -> int {
      UChar out[4];
      UErrorCode st = U_ZERO_ERROR;
      ucnv_reset(conv);
      int32_t n = ucnv_toUChars(conv, out, 4, bytes, len, &st);
      if (U_FAILURE(st) || n != 1) return -1;
      return out[0];
    };
    for (int b = 0; b < 0x100; ++b) {
      char c = static_cast<char>(b);
      int u = decode_one(&c, 1);
      if (u >= 0) t.decode[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(u);
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (lead > 0x9F && lead < 0xE0) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        int u = decode_one(two, 2);
        if (u >= 0) t.decode[static_cast<std::size_t>(lead << 8 | trail)] = static_cast<std::uint16_t>(u);
      }
    }
    for (std::uint32_t u = 1; u < 0x10000; ++u) {
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      UChar in[1] = {static_cast<UChar>(u)};
      char out[8];
      UErrorCode st = U_ZERO_ERROR;
      ucnv_reset(conv);
      int32_t n = ucnv_fromUChars(conv, out, sizeof out, in, 1, &st);
      if (U_FAILURE(st) || n < 1 || n > 2) continue;
      std::uint16_t code = n == 1 ? static_cast<unsigned char>(out[0])
                                  : static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) << 8 |
                                                               static_cast<unsigned char>(out[1]));
      t.encode[u] = code;
    }
    ucnv_close(conv);
    // Five single bytes that ICU's table leaves without a character but Windows
    // decodes (MultiByteToWideChar with code page 932): 0x80 as U+0080, 0xA0 as
    // U+F8F0 and 0xFD to 0xFF as U+F8F1 to U+F8F3 (private-use code points).
    // Reading follows Windows; encoding is left as it is (these private-use
    // code points have no code there), so the five bytes do not round-trip.
    for (const auto& [byte, code_point] : CP932_WINDOWS_SINGLE_BYTES) {
      if (t.decode[byte] == 0xFFFF) t.decode[byte] = static_cast<std::uint16_t>(code_point);
    }
    // Lead bytes: those that begin at least one two-byte character.
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      for (int trail = 0x40; trail <= 0xFC && !t.lead[lead]; ++trail) {
        if (t.decode[static_cast<std::size_t>(lead << 8 | trail)] != 0xFFFF) t.lead[lead] = true;
      }
    }
    t.ok = true;
  });
  return t;
}

using text::append_utf8;

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// Six characters that Shift_JIS holds at JIS X 0208 positions and that many
// Windows text tools write there, although Windows' own table reads those codes
// back as other (full-width) characters. They are written at those codes, one
// way: reading the file gives the full-width forms.
std::uint16_t _one_way_code(char32_t cp) {
  switch (cp) {
    case U'\u2212':
      return 0x817C;  // MINUS SIGN → reads back as U+FF0D
    case U'\u301C':
      return 0x8160;  // WAVE DASH → U+FF5E
    case U'\u2016':
      return 0x8161;  // DOUBLE VERTICAL LINE → U+2225
    case U'\u00A2':
      return 0x8191;  // CENT SIGN → U+FFE0
    case U'\u00A3':
      return 0x8192;  // POUND SIGN → U+FFE1
    case U'\u00AC':
      return 0x81CA;  // NOT SIGN → U+FFE2
    default:
      return 0;
  }
}

}  // namespace

bool append_cp932(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  if (cp >= 0x10000) return false;
  if (const std::uint16_t one_way = _one_way_code(cp)) {
    out.push_back(static_cast<char>(one_way >> 8));
    out.push_back(static_cast<char>(one_way & 0xFF));
    return true;
  }
  const Cp932Tables& t = tables();
  if (!t.ok) return false;
  std::uint16_t code = t.encode[cp];
  if (code == 0) return false;
  if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  return true;
}

Cp932Result encode_cp932(std::string_view utf8) {
  Cp932Result r;
  const Cp932Tables& t = tables();
  if (!t.ok) {
    r.error = t.error;
    return r;
  }
  r.text.reserve(utf8.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      r.text.push_back(static_cast<char>(p[i++]));
      continue;
    }
    // p[i] is not ASCII: a valid sequence is longer than one byte.
    const text::Decoded decoded = text::decode_utf8(utf8, i);
    const char32_t cp = decoded.code_point;
    const std::size_t len = decoded.length;
    if (len == 1) {
      r.error = "the text is not valid UTF-8 at byte " + std::to_string(i);
      r.error_offset = i;
      r.text.clear();
      return r;
    }
    if (!append_cp932(r.text, cp)) {
      r.error = "cannot encode " + code_point_name(cp) + " '" + std::string(utf8.substr(i, len)) + "' in code page 932";
      r.error_offset = i;
      r.text.clear();
      return r;
    }
    i += len;
  }
  return r;
}

bool is_cp932_lead_byte(unsigned char byte) {
  const Cp932Tables& t = tables();
  return t.ok && t.lead[byte];
}

Cp932Result decode_cp932(std::string_view bytes) {
  Cp932Result r;
  const Cp932Tables& t = tables();
  if (!t.ok) {
    r.error = t.error;
    return r;
  }
  r.text.reserve(bytes.size() * 3 / 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      r.text.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::uint16_t u = t.decode[c];
    if (u != 0xFFFF) {
      append_utf8(r.text, u);
      ++i;
      continue;
    }
    if (i + 1 < n) {
      u = t.decode[static_cast<std::size_t>(c << 8 | p[i + 1])];
      if (u != 0xFFFF) {
        append_utf8(r.text, u);
        i += 2;
        continue;
      }
    }
    char buf[48];
    if (i + 1 < n) {
      std::snprintf(buf, sizeof buf, "0x%02X 0x%02X", c, p[i + 1]);
    } else {
      std::snprintf(buf, sizeof buf, "0x%02X at the end", c);
    }
    r.error = std::string("no code page 932 character for the bytes ") + buf + " at byte " + std::to_string(i);
    r.error_offset = i;
    r.text.clear();
    return r;
  }
  return r;
}

}  // namespace hojinavi
