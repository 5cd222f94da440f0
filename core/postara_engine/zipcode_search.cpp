// The address search: one lookup over the loaded table (see AddressLookup).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/text.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

using namespace zipcode_internal;

// ---------------------------------------------------------------------------
// Address search

std::string ZipcodeSearcher::get_zipcode_from_address(std::string_view address, LookupLog* log) const {
  // A failure of any kind, running out of memory included, ends as NOT_FOUND, so no exception
  // reaches the caller.
  try {
    if (!_zipcode_data || !_zipcode_data->table.address_mode) return std::string(NOT_FOUND);
    // The lookup keeps the address as entered, with its UTF-8 cleaned up, for the log messages.
    // The comparisons use the normalised form passed to search.
    AddressLookup lookup(*_zipcode_data, *_patterns, _logger, log, sanitize_utf8(address));
    return lookup.search(normalize_address(address, _replacement_map));
  } catch (...) {
    return std::string(NOT_FOUND);
  }
}

// Tries buildings first, because a building's floors can have zipcodes that differ from that of
// the town around it. The general address match runs only when no building gives a result.
std::string AddressLookup::search(std::string_view a) {
  std::string r = _get_zipcode_if_building_matches(a);
  if (r != NOT_FOUND && !r.empty()) return r;
  r = _get_zipcode_if_address_matches(a);
  // For Kyoto, a code ending in 00 leads to a second search by the end of the address. The code
  // found so far goes along and is returned if that search finds nothing better.
  if (r.ends_with("00") && startswith_kyoto(a)) r = _get_zipcode_if_kyoto_city_address_matches(a, r);
  if (r.empty()) r = NOT_FOUND;
  return r;
}

std::string ZipcodeSearcher::get_address_from_zipcode(std::string_view zipcode) const {
  try {
    if (!_zipcode_data) return std::string(NOT_FOUND);
    // NFKC turns full-width digits into ASCII ones, and the loop then drops the rest: １２３-４５６７
    // becomes 1234567.
    const std::string norm = nfkc_normalize(zipcode);
    std::string digits;
    for (char c : norm)
      if (is_digit(c)) digits.push_back(c);
    const auto rows = _zipcode_data->table.find(ZipColumn::Zipcode, digits);
    // Several rows can share one zipcode, and no single address can be named for them.
    if (rows.size() > 1) return std::string(AMBIGUOUS);
    if (rows.size() == 1) return std::string(_col(rows[0], ZipColumn::Address));
    return std::string(NOT_FOUND);
  } catch (...) {
    return std::string(NOT_FOUND);
  }
}

std::string AddressLookup::_get_zipcode_if_building_matches(std::string_view address) {
  const ZipcodeData& d = _data;
  // The first pair (in list order) whose name and base both occur in the
  // address. A name occurs only where its first character does, so only the
  // pairs filed under the address's characters are tried, each where that
  // character stands (and those with an empty name); the bases of the pairs
  // whose name occurs are then looked for in list order, each distinct base
  // once.
  std::size_t pair = d.buildings.size();
  std::vector<std::uint32_t> named;
  // An empty name has no first character to be filed under, so these pairs are added without
  // looking at the address.
  for (std::uint32_t i : _patterns.buildings_without_name) named.push_back(i);
  for (std::size_t at = 0; at < address.size();) {
    const text::Decoded c = text::decode_utf8(address, at);
    const std::string_view rest = address.substr(at);
    at += c.length;
    const auto bucket = _patterns.buildings_by_first_character.find(c.code_point);
    if (bucket == _patterns.buildings_by_first_character.end()) continue;
    for (std::uint32_t i : bucket->second) {
      if (rest.starts_with(d.buildings[i].second)) named.push_back(i);
    }
  }
  // The candidates were gathered in the order of the address, and a name that occurs twice was
  // added twice. Sorting the indexes restores the list order on which the choice of the first pair
  // depends.
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::vector<std::string_view> bases_absent;
  for (std::uint32_t i : named) {
    const std::string_view base = d.buildings[i].first;
    if (std::find(bases_absent.begin(), bases_absent.end(), base) != bases_absent.end()) continue;
    if (contains(address, base)) {
      pair = i;
      break;
    }
    bases_absent.push_back(base);
  }
  if (pair == d.buildings.size()) return std::string(NOT_FOUND);
  // The first lookup that hits this pair scans the table, and later ones reuse the rows. call_once
  // makes other threads wait until the result is stored; if the scan throws, the next call tries
  // again.
  std::call_once(_patterns.building_once[pair], [&] {
    const auto& [base, name] = d.buildings[pair];
    Rows rows;
    for (std::uint32_t r = 0; r < d.table.size(); ++r) {
      const std::string_view a = _col(r, ZipColumn::Address);
      if (contains(a, name) && contains(a, base)) rows.push_back(r);
    }
    _patterns.building_rows[pair] = std::move(rows);
  });
  const Rows& candidates = _patterns.building_rows[pair];
  if (candidates.empty()) return std::string(NOT_FOUND);

  // Floor: the first character other than 下, then a number, then F or 階.
  std::optional<std::string> floor;
  {
    std::size_t i = 0;
    while (i < address.size() && !floor) {
      std::size_t len = 1;
      // The lead byte tells how long the character is, so that the text is walked by characters
      // and 下 is compared as a whole.
      const unsigned char b = static_cast<unsigned char>(address[i]);
      if (b >= 0xF0)
        len = 4;
      else if (b >= 0xE0)
        len = 3;
      else if (b >= 0xC0)
        len = 2;
      // A character cut off at the end of the text is shortened to the bytes that are there.
      if (i + len > address.size()) len = address.size() - i;
      // A number after 下 is a basement floor: 地下1階 must not be taken for 1階.
      const bool shita = address.substr(i, len) == "下";
      std::size_t j = i + len;
      if (!shita && j < address.size() && is_digit(address[j])) {
        std::size_t e = j;
        while (e < address.size() && is_digit(address[e])) ++e;
        if (address.substr(e, 1) == "F" || address.substr(e, 3) == "階") {
          // Written the way the koaza column writes floors, so that 12F and 12階 both look for 12階.
          // In A1-12F the 1 is passed over because "-" follows it, and the 12 is taken.
          floor = std::string(address.substr(j, e - j)) + "階";
        } else {
          // Every later start within these digits ends at the same e.
          i = e;
          continue;
        }
      }
      i += len;
    }
  }
  constexpr std::string_view UNKNOWN = "地階・階層不明";
  Rows kept;
  if (floor) {
    for (std::uint32_t r : candidates)
      if (_col(r, ZipColumn::Koaza) == *floor) kept.push_back(r);
  }
  // Reached when no floor was given and also when the given floor has no row. The row for unknown
  // floors then stands for the building.
  if (kept.empty()) {
    for (std::uint32_t r : candidates)
      if (_col(r, ZipColumn::Koaza) == UNKNOWN) kept.push_back(r);
  }
  if (kept.empty()) return std::string(NOT_FOUND);
  if (kept.size() == 1) return std::string(_col(kept[0], ZipColumn::Zipcode));
  // Among several rows the one with the shortest town area wins, and on equal length the earlier
  // row stays, because the comparison is strict.
  std::uint32_t best = kept[0];
  std::size_t best_len = char_count(_col(best, ZipColumn::TownArea));
  for (std::uint32_t r : kept) {
    const std::size_t l = char_count(_col(r, ZipColumn::TownArea));
    if (l < best_len) {
      best = r;
      best_len = l;
    }
  }
  return std::string(_col(best, ZipColumn::Zipcode));
}

// Tries the address as written, then with 町 added or removed, and at last column by column. An
// empty result of the sub-search means that no row has the cut address; NOT_FOUND is already an
// answer and ends the search.
std::string AddressLookup::_get_zipcode_if_address_matches(std::string_view address) {
  std::string r = _get_zipcode_if_address_matches_sub(address);
  if (!r.empty()) return r;
  const std::string w = _remove_number_from_address(address, false);
  std::string toggled;
  // People leave out 町 or add it: X町1-2 is tried again as X1-2, and X1-2 as X町1-2.
  if (w.ends_with("町"))
    toggled = w.substr(0, w.size() - std::string_view("町").size());
  else
    toggled = w + "町";
  // The remainder is found by the byte length of the cut text. The test keeps substr from throwing
  // should that text be longer than the address.
  if (w.size() <= address.size()) toggled.append(address.substr(w.size()));
  r = _get_zipcode_if_address_matches_sub(toggled);
  if (!r.empty()) return r;
  return _get_zipcode_by_searching_by_columns(address);
}

std::string AddressLookup::_get_zipcode_if_address_matches_sub(std::string_view address) {
  const ZipcodeTable& t = _data.table;
  // Decides which pair of columns is compared. An address without a prefecture could never equal a
  // text that begins with one.
  bool with_pref = false;
  for (const std::string& p : _data.pref_names) {
    if (!p.empty() && address.starts_with(p)) {
      with_pref = true;
      break;
    }
  }
  const ZipColumn key = with_pref ? ZipColumn::ToKoaza_N : ZipColumn::ToKoazaWithoutPref_N;
  const ZipColumn full = with_pref ? ZipColumn::Address_N : ZipColumn::AddressWithoutPref_N;
  const std::string w = _remove_number_from_address(address, false);
  // The columns ending in _N went through remove_aza when the table was built, so the cut address
  // has to go through it too.
  const auto found = t.find(key, remove_aza(w));
  const Rows u(found.begin(), found.end());
  const bool has_chome = contains(address, "丁目");
  if (u.size() > 1) {
    // The address names no 丁目 but may write it as a bare number, as in 3-5-2, so its numbers are
    // examined.
    if (!has_chome) return _check_possibility_that_chome_is_included(u, w, address);
    std::size_t n = 0;
    std::uint32_t hit = 0;
    // A koaza of just 丁目 stands for the chome of this town area without naming one. It decides
    // only when exactly one row has it.
    for (std::uint32_t r : u)
      if (_col(r, ZipColumn::Koaza_N) == "丁目") {
        ++n;
        hit = r;
      }
    if (n == 1) return std::string(_col(hit, ZipColumn::Zipcode));
    // Second try: the cut that keeps the chome is compared with the full address, so that rows
    // differing only in their chome can be told apart.
    const std::string with_chome = remove_aza(_remove_number_from_address(address, true));
    n = 0;
    for (std::uint32_t r : u)
      if (_col(r, full) == with_chome) {
        ++n;
        hit = r;
      }
    if (n == 1) return std::string(_col(hit, ZipColumn::Zipcode));
    return _get_zipcode_by_searching_by_columns(address);
  }
  if (u.size() == 1) {
    const std::uint32_t r = u[0];
    // A match without a town area says no more than the municipality. The column search checks
    // whether the rest of the address names something more exact.
    if (_col(r, ZipColumn::TownArea_N).empty()) return _get_zipcode_by_searching_by_columns(address);
    if (has_chome) {
      // With 丁目 in the address, the single row is accepted only if its koaza speaks of 丁目 as well.
      if (contains(_col(r, ZipColumn::Koaza_N), "丁目")) return std::string(_col(r, ZipColumn::Zipcode));
      return _get_zipcode_by_searching_by_columns(address);
    }
    return std::string(_col(r, ZipColumn::Zipcode));
  }
  return {};
}

std::string AddressLookup::_check_possibility_that_chome_is_included(const Rows& u, std::string_view w,
                                                                     std::string_view address) {
  // Removing the cut part leaves the numbers, from which the pattern takes the one to be read as
  // the chome.
  const std::string n = replace_all(address, w, "");
  re2::StringPiece chome;
  if (!RE2::PartialMatch(n, _patterns.chome, &chome)) return _get_zipcode_by_searching_by_columns(address);
  Rows k;
  for (std::uint32_t r : u) {
    const std::string_view kn = _col(r, ZipColumn::Koaza_N);
    // Koaza texts that hold a range or a list cannot be compared with a single chome and are left
    // out.
    if (contains(kn, "丁目") && !contains(kn, "～") && !contains(kn, "・")) k.push_back(r);
  }
  if (k.size() > 1) {
    // The number is given the form of the koaza column: a captured 3 is looked up as 3丁目.
    const std::string text = sp(chome) + "丁目";
    std::size_t cnt = 0;
    std::uint32_t hit = 0;
    for (std::uint32_t r : k)
      if (_col(r, ZipColumn::Koaza_N) == text) {
        ++cnt;
        hit = r;
      }
    if (cnt == 1) return std::string(_col(hit, ZipColumn::Zipcode));
    return _get_zipcode_by_searching_by_columns(address);
  }
  if (k.size() == 1) return std::string(_col(k[0], ZipColumn::Zipcode));
  return _get_zipcode_by_searching_by_columns(address);
}

// Narrows the rows down to the ward and compares town areas with what follows the ward's name.
// zipcode is the answer so far and is returned whenever this search cannot improve on it.
std::string AddressLookup::_get_zipcode_if_kyoto_city_address_matches(std::string_view address,
                                                                      const std::string& zipcode) {
  std::string_view base;
  if (address.starts_with("京都府京都市"))
    base = "京都府京都市";
  else if (address.starts_with("京都市"))
    base = "京都市";
  else
    return zipcode;
  constexpr std::string_view KU = "区";
  const std::size_t last = address.rfind(KU);
  // A 区 inside or directly at the end of the base would leave no ward name between the city and 区.
  if (last == std::string_view::npos || last <= base.size()) return zipcode;
  const std::string_view p = address.substr(0, last + KU.size());
  const std::string t = remove_aza(address.substr(p.size()));
  const ZipcodeTable& table = _data.table;
  // The ward's name is looked up in the column written the same way, with or without the
  // prefecture.
  const auto found = p.starts_with("京都府") ? table.find(ZipColumn::PrefCity, p) : table.find(ZipColumn::City, p);
  const Rows candidates(found.begin(), found.end());
  // The first try keeps the chome, because the preparation appended a one-digit chome to some
  // Kyoto town areas. Logging is left to the second try, so a miss is reported once.
  std::string r = _get_zipcode_from_kyoto_townareas(candidates, _remove_number_from_kyoto_city_address(t, true), false);
  if (r.empty())
    r = _get_zipcode_from_kyoto_townareas(candidates, _remove_number_from_kyoto_city_address(t, false), true);
  return r.empty() ? zipcode : r;
}

std::string AddressLookup::_get_zipcode_from_kyoto_townareas(const Rows& rows, std::string_view text, bool is_logging) {
  Rows m;
  for (std::uint32_t r : rows) {
    const std::string_view tn = _col(r, ZipColumn::TownArea_N);
    // In Kyoto the street directions come before the town name, so the town area is looked for at
    // the end of the text. An empty one would match anything and is skipped.
    if (!tn.empty() && text.ends_with(tn)) m.push_back(r);
  }
  if (m.size() > 1) {
    // A short name can be the tail of a longer one: a text ending in AB町 also ends in B町. Only the
    // longest matches count.
    std::size_t longest = 0;
    for (std::uint32_t r : m) longest = std::max(longest, char_count(_col(r, ZipColumn::TownArea_N)));
    Rows kept;
    for (std::uint32_t r : m)
      if (char_count(_col(r, ZipColumn::TownArea_N)) == longest) kept.push_back(r);
    if (kept.size() == 1) return std::string(_col(kept[0], ZipColumn::Zipcode));
    _log_when_multiple_rows(kept);
    return std::string(AMBIGUOUS);
  }
  if (m.size() == 1) return std::string(_col(m[0], ZipColumn::Zipcode));
  if (is_logging) {
    Rows without;
    for (std::uint32_t r : rows)
      if (_col(r, ZipColumn::TownArea_N).empty()) without.push_back(r);
    _log_for_address_without_townarea(without);
  }
  return {};
}

// False for an empty list, so a caller that gets true may read the first row.
bool AddressLookup::_all_same_zipcode(const Rows& rows) const {
  if (rows.empty()) return false;
  const std::string_view first = _col(rows[0], ZipColumn::Zipcode);
  for (std::uint32_t r : rows)
    if (_col(r, ZipColumn::Zipcode) != first) return false;
  return true;
}

void AddressLookup::_log_rows(const char* heading, const Rows& rows) {
  // Leaves before the texts are put together, so a search without logging does not pay for them.
  if (!_logging()) return;
  _info(heading + _address);
  for (std::uint32_t r : rows)
    _info(std::string(_col(r, ZipColumn::Zipcode)) + " : " + std::string(_col(r, ZipColumn::Address)));
}

void AddressLookup::_log_when_multiple_rows(const Rows& rows) { _log_rows("該当する郵便番号が複数あります： ", rows); }

void AddressLookup::_log_for_address_without_townarea(const Rows& rows) {
  _log_rows("「町域」に該当がない住所の郵便番号です： ", rows);
}

void AddressLookup::_log_when_not_found() {
  if (!_logging()) return;
  _info("該当する郵便番号が見つかりませんでした： " + _address);
}

// ---------------------------------------------------------------------------
// Column search

std::string AddressLookup::_get_zipcode_by_searching_by_columns(std::string_view address) {
  // t is the address after the municipality without 字, and x holds the rows whose town area is
  // empty, is "*" or begins that text.
  auto [t, x] = _get_townarea(address);
  if (x.empty()) {
    _log_when_not_found();
    return std::string(NOT_FOUND);
  }
  // In a Kyoto address 町通 belongs to a street name, whose beginning could pass for a town area.
  // The row without a town area is returned instead; if its code ends in 00, search goes on with
  // the Kyoto comparison.
  if (startswith_kyoto(address) && contains(address, "町通")) {
    for (std::uint32_t r : x)
      if (_col(r, ZipColumn::TownArea_N).empty()) return std::string(_col(r, ZipColumn::Zipcode));
  }
  Rows y;
  for (std::uint32_t r : x) {
    const std::string_view tn = _col(r, ZipColumn::TownArea_N);
    if (!tn.empty() && tn != "*") y.push_back(r);
  }
  if (y.size() > 1) {
    // The rows belong to one municipality, so the greatest length means the longest town area.
    // When both A and AB町 begin the text, AB町 is kept.
    std::uint32_t longest = 0;
    for (std::uint32_t r : y) longest = std::max(longest, _data.table.length(r));
    Rows z;
    for (std::uint32_t r : y)
      if (_data.table.length(r) == longest) z.push_back(r);
    // Rows that tie here have to be told apart by their koaza.
    if (z.size() > 1) return _get_zipcode_by_data_with_townarea(z, t, address);
    return std::string(_col(z[0], ZipColumn::Zipcode));
  }
  if (y.size() == 1) return std::string(_col(y[0], ZipColumn::Zipcode));
  // At this point x holds only rows whose town area is empty or "*".
  return _process_town_name_followed_by_block_number(x, address);
}

std::pair<std::string, Rows> AddressLookup::_get_townarea(std::string_view address) {
  const ZipcodeTable& table = _data.table;
  std::span<const std::uint32_t> muni;
  std::string_view name;
  // The name with the prefecture is tried first, and the city alone serves addresses that leave
  // the prefecture out. If neither begins the address, the empty list makes the caller report that
  // nothing was found.
  if (auto n = _patterns.pref_city_names.longest_prefix(address)) {
    name = *n;
    muni = table.find(ZipColumn::PrefCity, name);
  } else if (auto c = _patterns.city_names.longest_prefix(address)) {
    name = *c;
    muni = table.find(ZipColumn::City, name);
  } else {
    return {std::string(), Rows()};
  }
  std::string t = remove_aza(address.substr(name.size()));
  Rows x;
  // The rows whose town area is empty or "*" or begins the text. The compact
  // heads (the first bytes of each town area) decide most rows without reading
  // the table's texts.
  const std::vector<TownHead>& heads = _patterns.town_heads;
  auto collect = [&](std::string_view text) {
    const std::uint32_t text_head = TownHead::head_of(text);
    for (std::uint32_t r : muni) {
      const TownHead h = heads[r];
      if (h.size <= 1) {  // empty, "*" or another one-byte town area
        if (h.size == 0 || h.head == '*' || text.starts_with(_col(r, ZipColumn::TownArea_N))) x.push_back(r);
        continue;
      }
      // The size test comes first, so that the memcmp below never reads past the end of the text.
      // The mask limits the comparison to the bytes that the town area really has.
      if (h.size > text.size() || (text_head & h.mask()) != h.head) continue;
      // The head has settled the first four bytes, so only the rest is compared: 本町 has six bytes
      // in UTF-8, which leaves two.
      if (h.size <= 4 || std::memcmp(_col(r, ZipColumn::TownArea_N).data() + 4, text.data() + 4, h.size - 4) == 0) {
        x.push_back(r);
      }
    }
  };
  collect(t);
  // Finds the rows that were added without の. A row that fits both texts is then in x twice, so a
  // size above one does not prove that the rows differ.
  if (contains(t, "の")) collect(replace_all(t, "の", ""));
  return {std::move(t), std::move(x)};
}

std::string AddressLookup::_get_zipcode_by_data_with_townarea(const Rows& z, std::string_view t,
                                                              std::string_view address) {
  const std::string_view first = _col(z[0], ZipColumn::TownArea_N);
  // The part after the town area is what the koaza rules work on. If the row was found through the
  // text without の, the town area may not begin t, and t is used whole.
  const std::string k(t.starts_with(first) ? t.substr(first.size()) : t);
  std::string r = _attempt_with_koaza_text(z, k, address);
  // The second try drops の from the koaza text as well, since the table also has rows without it.
  // Only when both tries fail is the koaza name itself compared.
  if (r == NOT_FOUND && contains(k, "の")) r = _attempt_with_koaza_text(z, replace_all(k, "の", ""), address);
  if (r == NOT_FOUND) return _get_zipcode_by_koaza(z, k, address);
  return r;
}

std::string AddressLookup::_attempt_with_koaza_text(const Rows& z, std::string_view n, std::string_view address) {
  std::string c = _get_zipcode_by_chome(z, n);
  if (is_code(c)) return c;
  // Three outcomes have to be kept apart: a code is final, an empty text means that the chome
  // decided nothing and house numbers may, and NOT_FOUND means that no chome row fits, so the
  // house number rules are skipped.
  if (c.empty()) {
    std::string r = _get_zipcode_by_house_number_range(z, n);
    if (r != NOT_FOUND) return r;
    r = _get_zipcode_by_greater_house_number(z, n);
    if (r != NOT_FOUND) return r;
  }
  std::string r = _get_zipcode_by_oaza(z, address);
  if (r != NOT_FOUND) return r;
  return std::string(NOT_FOUND);
}

// Looks for a row with exactly the wanted chome, then for the general 丁目 row. In both cases a
// single row is required, because several would leave the zipcode open.
std::string AddressLookup::_get_zipcode_by_chome(const Rows& rows, std::string_view k) {
  Rows ch;
  for (std::uint32_t r : rows)
    if (contains(_col(r, ZipColumn::Koaza_N), "丁目")) ch.push_back(r);
  if (ch.empty()) return {};
  std::string c;
  std::size_t d = 0;
  while (d < k.size() && is_digit(k[d])) ++d;
  // A number written directly before 丁目 at the start of the text is taken as it is. Otherwise the
  // pattern looks for a number that can be read as a chome.
  if (d > 0 && k.substr(d).starts_with("丁目")) {
    c = std::string(k.substr(0, d + std::string_view("丁目").size()));
  } else {
    re2::StringPiece num;
    if (!RE2::PartialMatch(k, _patterns.chome, &num)) return {};
    c = sp(num) + "丁目";
  }
  std::size_t n = 0;
  std::uint32_t hit = 0;
  for (std::uint32_t r : ch)
    if (_col(r, ZipColumn::Koaza_N) == c) {
      ++n;
      hit = r;
    }
  if (n == 1) return std::string(_col(hit, ZipColumn::Zipcode));
  n = 0;
  for (std::uint32_t r : ch)
    if (_col(r, ZipColumn::Koaza_N) == "丁目") {
      ++n;
      hit = r;
    }
  if (n == 1) return std::string(_col(hit, ZipColumn::Zipcode));
  // The chome occurs inside a longer koaza, as in 3丁目1～10, so the house number has to decide. The
  // empty result hands the matter on.
  for (std::uint32_t r : ch)
    if (contains(_col(r, ZipColumn::Koaza_N), c)) return {};
  return std::string(NOT_FOUND);
}

namespace {
// The house number of a koaza text: its first number once every number that
// is followed by 丁目 is gone.
std::string_view house_number(std::string_view k, std::string& scratch) {
  // Works on a copy: 3丁目5-2 becomes 丁目5-2, whose first number is 5. The result points into
  // scratch, so the caller has to keep it alive and unchanged while the number is in use.
  scratch.clear();
  std::size_t i = 0;
  while (i < k.size()) {
    if (is_digit(k[i])) {
      std::size_t e = i;
      while (e < k.size() && is_digit(k[e])) ++e;
      if (k.substr(e).starts_with("丁目")) {
        i = e;  // the number goes, 丁目 stays
        continue;
      }
      scratch.append(k.substr(i, e - i));
      i = e;
      continue;
    }
    scratch.push_back(k[i]);
    ++i;
  }
  return first_number(scratch);
}
}  // namespace

std::string AddressLookup::_get_zipcode_by_house_number_range(const Rows& rows, std::string_view k) {
  Rows rr;
  for (std::uint32_t r : rows) {
    const std::string_view kn = _col(r, ZipColumn::Koaza_N);
    // With 号, 組 or 区 in the koaza its numbers may count something other than house numbers, so the
    // range is not compared.
    if (contains(kn, "号") || contains(kn, "組") || contains(kn, "区")) continue;
    // The function returns true for whatever range it is given, so this only asks whether the
    // koaza has one.
    if (for_each_range(kn, [](auto, auto, auto) { return true; })) rr.push_back(r);
  }
  if (rr.empty()) return std::string(NOT_FOUND);
  std::string scratch;
  const std::string_view n = house_number(k, scratch);
  if (n.empty()) return std::string(NOT_FOUND);
  for (std::uint32_t r : rr) {
    const std::string_view kn = _col(r, ZipColumn::Koaza_N);
    // Branch numbers are taken out before comparing: 10-2～20-5 becomes 10～20.
    std::string cleaned;
    cleaned.reserve(kn.size());
    for (std::size_t i = 0; i < kn.size();) {
      if (kn[i] == '-') {
        ++i;
        while (i < kn.size() && is_digit(kn[i])) ++i;
        continue;
      }
      cleaned.push_back(kn[i]);
      ++i;
    }
    const bool hit = for_each_range(cleaned, [&](std::string_view a, std::string_view b, std::size_t) {
      // Both ends belong to the range, so 10～20 accepts 10, 15 and 20. The numbers are compared as
      // runs of digits and not converted here.
      return compare_digit_runs(a, n) <= 0 && compare_digit_runs(n, b) <= 0;
    });
    if (hit) return std::string(_col(r, ZipColumn::Zipcode));
  }
  return std::string(NOT_FOUND);
}

std::string AddressLookup::_get_zipcode_by_greater_house_number(const Rows& rows, std::string_view k) {
  Rows gg;
  for (std::uint32_t r : rows) {
    const std::string_view kn = _col(r, ZipColumn::Koaza_N);
    // These koaza texts have no upper end. 100以降 and 100～ both accept 120, and the first fitting
    // row in list order is taken.
    if (contains(kn, "以降") || kn.ends_with("～")) gg.push_back(r);
  }
  if (gg.empty()) return std::string(NOT_FOUND);
  std::string scratch;
  const std::string_view n = house_number(k, scratch);
  if (n.empty()) return std::string(NOT_FOUND);
  for (std::uint32_t r : gg) {
    const std::string_view first = first_number(_col(r, ZipColumn::Koaza_N));
    if (!first.empty() && compare_digit_runs(first, n) <= 0) return std::string(_col(r, ZipColumn::Zipcode));
  }
  return std::string(NOT_FOUND);
}

std::string AddressLookup::_get_zipcode_by_oaza(const Rows& rows, std::string_view address) {
  if (!contains(address, "大字")) return std::string(NOT_FOUND);
  Rows oo;
  // Reads the koaza column as it was stored and not its _N form, which has been through
  // remove_aza.
  for (std::uint32_t r : rows)
    if (_col(r, ZipColumn::Koaza) == "大字") oo.push_back(r);
  if (oo.size() > 1) {
    if (_all_same_zipcode(oo)) return std::string(_col(oo[0], ZipColumn::Zipcode));
    _log_when_multiple_rows(oo);
    return std::string(AMBIGUOUS);
  }
  if (oo.size() == 1) return std::string(_col(oo[0], ZipColumn::Zipcode));
  return std::string(NOT_FOUND);
}

// Compares the koaza names with the beginning of the text, then again without の. An empty result
// means that no koaza began the text, and the general row of the town area is tried.
std::string AddressLookup::_get_zipcode_by_koaza(const Rows& rows, std::string_view k, std::string_view address) {
  std::string r = _koaza_attempt(rows, k, address);
  if (r.empty() && contains(k, "の")) r = _koaza_attempt(rows, replace_all(k, "の", ""), address);
  if (r.empty()) return _get_zipcode_without_koaza(rows, address);
  return r;
}

std::string AddressLookup::_koaza_attempt(const Rows& rows, std::string_view n, std::string_view address) {
  Rows e;
  for (std::uint32_t r : rows) {
    const std::string_view kn = _col(r, ZipColumn::Koaza_N);
    // An empty koaza would begin any text, so it is left for _get_zipcode_without_koaza.
    if (!kn.empty() && n.starts_with(kn)) e.push_back(r);
  }
  if (e.size() > 1) {
    // When several names fit, the one equal to the text without its number wins. If A and AB both
    // begin the text and the cut leaves AB, the row AB is taken.
    const std::string w = _remove_number_from_address(n, false);
    Rows e2;
    for (std::uint32_t r : e)
      if (_col(r, ZipColumn::Koaza_N) == w) e2.push_back(r);
    if (e2.size() > 1) {
      if (_all_same_zipcode(e2)) return std::string(_col(e2[0], ZipColumn::Zipcode));
      _log_when_multiple_rows(rows);
      return std::string(AMBIGUOUS);
    }
    if (e2.size() == 1) return std::string(_col(e2[0], ZipColumn::Zipcode));
    return _get_zipcode_without_koaza(rows, address);
  }
  if (e.size() == 1) return std::string(_col(e[0], ZipColumn::Zipcode));
  return {};
}

// Falls back on the rows with an empty koaza, which stand for the rest of the town area.
std::string AddressLookup::_get_zipcode_without_koaza(const Rows& rows, std::string_view) {
  Rows ee;
  for (std::uint32_t r : rows)
    if (_col(r, ZipColumn::Koaza_N).empty()) ee.push_back(r);
  // With no general row, several koaza rows still give an answer if they share one zipcode. A
  // single row that names a koaza is not accepted and ends as not found.
  if (rows.size() > 1 && ee.empty()) {
    if (_all_same_zipcode(rows)) return std::string(_col(rows[0], ZipColumn::Zipcode));
    _log_when_multiple_rows(rows);
    return std::string(AMBIGUOUS);
  }
  if (ee.size() > 1) {
    if (_all_same_zipcode(ee)) return std::string(_col(ee[0], ZipColumn::Zipcode));
    _log_when_multiple_rows(rows);
    return std::string(AMBIGUOUS);
  }
  if (ee.size() == 1) return std::string(_col(ee[0], ZipColumn::Zipcode));
  _log_when_not_found();
  return std::string(NOT_FOUND);
}

std::string AddressLookup::_process_town_name_followed_by_block_number(const Rows& x, std::string_view address) {
  for (std::uint32_t r : x) {
    if (_col(r, ZipColumn::TownArea_N) != "*") continue;
    // the first "*" row decides
    if (_remove_number_from_address(address, false).ends_with(_col(r, ZipColumn::City)))
      return std::string(_col(r, ZipColumn::Zipcode));
    return _get_zipcode_without_townarea(x);
  }
  return _get_zipcode_without_townarea(x);
}

// Last resort of the column search: the code of the municipality itself. Several such rows are
// accepted when they agree on the zipcode, which also covers a row listed twice.
std::string AddressLookup::_get_zipcode_without_townarea(const Rows& x) {
  Rows ee;
  for (std::uint32_t r : x)
    if (_col(r, ZipColumn::TownArea_N).empty()) ee.push_back(r);
  if (ee.size() > 1) {
    if (_all_same_zipcode(ee)) return std::string(_col(ee[0], ZipColumn::Zipcode));
    _log_when_multiple_rows(ee);
    return std::string(AMBIGUOUS);
  }
  if (ee.size() == 1) {
    // For Kyoto the message is held back, because search may still replace this code by comparing
    // the end of the address.
    if (!startswith_kyoto(_address)) _log_for_address_without_townarea(ee);
    return std::string(_col(ee[0], ZipColumn::Zipcode));
  }
  _log_when_not_found();
  return std::string(NOT_FOUND);
}

}  // namespace hojinavi::postara_engine
