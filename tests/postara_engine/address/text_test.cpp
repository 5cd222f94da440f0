// The shared text helpers: UTF-8 decoding of valid and broken input, encoding of
// every code point class, NFKC and the whitespace rule.
#include "core/common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace hojinavi::text {
namespace {

// pos is the byte offset where decoding starts; length is the number of bytes the decoder must
// report as used.
struct DecodeCase {
  const char* what;
  std::string bytes;
  std::size_t pos;
  char32_t code_point;
  std::size_t length;
};

TEST(Utf8, DecodesValidAndBrokenSequences) {
  // Every broken sequence gives U+FFFD with length 1, so a caller moves on by one byte and can
  // pick up the next valid character. For E6 9D a that means two replacements and then a. Literals
  // such as "\x80" "a" are split because a hex escape would otherwise take the a as another digit.
  const DecodeCase cases[] = {
      {"ASCII", "a", 0, U'a', 1},
      {"two bytes", "\xC2\xA2", 0, 0xA2, 2},
      {"three bytes", "東", 0, U'東', 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"lone continuation byte",
       "\x80"
       "a",
       0, REPLACEMENT_CHARACTER, 1},
      {"overlong form", "\xC0\xAF", 0, REPLACEMENT_CHARACTER, 1},
      {"truncated at the end", "\xE6\x9D", 0, REPLACEMENT_CHARACTER, 1},
      {"interrupted by ASCII",
       "\xE6\x9D"
       "a",
       0, REPLACEMENT_CHARACTER, 1},
      {"encoded surrogate", "\xED\xA0\x80", 0, REPLACEMENT_CHARACTER, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, REPLACEMENT_CHARACTER, 1},
      {"in the middle of a text", "a東b", 1, U'東', 3},
  };
  for (const DecodeCase& c : cases) {
    const Decoded d = decode_utf8(c.bytes, c.pos);
    EXPECT_EQ(d.code_point, c.code_point) << c.what;
    EXPECT_EQ(d.length, c.length) << c.what;
  }
  // The position is the end of the wanted character: a is one byte and 東 three, so offset 4 finds
  // 東 at offset 1.
  EXPECT_EQ(decode_utf8_before("a東", 4).code_point, U'東');
  EXPECT_EQ(decode_utf8_before("a東", 4).length, 3u);
  EXPECT_EQ(decode_utf8_before("a\x80", 2).code_point, REPLACEMENT_CHARACTER);
}

TEST(Utf8, EncodesEveryClassOfCodePoint) {
  for (const char32_t c : {U'a', char32_t{0xA2}, U'東', char32_t{0x1F600}}) {
    std::string out;
    append_utf8(out, c);
    // Checked by decoding again, so this relies on to_u32 being right for one to four bytes.
    EXPECT_EQ(to_u32(out), std::u32string(1, c));
  }
  // The first and last surrogate and the first value past U+10FFFF have no UTF-8 form, so the
  // bytes of U+FFFD are written instead.
  for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, c);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << static_cast<unsigned>(c);
  }
  EXPECT_EQ(to_utf8(U"株式会社"), "株式会社");
}

TEST(Utf8, ValidityCountAndSanitising) {
  EXPECT_TRUE(is_valid_utf8("東京都千代田区 1-1"));
  EXPECT_FALSE(is_valid_utf8("東京\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE6\x9D"));
  // The cut-off E6 9D at the end becomes two replacements, one per byte, matching the length of 1
  // that decode_utf8 reports.
  EXPECT_EQ(sanitize_utf8("東\xFF"
                          "a\xE6\x9D"),
            "東\xEF\xBF\xBD"
            "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_utf8("東京"), "東京");
  EXPECT_EQ(char_count("東京a"), 3u);
  // Invalid bytes count as one character each, which keeps the count equal to the length of
  // to_u32.
  EXPECT_EQ(char_count("\xFF\xFE"), 2u);
  EXPECT_EQ(to_u32("a\xFF"
                   "b"),
            (std::u32string{U'a', REPLACEMENT_CHARACTER, U'b'}));
}

TEST(Nfkc, NormalisesCompatibilityForms) {
  // The number of characters can change: ㈱ grows from one to three, and half-width カ with its
  // voicing mark shrinks to one.
  const std::pair<const char*, const char*> cases[] = {
      {"ＡＢＣ１２３（）", "ABC123()"},
      {"ｶﾌﾞｼｷｶﾞｲｼｬ", "カブシキガイシャ"},
      {"㈱", "(株)"},
      {"㈲山田", "(有)山田"},
      {"\u3000", " "},
      {"already normal 東京", "already normal 東京"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(nfkc(input), expected) << input;
  // Invalid bytes become U+FFFD before the normalisation.
  EXPECT_EQ(nfkc("Ａ\xFF"), "A\xEF\xBF\xBD");
}

TEST(Whitespace, WhiteSpacePropertyAndTheSeparatorControls) {
  for (const char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x1C}, char32_t{0x1F}, char32_t{0x85},
                           char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
                           char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(is_whitespace(c)) << static_cast<unsigned>(c);
  }
  // Near misses: U+001B lies just below the separator controls, U+200B just after the space
  // U+200A, and U+FEFF is invisible but has no White_Space property.
  for (const char32_t c : {U'a', char32_t{0x1B}, char32_t{0x200B}, char32_t{0xFEFF}, U'ー', U'_'}) {
    EXPECT_FALSE(is_whitespace(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace hojinavi::text
