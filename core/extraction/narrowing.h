#pragma once
// Narrowing of an extraction: conditions on the corporations' own data applied
// on top of the category extraction (ticks, mode, prefecture). One
// implementation for the main screen and the batch command.
//
//   市区町村   municipality found from Address against Japan Post's address data
//   法人種別   legal form read from CorporateName after NFKC
//   資本金     CapitalStock range, in yen
//   従業員数   EmployeeCount range
//   資格等級   CertificationGrade A/B/C/D
//   設立年     the year of IncorporationDate
//   法人名     CorporateName contains a text (NFKC on both sides)
//
// Values are read tolerantly (full-width digits, commas, surrounding blanks);
// an empty or unparsable value is 不明 (unknown). With a range or a choice set,
// rows whose value is unknown are left out unless the condition's
// include_unknown flag is set.
//
// Speed: everything that needs text work is computed once per corporate table
// (NarrowingAttributes: one small array per condition, built column-wise in
// parallel on the process's pool). Applying a narrowing or counting the
// choices is then a pass over those arrays for the rows of the extraction; the
// only text scan left is 法人名 (over the name column normalised once).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/expected.h"
#include "core/table/table.h"

namespace hojinavi {

// ---- 法人種別 ------------------------------------------------------------------

// The legal-form choices, in the order the selector offers them.
enum class LegalForm : std::uint8_t {
  KABUSHIKI_KAISHA,      // 株式会社
  YUGEN_KAISHA,          // 有限会社
  GODO_KAISHA,           // 合同会社
  GOMEI_KAISHA,          // 合名会社
  GOSHI_KAISHA,          // 合資会社
  IPPAN_SHADAN_HOJIN,    // 一般社団法人
  IPPAN_ZAIDAN_HOJIN,    // 一般財団法人
  KOEKI_SHADAN_HOJIN,    // 公益社団法人
  KOEKI_ZAIDAN_HOJIN,    // 公益財団法人
  TOKUTEI_HIEIRI,        // 特定非営利活動法人
  SHAKAI_FUKUSHI_HOJIN,  // 社会福祉法人
  IRYO_HOJIN,            // 医療法人
  GAKKO_HOJIN,           // 学校法人
  SHUKYO_HOJIN,          // 宗教法人
  KYODO_KUMIAI,          // 協同組合 (any …協同組合)
  PUBLIC_CORPORATION,    // 独立行政法人等 (独立行政法人 and the other public corporations)
  OTHER,                 // その他
};
inline constexpr std::size_t LEGAL_FORM_COUNT = 17;

// Every member, in choice order.
const std::array<LegalForm, LEGAL_FORM_COUNT>& legal_forms();
// The display name: "株式会社", …, "独立行政法人等", "その他".
const std::string& name(LegalForm form);
// The member of a display name (exact text, after NFKC and trimming blanks).
std::optional<LegalForm> legal_form_from_name(std::string_view display_name);
// The legal form of a corporate name (NFKC is applied here).
LegalForm legal_form_of(std::string_view corporate_name);

// ---- Tolerant values -------------------------------------------------------------

// A whole non-negative number: NFKC (full-width digits and commas), blanks
// around it and commas between digits dropped. Anything else (empty, a sign,
// a decimal point, letters, more than 18 digits) is unknown.
std::optional<std::int64_t> parse_whole_number(std::string_view text);
// 'A' to 'D' from a grade value (NFKC, trimmed, either case); else unknown.
std::optional<char> parse_grade(std::string_view text);
// The year of a date value: four digits at its start followed by a
// non-digit or the end, or the first four of exactly eight digits
// ("2015-04-01", "2015/4/1", "2015年4月1日", "20150401"); else unknown.
std::optional<int> parse_year(std::string_view text);

// ---- 市区町村 ------------------------------------------------------------------

// One (prefecture, municipality) pair of Japan Post's address data, as the
// file writes them ("北海道", "札幌市中央区"; "北海道", "上川郡東川町").
struct MunicipalityName {
  std::string pref;
  std::string city;
  bool operator==(const MunicipalityName&) const = default;
};

// The municipalities of Japan Post's address data and the matching of an
// address against them. Immutable once built; thread-safe to read.
//
// Every distinct pair of the data is one municipality, in the data's order
// (which is the order of the local-government codes). A designated city's
// wards ("札幌市中央区" …) are municipalities of their own, and the city
// ("札幌市") is one more, placed before its first ward: choosing the city
// chooses every ward too.
class MunicipalityIndex {
 public:
  using Id = std::uint16_t;
  static constexpr Id UNKNOWN = 0xFFFF;  // 不明: the address matched none

  struct Municipality {
    std::string pref;              // "北海道"
    std::string name;              // "札幌市", "札幌市中央区", "上川郡東川町", "千代田区"
    std::uint8_t pref_code = 0;    // JIS X 0401 code of pref
    Id city = UNKNOWN;             // for a ward of a designated city: the city's id
    bool designated_city = false;  // a designated city (its wards follow it)
  };

  // Pairs with an empty or unknown prefecture or an empty name are skipped;
  // repeated pairs count once. Fails when there are more municipalities than
  // ids (never with Japan Post's data).
  static Expected<std::shared_ptr<const MunicipalityIndex>> build(const std::vector<MunicipalityName>& names);

  const std::vector<Municipality>& municipalities() const { return municipalities_; }
  std::size_t size() const { return municipalities_.size(); }
  const Municipality& operator[](Id id) const { return municipalities_[id]; }

  // The choices of a prefecture (code 1 to 47), in data order; code 0: all.
  std::vector<Id> in_prefecture(std::uint8_t pref_code) const;
  // The wards of a designated city (empty for any other id).
  const std::vector<Id>& wards(Id city) const;
  // "北海道札幌市" (with_pref) or "札幌市".
  std::string display_name(Id id, bool with_pref) const;

  // The municipality of an address. The address is NFKC'd and its leading
  // blanks are skipped. After a prefecture name, the longest municipality name
  // of that prefecture that the rest begins with, in the data's form or
  // without its 郡 part ("上川郡東川町" and "東川町") or island ("三宅島三宅村"
  // and "三宅村"), ヶ and ケ alike; a designated city followed by no ward name
  // is the city. A short form that two towns of a prefecture share is no name. An address without a prefecture
  // name is matched against the names of the whole country and is unknown
  // when a name belongs to more than one prefecture (府中市). No match: UNKNOWN.
  Id match(std::string_view address) const;

  // The municipalities a user's name means, for a choice given as text (the
  // batch command's --city). Accepted: "北海道札幌市" (prefecture and name),
  // or a name alone ("札幌市", "東川町", "上川郡東川町") taken within
  // pref_code when it is not 0, else nationwide where it is not ambiguous.
  // The error lists the valid names: those of the prefecture, or of the whole
  // country by prefecture, or those an ambiguous name could mean.
  Expected<Id> find(std::string_view name, std::uint8_t pref_code) const;

  struct Impl;

 private:
  MunicipalityIndex();
  std::vector<Municipality> municipalities_;
  std::shared_ptr<const Impl> impl_;
};

// ---- The conditions ------------------------------------------------------------

struct Narrowing {
  std::vector<MunicipalityIndex::Id> cities;                 // any of them (a designated city includes its wards)
  std::vector<LegalForm> kinds;                              // any of them
  std::optional<std::int64_t> capital_min, capital_max;      // yen, inclusive
  std::optional<std::int64_t> employees_min, employees_max;  // inclusive
  std::vector<char> grades;                                  // 'A' to 'D', any of them
  std::optional<int> founded_from, founded_to;               // years, inclusive
  std::string name_contains;                                 // NFKC'd here; "" = no condition

  // "不明を含む" per condition: rows whose value is unknown pass it.
  bool include_unknown_city = false;
  bool include_unknown_capital = false;
  bool include_unknown_employees = false;
  bool include_unknown_grade = false;
  bool include_unknown_founded = false;

  // Sets every include_unknown flag (the batch command's --include-unknown).
  void include_unknown_everywhere();
  // No condition set (the include_unknown flags alone are no condition).
  bool empty() const;
  bool operator==(const Narrowing&) const = default;
};

// The active conditions in one line for the screen and the export's
// condition sheet, e.g. "市区町村: 札幌市・札幌市中央区 / 法人種別: 株式会社 /
// 資本金: 1,000万円以上 / 資格等級: A・B"; "" when empty(). Municipalities are
// named with their prefecture when `with_pref`.
std::string narrowing_summary(const Narrowing& narrowing, const MunicipalityIndex* municipalities,
                              bool with_pref = false);

// ---- Per-table attributes --------------------------------------------------------

// Every row's derived values of one corporate table, computed once. Missing
// columns make every row unknown for their condition. Immutable and shared.
class NarrowingAttributes {
 public:
  static constexpr std::int64_t UNKNOWN_NUMBER = -1;
  static constexpr std::int16_t UNKNOWN_YEAR = 0;
  static constexpr char UNKNOWN_GRADE = 0;

  // Builds all values of `table` (in parallel); the municipalities only when an
  // index is given (else every row is UNKNOWN until with_municipalities).
  static std::shared_ptr<const NarrowingAttributes> build(
      const std::shared_ptr<const Table>& table, const std::shared_ptr<const MunicipalityIndex>& municipalities);
  // The same values with the municipalities matched against another index
  // (the other arrays are shared, not recomputed).
  std::shared_ptr<const NarrowingAttributes> with_municipalities(
      const std::shared_ptr<const MunicipalityIndex>& municipalities) const;

  std::size_t num_rows() const { return rows_; }
  bool is_for(const std::shared_ptr<const Table>& table) const { return table && table_.lock() == table; }
  // The table is gone.
  bool expired() const { return table_.expired(); }
  const MunicipalityIndex* municipality_index() const { return municipality_index_.get(); }

  // Per row of the table.
  MunicipalityIndex::Id municipality(std::size_t row) const { return (*municipality_)[row]; }
  LegalForm legal_form(std::size_t row) const { return static_cast<LegalForm>((*legal_form_)[row]); }
  std::int64_t capital(std::size_t row) const { return (*capital_)[row]; }
  std::int64_t employees(std::size_t row) const { return (*employees_)[row]; }
  char grade(std::size_t row) const { return static_cast<char>((*grade_)[row]); }
  std::int16_t founded_year(std::size_t row) const { return (*founded_)[row]; }
  // The corporate name after NFKC.
  std::string_view normalized_name(std::size_t row) const;
  // Dense number of the row's CorporateNumber (equal numbers, equal corporations).
  std::uint32_t corporation(std::size_t row) const { return (*corporation_)[row]; }
  std::uint32_t corporation_count() const { return corporation_count_; }

 private:
  NarrowingAttributes() = default;
  std::weak_ptr<const Table> table_;
  std::size_t rows_ = 0;
  std::shared_ptr<const MunicipalityIndex> municipality_index_;
  std::shared_ptr<const std::vector<MunicipalityIndex::Id>> municipality_;
  std::shared_ptr<const std::vector<std::uint8_t>> legal_form_;
  std::shared_ptr<const std::vector<std::int64_t>> capital_, employees_;
  std::shared_ptr<const std::vector<std::uint8_t>> grade_;
  std::shared_ptr<const std::vector<std::int16_t>> founded_;
  std::shared_ptr<const TextColumn> addresses_;
  // Names that NFKC changes are kept apart: name_slot_[row] is 0 for a name
  // read from the table's own column, else 1 + its index in changed_names_.
  std::shared_ptr<const TextColumn> names_;
  std::shared_ptr<const std::vector<std::uint32_t>> name_slot_;
  std::shared_ptr<const TextColumn> changed_names_;
  std::shared_ptr<const std::vector<std::uint32_t>> corporation_;
  std::uint32_t corporation_count_ = 0;
};

// The attributes of the last corporate tables, built on first use and kept
// while the table is the same object (one per table: the screen keeps one for
// both scenes' tables). Thread-safe; get() builds (and waits) when missing.
class NarrowingCache {
 public:
  std::shared_ptr<const NarrowingAttributes> get(const std::shared_ptr<const Table>& table,
                                                 const std::shared_ptr<const MunicipalityIndex>& municipalities);
  // The attributes when they are ready for this table and index, else nullptr.
  std::shared_ptr<const NarrowingAttributes> ready(
      const std::shared_ptr<const Table>& table, const std::shared_ptr<const MunicipalityIndex>& municipalities) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const NarrowingAttributes>> entries_;
};

// ---- One extraction, narrowed -------------------------------------------------------

// An extraction prepared for narrowing: the attributes of its corporate table
// and, for every row of the extracted table, the table row it came from (the
// extraction's `source_rows`, RefilterResult). Built once per extraction; the
// first extracted row of each corporation stands for it in the counts.
class NarrowableExtraction {
 public:
  NarrowableExtraction() = default;
  NarrowableExtraction(std::shared_ptr<const NarrowingAttributes> attributes,
                       std::shared_ptr<const Selection> source_rows);

  std::size_t num_rows() const { return source_rows_ ? source_rows_->size() : 0; }
  const NarrowingAttributes* attributes() const { return attributes_.get(); }
  const Selection& source_rows() const { return *source_rows_; }
  // Positions (in the extracted table) of the first row of each corporation.
  const std::vector<std::uint32_t>& corporation_rows() const { return corporation_rows_; }

 private:
  std::shared_ptr<const NarrowingAttributes> attributes_;
  std::shared_ptr<const Selection> source_rows_;
  std::vector<std::uint32_t> corporation_rows_;
};

struct NarrowingResult {
  // Positions in the extracted table of the rows that pass, ascending
  // (every position when the narrowing is empty).
  Selection rows;
  // Distinct corporations among them.
  std::size_t corporations = 0;
};

// The rows of the extraction that pass every condition.
NarrowingResult apply_narrowing(const NarrowableExtraction& extraction, const Narrowing& narrowing);

// The extracted table reduced to the rows of a result (the table itself when
// every row passes).
std::shared_ptr<const Table> narrowed_table(const std::shared_ptr<const Table>& extracted,
                                            const NarrowingResult& result);

// Corporations per choice of 市区町村, 法人種別 and 資格等級, each under all
// the *other* conditions (so a count is what ticking that one choice alone
// would give). A designated city counts its own rows and its wards'.
struct ChoiceCounts {
  std::vector<std::size_t> municipalities;  // by MunicipalityIndex::Id (size() of the index)
  std::size_t unknown_municipality = 0;
  std::array<std::size_t, LEGAL_FORM_COUNT> kinds{};  // by LegalForm value
  std::array<std::size_t, 4> grades{};                // 'A' to 'D'
  std::size_t unknown_grade = 0;
};
ChoiceCounts count_choices(const NarrowableExtraction& extraction, const Narrowing& narrowing);

}  // namespace hojinavi
