#include "core/table/cp932.h"

#include <gtest/gtest.h>

namespace hojinavi {
namespace {

TEST(Cp932, CharactersRoundTripAsWindowsWritesThem) {
  struct Case {
    std::string utf8;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"abc", "abc"},
      {"\\", "\x5C"},  // shown as a yen sign on Japanese Windows
      {"~", "\x7E"},
      {"￥", "\x81\x8F"},  // U+FFE5
      {"～", "\x81\x60"},  // U+FF5E
      {"①", "\x87\x40"},
      {"㈱", "\x87\x8A"},
      {"Ⅰ", "\x87\x54"},  // NEC row 13 before the IBM copy
      {"ⅰ", "\xFA\x40"},  // IBM extension before the NEC-selected copy
      {"髙", "\xFB\xFC"},
      {"ｱ", "\xB1"},
      {"￢", "\x81\xCA"},
      {"\xEE\x80\x80", "\xF0\x40"},  // user-defined area U+E000
      {"東京都千代田区", "\x93\x8C\x8B\x9E\x93\x73\x90\xE7\x91\xE3\x93\x63\x8B\xE6"},
  };
  for (const auto& c : cases) {
    auto e = encode_cp932(c.utf8);
    ASSERT_TRUE(e.ok()) << c.utf8 << ": " << e.error;
    EXPECT_EQ(e.text, c.bytes) << c.utf8;
    auto d = decode_cp932(c.bytes);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.text, c.utf8);
  }
  // Duplicates decode to one character and encode to the Windows choice.
  EXPECT_EQ(decode_cp932("\xEE\xEF").text, "ⅰ");
  EXPECT_EQ(encode_cp932(decode_cp932("\xEE\xEF").text).text, "\xFA\x40");
}

TEST(Cp932, UnencodableCharacterIsNamedNeverSubstituted) {
  struct Case {
    std::string utf8;
    std::string code;
    std::size_t offset;
  };
  std::vector<Case> cases = {
      {"ab😀", "U+1F600", 2},
      {"x¥", "U+00A5", 1},  // the Latin-1 yen sign has no code of its own
      {"∓", "U+2213", 0},   // MINUS-OR-PLUS SIGN, beside the one-way minus sign
      {"한", "U+D55C", 0},
  };
  for (const auto& c : cases) {
    auto e = encode_cp932(c.utf8);
    ASSERT_FALSE(e.ok()) << c.utf8;
    EXPECT_NE(e.error.find(c.code), std::string::npos) << e.error;
    EXPECT_EQ(e.error_offset, c.offset);
    EXPECT_TRUE(e.text.empty());
  }
  EXPECT_FALSE(encode_cp932("\xFF").ok());
}

TEST(Cp932, ShiftJisPositionsOfSixCharactersAreWrittenOneWay) {
  struct Case {
    std::string utf8;
    std::string bytes;
    std::string read_back;  // what Windows' table gives for the code
  };
  const std::vector<Case> cases = {
      {"−", "\x81\x7C", "－"},   // U+2212 -> U+FF0D
      {"〜", "\x81\x60", "～"},  // U+301C -> U+FF5E
      {"‖", "\x81\x61", "∥"},    // U+2016 -> U+2225
      {"¢", "\x81\x91", "￠"},   // U+00A2 -> U+FFE0
      {"£", "\x81\x92", "￡"},   // U+00A3 -> U+FFE1
      {"¬", "\x81\xCA", "￢"},   // U+00AC -> U+FFE2
  };
  for (const auto& c : cases) {
    const auto e = encode_cp932("a" + c.utf8 + "b");
    ASSERT_TRUE(e.ok()) << c.utf8 << ": " << e.error;
    EXPECT_EQ(e.text, "a" + c.bytes + "b") << c.utf8;
    const auto d = decode_cp932(c.bytes);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.text, c.read_back) << c.utf8;
    // The full-width form keeps its own code.
    EXPECT_EQ(encode_cp932(c.read_back).text, c.bytes) << c.read_back;
  }
}

TEST(Cp932, DecodesTheSingleBytesWindowsDecodes) {
  // ICU's table gives these five bytes no character; Windows decodes them.
  const auto d = decode_cp932(
      "a\x80"
      "b\xA0\xFD\xFE\xFF"
      "c");
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.text, "a\u0080b\uF8F0\uF8F1\uF8F2\uF8F3c");
  // A lead byte still needs a trail byte, and 0xA0 is no lead byte.
  EXPECT_TRUE(is_cp932_lead_byte(0x81));
  EXPECT_TRUE(is_cp932_lead_byte(0xFC));
  for (const unsigned char b : {0x80, 0xA0, 0xA1, 0xDF, 0xFD, 0xFF, 0x41})
    EXPECT_FALSE(is_cp932_lead_byte(b)) << int(b);
  EXPECT_EQ(decode_cp932("\xA0\x40").text, "\uF8F0@");
}

TEST(Cp932, BadBytesAreErrorsWithOffset) {
  for (std::string bad :
       {std::string("ab\x81"), std::string("\x85\x40"), std::string("a\xFC"), std::string("\x81\x20")}) {
    auto d = decode_cp932(bad);
    EXPECT_FALSE(d.ok()) << bad;
    EXPECT_FALSE(d.error.empty());
  }
  EXPECT_EQ(decode_cp932("ab\x81").error_offset, 2u);
}

}  // namespace
}  // namespace hojinavi
