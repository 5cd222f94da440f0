#pragma once
// Text helpers shared by the whole core: UTF-8 decoding and encoding, Unicode
// NFKC normalisation (ICU's Normalizer2) and the whitespace rule of the address
// and office-name normalisations.
//
// Invalid UTF-8 is never an error here: a byte that does not start a valid
// sequence reads as U+FFFD of length one, so that every position of a text
// decodes to something and a scan always moves on.
#include <cstddef>
#include <string>
#include <string_view>

namespace hojinavi::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes
};

// The code point at byte `pos` (< text.size()); an invalid or truncated
// sequence reads as U+FFFD of length 1.
Decoded decode_utf8(std::string_view text, std::size_t pos);
// The code point that ends right before byte `end` (a character boundary, > 0).
// An invalid tail reads as U+FFFD spanning the bytes back to its start.
Decoded decode_utf8_before(std::string_view text, std::size_t end);

// Appends the UTF-8 form of one code point; surrogates and values above
// U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
// The code points of a text (invalid bytes as U+FFFD each).
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);

bool is_valid_utf8(std::string_view text);
// The text with every invalid byte replaced by U+FFFD (a copy when it is valid).
std::string sanitize_utf8(std::string_view text);
// The number of code points (invalid bytes count one each).
std::size_t char_count(std::string_view text);

// Unicode NFKC of a UTF-8 text; invalid bytes become U+FFFD first. A text that
// is already in NFKC comes back unchanged without being rebuilt.
std::string nfkc(std::string_view text);

// Whitespace as the normalisations count it: the Unicode White_Space property
// plus the four separator controls U+001C to U+001F.
bool is_whitespace(char32_t code_point);
// The text without the whitespace (is_whitespace) at its start; and at both ends.
std::string_view skip_leading_whitespace(std::string_view text);
std::string_view trim_whitespace(std::string_view text);

}  // namespace hojinavi::text
