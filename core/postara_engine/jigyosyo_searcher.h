#pragma once
// JigyosyoSearcher: the postal codes of individual offices (Japan Post's
// 事業所の個別郵便番号データ).
//
// download_data() fetches the office archive (HTTPS, host from
// HOJINAVI_JAPANPOST_BASE_URL), extracts it into "{dir_path}/jigyosyo/current/",
// falls back on the CSV file kept in "{dir_path}/jigyosyo/previous/" when the
// download or the extraction fails, reads the code page 932 file and builds the
// office table. get_zipcode_from_office_name() then answers the postal code of an
// office given by its address and name: a seven-digit code, "---" (no office, or
// no table) or "***" (several offices with different codes).
//
// The table is kept in file order; equality narrowing goes through hash indexes
// (PrefCity, City, Zipcode) and the character-set "may match" test runs over
// precomputed sorted code-point sets with a 128-bit signature as a cheap
// superset filter in front of the exact test.
//
// The class spans two files: jigyosyo_loading.cpp (reading the file that
// dataset_loading.h downloads, extracts and keeps, the table and its search
// aids) and jigyosyo_searcher.cpp (the normalisations and the searches); what
// both use is in jigyosyo_internal.h.
//
// Searches never fail for any text; a load that fails (a folder that cannot be
// prepared included) answers false after its failure texts.
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/common/task_context.h"
#include "core/postara_engine/lookup_log.h"
#include "core/postara_engine/replacement_map.h"

namespace hojinavi::postara_engine {

// One row of the office table, the seven text columns in table order.
struct OfficeRow {
  std::string Zipcode;
  std::string OfficeName;
  std::string Address;
  std::string PrefCity;
  std::string City;
  std::string OriginalOfficeName;
  std::string OriginalAddress;
};

class JigyosyoSearcher {
 public:
  // Without a logger and without status texts: the searcher stays silent.
  JigyosyoSearcher();
  // Logging to the context's logger and showing the context's status texts (a
  // load runs whole: the context's stop and progress are not asked).
  explicit JigyosyoSearcher(const TaskContext& context);

  // Downloads, extracts, reads and converts the office data; true when a table
  // is now loaded. get_zipcode true normalises OfficeName and Address for the
  // office-name search; false keeps them as in the file.
  bool download_data(bool get_zipcode, const std::string& dir_path);
  // After a download_data that could not download and loaded the previous
  // file instead: a line saying so with that file's date; empty otherwise.
  const std::string& fallback_note() const { return _fallback_note; }

  // Reads and converts a local office file (a CSV file in code page 932, or a ZIP
  // archive holding one) through the same steps as download_data, without any
  // network and without touching the download folders. True when a table is now
  // loaded. For the command-line tool and the benchmark.
  bool load_data_file(const std::string& file_path, bool get_zipcode = true);
  // The same, arguments in download_data's order.
  bool load_local_file(bool get_zipcode, const std::string& file_path) {
    return load_data_file(file_path, get_zipcode);
  }

  // The office's seven-digit postal code, "---" or "***". With enable_log, the
  // reason for "---" and the rows behind "***" are logged: to `log` when given,
  // else to the searcher's logger. Lookups change nothing in the searcher: any
  // number of threads may look up at once, as long as no load runs meanwhile.
  std::string get_zipcode_from_office_name(std::string_view address, std::string_view office_name,
                                           bool enable_log = false, LookupLog* log = nullptr) const;

  // (Address, OfficeName) of the one row with that code; ("---", "---") when none
  // (or no table), ("***", "***") when several.
  std::pair<std::string, std::string> get_office_name_from_zipcode(std::string_view zipcode) const;

  // Writes the loaded table to standard output (nothing when none is loaded).
  void print_data() const;
  void print_data(std::ostream& out) const;

  // ---- the normalisations, exposed for tests and tools ----

  // Office-name normalisation: NFKC, legal-form abbreviations expanded, brackets
  // and punctuation deleted, ヶ/ヵ unified, whitespace deleted, old kanji replaced.
  std::string _normalize_office_name(std::string_view office_name) const;
  // Address normalisation for matching: normalize_address, remove_aza, then every
  // "の" and "町" deleted.
  std::string _normalize_address_for_matching(std::string_view address) const;

  // The character-set test: every character of a occurs in b, or every character
  // of b occurs in a (empty texts pass against anything).
  static bool _may_match(std::string_view a, std::string_view b);

  // ---- state, read-only ----
  bool has_data() const { return _jigyosyo_data.has_value(); }
  std::size_t row_count() const { return _jigyosyo_data ? _jigyosyo_data->size() : 0; }
  const std::vector<OfficeRow>* data() const { return _jigyosyo_data ? &*_jigyosyo_data : nullptr; }
  // The distinct PrefCity and City values of the loaded table, longest first.
  const std::vector<std::string>& pref_city_names() const { return _pref_city_names; }
  const std::vector<std::string>& city_names() const { return _city_names; }

 private:
  // A sorted set of code points with its 128-bit signature.
  struct CharSet {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::array<std::uint64_t, 2> signature{0, 0};
  };
  // Per-row search aids, parallel to the table.
  struct RowIndex {
    CharSet name;
    CharSet address;
    std::uint32_t canonical = 0;  // first row equal to this one in all seven columns
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using RowMap = std::unordered_map<std::string, std::vector<std::uint32_t>, TextHash, std::equal_to<>>;

  // Loading steps.
  // Reads the office file into its lines; nullopt (after the error lines) when it cannot be read.
  std::optional<std::vector<std::string>> _read_jigyosyo_data(const std::string& file_path);
  // Read, build and index a file. False (after the error lines) when the file
  // cannot be read; the table is then absent.
  bool _load_file(bool get_zipcode, const std::string& file_path);
  void _build_table(std::vector<std::string>& lines, bool get_zipcode);

  // Search aids.
  const std::vector<std::uint32_t>* _narrow_by_municipality(std::string_view address) const;
  bool _row_address_may_match(std::uint32_t row, const std::vector<char32_t>& set,
                              const std::array<std::uint64_t, 2>& signature) const;
  std::string _get_zipcode_if_all_same(const std::vector<std::uint32_t>& rows) const;
  // Of several rows with different codes: the one code of the rows whose name is
  // the searched name, else of those whose address is also the searched address;
  // empty when that does not leave exactly one code.
  std::string _get_zipcode_if_exact(const std::vector<std::uint32_t>& rows, std::string_view name,
                                    std::string_view address) const;
  void _log_no_match(LookupLog* log, const char* name, std::string_view address, std::string_view office_name) const;
  void _log_multiple(LookupLog* log, std::string_view office_name, const std::vector<std::uint32_t>& rows) const;

  void _show(const std::string& text) const;
  void _info(const std::string& text) const;
  void _error(const std::string& text) const;
  void _log_finish_message(const std::string& msg, std::int64_t start_us) const;

  Logger* _logger = nullptr;
  DisplayStatus _display_status;
  std::string _fallback_note;  // fallback_note()
  std::optional<std::vector<OfficeRow>> _jigyosyo_data;
  const ReplacementMap& _replacement_map;  // shared_kanji_map()
  std::vector<std::string> _pref_city_names;
  std::vector<std::string> _city_names;

  // Indexes over the loaded table (rebuilt by every successful load).
  std::vector<RowIndex> _row_index;
  std::vector<std::array<std::uint64_t, 2>> _name_signatures;  // the OfficeName signatures, in table order
  std::vector<char32_t> _char_pool;
  RowMap _rows_by_pref_city;
  RowMap _rows_by_city;
  RowMap _rows_by_zipcode;
  // Which byte lengths the names of each list have (index = length); the names
  // themselves are the keys of _rows_by_pref_city and _rows_by_city.
  std::vector<bool> _pref_city_lengths{false};
  std::vector<bool> _city_lengths{false};
  std::vector<std::uint32_t> _all_rows;
  std::unordered_map<char32_t, std::vector<std::uint32_t>> _name_postings;  // rows holding a character
  std::unordered_map<char32_t, std::vector<std::uint32_t>> _name_anchors;   // rows by rarest character
  std::vector<std::uint32_t> _empty_name_rows;
};

}  // namespace hojinavi::postara_engine
