#pragma once
// Inside the address searcher: the small text helpers that its loading, record
// preparation and search share, the compiled patterns and name sets of a load,
// and the search steps of one lookup (AddressLookup). Not for use outside
// core/postara_engine and its tests.
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "core/common/parallel.h"
#include "core/common/report.h"
#include "core/postara_engine/dataset_loading.h"
#include "core/postara_engine/helper.h"
#include "core/common/text.h"
#include "core/postara_engine/lookup_log.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace hojinavi::postara_engine {

namespace zipcode_internal {

inline constexpr std::string_view NOT_FOUND = "---";
inline constexpr std::string_view AMBIGUOUS = "***";
inline constexpr const char* DATA_NAME = ADDRESS_DATASET.name;

// Reads the data file of a ZIP archive into memory: the member that extracting
// the archive and looking for the CSV file would find. False with `error`.
bool read_csv_member(const std::string& archive, std::string& text, std::string& member, std::string& error);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline std::string sp(const re2::StringPiece& p) { return std::string(p.data(), p.size()); }

inline bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// A decided answer: a code or "***" / "---" (not the empty text).
inline bool is_code(std::string_view r) { return !r.empty() && r != NOT_FOUND && r != AMBIGUOUS; }

// A number (a run of digits) directly followed by `word`, anywhere.
inline bool has_number_followed_by(std::string_view s, std::string_view word) {
  for (std::size_t pos = s.find(word); pos != std::string_view::npos; pos = s.find(word, pos + 1)) {
    if (pos > 0 && is_digit(s[pos - 1])) return true;
  }
  return false;
}

// The first run of digits in `s` is directly followed by `word`.
inline bool first_number_followed_by(std::string_view s, std::string_view word) {
  std::size_t i = 0;
  while (i < s.size() && !is_digit(s[i])) ++i;
  if (i == s.size()) return false;
  while (i < s.size() && is_digit(s[i])) ++i;
  return s.substr(i, word.size()) == word;
}

inline std::string strip_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '"') out.push_back(c);
  return out;
}

// First run of digits in `s` (empty when none).
inline std::string_view first_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !is_digit(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && is_digit(s[j])) ++j;
  return s.substr(i, j - i);
}

// Parses a short run of digits; nullopt when it is too long for the range expansion.
inline std::optional<std::uint64_t> small_number(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Ranges "digits～digits" of a text, from the left, without overlapping.
template <typename F>
inline bool for_each_range(std::string_view s, F f) {
  constexpr std::string_view TILDE = "～";
  std::size_t from = 0;
  while (true) {
    const std::size_t t = s.find(TILDE, from);
    if (t == std::string_view::npos) return false;
    std::size_t a = t;
    while (a > from && is_digit(s[a - 1])) --a;
    std::size_t b = t + TILDE.size();
    std::size_t e = b;
    while (e < s.size() && is_digit(s[e])) ++e;
    if (a < t && e > b) {
      if (f(s.substr(a, t - a), s.substr(b, e - b), e)) return true;
      from = e;
    } else {
      from = t + TILDE.size();
    }
  }
}

// The parallel steps of a load use the process's threads in chunks of at least
// LOAD_MIN_ROWS rows, at most LOAD_MAX_CHUNKS of them.
inline constexpr std::size_t LOAD_MIN_ROWS = 512;
inline constexpr std::size_t LOAD_MAX_CHUNKS = 8;

}  // namespace zipcode_internal

// The first bytes of a row's town area (TownArea_N), packed, and its length: a
// cheap first test of "the town area begins the text".
struct TownHead {
  std::uint32_t head = 0;  // the first min(4, size) bytes, first byte lowest, zero-filled
  std::uint32_t size = 0;
  static std::uint32_t head_of(std::string_view text) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
      h |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return h;
  }
  std::uint32_t mask() const { return size >= 4 ? 0xFFFFFFFFu : (std::uint32_t{1} << (8 * size)) - 1; }
};

// The lines of a data file, each split at every comma. The fields point into `text`.
struct CsvLines {
  std::string text;
  std::vector<std::string_view> fields;  // the fields of every line, line after line
  std::vector<std::uint32_t> starts;     // index in `fields` of each line's first field, plus the end

  std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
  bool empty() const { return size() == 0; }
  std::span<const std::string_view> line(std::size_t i) const {
    return {fields.data() + starts[i], fields.data() + starts[i + 1]};
  }
};

// One row during preparation: Zipcode, Pref, City, TownArea, Koaza.
struct WorkingRow {
  std::string zipcode, pref, city, town_area, koaza;
  bool operator==(const WorkingRow&) const = default;
};
using WorkingRows = std::vector<WorkingRow>;

struct ZipcodeSearcher::Patterns {
  // Number removal, rules 1 to 8.
  RE2 rn1{R"(^(\D+)(\d+区\D*)(\d+条[^\d第]*)第?\d.*?$)"};
  RE2 rn2{R"(^(\D+)(\d+区\D*)(\d+丁目).*$)"};
  RE2 rn3{R"(^(\D+)(\d+条\D*)(\d+丁目).*$)"};
  RE2 rn4{R"(^(\D+)(\d+丁目).*$)"};  // the leave-chome expression
  RE2 rn5{R"(^(\D+)(\d+区[^\d第]*)第?\d.*$)"};
  RE2 rn6{R"(^(\D+)(\d+条[^\d第]*)第?\d.*$)"};
  RE2 rn7{R"(^(\D+)(\d+線[^\d第]*)第?\d.*$)"};
  RE2 rn8{R"(^([^\d第]+)(第?\d|丁目).*$)"};  // the "else" expression
  // The chome number of an address written like 2-5-3.
  RE2 chome{R"(^\D*(\d{1,2})\-\d)"};
  // Kyoto number removal, rules 1 to 9.
  RE2 ky1{R"(^((\D*?\d+条)+\D*?\d+丁目\D*?)\d.*$)"};
  RE2 ky2{R"(^((\D*?\d+条)+\D*?)\d+丁目\D*?\d.*$)"};
  RE2 ky3{R"(^((\D*?\d+条)+\D*?\d+筋目\D*?)\d.*$)"};
  RE2 ky4{R"(^(\D*?\d+丁目\D*?\d+筋目\D*?)\d.*$)"};
  RE2 ky5{R"(^((\D*?\d+条)+\D*?)\d.*$)"};
  RE2 ky6{R"(^(\D*?\d+丁目\D*?)\d.*$)"};
  RE2 ky7{R"(^(\D*?)\d+丁目\D*?\d.*$)"};
  RE2 ky8{R"(^(\D*?\d+筋目\D*?)\d.*$)"};
  RE2 ky9{R"(^(\D+?)\d.*$)"};

  // Name lookup by prefix: the names of a list and the greatest byte length.
  struct NameSet {
    std::unordered_set<std::string_view> names;
    std::size_t max_bytes = 0;
    std::vector<bool> lengths;  // the byte lengths that names have
    void assign(const std::vector<std::string>& list) {
      names.clear();
      max_bytes = 0;
      for (const auto& n : list) {
        names.insert(n);
        max_bytes = std::max(max_bytes, n.size());
      }
      lengths.assign(max_bytes + 1, false);
      for (const auto& n : list) lengths[n.size()] = true;
    }
    // The longest name that begins `s`, or nullopt.
    std::optional<std::string_view> longest_prefix(std::string_view s) const {
      std::size_t len = std::min(max_bytes, s.size());
      for (; len > 0; --len) {
        if (!lengths[len]) continue;
        // only code point boundaries
        if (len < s.size() && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) continue;
        if (names.count(s.substr(0, len))) return s.substr(0, len);
      }
      return std::nullopt;
    }
  };
  NameSet pref_names, city_names, pref_city_names;
  // Candidate rows of each building pair, computed on first use; lookups on
  // several threads share them, so each is computed once under its flag.
  mutable std::vector<Rows> building_rows;
  mutable std::unique_ptr<std::once_flag[]> building_once;
  // The building pairs by the first character of their name, in list order,
  // and the pairs whose name is empty.
  std::unordered_map<char32_t, std::vector<std::uint32_t>> buildings_by_first_character;
  std::vector<std::uint32_t> buildings_without_name;
  // TownArea_N's head of every row (address search only).
  std::vector<TownHead> town_heads;

  // Cuts an address before its house number (keeps numbered 条, 線, 区 and,
  // with leave_chome, the chome). zipcode_patterns.cpp.
  std::string _remove_number_from_address(std::string_view address, bool leave_chome) const;
  // The same for the town-area part of a Kyoto city address.
  std::string _remove_number_from_kyoto_city_address(std::string_view address, bool leave_chome) const;

  void reset(const ZipcodeData& data) {
    pref_names.assign(data.pref_names);
    city_names.assign(data.city_names);
    pref_city_names.assign(data.pref_city_names);
    building_rows.assign(data.buildings.size(), Rows());
    building_once = std::make_unique<std::once_flag[]>(data.buildings.size());
    town_heads.assign(data.table.size(), TownHead{});
    if (data.table.address_mode) {
      for (std::uint32_t r = 0; r < data.table.size(); ++r) {
        const std::string_view town = data.table.get(r, ZipColumn::TownArea_N);
        town_heads[r].head = TownHead::head_of(town);
        town_heads[r].size = static_cast<std::uint32_t>(town.size());
      }
    }
    buildings_by_first_character.clear();
    buildings_without_name.clear();
    for (std::uint32_t i = 0; i < data.buildings.size(); ++i) {
      const std::string& name = data.buildings[i].second;
      if (name.empty()) {
        buildings_without_name.push_back(i);
      } else {
        buildings_by_first_character[text::decode_utf8(name, 0).code_point].push_back(i);
      }
    }
  }
};

// The record preparation steps over the rows of a data file, with the kanji
// replacement map, the patterns and the logger of the searcher that loads.
class RecordPreparation {
 public:
  RecordPreparation(const ReplacementMap& replacement_map, const ZipcodeSearcher::Patterns& patterns, Logger* logger)
      : _replacement_map(replacement_map), _patterns(patterns), _logger(logger) {}

  WorkingRows _normalize_city_and_town_area_name(WorkingRows rows);
  std::string _normalize_townarea_name(std::string_view name, std::string_view city) const;
  std::string _get_town_name_followed_by_block_number(std::string_view name, std::string_view city) const;
  static std::string _get_inside_brackets(std::string_view text);
  static std::string _remove_brackets_and_contents(std::string_view text);
  std::string _normalize_koaza_name(std::string_view koaza) const;
  WorkingRows _split_koaza(WorkingRows rows);
  static std::string _replace_with_comma(std::string_view koaza);
  WorkingRows _split_range_of_chome(WorkingRows rows);
  void _process_kyoto_city_address(WorkingRows& rows) const;
  void _append_rows_without_no(WorkingRows& rows, bool get_zipcode);
  void _append_columns(const WorkingRows& rows, bool get_zipcode, ZipcodeTable& table);
  void _build_lists(ZipcodeData& data);

 private:
  std::string _remove_number_from_address(std::string_view address, bool leave_chome) const {
    return _patterns._remove_number_from_address(address, leave_chome);
  }
  void _log_finish_message(std::string_view msg, std::chrono::steady_clock::time_point start_time) const {
    if (_logger == nullptr) return;
    _logger->info(finished_line(msg, start_time));
  }

  const ReplacementMap& _replacement_map;
  const ZipcodeSearcher::Patterns& _patterns;
  Logger* _logger;
};

// The steps of a searcher, for its tests and tools.
struct ZipcodeSearcherInternals {
  static RecordPreparation preparation(const ZipcodeSearcher& searcher) {
    return RecordPreparation(searcher._replacement_map, *searcher._patterns, searcher._logger);
  }
  static const ZipcodeSearcher::Patterns& patterns(const ZipcodeSearcher& searcher) { return *searcher._patterns; }
};

// The search of one address over a loaded table. It holds what belongs to the
// one lookup (the address as given, for the log lines, and where those lines go),
// and reads the searcher's table, patterns and name sets without changing them,
// so that lookups on several threads can share one searcher.
class AddressLookup {
 public:
  AddressLookup(const ZipcodeData& data, const ZipcodeSearcher::Patterns& patterns, Logger* logger, LookupLog* log,
                std::string address)
      : _data(data), _patterns(patterns), _logger(logger), _log(log), _address(std::move(address)) {}

  // The answer for the normalised address: a code, "***" or "---".
  std::string search(std::string_view normalized_address);

  // The steps (`address` is normalised).
  std::string _get_zipcode_if_building_matches(std::string_view address);
  std::string _get_zipcode_if_address_matches(std::string_view address);
  std::string _get_zipcode_if_address_matches_sub(std::string_view address);
  std::string _check_possibility_that_chome_is_included(const Rows& u, std::string_view w, std::string_view address);
  std::string _get_zipcode_if_kyoto_city_address_matches(std::string_view address, const std::string& zipcode);
  std::string _get_zipcode_from_kyoto_townareas(const Rows& rows, std::string_view text, bool is_logging);
  bool _all_same_zipcode(const Rows& rows) const;
  void _log_when_multiple_rows(const Rows& rows);
  void _log_for_address_without_townarea(const Rows& rows);
  void _log_when_not_found();

  std::string _get_zipcode_by_searching_by_columns(std::string_view address);
  std::pair<std::string, Rows> _get_townarea(std::string_view address);
  std::string _get_zipcode_by_data_with_townarea(const Rows& z, std::string_view t, std::string_view address);
  std::string _attempt_with_koaza_text(const Rows& z, std::string_view n, std::string_view address);
  std::string _get_zipcode_by_chome(const Rows& rows, std::string_view k);
  std::string _get_zipcode_by_house_number_range(const Rows& rows, std::string_view k);
  std::string _get_zipcode_by_greater_house_number(const Rows& rows, std::string_view k);
  std::string _get_zipcode_by_oaza(const Rows& rows, std::string_view address);
  std::string _get_zipcode_by_koaza(const Rows& rows, std::string_view k, std::string_view address);
  std::string _koaza_attempt(const Rows& rows, std::string_view n, std::string_view address);
  std::string _get_zipcode_without_koaza(const Rows& rows, std::string_view address);
  std::string _process_town_name_followed_by_block_number(const Rows& x, std::string_view address);
  std::string _get_zipcode_without_townarea(const Rows& x);

 private:
  std::string_view _col(std::uint32_t row, ZipColumn c) const { return _data.table.get(row, c); }
  std::string _remove_number_from_address(std::string_view address, bool leave_chome) const {
    return _patterns._remove_number_from_address(address, leave_chome);
  }
  std::string _remove_number_from_kyoto_city_address(std::string_view address, bool leave_chome) const {
    return _patterns._remove_number_from_kyoto_city_address(address, leave_chome);
  }
  bool _logging() const { return _log != nullptr || _logger != nullptr; }
  // The heading followed by the address as given, then "code : address" of each row.
  void _log_rows(const char* heading, const Rows& rows);
  void _info(std::string line) const { write_lookup_info(_log, _logger, std::move(line)); }

  const ZipcodeData& _data;
  const ZipcodeSearcher::Patterns& _patterns;
  Logger* _logger;
  LookupLog* _log;
  std::string _address;
};

}  // namespace hojinavi::postara_engine
