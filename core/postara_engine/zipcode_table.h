#pragma once
// The address searcher's table: one row per searchable combination of
// municipality, town area and koaza, its text columns stored once per part in
// arenas, with hash indexes on the columns that searches narrow by.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hojinavi::postara_engine {

// The columns of the searchable table, in table order.
enum class ZipColumn : std::uint8_t {
  Zipcode,
  Pref,
  City,
  TownArea,
  Koaza,
  Address,
  AddressWithoutPref,
  PrefCity,
  Address_N,
  AddressWithoutPref_N,
  ToKoaza,
  ToKoazaWithoutPref,
  ToKoaza_N,
  ToKoazaWithoutPref_N,
  TownArea_N,
  Koaza_N,
  ToTownArea,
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
  void set_row(std::size_t row, std::size_t part, bool first_of_part, std::span<const std::string_view> values,
               std::uint32_t length);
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
             const std::array<Ref, ZIP_TEXT_COLUMNS>* prev, std::span<const std::string_view> values);
  std::vector<std::string> arenas_;  // texts; a row's texts are in its part's arena
  std::vector<std::array<Ref, ZIP_TEXT_COLUMNS>> refs_;
  std::vector<std::uint32_t> lengths_;
  TextIndex by_zipcode_, by_city_, by_koaza_, by_pref_city_, by_to_koaza_n_, by_to_koaza_without_pref_n_;
};

// What a load produces: the table, and in address-search mode the name lists and
// the building list.
struct ZipcodeData {
  ZipcodeTable table;
  std::vector<std::string> pref_names, city_names, pref_city_names;
  std::vector<std::pair<std::string, std::string>> buildings;  // (base address, building name)
};

}  // namespace hojinavi::postara_engine
