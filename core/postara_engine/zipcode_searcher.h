#pragma once
// ZipcodeSearcher: the postal code of a Japanese address, over Japan Post's
// address data (住所の郵便番号データ, UTF-8 edition).
//
// download_data() fetches the archive over HTTPS (host from
// HOJINAVI_JAPANPOST_BASE_URL), extracts it, reads the CSV file (falling back
// to the file of the last successful load), and prepares the searchable table:
// one row per searchable combination of municipality, town area and koaza,
// every name normalised as a searched address is, plus reference columns.
// get_zipcode_from_address() answers a seven-digit code, "---" (not found, or
// no data) or "***" (several codes and no way to choose). A search never
// throws and accepts any byte string.
//
// One search at a time: the searcher is not safe for concurrent use.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/postara_engine/lookup_log.h"
#include "core/postara_engine/replacement_map.h"

namespace hojinavi::postara_engine {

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

// The columns of the searchable table, in table order.
enum class ZipColumn : std::uint8_t {
  Zipcode, Pref, City, TownArea, Koaza, Address, AddressWithoutPref, PrefCity, Address_N,
  AddressWithoutPref_N, ToKoaza, ToKoazaWithoutPref, ToKoaza_N, ToKoazaWithoutPref_N,
  TownArea_N, Koaza_N, ToTownArea,
};
inline constexpr std::size_t ZIP_TEXT_COLUMNS = 17;  // the text columns; `Length` is the 18th

// Column names ("Zipcode" ... "ToTownArea", then "Length").
std::span<const char* const> zipcode_table_column_names();

// Row numbers of a selection, in selection order.
using Rows = std::vector<std::uint32_t>;

// Hash index from a column's text to the ascending row numbers having it.
class TextIndex {
 public:
  TextIndex() = default;
  // `key_of(row)` gives the key text of each row 0..row_count-1; the views must stay valid.
  template <typename KeyOf>
  void build(std::size_t row_count, KeyOf key_of);
  std::span<const std::uint32_t> find(std::string_view key) const;

 private:
  void build_from(std::vector<std::string_view> keys);
  std::vector<std::string_view> group_keys_;
  std::vector<std::uint32_t> group_start_;  // size groups+1, into rows_
  std::vector<std::uint32_t> rows_;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t group = 0;  // group id + 1; 0 = empty
  };
  std::vector<Slot> slots_;  // open addressing
};

template <typename KeyOf>
void TextIndex::build(std::size_t row_count, KeyOf key_of) {
  std::vector<std::string_view> keys;
  keys.reserve(row_count);
  for (std::size_t i = 0; i < row_count; ++i) keys.push_back(key_of(i));
  build_from(std::move(keys));
}

// The searchable table (address-search mode: 18 columns) or the code-search
// table (code-search mode: Zipcode, Pref, City, TownArea, Koaza and Address).
// Rows are kept in table order; texts live in one arena.
class ZipcodeTable {
 public:
  bool address_mode = true;

  std::size_t size() const { return refs_.size(); }
  std::string_view get(std::size_t row, ZipColumn column) const {
    const Ref r = refs_[row][static_cast<std::size_t>(column)];
    return std::string_view(arenas_[r.arena].data() + r.offset, r.length);
  }
  std::uint32_t length(std::size_t row) const { return lengths_[row]; }
  std::string_view zipcode(std::size_t row) const { return get(row, ZipColumn::Zipcode); }

  // Appends a row; `values` in column order (missing columns are empty).
  void add_row(std::span<const std::string_view> values, std::uint32_t length);
  void reserve(std::size_t rows, std::size_t bytes);
  // Appends the rows of another table (in its order).
  void append(ZipcodeTable&& other);
  // Sizes the table for `rows` rows written by set_row() from `parts` writers
  // (each writer its own text arena, so that writers can run at the same time).
  void prepare_parts(std::size_t rows, std::size_t parts);
  // Writes row `row` with the texts in arena `part`. `first_of_part` tells that
  // the row before belongs to another writer.
  void set_row(std::size_t row, std::size_t part, bool first_of_part,
               std::span<const std::string_view> values, std::uint32_t length);
  std::string& arena(std::size_t part) { return arenas_[part]; }
  void build_indexes();

  // Row numbers whose column equals `key`, ascending. Indexed columns: Zipcode,
  // City, Koaza, PrefCity, ToKoaza_N, ToKoazaWithoutPref_N.
  std::span<const std::uint32_t> find(ZipColumn column, std::string_view key) const;

 private:
  struct Ref {
    std::uint32_t offset = 0;  // in arenas_[arena]
    std::uint32_t length : 24 = 0;
    std::uint32_t arena : 8 = 0;
  };
  void store(std::array<Ref, ZIP_TEXT_COLUMNS>& refs, std::uint32_t arena_id,
             const std::array<Ref, ZIP_TEXT_COLUMNS>* prev,
             std::span<const std::string_view> values);
  std::vector<std::string> arenas_;  // texts; a row's texts are in its part's arena
  std::vector<std::array<Ref, ZIP_TEXT_COLUMNS>> refs_;
  std::vector<std::uint32_t> lengths_;
  TextIndex by_zipcode_, by_city_, by_koaza_, by_pref_city_, by_to_koaza_n_,
      by_to_koaza_without_pref_n_;
};

// What a load produces: the table, and in address-search mode the name lists and
// the building list.
struct ZipcodeData {
  ZipcodeTable table;
  std::vector<std::string> pref_names, city_names, pref_city_names;
  std::vector<std::pair<std::string, std::string>> buildings;  // (base address, building name)
};

class ZipcodeSearcher {
 public:
  explicit ZipcodeSearcher(Logger* logger = nullptr, DisplayStatus display_status = {});
  ~ZipcodeSearcher();
  ZipcodeSearcher(const ZipcodeSearcher&) = delete;
  ZipcodeSearcher& operator=(const ZipcodeSearcher&) = delete;

  // Downloads, extracts, reads and prepares the address data in the folders
  // dir_path + "/zipcode/current/" and dir_path + "/zipcode/previous/". True
  // when a table was loaded by this call. `get_zipcode` true prepares the table
  // for address search, false the small table for get_address_from_zipcode.
  bool download_data(bool get_zipcode, const std::string& dir_path);

  // Reads a local data file (the CSV file, or a ZIP archive holding it) and
  // prepares it exactly as download_data does, without network and without
  // touching any folder. True when a table was loaded.
  bool load_data_file(const std::string& file_path, bool get_zipcode = true);

  // The postal code of an address: seven digits, "---" or "***". Its log lines
  // (several codes, no town area, not found) go to `log` when given, else to the
  // searcher's logger. Lookups change nothing in the searcher: any number of
  // threads may look up at once, as long as no load runs meanwhile.
  std::string get_zipcode_from_address(std::string_view address, LookupLog* log = nullptr) const;

  // The Address of the one row with that code, "***" for several, "---" for none.
  std::string get_address_from_zipcode(std::string_view zipcode) const;
  // A code given as a number is searched through its text form.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  std::string get_address_from_zipcode(T zipcode) const {
    return get_address_from_zipcode(std::string_view(std::to_string(zipcode)));
  }

  bool has_data() const { return static_cast<bool>(_zipcode_data); }
  const ZipcodeData* data() const { return _zipcode_data.get(); }

  // ---- steps of the loading (public for tests) ----
  bool _download_file(const std::string& file_path);
  bool _unzip_file(const std::string& file_path, const std::string& dir_path);
  CsvLines _read_zipcode_data(const std::string& file_path);
  // Splits the text of a data file into lines and fields (logs the finish line
  // with the elapsed time since `start`); empty when the text is not UTF-8.
  CsvLines _split_zipcode_text(std::string text, const std::string& file_path,
                               std::chrono::steady_clock::time_point start);
  std::unique_ptr<ZipcodeData> _process_data(CsvLines source, bool get_zipcode);

  // ---- preparation steps ----
  WorkingRows _normalize_city_and_town_area_name(WorkingRows rows);
  std::string _normalize_townarea_name(std::string_view name, std::string_view city) const;
  std::string _get_town_name_followed_by_block_number(std::string_view name,
                                                      std::string_view city) const;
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

  // Cuts an address before its house number (keeps numbered 条, 線, 区 and,
  // with leave_chome, the chome).
  std::string _remove_number_from_address(std::string_view address, bool leave_chome) const;
  // The same for the town-area part of a Kyoto city address.
  std::string _remove_number_from_kyoto_city_address(std::string_view address,
                                                     bool leave_chome) const;

 private:
  friend class AddressLookup;
  struct Patterns;
  bool _download_file_impl(const std::string& file_path);
  bool _load_csv(const std::string& csv_path, bool get_zipcode);
  bool _load_lines(CsvLines lines, bool get_zipcode);
  void _log_finish_message(std::string_view msg,
                           std::chrono::steady_clock::time_point start_time);
  void _log_info(std::string_view msg);
  void _log_error(std::string_view msg, std::string_view type, std::string_view what);
  void _show(const std::string& text);
  std::string_view _col(std::uint32_t row, ZipColumn c) const {
    return _zipcode_data->table.get(row, c);
  }

  Logger* _logger;
  DisplayStatus _display_status;
  std::unique_ptr<ZipcodeData> _zipcode_data;
  ReplacementMap _replacement_map;
  std::unique_ptr<Patterns> _patterns;
};

}  // namespace hojinavi::postara_engine
