#pragma once
// Text normalisation shared by both postal-code searchers, plus the two file
// helpers of their downloads.
//
// Every text is UTF-8; a "character" is one Unicode code point and a "digit"
// is one of the ASCII digits 0 to 9 (full-width digits become ASCII digits in
// the first step of normalize_city_name). Byte sequences that are not valid
// UTF-8 are read as U+FFFD, so every function accepts any byte string.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/common/logger.h"
#include "core/common/text.h"
#include "core/postara_engine/replacement_map.h"

namespace hojinavi::postara_engine {

// The engine's version text.
inline constexpr const char* VERSION = HOJINAVI_VERSION_TEXT;

// The base normalisation of city names, town-area names, koaza texts and whole
// addresses: NFKC, whitespace removed, small/old katakana unified, ケ/ガ/ノ
// between non-katakana turned into hiragana, old kanji forms replaced, and
// kanji numerals before 条 and 区 written in digits.
std::string normalize_city_name(std::string_view name, const ReplacementMap& replacement_map);

// Shortest round-trip text of a floating number ("1.5", "100.0", "nan", "inf").
std::string _number_text(double value);

// A value that is not text is normalised through its text form.
template <typename T>
requires(std::is_arithmetic_v<T> && !std::same_as<T, char> && !std::same_as<T, bool>) std::string
    normalize_city_name(T value, const ReplacementMap& replacement_map) {
  if constexpr (std::is_integral_v<T>) {
    return normalize_city_name(std::string_view(std::to_string(value)), replacement_map);
  } else {
    return normalize_city_name(std::string_view(_number_text(static_cast<double>(value))), replacement_map);
  }
}

// The normalisation of a whole address as a person writes it: normalize_city_name,
// connectors between digits turned into "-", 番地 between digits turned into "-"
// and after a digit deleted, kanji numerals before 丁目 and 線 in digits, and in
// Kyoto city the direction words unified.
std::string normalize_address(std::string_view address, const ReplacementMap& replacement_map);
// The same without the per-thread memo of the last address (for tests).
std::string normalize_address_once(std::string_view address, const ReplacementMap& replacement_map);

// Writes the kanji number standing directly before `word` in digits
// (二十三条 -> 23条, 十条 -> 10条, 一〇条 -> 10条). Numbers from one hundred up
// are not converted.
std::string replace_chinese_numerals_with_arabic(std::string_view address, std::string_view word);

// Replaces every character that is a key of the map by its value.
std::string replace_characters(std::string_view value, const ReplacementMap& replacement_map);

// True when the text begins with "京都府京都市" or "京都市".
bool startswith_kyoto(std::string_view address);

// Kyoto direction words: 上ル -> 上る, 下ル -> 下る, 入る -> 入, 入ル -> 入, only for
// a text for which startswith_kyoto is true.
std::string _normalize_kyoto_city_address(std::string_view address);

// Deletes every 大字, then every 小字, then every 字.
std::string remove_aza(std::string_view address);

// Keeps one generation of a downloaded data file: creates both folders when
// missing, and when the current folder holds a CSV file, empties the previous
// folder, moves the file there and empties the current folder. Both paths end
// with "/". File-system failures are thrown (std::filesystem::filesystem_error).
void create_directories(const std::string& current_dir, const std::string& previous_dir, Logger* logger = nullptr);

// The first "*.csv" (then "*.CSV") file directly in the folder, else the first
// one in the folder's first subfolder; the empty text when there is none or the
// folder does not exist. `dir_path` ends with "/".
std::string get_csv_file_path(const std::string& dir_path);

// ---- small UTF-8 helpers used by the searchers ----

// Number of code points of a UTF-8 text (an invalid byte counts as one).
using text::char_count;

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
using text::sanitize_utf8;

// True when `text` is valid UTF-8.
using text::is_valid_utf8;

// Every occurrence of `from` replaced by `to`, non-overlapping from the left
// (nothing is replaced when `from` is empty).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The text with the first occurrence of `what` deleted.
std::string remove_first(std::string_view text, std::string_view what);

// Unicode NFKC normalisation (invalid UTF-8 reads as U+FFFD).
inline std::string nfkc_normalize(std::string_view text) { return text::nfkc(text); }

// (digit)の(digit) and (digit)ノ(digit): the の or ノ becomes "-", non-overlapping from the left.
std::string replace_no_between_digits(std::string_view text);

// (digit)W(digit): W becomes "-", non-overlapping from the left.
std::string replace_text_between_digits(std::string_view text, std::string_view w);

// (digit)W: W is deleted, non-overlapping from the left.
std::string delete_text_after_digit(std::string_view text, std::string_view w);

// The code point that ends at byte offset `end` (U+FFFD when none or invalid).
char32_t char_before(std::string_view text, std::size_t end);

// Compares two runs of ASCII digits by value (any length): -1, 0 or 1.
int compare_digit_runs(std::string_view a, std::string_view b);

}  // namespace hojinavi::postara_engine
