// The office searcher: construction and messages, the office-name and address
// normalisations, and the searches.
#include "core/postara_engine/jigyosyo_searcher.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <exception>

#include "core/common/parallel.h"
#include "core/common/report.h"
#include "core/common/settings.h"
#include "core/common/text.h"
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"
#include "core/table/cp932.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/helper.h"
#include "core/postara_engine/jigyosyo_internal.h"

namespace hojinavi::postara_engine {

using namespace jigyosyo_internal;

namespace {

// The two labels tell the reader of the log at which stage a search failed: the first when no
// office name matched, the second when names matched but the address ruled them out.
constexpr const char* NAME_OFFICE = "事業所名";
constexpr const char* NAME_OFFICE_ADDRESS = "事業所の住所";

using text::append_utf8;
using text::is_whitespace;
using text::nfkc;
using text::to_u32;

// Characters deleted from office names.
bool is_deleted_office_char(char32_t c) {
  switch (c) {
    case U'(':
    case U')':
    case U'{':
    case U'}':
    case U'[':
    case U']':
    case U'\\':
    case U'.':
    case U'-':
    case U'<':
    case U'>':
    case U':':
    case U';':
    case U'/':
    case U',':
    case U'_':
    case U'~':
    case U'「':
    case U'」':
    case U'『':
    case U'』':
    case U'【':
    case U'】':
    case U'〈':
    case U'〉':
    case U'《':
    case U'》':
    case U'〔':
    case U'〕':
    case U'、':
    case U'。':
    case U'\u2015':
    case U'\u30FB':
      return true;
    default:
      return false;
  }
}

// One legal-form rule: "(X)" anywhere and "X)" (or "Y)") at a word start become
// " FULL ". A word start is the start of the text or right after a whitespace
// character; that whitespace character belongs to the match.
struct LegalFormRule {
  char32_t abbreviation;
  char32_t alternative;  // a second "Y)" at a word start, or 0
  const char32_t* full_form;
};

constexpr LegalFormRule LEGAL_FORM_RULES[] = {
    {U'株', U'カ', U"株式会社"}, {U'有', 0, U"有限会社"}, {U'独', 0, U"独立行政法人"}, {U'財', 0, U"財団法人"},
    {U'学', 0, U"学校法人"},     {U'医', 0, U"医療法人"}, {U'社', 0, U"社団法人"},     {U'宗', 0, U"宗教法人"},
};

std::u32string apply_legal_form_rule(const std::u32string& text, const LegalFormRule& rule) {
  const std::size_t n = text.size();
  auto word_start_form_at = [&](std::size_t i) {
    return i + 1 < n && text[i + 1] == U')' &&
           (text[i] == rule.abbreviation || (rule.alternative != 0 && text[i] == rule.alternative));
  };
  std::u32string out;
  out.reserve(n + 16);
  auto emit_full = [&] {
    out.push_back(U' ');
    out.append(rule.full_form);
    out.push_back(U' ');
  };
  std::size_t i = 0;
  while (i < n) {
    // Each form is replaced alike; they differ in how many characters they take.
    if (text[i] == U'(' && i + 2 < n && text[i + 1] == rule.abbreviation &&
        text[i + 2] == U')') {  // NOLINT(bugprone-branch-clone)
      emit_full();
      i += 3;
    } else if (i == 0 && word_start_form_at(0)) {
      emit_full();
      i += 2;
    } else if (is_whitespace(text[i]) && word_start_form_at(i + 1)) {
      emit_full();
      i += 3;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, messages

JigyosyoSearcher::JigyosyoSearcher() : _logger(nullptr), _replacement_map(shared_kanji_map()) {}

JigyosyoSearcher::JigyosyoSearcher(const TaskContext& context)
    : _logger(&context.logger), _display_status(context.status), _replacement_map(shared_kanji_map()) {}

void JigyosyoSearcher::_show(const std::string& text) const {
  if (_display_status) _display_status(text);
}

void JigyosyoSearcher::_info(const std::string& text) const {
  if (_logger) _logger->info(text);
}

void JigyosyoSearcher::_error(const std::string& text) const {
  if (_logger) _logger->error(text);
}

void JigyosyoSearcher::_log_finish_message(const std::string& msg, std::int64_t start_us) const {
  if (!_logger) return;
  // now_us() counts on the steady clock from its epoch.
  _logger->info(finished_line(msg, report_clock::time_point(std::chrono::microseconds(start_us))));
}

// ---------------------------------------------------------------------------
// Normalisation and the character-set test

std::string JigyosyoSearcher::_normalize_office_name(std::string_view office_name) const {
  std::u32string text = to_u32(nfkc(office_name));
  // Every legal-form pattern ends with ")"; a rule runs only when its letter occurs.
  if (text.find(U')') != std::u32string::npos) {
    for (const auto& rule : LEGAL_FORM_RULES) {
      if (text.find(rule.abbreviation) == std::u32string::npos &&
          (rule.alternative == 0 || text.find(rule.alternative) == std::u32string::npos)) {
        continue;
      }
      text = apply_legal_form_rule(text, rule);
    }
  }
  std::string out;
  out.reserve(text.size() * 3);
  for (char32_t c : text) {
    if (is_deleted_office_char(c) || is_whitespace(c)) continue;
    if (c == U'\u30F6')
      c = U'ケ';
    else if (c == U'\u30F5')
      c = U'カ';
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The map's keys are all ideographs.
    if (c >= 0x3400) {
      const auto found = _replacement_map.find(c);
      if (found != _replacement_map.end()) {
        out += found->second;
        continue;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

std::string JigyosyoSearcher::_normalize_address_for_matching(std::string_view address) const {
  // The table's addresses and the searched address must both pass through this method, or their
  // character sets and the exact comparison would not agree.
  std::string text = remove_aza(normalize_address(address, _replacement_map));
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  static constexpr std::string_view NO = "の";
  static constexpr std::string_view CHO = "町";
  // Removes の and 町 wherever they occur: 霞の丘町1 leaves 霞丘1. Stepping by single bytes cannot damage
  // other characters, because in UTF-8 the first byte of a character never occurs inside another
  // one.
  while (!rest.empty()) {
    if (rest.starts_with(NO)) {
      rest.remove_prefix(NO.size());
    } else if (rest.starts_with(CHO)) {
      rest.remove_prefix(CHO.size());
    } else {
      out.push_back(rest.front());
      rest.remove_prefix(1);
    }
  }
  return out;
}

bool JigyosyoSearcher::_may_match(std::string_view a, std::string_view b) {
  std::vector<char32_t> sa, sb;
  char_set_of(a, sa);
  char_set_of(b, sb);
  return is_subset(sa.data(), sa.size(), sb.data(), sb.size()) || is_subset(sb.data(), sb.size(), sa.data(), sa.size());
}

// ---------------------------------------------------------------------------
// Searches

const std::vector<std::uint32_t>* JigyosyoSearcher::_narrow_by_municipality(std::string_view address) const {
  // Of several names that begin the address, the first of the list is taken: the
  // lists hold the longest names first, so that is the most specific one. Empty
  // names never narrow.
  // Tried longest first, and only at the byte lengths that some name has.
  auto longest_prefix = [&](const RowMap& rows_by_name,
                            const std::vector<bool>& lengths) -> const std::vector<std::uint32_t>* {
    for (std::size_t length = std::min(lengths.size() - 1, address.size()); length >= 1; --length) {
      if (!lengths[length]) continue;
      // Only whole characters: the next byte must not be a continuation byte.
      if (length < address.size() && (static_cast<unsigned char>(address[length]) & 0xC0) == 0x80) {
        continue;
      }
      const auto found = rows_by_name.find(address.substr(0, length));
      if (found != rows_by_name.end()) return &found->second;
    }
    return nullptr;
  };
  if (const auto* rows = longest_prefix(_rows_by_pref_city, _pref_city_lengths)) return rows;
  if (const auto* rows = longest_prefix(_rows_by_city, _city_lengths)) return rows;
  return &_all_rows;
}

bool JigyosyoSearcher::_row_address_may_match(std::uint32_t row, const std::vector<char32_t>& set,
                                              const std::array<std::uint64_t, 2>& signature) const {
  const CharSet& cs = _row_index[row].address;
  const char32_t* row_set = _char_pool.data() + cs.offset;
  return (signature_within(cs.signature, signature) && is_subset(row_set, cs.length, set.data(), set.size())) ||
         (signature_within(signature, cs.signature) && is_subset(set.data(), set.size(), row_set, cs.length));
}

std::string JigyosyoSearcher::_get_zipcode_if_all_same(const std::vector<std::uint32_t>& rows) const {
  // An empty result means "no decision", both for an empty list and for rows with different codes.
  if (rows.empty()) return {};
  const std::string& first = (*_jigyosyo_data)[rows.front()].Zipcode;
  for (std::uint32_t r : rows) {
    if ((*_jigyosyo_data)[r].Zipcode != first) return {};
  }
  return first;
}

std::string JigyosyoSearcher::_get_zipcode_if_exact(const std::vector<std::uint32_t>& rows, std::string_view name,
                                                    std::string_view address) const {
  // The character-set test lets a name pass beside every name that nests in it
  // or holds it (法政大学 beside 法政大学通信教育部 at one address). Before giving
  // up on several codes, the rows that carry exactly the searched name decide,
  // and among those the rows that carry exactly the searched address. When the
  // data itself lists one name and address under several codes, nothing decides.
  std::vector<std::uint32_t> same_name;
  for (std::uint32_t r : rows) {
    if ((*_jigyosyo_data)[r].OfficeName == name) same_name.push_back(r);
  }
  if (same_name.empty()) return {};
  if (std::string code = _get_zipcode_if_all_same(same_name); !code.empty()) return code;
  std::vector<std::uint32_t> same_address;
  for (std::uint32_t r : same_name) {
    if ((*_jigyosyo_data)[r].Address == address) same_address.push_back(r);
  }
  return _get_zipcode_if_all_same(same_address);
}

void JigyosyoSearcher::_log_no_match(LookupLog* log, const char* name, std::string_view address,
                                     std::string_view office_name) const {
  if (!_logger && !log) return;
  write_lookup_info(log, _logger, std::string(name) + " に該当する郵便番号がありません。");
  // The texts are logged as the caller gave them, not in their normalised form, so that they can
  // be found again in the caller's data.
  write_lookup_info(log, _logger, "\u3000" + std::string(address) + " | " + std::string(office_name));
}

void JigyosyoSearcher::_log_multiple(LookupLog* log, std::string_view office_name,
                                     const std::vector<std::uint32_t>& rows) const {
  if (!_logger && !log) return;
  write_lookup_info(log, _logger, "該当する郵便番号が複数あります : " + std::string(office_name));
  for (std::uint32_t r : rows) {
    const OfficeRow& row = (*_jigyosyo_data)[r];
    write_lookup_info(log, _logger,
                      "\u3000" + row.Zipcode + " | " + row.OriginalOfficeName + " | " + row.OriginalAddress);
  }
}

std::string JigyosyoSearcher::get_zipcode_from_office_name(std::string_view address, std::string_view office_name,
                                                           bool enable_log, LookupLog* log) const {
  if (!_jigyosyo_data) return "---";
  const std::string name = _normalize_office_name(office_name);
  const std::string normalized_address = _normalize_address_for_matching(address);
  const std::vector<std::uint32_t>& candidates = *_narrow_by_municipality(normalized_address);

  // The may-match test on OfficeName; rows equal in all columns count once.
  std::vector<char32_t> name_set;
  char_set_of(name, name_set);
  const auto name_signature = signature_of(name_set.data(), name_set.data() + name_set.size());
  std::vector<std::uint32_t> matches;
  auto consider = [&](std::uint32_t r) {
    // The signatures sit in one compact array: most rows fail on them alone.
    const auto& row_signature = _name_signatures[r];
    const bool row_within = signature_within(row_signature, name_signature);
    const bool name_within = signature_within(name_signature, row_signature);
    if (!row_within && !name_within) return;
    const RowIndex& index = _row_index[r];
    const CharSet& cs = index.name;
    const char32_t* row_set = _char_pool.data() + cs.offset;
    const bool may_match = (row_within && is_subset(row_set, cs.length, name_set.data(), name_set.size())) ||
                           (name_within && is_subset(name_set.data(), name_set.size(), row_set, cs.length));
    if (may_match) matches.push_back(index.canonical);
  };
  if (&candidates == &_all_rows && !name_set.empty()) {
    // The whole table: only the rows that can pass are looked at (see the postings).
    for (char32_t c : name_set) {
      const auto anchored = _name_anchors.find(c);
      if (anchored != _name_anchors.end()) {
        for (std::uint32_t r : anchored->second) consider(r);
      }
    }
    for (std::uint32_t r : _empty_name_rows) consider(r);
    const std::vector<std::uint32_t>* shortest = nullptr;
    for (char32_t c : name_set) {
      const auto posting = _name_postings.find(c);
      if (posting == _name_postings.end()) {
        shortest = nullptr;  // no row holds this character
        break;
      }
      if (shortest == nullptr || posting->second.size() < shortest->size()) shortest = &posting->second;
    }
    if (shortest != nullptr) {
      for (std::uint32_t r : *shortest) consider(r);
    }
  } else {
    for (std::uint32_t r : candidates) consider(r);
  }
  // Rows equal in all columns count once (and a row reached twice through the
  // postings once).
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());

  std::vector<char32_t> address_set;
  char_set_of(normalized_address, address_set);
  const auto address_signature = signature_of(address_set.data(), address_set.data() + address_set.size());

  if (matches.size() > 1) {
    if (normalized_address.empty()) {
      if (enable_log) _log_multiple(log, office_name, matches);
      return "***";
    }
    std::vector<std::uint32_t> remaining;
    for (std::uint32_t r : matches) {
      if (_row_address_may_match(r, address_set, address_signature)) remaining.push_back(r);
    }
    if (remaining.size() > 1) {
      std::string code = _get_zipcode_if_all_same(remaining);
      if (!code.empty()) return code;
      code = _get_zipcode_if_exact(remaining, name, normalized_address);
      if (!code.empty()) return code;
      if (enable_log) _log_multiple(log, office_name, remaining);
      return "***";
    }
    if (remaining.size() == 1) return (*_jigyosyo_data)[remaining.front()].Zipcode;
    if (enable_log) _log_no_match(log, NAME_OFFICE_ADDRESS, address, office_name);
    return "---";
  }
  if (matches.size() == 1) {
    if (_row_address_may_match(matches.front(), address_set, address_signature)) {
      return (*_jigyosyo_data)[matches.front()].Zipcode;
    }
    if (enable_log) _log_no_match(log, NAME_OFFICE_ADDRESS, address, office_name);
    return "---";
  }
  if (enable_log) _log_no_match(log, NAME_OFFICE, address, office_name);
  return "---";
}

std::pair<std::string, std::string> JigyosyoSearcher::get_office_name_from_zipcode(std::string_view zipcode) const {
  if (!_jigyosyo_data) return {"---", "---"};
  std::string digits;
  for (char32_t c : to_u32(nfkc(zipcode))) {
    if (u_isdigit(static_cast<UChar32>(c))) append_utf8(digits, c);
  }
  const auto found = _rows_by_zipcode.find(digits);
  if (found == _rows_by_zipcode.end()) return {"---", "---"};
  if (found->second.size() > 1) return {"***", "***"};
  const OfficeRow& row = (*_jigyosyo_data)[found->second.front()];
  return {row.Address, row.OfficeName};
}

void JigyosyoSearcher::print_data() const { print_data(std::cout); }

void JigyosyoSearcher::print_data(std::ostream& out) const {
  if (!_jigyosyo_data) return;
  out << "Zipcode\tOfficeName\tAddress\tPrefCity\tCity\tOriginalOfficeName\tOriginalAddress\n";
  for (const OfficeRow& row : *_jigyosyo_data) {
    out << row.Zipcode << '\t' << row.OfficeName << '\t' << row.Address << '\t' << row.PrefCity << '\t' << row.City
        << '\t' << row.OriginalOfficeName << '\t' << row.OriginalAddress << '\n';
  }
  out << "[" << _jigyosyo_data->size() << " rows x 7 columns]\n";
}

}  // namespace hojinavi::postara_engine
