/*
 * Brings Japanese address text into one spelling, so that differently written forms of an address
 * compare equal, and moves downloaded CSV files from a current to a previous folder.
 * normalize_address answers from a per-thread memo or calls normalize_address_once, which runs
 * normalize_city_name first and the digit rules after it, because those rules look for the ASCII
 * digits that NFKC makes of full-width ones. The text helpers take a view and return a new string,
 * so the steps chain by value and share no state beyond that memo. On the file side,
 * create_directories asks get_csv_file_path which file to keep, then empties both folders around
 * the move.
 */
#include "core/postara_engine/address_util.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/report.h"
#include "core/postara_engine/helper.h"

namespace hojinavi::postara_engine {

namespace fs = std::filesystem;

namespace {

using text::is_whitespace;

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// The code point at `pos`; an invalid sequence reads as U+FFFD of length 1.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const text::Decoded d = text::decode_utf8(s, pos);
  return {d.code_point, d.length};
}

// Testing single bytes is enough: in UTF-8 the bytes 0x30 to 0x39 never occur inside a multi-byte
// character.
bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// The range ends at U+30F1, so ン (U+30F3) counts as a non-katakana neighbour and does not block a
// replacement.
bool is_katakana_or_long_mark(char32_t cp) { return (cp >= 0x30A1 && cp <= 0x30F1) || cp == 0x30FC; }

// Replaces `target` by `replacement` where it has a neighbour on each side that is
// not katakana (U+30A1..U+30F1) nor "ー"; groups of three are taken from the left
// without overlapping.
std::string replace_between_non_katakana(std::string_view s, std::string_view target, std::string_view replacement) {
  if (s.find(target) == std::string_view::npos) return std::string(s);
  struct Cp {
    std::size_t off, len;
    char32_t cp;
  };
  // Both neighbours of a character are needed, and UTF-8 lengths vary, so the text is first
  // indexed by code point; the byte offsets are kept for copying.
  std::vector<Cp> cps;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    cps.push_back({i, d.len, d.cp});
    i += d.len;
  }
  // Just the first code point of `target` is compared, so `target` has to be a single character.
  const char32_t t = decode_at(target, 0).cp;
  std::string out;
  out.reserve(s.size());
  std::size_t p = 0;       // first code point index a new group may start at
  std::size_t copied = 0;  // bytes of s already copied
  // The first and the last character lack a neighbour on one side and are therefore never
  // replaced.
  for (std::size_t i = 1; i + 1 < cps.size(); ++i) {
    if (i - 1 < p) continue;
    if (cps[i].cp != t) continue;
    if (is_katakana_or_long_mark(cps[i - 1].cp) || is_katakana_or_long_mark(cps[i + 1].cp)) continue;
    out.append(s.substr(copied, cps[i].off - copied));
    out.append(replacement);
    copied = cps[i].off + cps[i].len;
    // The right neighbour belongs to this group and cannot be the left neighbour of the next one:
    // あケいケう becomes あがいケう, because after i = 1 the next group may start at index 3 at the
    // earliest.
    p = i + 2;
  }
  out.append(s.substr(copied));
  return out;
}

// Characters that stand for a hyphen when they are between two digits. Among them are the long
// mark ー (U+30FC) and the numeral 一 (U+4E00), so 3ー5 and 3一5 both become 3-5. The ASCII hyphen
// needs no entry, as it is already the result.
bool is_connector(char32_t cp) {
  switch (cp) {
    case U'の':
    case U'ノ':
    case 0x005F:
    case 0x00AF:
    case 0x02C9:
    case 0x02CD:
    case 0x02D7:
    case 0x0305:
    case 0x0320:
    case 0x0332:
    case 0x0335:
    case 0x0336:
    case 0x035E:
    case 0x035F:
    case 0x0C7C:
    case 0x1173:
    case 0x203E:
    case 0x207B:
    case 0x208B:
    case 0x2212:
    case 0x23AF:
    case 0x2500:
    case 0x2501:
    case 0x268A:
    case 0x2E3A:
    case 0x2E3B:
    case 0x2F00:
    case 0x30FC:
    case 0x3127:
    case 0x3161:
    case 0x3192:
    case 0x4E00:
    case 0xA8FB:
    case 0xFE58:
    case 0xFF0D:
    case 0xFF3F:
    case 0xFF70:
    case 0xFFDA:
    case 0xFFE3:
      return true;
    default:
      return (cp >= 0x2010 && cp <= 0x2015) || (cp >= 0x23BA && cp <= 0x23BD);
  }
}

// (\d)C(\d) -> \1-\2 for one character C accepted by `is_mid`, non-overlapping.
template <typename IsMid>
std::string replace_char_between_digits(std::string_view s, IsMid is_mid) {
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_digit_byte(s[i]) && i + 1 < s.size()) {
      const Decoded d = decode_at(s, i + 1);
      const std::size_t after = i + 1 + d.len;
      if (after < s.size() && is_digit_byte(s[after]) && is_mid(d.cp)) {
        out.append(s.substr(copied, i + 1 - copied));
        out.push_back('-');
        // Copying resumes at the right-hand digit itself, so that digit still reaches the output
        // although the scan skips it.
        copied = after;
        i = after + 1;  // the right-hand digit cannot start the next group
        continue;
      }
    }
    ++i;
  }
  // A replacement sets `copied` to at least 2, so 0 means that nothing matched and `out` is still
  // empty.
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

// (\d)W(\d) -> \1-\2 for the text W, non-overlapping.
std::string replace_text_between_digits_impl(std::string_view s, std::string_view w) {
  if (s.find(w) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // substr cannot throw here, as i + 1 is at most s.size(); near the end it yields a shorter
    // piece, which compares unequal to `w`.
    if (is_digit_byte(s[i]) && s.substr(i + 1, w.size()) == w) {
      const std::size_t after = i + 1 + w.size();
      if (after < s.size() && is_digit_byte(s[after])) {
        out.append(s.substr(copied, i + 1 - copied));
        out.push_back('-');
        copied = after;
        i = after + 1;
        continue;
      }
    }
    ++i;
  }
  out.append(s.substr(copied));
  return out;
}

// (\d)W -> \1, non-overlapping.
std::string delete_text_after_digit_impl(std::string_view s, std::string_view w) {
  if (s.find(w) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_digit_byte(s[i]) && s.substr(i + 1, w.size()) == w) {
      out.append(s.substr(copied, i + 1 - copied));
      copied = i + 1 + w.size();
      // Unlike in the replacing functions, no right-hand digit is consumed, so a digit directly
      // after the deleted text can start the next match: 1番地2番地 becomes 12.
      i = copied;
      continue;
    }
    ++i;
  }
  out.append(s.substr(copied));
  return out;
}

// Value of a single positional digit, or -1 for other characters. 十 is left out on purpose of the
// table's use: its value depends on its neighbours, which find_numeral_rule examines.
int numeral_value(char32_t cp) {
  switch (cp) {
    case U'〇':
      return 0;
    case U'一':
      return 1;
    case U'二':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return -1;
  }
}
// 一 to 九 (not 〇).
bool is_kanji_numeral(char32_t cp) {
  const int v = numeral_value(cp);
  return v >= 1;
}

constexpr std::string_view JU = "十";

// Code point that ends right before byte offset `end` (which is a boundary).
Decoded decode_before(std::string_view s, std::size_t end) {
  const text::Decoded d = text::decode_utf8_before(s, end);
  return {d.code_point, d.length};
}

// Needs a character for which numeral_value is not -1; the callers test that with is_kanji_numeral
// first.
std::string digit_text(char32_t cp) { return std::string(1, static_cast<char>('0' + numeral_value(cp))); }

// Finds the first match of one numeral rule; fills matched and rewritten text.
bool find_numeral_rule(std::string_view s, std::string_view word, int rule, std::string& matched,
                       std::string& rewritten) {
  std::size_t w = s.find(word);
  while (w != std::string_view::npos) {
    const std::string_view tail = s.substr(w, word.size());
    switch (rule) {
      // For 二十三条 the word is at byte 9: 三 is read before it, 十 is at bytes 3 to 5 and 二 before
      // that, which gives 23条.
      case 1: {  // N十N word
        if (w >= 1) {
          const Decoded c = decode_before(s, w);
          if (is_kanji_numeral(c.cp) && w >= c.len) {
            const std::size_t p1 = w - c.len;
            if (p1 >= JU.size() && s.substr(p1 - JU.size(), JU.size()) == JU) {
              const std::size_t p2 = p1 - JU.size();
              if (p2 >= 1) {
                const Decoded a = decode_before(s, p2);
                if (is_kanji_numeral(a.cp) && p2 >= a.len) {
                  matched = std::string(s.substr(p2 - a.len, w + word.size() - (p2 - a.len)));
                  rewritten.assign(digit_text(a.cp)).append(digit_text(c.cp)).append(tail);
                  return true;
                }
              }
            }
          }
        }
        break;
      }
      // 十五条 becomes 15条. The rule does not look at what precedes 十, so it must run after rule 1;
      // otherwise 二十三条 would turn into 二13条.
      case 2: {  // 十N word
        if (w >= 1) {
          const Decoded c = decode_before(s, w);
          if (is_kanji_numeral(c.cp) && w >= c.len) {
            const std::size_t p1 = w - c.len;
            if (p1 >= JU.size() && s.substr(p1 - JU.size(), JU.size()) == JU) {
              matched = std::string(s.substr(p1 - JU.size(), w + word.size() - (p1 - JU.size())));
              rewritten.assign("1").append(digit_text(c.cp)).append(tail);
              return true;
            }
          }
        }
        break;
      }
      // Numerals written digit by digit: 一〇条 becomes 10条, and a leading 〇 stays as a 0. This has
      // to follow rules 1 and 2, since it would take just the 三 of 二十三条.
      case 3: {  // [〇一..九]+ word
        std::size_t start = w;
        std::string digits;
        while (start > 0) {
          const Decoded c = decode_before(s, start);
          if (numeral_value(c.cp) < 0 || c.len > start) break;
          // The run is read from right to left, so each digit goes in front of those already
          // found.
          digits.insert(digits.begin(), static_cast<char>('0' + numeral_value(c.cp)));
          start -= c.len;
        }
        if (!digits.empty()) {
          matched = std::string(s.substr(start, w + word.size() - start));
          rewritten.assign(digits).append(tail);
          return true;
        }
        break;
      }
      // Here 十 stands directly before the word and the units digit is missing, so a 0 is written:
      // 三十条 becomes 30条.
      case 4: {  // N十 word
        if (w >= JU.size() && s.substr(w - JU.size(), JU.size()) == JU) {
          const std::size_t p1 = w - JU.size();
          if (p1 >= 1) {
            const Decoded a = decode_before(s, p1);
            if (is_kanji_numeral(a.cp) && p1 >= a.len) {
              matched = std::string(s.substr(p1 - a.len, w + word.size() - (p1 - a.len)));
              rewritten.assign(digit_text(a.cp)).append("0").append(tail);
              return true;
            }
          }
        }
        break;
      }
      // A bare 十 is ten. At the start of the text there is nothing before it to check; elsewhere
      // the preceding character is examined, and 北十条 becomes 北10条.
      case 5: {  // (^|[^一..九])十 word
        if (w >= JU.size() && s.substr(w - JU.size(), JU.size()) == JU) {
          const std::size_t p1 = w - JU.size();
          if (p1 == 0) {
            matched = std::string(s.substr(0, w + word.size()));
            rewritten.assign("10").append(tail);
            return true;
          }
          const Decoded a = decode_before(s, p1);
          if (!is_kanji_numeral(a.cp) && p1 >= a.len) {
            const std::size_t st = p1 - a.len;
            matched = std::string(s.substr(st, w + word.size() - st));
            // The character before 十 is part of `matched`, so it has to be written back ahead of
            // the 10.
            rewritten.assign(s.substr(st, a.len)).append("10").append(tail);
            return true;
          }
        }
        break;
      }
      default:
        return false;
    }
    // Continues behind this occurrence, so occurrences of `word` do not overlap, which agrees with
    // the count in replace_chinese_numerals_with_arabic.
    w = s.find(word, w + word.size());
  }
  return false;
}

}  // namespace

// Accepts fewer characters than is_connector: a long mark or dash between digits stays as it is.
std::string replace_no_between_digits(std::string_view text) {
  return replace_char_between_digits(text, [](char32_t c) { return c == U'の' || c == U'ノ'; });
}

std::string replace_text_between_digits(std::string_view text, std::string_view w) {
  return replace_text_between_digits_impl(text, w);
}

std::string delete_text_after_digit(std::string_view text, std::string_view w) {
  return delete_text_after_digit_impl(text, w);
}

char32_t char_before(std::string_view text, std::size_t end) {
  // Offsets with no character before them, and those beyond the text, are answered here so that
  // decode_before gets a valid end.
  if (end == 0 || end > text.size()) return 0xFFFD;
  return decode_before(text, end).cp;
}

std::string _number_text(double value) {
  // NaN is the one value that differs from itself.
  if (value != value) return "nan";
  if (value == std::numeric_limits<double>::infinity()) return "inf";
  if (value == -std::numeric_limits<double>::infinity()) return "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  std::string s(buf, res.ptr);
  // to_chars writes 100.0 as "100"; the suffix keeps a whole number recognisable as floating. Text
  // with an exponent is left alone.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::size_t pos = text.find(from);
  if (pos == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (pos != std::string_view::npos) {
    out.append(text.substr(copied, pos - copied));
    out.append(to);
    copied = pos + from.size();
    // The search goes on in the source text behind the match, so text that was just inserted is
    // not searched again, even if `to` contains `from`.
    pos = text.find(from, copied);
  }
  out.append(text.substr(copied));
  return out;
}

std::string remove_first(std::string_view text, std::string_view what) {
  const std::size_t pos = what.empty() ? std::string_view::npos : text.find(what);
  if (pos == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, pos));
  out.append(text.substr(pos + what.size()));
  return out;
}

// Leading zeros are dropped down to one last digit, so 007 equals 7 and 000 equals 0. Nothing is
// converted to an integer, hence no run is too long.
int compare_digit_runs(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // Without leading zeros the longer run is the larger number, 10 over 9; at equal length, byte
  // order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string replace_characters(std::string_view value, const ReplacementMap& replacement_map) {
  if (replacement_map.empty()) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const Decoded d = decode_at(value, i);
    // Characters of one byte are copied without a lookup, so ASCII keys in the map have no effect.
    // An invalid byte also has length 1 and passes through unchanged instead of becoming U+FFFD.
    if (d.len > 1) {
      const auto it = replacement_map.find(d.cp);
      if (it != replacement_map.end()) {
        out.append(it->second);
        i += d.len;
        continue;
      }
    }
    out.append(value.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// Each pass applies the first rule that matches anywhere and rewrites that spelling throughout the
// text. 二十三条五条 has two occurrences of 条: the first pass gives 23条五条 by rule 1, the second 23条5条 by
// rule 3.
std::string replace_chinese_numerals_with_arabic(std::string_view address, std::string_view word) {
  if (word.empty()) return std::string(address);
  std::size_t count = 0;
  for (std::size_t pos = address.find(word); pos != std::string_view::npos; pos = address.find(word, pos + word.size()))
    ++count;
  std::string s(address);
  if (count == 0) return s;
  std::string matched, rewritten;
  // A rewrite keeps the word and removes its kanji number, so one pass per occurrence is enough
  // and the loop is bounded.
  for (std::size_t pass = 0; pass < count; ++pass) {
    bool applied = false;
    // The rule order matters, because the longer forms with 十 must be gone before the shorter
    // rules see their tails.
    for (int rule = 1; rule <= 5 && !applied; ++rule) {
      if (find_numeral_rule(s, word, rule, matched, rewritten)) {
        s = replace_all(s, matched, rewritten);
        applied = true;
      }
    }
    if (!applied) break;  // later passes would find nothing either
  }
  return s;
}

// The step order carries meaning: NFKC comes first so that the later steps meet one form of each
// character, and the numerals come last so that a 条 or 区 produced by the map is seen too.
std::string normalize_city_name(std::string_view name, const ReplacementMap& replacement_map) {
  if (name.empty()) return {};
  // 1. NFKC.
  std::string s = text::nfkc(name);
  // 2. Whitespace.
  {
    std::string t;
    t.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      const Decoded d = decode_at(s, i);
      // NFKC has already turned the ideographic space U+3000 into an ordinary one.
      if (!is_whitespace(d.cp)) t.append(s, i, d.len);
      i += d.len;
    }
    s.swap(t);
  }
  // 3. Fixed replacements, in order.
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
      {"ヶ", "が"},     {"ヵ", "カ"},     {"ッ", "ツ"},     {"通り", "通"}, {"下リ", "下り"},
      {"上リ", "上り"}, {"登リ", "登り"}, {"渡ル", "渡る"}, {"ヱ", "エ"},
  };
  // These pairs apply wherever they occur, so ヶ becomes が even beside katakana, whereas the
  // full-size ケ handled next depends on its neighbours.
  for (const auto& [from, to] : kFixed) {
    if (s.find(from) != std::string::npos) s = replace_all(s, from, to);
  }
  // 4.-6. ケ, ガ and ノ between characters that are not katakana.
  s = replace_between_non_katakana(s, "ケ", "が");
  s = replace_between_non_katakana(s, "ガ", "が");
  s = replace_between_non_katakana(s, "ノ", "の");
  // 7. Old kanji forms.
  s = replace_characters(s, replacement_map);
  // 8. Kanji numerals before 条 and 区.
  s = replace_chinese_numerals_with_arabic(s, "条");
  s = replace_chinese_numerals_with_arabic(s, "区");
  return s;
}

bool startswith_kyoto(std::string_view address) {
  return address.starts_with("京都府京都市") || address.starts_with("京都市");
}

std::string _normalize_kyoto_city_address(std::string_view address) {
  std::string s(address);
  // Elsewhere these words could be part of a name, so any other text is returned unchanged.
  if (!startswith_kyoto(s)) return s;
  s = replace_all(s, "上ル", "上る");
  s = replace_all(s, "下ル", "下る");
  s = replace_all(s, "入る", "入");
  s = replace_all(s, "入ル", "入");
  return s;
}

std::string normalize_address(std::string_view address, const ReplacementMap& replacement_map) {
  // A collection normalises each address twice, in the office search and then
  // in the address search: each thread keeps its last answer for the shared
  // map (whose content never changes), so the second call costs a comparison.
  // The per-thread copy is plain bytes: a thread-local object must free nothing
  // when its thread ends (MinGW's emulated TLS releases the storage of such an
  // object before its destructor runs). Longer texts are not kept.
  constexpr std::size_t kCapacity = 1024;
  struct Last {
    std::size_t address_size = 0;
    std::size_t normalized_size = 0;
    // Tells an unused memo from a stored empty address, which has size 0 as well.
    bool valid = false;
    char address[kCapacity] = {};
    char normalized[kCapacity] = {};
  };
  static_assert(std::is_trivially_destructible_v<Last>);
  thread_local Last last;
  // The map is recognised by its identity, not its content. With any other map the memo is neither
  // read nor written, so an answer made with one map is not given for another.
  const bool memo = &replacement_map == &shared_kanji_map();
  if (memo && last.valid && std::string_view(last.address, last.address_size) == address) {
    return std::string(last.normalized, last.normalized_size);
  }
  std::string normalized = normalize_address_once(address, replacement_map);
  if (memo) {
    // A text that does not fit also discards the previous answer; 1024 bytes still fit, as the
    // sizes are stored separately and no terminator is needed.
    last.valid = address.size() <= kCapacity && normalized.size() <= kCapacity;
    if (last.valid) {
      std::copy(address.begin(), address.end(), last.address);
      std::copy(normalized.begin(), normalized.end(), last.normalized);
      last.address_size = address.size();
      last.normalized_size = normalized.size();
    }
  }
  return normalized;
}

// For example 二丁目３ノ４番地 leaves normalize_city_name as 二丁目3の4番地, the connector step gives 二丁目3-4番地,
// deleting 番地 gives 二丁目3-4, and the 丁目 step ends with 2丁目3-4.
std::string normalize_address_once(std::string_view address, const ReplacementMap& replacement_map) {
  std::string s = normalize_city_name(address, replacement_map);
  s = replace_char_between_digits(s, is_connector);
  // Must run before the deletion below: 1番地2番地 becomes 1-2番地 here and then 1-2, whereas deleting
  // first would merge the two numbers into 12.
  s = replace_text_between_digits_impl(s, "番地");
  s = delete_text_after_digit_impl(s, "番地");
  s = replace_chinese_numerals_with_arabic(s, "丁目");
  s = replace_chinese_numerals_with_arabic(s, "線");
  return _normalize_kyoto_city_address(s);
}

// The two-character words go first; removing 字 before them would leave a stray 大 or 小 in the text.
std::string remove_aza(std::string_view address) {
  std::string s = replace_all(address, "大字", "");
  s = replace_all(s, "小字", "");
  return replace_all(s, "字", "");
}

namespace {

// At least one character is kept, so the root "/" stays a path.
fs::path strip_slash(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  return path_from_utf8(d);
}

bool is_hidden(const fs::path& p) {
  const std::string name = path_to_utf8(p.filename());
  return !name.empty() && name.front() == '.';
}

// The first CSV file directly in `dir` (names ending in ".csv", then ".CSV"),
// in name order; empty when none.
std::string first_csv_in(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  std::vector<std::string> lower, upper;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (is_hidden(p)) continue;
    // A separate error code lets an entry that cannot be examined be skipped without ending the
    // loop, which tests `ec`.
    std::error_code ec2;
    if (!it->is_regular_file(ec2)) continue;
    const std::string name = path_to_utf8(p.filename());
    if (name.ends_with(".csv"))
      lower.push_back(name);
    else if (name.ends_with(".CSV"))
      upper.push_back(name);
  }
  // Directory iteration has no defined order; sorting makes the choice repeatable.
  std::sort(lower.begin(), lower.end());
  std::sort(upper.begin(), upper.end());
  if (!lower.empty()) return prefix + lower.front();
  if (!upper.empty()) return prefix + upper.front();
  return {};
}

}  // namespace

std::string get_csv_file_path(const std::string& dir_path) {
  std::error_code ec;
  const fs::path dir = strip_slash(dir_path);
  if (dir_path.empty() || !fs::is_directory(dir, ec)) return {};
  std::string prefix = dir_path;
  if (!prefix.ends_with("/") && !prefix.ends_with("\\")) prefix += "/";
  std::string found = first_csv_in(dir, prefix);
  if (!found.empty()) return found;
  std::vector<std::string> subdirs;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_hidden(it->path())) continue;
    std::error_code ec2;
    if (it->is_directory(ec2)) subdirs.push_back(path_to_utf8(it->path().filename()));
  }
  if (subdirs.empty()) return {};
  std::sort(subdirs.begin(), subdirs.end());
  // Just the first visible subfolder in name order is searched, even if it holds no CSV file and a
  // later one does.
  const std::string sub = subdirs.front();
  return first_csv_in(dir / path_from_utf8(sub), prefix + sub + "/");
}

// Without a CSV file in the current folder the previous one is left untouched, which is what lets
// DatasetLoading read the earlier data after a failed download.
void create_directories(const std::string& current_dir, const std::string& previous_dir, Logger* logger) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path current = strip_slash(current_dir);
  const fs::path previous = strip_slash(previous_dir);
  if (!fs::is_directory(previous)) fs::create_directories(previous);
  if (!fs::is_directory(current)) fs::create_directories(current);
  if (fs::is_directory(previous) && fs::is_directory(current)) {
    const std::string csv = get_csv_file_path(current_dir);
    if (!csv.empty()) {
      // Emptying the folder first leaves the moved file as its sole content, so get_csv_file_path
      // cannot pick an older one there.
      fs::remove_all(previous);
      fs::create_directories(previous);
      const fs::path from = path_from_utf8(csv);
      // Using the file name alone puts a file found in a subfolder directly into the previous
      // folder.
      const fs::path to = previous / from.filename();
      std::error_code ec;
      fs::rename(from, to, ec);
      if (ec) {  // another file system: copy, then remove
        // This overload throws on failure, so the source is removed only after a complete copy.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::remove(from);
      }
      // Runs after the move, since it also deletes whatever else the current folder held, such as
      // the downloaded archive.
      fs::remove_all(current);
      fs::create_directories(current);
    }
  }
  if (logger != nullptr) {
    logger->info(finished_line(
        "　ダウンロードしたファイルの保存先ディレクトリの作成、またはダウンロードファイルの移動処理が完了しました。",
        start));
  }
}

}  // namespace hojinavi::postara_engine
