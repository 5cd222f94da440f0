#pragma once
// Windows code page 932 (Microsoft's Shift_JIS with the NEC special characters,
// the NEC-selected and IBM extensions and the user-defined area), as Windows
// converts it: 0x5C is U+005C (shown as a yen sign by Japanese fonts), 0x7E is
// U+007E, 0x8160 is U+FF5E (～), 0x815F is U+FF3C, 0x818F is U+FFE5 (￥),
// ① is 0x8740, ㈱ is 0x878A. Characters with two codes encode the way Windows
// does (NEC row 13 before the IBM extensions, the IBM extensions before the
// NEC-selected copies). Nothing is substituted: a character without a code is an
// error naming it, with one exception: U+2212 −, U+301C 〜, U+2016 ‖, U+00A2 ¢,
// U+00A3 £ and U+00AC ¬ are written at their JIS X 0208 codes (0x817C, 0x8160,
// 0x8161, 0x8191, 0x8192, 0x81CA) as Shift_JIS tools write them; decoding those
// codes gives the characters of Windows' table (－ ～ ∥ ￠ ￡ ￢).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace hojinavi {

struct Cp932Result {
  std::string text;              // the converted bytes (UTF-8 for decode, code page 932 for encode)
  std::string error;             // empty on success
  std::size_t error_offset = 0;  // byte offset in the input of the failing character
  bool ok() const { return error.empty(); }
};

// UTF-8 to code page 932. Errors: input that is not UTF-8, or the first character
// without a code, e.g. "cannot encode U+1F600 '😀' in code page 932".
Cp932Result encode_cp932(std::string_view utf8);
// The single bytes that Windows decodes although Microsoft's published table
// gives them no character: 0x80 as U+0080, 0xA0 as U+F8F0, 0xFD to 0xFF as
// U+F8F1 to U+F8F3. Decoding follows Windows here; encoding gives these
// private-use code points no code, so they do not round-trip.
inline constexpr std::pair<unsigned char, char16_t> CP932_WINDOWS_SINGLE_BYTES[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

// Code page 932 to UTF-8, as Windows decodes it (the one decoder of the
// project). Errors: a byte sequence without a character (offset named): a lead
// byte at the end, a lead byte with a trail byte that makes no character, or a
// byte that begins no character (0x85, for instance).
Cp932Result decode_cp932(std::string_view bytes);
// True when the byte begins at least one two-byte character.
bool is_cp932_lead_byte(unsigned char byte);

// Appends the code page 932 bytes of one code point; false when it has none.
bool append_cp932(std::string& out, char32_t code_point);

}  // namespace hojinavi
