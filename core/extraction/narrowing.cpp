// Narrowing of an extraction: legal forms, tolerant values, the per-table
// attributes, and the passes that apply the conditions and count the choices.
#include "core/extraction/narrowing.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/common/helper.h"
#include "core/common/parallel.h"
#include "core/common/text.h"
#include "core/extraction/row_ops.h"

namespace hojinavi {

// ---- 法人種別 ------------------------------------------------------------------

namespace {

struct FormName {
  LegalForm form;
  std::string name;
};

// The order must follow the values of LegalForm, because name() uses the enum value as the index
// here. legal_forms() hands out the same order.
const std::array<FormName, LEGAL_FORM_COUNT>& form_names() {
  static const std::array<FormName, LEGAL_FORM_COUNT> names = {{
      {LegalForm::KABUSHIKI_KAISHA, "株式会社"},
      {LegalForm::YUGEN_KAISHA, "有限会社"},
      {LegalForm::GODO_KAISHA, "合同会社"},
      {LegalForm::GOMEI_KAISHA, "合名会社"},
      {LegalForm::GOSHI_KAISHA, "合資会社"},
      {LegalForm::IPPAN_SHADAN_HOJIN, "一般社団法人"},
      {LegalForm::IPPAN_ZAIDAN_HOJIN, "一般財団法人"},
      {LegalForm::KOEKI_SHADAN_HOJIN, "公益社団法人"},
      {LegalForm::KOEKI_ZAIDAN_HOJIN, "公益財団法人"},
      {LegalForm::TOKUTEI_HIEIRI, "特定非営利活動法人"},
      {LegalForm::SHAKAI_FUKUSHI_HOJIN, "社会福祉法人"},
      {LegalForm::IRYO_HOJIN, "医療法人"},
      {LegalForm::GAKKO_HOJIN, "学校法人"},
      {LegalForm::SHUKYO_HOJIN, "宗教法人"},
      {LegalForm::KYODO_KUMIAI, "協同組合"},
      {LegalForm::PUBLIC_CORPORATION, "独立行政法人等"},
      {LegalForm::OTHER, "その他"},
  }};
  return names;
}

// The words of a name that give its legal form. The form is that of the word
// found earliest in the name (a form written first, "株式会社山田", or last,
// "山田株式会社"); words that contain another ("社会医療法人", "地方独立行政法人")
// give the same form as the word they contain.
struct FormWord {
  std::string_view word;
  LegalForm form;
};
// The words are searched in names already in NFKC, so they must be written in that form
// themselves: "NPO法人" with ASCII letters also finds a full-width "ＮＰＯ法人".
constexpr std::array<FormWord, 22> FORM_WORDS = {{
    {"株式会社", LegalForm::KABUSHIKI_KAISHA},
    {"有限会社", LegalForm::YUGEN_KAISHA},
    {"合同会社", LegalForm::GODO_KAISHA},
    {"合名会社", LegalForm::GOMEI_KAISHA},
    {"合資会社", LegalForm::GOSHI_KAISHA},
    {"一般社団法人", LegalForm::IPPAN_SHADAN_HOJIN},
    {"一般財団法人", LegalForm::IPPAN_ZAIDAN_HOJIN},
    {"公益社団法人", LegalForm::KOEKI_SHADAN_HOJIN},
    {"公益財団法人", LegalForm::KOEKI_ZAIDAN_HOJIN},
    {"特定非営利活動法人", LegalForm::TOKUTEI_HIEIRI},
    {"NPO法人", LegalForm::TOKUTEI_HIEIRI},
    {"社会福祉法人", LegalForm::SHAKAI_FUKUSHI_HOJIN},
    {"医療法人", LegalForm::IRYO_HOJIN},
    {"学校法人", LegalForm::GAKKO_HOJIN},
    {"宗教法人", LegalForm::SHUKYO_HOJIN},
    {"協同組合", LegalForm::KYODO_KUMIAI},
    // The public corporations: incorporated administrative agencies (national
    // and local, research and development agencies among them), national and
    // public university corporations, inter-university research institutes,
    // and the local public corporations for housing, land and roads.
    {"独立行政法人", LegalForm::PUBLIC_CORPORATION},
    {"国立研究開発法人", LegalForm::PUBLIC_CORPORATION},
    {"国立大学法人", LegalForm::PUBLIC_CORPORATION},
    {"公立大学法人", LegalForm::PUBLIC_CORPORATION},
    {"大学共同利用機関法人", LegalForm::PUBLIC_CORPORATION},
    {"公社", LegalForm::PUBLIC_CORPORATION},
}};

// The legal form of a name already in NFKC.
LegalForm form_of_normalized(std::string_view name) {
  std::size_t best = std::string_view::npos;
  LegalForm form = LegalForm::OTHER;
  for (const FormWord& w : FORM_WORDS) {
    const std::size_t pos = name.find(w.word);
    // Keeps the earliest word; at an equal position the entry listed first stays. In
    // "一般社団法人全国協同組合" the first word is at byte 0 and 協同組合 at byte 24, so the form is
    // IPPAN_SHADAN_HOJIN.
    if (pos == std::string_view::npos || pos >= best) continue;
    // 公社 counts only as the end of a name (東京都住宅供給公社), never inside one.
    if (w.word == "公社" && pos + w.word.size() != name.size()) continue;
    best = pos;
    form = w.form;
  }
  return form;
}

// An empty text is not a number here, which sends it through the normalising path of
// parse_whole_number, where it ends as no value.
bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Derived once from form_names(), so the list of forms and the list of names cannot get out of
// step.
const std::array<LegalForm, LEGAL_FORM_COUNT>& legal_forms() {
  static const std::array<LegalForm, LEGAL_FORM_COUNT> forms = [] {
    std::array<LegalForm, LEGAL_FORM_COUNT> f{};
    for (std::size_t i = 0; i < LEGAL_FORM_COUNT; ++i) f[i] = form_names()[i].form;
    return f;
  }();
  return forms;
}

const std::string& name(LegalForm form) {
  const auto index = static_cast<std::size_t>(form);
  // A value outside the enum reads as the last entry, "その他", instead of reaching past the array.
  return form_names()[index < LEGAL_FORM_COUNT ? index : LEGAL_FORM_COUNT - 1].name;
}

// Matches a whole display name after NFKC and trimming, not a word within a name: "NPO法人" gives
// nothing here, though legal_form_of finds a form in a corporate name containing it.
std::optional<LegalForm> legal_form_from_name(std::string_view display_name) {
  const std::string normalized = text::nfkc(display_name);
  const std::string_view wanted = text::trim_whitespace(normalized);
  for (const FormName& f : form_names()) {
    if (f.name == wanted) return f.form;
  }
  return std::nullopt;
}

// For raw names. NarrowingAttributes::build calls form_of_normalized directly, because it needs
// the NFKC text for the name search as well and so normalises only once.
LegalForm legal_form_of(std::string_view corporate_name) { return form_of_normalized(text::nfkc(corporate_name)); }

// ---- Tolerant values -------------------------------------------------------------

std::optional<std::int64_t> parse_whole_number(std::string_view value) {
  // Declared outside the branch because s may point into it until the function returns.
  std::string normalized;
  std::string_view s = value;
  // Plain digits, which need no rewriting, skip the cost of NFKC. Anything else is normalised
  // first, so "１，０００" is read as "1,000".
  if (!is_ascii_digits(s)) {
    normalized = text::nfkc(value);
    s = text::trim_whitespace(normalized);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t number = 0;
  int digits = 0;
  // Lets a comma stand only between two digits: "1,234" gives 1234, while ",5", "5," and "1,,2"
  // give nothing. The size of the groups is not checked, so "1,2" gives 12.
  bool last_was_digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // Eighteen digits are at most 999,999,999,999,999,999, which fits std::int64_t, so the
      // multiplication below cannot overflow. Leading zeros count towards the limit.
      if (digits == 18) return std::nullopt;
      number = number * 10 + (c - '0');
      ++digits;
      last_was_digit = true;
    } else if (c == ',' && last_was_digit && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      last_was_digit = false;  // a comma between digits
    } else {
      return std::nullopt;
    }
  }
  return number;
}

// Accepts exactly one letter from A to D in either case and width, with blanks around it: " ｂ "
// gives 'B'. A longer text such as "A+" gives nothing.
std::optional<char> parse_grade(std::string_view value) {
  std::string normalized;
  std::string_view s = value;
  if (!(s.size() == 1 && s[0] >= 'A' && s[0] <= 'D')) {
    normalized = text::nfkc(value);
    s = text::trim_whitespace(normalized);
  }
  if (s.size() != 1) return std::nullopt;
  const char c = s[0] >= 'a' && s[0] <= 'd' ? static_cast<char>(s[0] - 'a' + 'A') : s[0];
  if (c < 'A' || c > 'D') return std::nullopt;
  return c;
}

std::optional<int> parse_year(std::string_view value) {
  std::string normalized;
  std::string_view s = value;
  // Dates such as "2005-04-01" or "2005/4/1" take this short way without NFKC, since only their
  // first four characters matter.
  const bool plain = s.size() >= 5 && is_ascii_digits(s.substr(0, 4)) && (s[4] == '-' || s[4] == '/');
  if (!plain) {
    normalized = text::nfkc(value);
    s = text::trim_whitespace(normalized);
  }
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // Takes four leading digits with whatever follows, or eight digits that are the whole value:
  // "2005年4月" and "20050401" both give 2005, "200504" and "平成17年" nothing. It also ensures that
  // the four characters read next exist.
  if (digits != 4 && !(digits == 8 && digits == s.size())) return std::nullopt;
  // Four digits must be followed by something (a separator or 年) or nothing.
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  // A placeholder date such as "0000-00-00" counts as no year.
  if (year == 0) return std::nullopt;
  return year;
}

// ---- The conditions ------------------------------------------------------------

void Narrowing::include_unknown_everywhere() {
  // Legal forms and the name search have no such switch: a name without a known form word is of
  // the form OTHER, which can be chosen like the rest.
  include_unknown_city = include_unknown_capital = include_unknown_employees = include_unknown_grade =
      include_unknown_founded = true;
}

bool Narrowing::empty() const {
  // The include_unknown switches are left out on purpose: they only widen a condition that is set,
  // so alone they restrict nothing and apply_narrowing can keep every row.
  return cities.empty() && kinds.empty() && !capital_min && !capital_max && !employees_min && !employees_max &&
         grades.empty() && !founded_from && !founded_to && name_contains.empty();
}

namespace {

std::string yen_text(std::int64_t yen) {
  // Whole multiples of 10,000 are written in 万円: 10,000,000 becomes "1,000万円", while 15,000 stays
  // "15,000円".
  if (yen % 10000 == 0) return helper::format_count(static_cast<std::uint64_t>(yen / 10000)) + "万円";
  return helper::format_count(static_cast<std::uint64_t>(yen)) + "円";
}

// At least one bound must be set, since without min the last line reads *max unconditionally.
// Callers test this first. Both bounds, 10 and 50 people, give "10人〜50人"; a lower bound alone
// gives "10人以上".
template <class T, class Format>
std::string range_text(const std::optional<T>& min, const std::optional<T>& max, Format format,
                       std::string_view at_least = "以上", std::string_view at_most = "以下") {
  if (min && max) return format(*min) + "〜" + format(*max);
  if (min) return format(*min) + std::string(at_least);
  return format(*max) + std::string(at_most);
}

const char* UNKNOWN_INCLUDED = "（不明を含む）";

}  // namespace

// Conditions that are not set leave no part behind, so an empty narrowing gives "". Two forms and
// a first year give "法人種別: 株式会社・合同会社 / 設立年: 2000年以降". Without a municipality index each chosen
// city reads "不明".
std::string narrowing_summary(const Narrowing& n, const MunicipalityIndex* municipalities, bool with_pref) {
  std::vector<std::string> parts;
  if (!n.cities.empty()) {
    std::string list;
    for (MunicipalityIndex::Id id : n.cities) {
      if (!list.empty()) list += "・";
      list += municipalities != nullptr ? municipalities->display_name(id, with_pref) : "不明";
    }
    parts.push_back("市区町村: " + list + (n.include_unknown_city ? UNKNOWN_INCLUDED : ""));
  }
  if (!n.kinds.empty()) {
    std::string list;
    for (LegalForm f : n.kinds) {
      if (!list.empty()) list += "・";
      list += name(f);
    }
    parts.push_back("法人種別: " + list);
  }
  if (n.capital_min || n.capital_max) {
    parts.push_back("資本金: " + range_text(n.capital_min, n.capital_max, yen_text) +
                    (n.include_unknown_capital ? UNKNOWN_INCLUDED : ""));
  }
  if (n.employees_min || n.employees_max) {
    auto people = [](std::int64_t v) { return helper::format_count(static_cast<std::uint64_t>(v)) + "人"; };
    parts.push_back("従業員数: " + range_text(n.employees_min, n.employees_max, people) +
                    (n.include_unknown_employees ? UNKNOWN_INCLUDED : ""));
  }
  if (!n.grades.empty()) {
    std::string list;
    for (char g : n.grades) {
      if (!list.empty()) list += "・";
      list.push_back(g);
    }
    parts.push_back("資格等級: " + list + (n.include_unknown_grade ? UNKNOWN_INCLUDED : ""));
  }
  if (n.founded_from || n.founded_to) {
    auto year = [](int y) { return std::to_string(y) + "年"; };
    parts.push_back("設立年: " + range_text(n.founded_from, n.founded_to, year, "以降", "以前") +
                    (n.include_unknown_founded ? UNKNOWN_INCLUDED : ""));
  }
  if (!n.name_contains.empty()) parts.push_back("法人名: 「" + n.name_contains + "」を含む");
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " / ";
    out += p;
  }
  return out;
}

// ---- Per-table attributes --------------------------------------------------------

namespace {

using MunicipalityIds = std::vector<MunicipalityIndex::Id>;

std::shared_ptr<const MunicipalityIds> match_municipalities(const TextColumn* addresses, std::size_t rows,
                                                            const MunicipalityIndex* index) {
  // Every row starts as UNKNOWN, which is also the final answer when there are no addresses or no
  // index to match them with.
  auto ids = std::make_shared<MunicipalityIds>(rows, MunicipalityIndex::UNKNOWN);
  if (addresses == nullptr || index == nullptr) return ids;
  parallel_for(rows, 16384, [&](std::size_t begin, std::size_t end) {
    // Each range writes only the elements of its own rows in a vector sized beforehand, so the
    // threads need no lock.
    for (std::size_t i = begin; i < end; ++i) (*ids)[i] = index->match(addresses->view(i));
  });
  return ids;
}

// Empty cells and a null column keep the unknown value without a call of parse, which therefore
// sees only non-empty texts. The result has one value per table row either way.
template <class T, class Parse>
std::shared_ptr<const std::vector<T>> parse_column(const TextColumn* column, std::size_t rows, T unknown, Parse parse) {
  auto values = std::make_shared<std::vector<T>>(rows, unknown);
  if (column == nullptr) return values;
  parallel_for(rows, 32768, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::string_view v = column->view(i);
      if (!v.empty()) (*values)[i] = parse(v);
    }
  });
  return values;
}

}  // namespace

std::shared_ptr<const NarrowingAttributes> NarrowingAttributes::build(
    const std::shared_ptr<const Table>& table, const std::shared_ptr<const MunicipalityIndex>& municipalities) {
  std::shared_ptr<NarrowingAttributes> a(new NarrowingAttributes());
  // Without a table the object is returned before anything is filled in; it has no rows to ask
  // about.
  if (!table) return a;
  const Table& t = *table;
  const std::size_t rows = t.num_rows();
  a->table_ = table;
  a->rows_ = rows;
  a->municipality_index_ = municipalities;
  const Column* address_column = t.column("Address");
  // The address column is held on its own so that with_municipalities can match it against another
  // index without being given the table again.
  if (address_column != nullptr && address_column->is_text()) a->addresses_ = address_column->text_ptr();
  a->municipality_ = match_municipalities(a->addresses_.get(), rows, municipalities.get());

  a->capital_ = parse_column<std::int64_t>(t.text("CapitalStock"), rows, UNKNOWN_NUMBER, [](std::string_view v) {
    return parse_whole_number(v).value_or(UNKNOWN_NUMBER);
  });
  a->employees_ = parse_column<std::int64_t>(t.text("EmployeeCount"), rows, UNKNOWN_NUMBER, [](std::string_view v) {
    return parse_whole_number(v).value_or(UNKNOWN_NUMBER);
  });
  a->grade_ = parse_column<std::uint8_t>(t.text("CertificationGrade"), rows, UNKNOWN_GRADE, [](std::string_view v) {
    return static_cast<std::uint8_t>(parse_grade(v).value_or(UNKNOWN_GRADE));
  });
  a->founded_ = parse_column<std::int16_t>(t.text("IncorporationDate"), rows, UNKNOWN_YEAR, [](std::string_view v) {
    const auto y = parse_year(v);
    // The cast cannot lose anything: parse_year gives at most 9999, which fits std::int16_t.
    return y ? static_cast<std::int16_t>(*y) : UNKNOWN_YEAR;
  });

  // Names: NFKC once; the legal form from the normalised name; names that
  // NFKC changes are kept apart, in row order.
  const Column* name_column = t.column("CorporateName");
  if (name_column != nullptr && name_column->is_text()) a->names_ = name_column->text_ptr();
  auto forms = std::make_shared<std::vector<std::uint8_t>>(rows, static_cast<std::uint8_t>(LegalForm::OTHER));
  // 0 means that NFKC leaves the name as it is and it is read from the table's column; any other
  // value is the name's position in changed_names_ plus one. If only rows 3 and 7 change, they get
  // slots 1 and 2 and read positions 0 and 1.
  auto slots = std::make_shared<std::vector<std::uint32_t>>(rows, 0);
  TextColumnBuilder changed;
  if (a->names_) {
    const TextColumn& names = *a->names_;
    constexpr std::size_t GRAIN = 16384;
    // Rounded up so that the last, shorter piece has a list too: 40,000 rows need 3 pieces.
    const std::size_t pieces = (rows + GRAIN - 1) / GRAIN;
    std::vector<std::vector<std::pair<std::uint32_t, std::string>>> changed_by_piece(pieces);
    parallel_for(rows, GRAIN, [&](std::size_t begin, std::size_t end) {
      // Each range appends to the list of the block it begins in, so no two threads share a list.
      // This relies on GRAIN being the same here and in the parallel_for call, with no two ranges
      // beginning in one block.
      auto& out = changed_by_piece[begin / GRAIN];
      for (std::size_t i = begin; i < end; ++i) {
        const std::string_view raw = names.view(i);
        std::string normalized = text::nfkc(raw);
        (*forms)[i] = static_cast<std::uint8_t>(form_of_normalized(normalized));
        // Storing only the names that differ avoids a second copy of the whole column.
        if (normalized != raw) out.emplace_back(static_cast<std::uint32_t>(i), std::move(normalized));
      }
    });
    // One thread joins the pieces, in order, because a slot number depends on how many changed
    // names come before it.
    std::uint32_t slot = 0;
    for (auto& piece : changed_by_piece) {
      for (auto& [row, text] : piece) {
        changed.append(text);
        (*slots)[row] = ++slot;
      }
      // Swapping with an empty vector releases the piece's memory at once, where clear() would
      // keep its capacity until the end of the function.
      std::vector<std::pair<std::uint32_t, std::string>>().swap(piece);
    }
  }
  a->legal_form_ = std::move(forms);
  a->name_slot_ = std::move(slots);
  a->changed_names_ = changed.finish();

  auto corporations = std::make_shared<std::vector<std::uint32_t>>();
  if (const TextColumn* numbers = t.text("CorporateNumber")) {
    // Equal corporate numbers share one id below count, which lets NarrowableExtraction mark seen
    // corporations in a plain array instead of a hash set.
    DenseIds ids = dense_ids(*numbers);
    a->corporation_count_ = ids.count;
    *corporations = std::move(ids.ids);
  } else {
    // Without numbers every row is a corporation of its own.
    corporations->resize(rows);
    for (std::size_t i = 0; i < rows; ++i) (*corporations)[i] = static_cast<std::uint32_t>(i);
    // Making the count equal to the number of rows also sends NarrowableExtraction down its short
    // path.
    a->corporation_count_ = static_cast<std::uint32_t>(rows);
  }
  a->corporation_ = std::move(corporations);
  return a;
}

std::shared_ptr<const NarrowingAttributes> NarrowingAttributes::with_municipalities(
    const std::shared_ptr<const MunicipalityIndex>& municipalities) const {
  // The copy shares the parsed columns with this object and only the municipalities are computed
  // again. This object is left unchanged, so callers still holding it go on seeing the old index
  // with the old ids.
  std::shared_ptr<NarrowingAttributes> a(new NarrowingAttributes(*this));
  a->municipality_index_ = municipalities;
  a->municipality_ = match_municipalities(addresses_.get(), rows_, municipalities.get());
  return a;
}

std::string_view NarrowingAttributes::normalized_name(std::size_t row) const {
  // Undoes the plus one of the slots. The returned view points into a column this object holds, so
  // it must not outlive the attributes. A table without a name column gives an empty name.
  const std::uint32_t slot = (*name_slot_)[row];
  if (slot != 0) return changed_names_->view(slot - 1);
  return names_ ? names_->view(row) : std::string_view();
}

// ---- Cache ---------------------------------------------------------------------------

std::shared_ptr<const NarrowingAttributes> NarrowingCache::ready(
    const std::shared_ptr<const Table>& table, const std::shared_ptr<const MunicipalityIndex>& municipalities) const {
  // Only looks and never builds, so it is cheap to call. Both the table and the index must be the
  // very objects the entry was made from; an equal index built anew does not match.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : entries_) {
    if (e->is_for(table) && e->municipality_index() == municipalities.get()) return e;
  }
  return nullptr;
}

// Builds outside the lock, so that a long build does not block ready() or a build for another
// table. Two threads asking for the same pair at once may therefore both build; each gets a usable
// result and the one stored last stays in the cache.
std::shared_ptr<const NarrowingAttributes> NarrowingCache::get(
    const std::shared_ptr<const Table>& table, const std::shared_ptr<const MunicipalityIndex>& municipalities) {
  if (auto found = ready(table, municipalities)) return found;
  std::shared_ptr<const NarrowingAttributes> base;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      // An entry for the table that ready() did not return belongs to another index, but its
      // numbers, grades, years and names can be reused.
      if (e->is_for(table)) base = e;
    }
  }
  // Another index only needs the municipalities again.
  auto built = base ? base->with_municipalities(municipalities) : NarrowingAttributes::build(table, municipalities);
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries of tables that are gone, and the same table's older entry, go.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const std::shared_ptr<const NarrowingAttributes>& e) {
                                  // Removing entries of this table as well keeps at most one entry
                                  // per table, so changing the index back and forth does not make
                                  // the cache grow.
                                  return e->expired() || e->is_for(table);
                                }),
                 entries_.end());
  entries_.push_back(built);
  return built;
}

void NarrowingCache::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the cache's references go; attributes already handed out live on with their holders.
  entries_.clear();
}

// ---- One extraction ---------------------------------------------------------------------

NarrowableExtraction::NarrowableExtraction(std::shared_ptr<const NarrowingAttributes> attributes,
                                           std::shared_ptr<const Selection> source_rows)
    : attributes_(std::move(attributes)), source_rows_(std::move(source_rows)) {
  // A null selection reads as an empty one, so source_rows_ can be dereferenced from here on.
  if (!source_rows_) source_rows_ = std::make_shared<const Selection>();
  const Selection& rows = *source_rows_;
  // corporation_rows_ stays empty here although there may be rows; apply_narrowing allows for that
  // when it counts.
  if (!attributes_) return;
  if (attributes_->corporation_count() == attributes_->num_rows()) {
    // One row per corporation in the table: every extracted row is its own.
    corporation_rows_.resize(rows.size());
    // These are positions in the extraction, not rows of the table. Taking each as its own
    // corporation relies on source_rows naming no table row twice.
    for (std::size_t i = 0; i < rows.size(); ++i) corporation_rows_[i] = static_cast<std::uint32_t>(i);
    return;
  }
  // Keeps the position of the first extracted row of each corporation: for rows of the
  // corporations 5, 5, 2 the result is 0, 2. Counting over these positions counts corporations
  // instead of rows.
  std::vector<std::uint8_t> seen(attributes_->corporation_count(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint32_t c = attributes_->corporation(rows[i]);
    if (!seen[c]) {
      seen[c] = 1;
      corporation_rows_.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

namespace {

// One bit each, so that a row's failures combine in one byte and count_choices can mask out the
// single condition it wants to ignore.
enum Failure : std::uint8_t { FAIL_CITY = 1, FAIL_KIND = 2, FAIL_GRADE = 4, FAIL_OTHER = 8 };

// A narrowing turned into lookup tables for the passes.
class Conditions {
 public:
  // Keeps a reference to the attributes, which must outlive this object. After construction
  // nothing changes, so several threads can call failures() on one instance.
  Conditions(const Narrowing& n, const NarrowingAttributes& a) : a_(a) {
    if (!n.cities.empty()) {
      by_city_ = true;
      // One flag for every id up to and including UNKNOWN, so the lookup per row needs no range
      // check.
      city_ok_.assign(std::size_t{MunicipalityIndex::UNKNOWN} + 1, 0);
      const MunicipalityIndex* index = a.municipality_index();
      for (MunicipalityIndex::Id id : n.cities) {
        // UNKNOWN among the chosen cities is not a choice; whether unknown addresses pass is
        // settled by include_unknown_city after the loop.
        city_ok_[id] = id != MunicipalityIndex::UNKNOWN;
        if (index != nullptr) {
          // An address matched to a ward has the ward's id, not the city's. Without this step,
          // choosing 札幌市 would drop the corporations in 札幌市中央区.
          for (MunicipalityIndex::Id ward : index->wards(id)) city_ok_[ward] = 1;
        }
      }
      city_ok_[MunicipalityIndex::UNKNOWN] = n.include_unknown_city ? 1 : 0;
    }
    if (!n.kinds.empty()) {
      by_kind_ = true;
      for (LegalForm f : n.kinds) kind_ok_[static_cast<std::size_t>(f)] = 1;
    }
    if (!n.grades.empty()) {
      by_grade_ = true;
      for (char g : n.grades) {
        // Goes through parse_grade so that a lower-case letter selects the same grade as the
        // table's normalised values; any other character selects nothing.
        const auto parsed = parse_grade(std::string_view(&g, 1));
        if (parsed) grade_ok_[static_cast<unsigned char>(*parsed)] = 1;
      }
      grade_ok_[static_cast<unsigned char>(NarrowingAttributes::UNKNOWN_GRADE)] = n.include_unknown_grade ? 1 : 0;
    }
    capital_ = Range{n.capital_min, n.capital_max, n.include_unknown_capital};
    employees_ = Range{n.employees_min, n.employees_max, n.include_unknown_employees};
    // Years are widened to 64 bits so that one Range type serves all three conditions.
    founded_ =
        Range{n.founded_from ? std::optional<std::int64_t>(*n.founded_from) : std::nullopt,
              n.founded_to ? std::optional<std::int64_t>(*n.founded_to) : std::nullopt, n.include_unknown_founded};
    // The same normalisation as for the stored names, so "ＡＢＣ" finds "ABC". NFKC keeps case, so
    // "abc" does not.
    needle_ = text::nfkc(n.name_contains);
  }

  // The conditions a table row fails (0: it passes all). Once the row cannot
  // pass (`any_failure`) or counts under no choice (two failures, or one of
  // the other conditions), the rest, the name search last, is not looked at
  // and FAIL_OTHER stands for it.
  template <bool any_failure>
  std::uint8_t failures(std::uint32_t row) const {
    std::uint8_t f = 0;
    if (by_city_ && !city_ok_[a_.municipality(row)]) f |= FAIL_CITY;
    if (by_kind_ && !kind_ok_[static_cast<std::size_t>(a_.legal_form(row))]) f |= FAIL_KIND;
    if (by_grade_ && !grade_ok_[static_cast<unsigned char>(a_.grade(row))]) f |= FAIL_GRADE;
    // f & (f - 1) clears the lowest set bit, so it is non-zero only from two failures on: city and
    // grade give 1 | 4 = 5 and 5 & 4 = 4, kind alone gives 2 & 1 = 0. Thus the counting pass goes
    // on after a single failure, while the filtering pass stops at the first.
    if (any_failure ? f != 0 : (f & (f - 1)) != 0) return f | FAIL_OTHER;
    if (!capital_.passes(a_.capital(row), NarrowingAttributes::UNKNOWN_NUMBER) ||
        !employees_.passes(a_.employees(row), NarrowingAttributes::UNKNOWN_NUMBER) ||
        !founded_.passes(a_.founded_year(row), NarrowingAttributes::UNKNOWN_YEAR) ||
        (!needle_.empty() && a_.normalized_name(row).find(needle_) == std::string_view::npos)) {
      f |= FAIL_OTHER;
    }
    return f;
  }

 private:
  struct Range {
    std::optional<std::int64_t> min, max;
    bool unknown_passes = false;
    bool passes(std::int64_t v, std::int64_t unknown) const {
      // Without bounds the condition is not set and even unknown values pass, whatever the switch
      // says.
      if (!min && !max) return true;
      // Must come before the comparisons, or the marker for unknown would be compared with the
      // bounds like a real value.
      if (v == unknown) return unknown_passes;
      // Both bounds are inclusive. A minimum above the maximum lets no known value pass.
      return (!min || v >= *min) && (!max || v <= *max);
    }
  };
  const NarrowingAttributes& a_;
  bool by_city_ = false, by_kind_ = false, by_grade_ = false;
  std::vector<std::uint8_t> city_ok_;
  std::array<std::uint8_t, LEGAL_FORM_COUNT> kind_ok_{};
  std::array<std::uint8_t, 256> grade_ok_{};
  Range capital_, employees_, founded_;
  std::string needle_;
};

}  // namespace

// The rows of the result are positions in the extraction, not rows of the corporate table; source
// translates them for the conditions.
NarrowingResult apply_narrowing(const NarrowableExtraction& extraction, const Narrowing& narrowing) {
  NarrowingResult result;
  const std::size_t n = extraction.num_rows();
  const NarrowingAttributes* a = extraction.attributes();
  if (narrowing.empty() || a == nullptr) {
    result.rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) result.rows[i] = static_cast<std::uint32_t>(i);
    result.corporations = extraction.corporation_rows().size();
    // Without attributes corporation_rows() is empty, so each row counts as a corporation of its
    // own.
    if (a == nullptr) result.corporations = n;
    return result;
  }
  const Conditions conditions(narrowing, *a);
  const Selection& source = extraction.source_rows();
  result.rows = row_ops::matching_rows(n, [&](std::size_t begin, std::size_t end, Selection& out) {
    for (std::size_t i = begin; i < end; ++i) {
      if (conditions.failures<true>(source[i]) == 0) out.push_back(static_cast<std::uint32_t>(i));
    }
  });
  const auto& reps = extraction.corporation_rows();
  if (reps.size() == n) {
    // As many first rows as rows means that no corporation has two, so the row count is the answer
    // and the second pass is saved.
    result.corporations = result.rows.size();
  } else {
    // Tests only the first row of each corporation, so one with three rows adds 1 here. This
    // relies on a corporation's rows agreeing in the values the conditions look at.
    std::atomic<std::size_t> corporations{0};
    row_ops::parallel_chunks(reps.size(), [&](std::size_t begin, std::size_t end) {
      // Counted locally and added once per piece, which keeps the threads from contending for the
      // atomic on every row.
      std::size_t count = 0;
      for (std::size_t i = begin; i < end; ++i) count += conditions.failures<true>(source[reps[i]]) == 0;
      corporations += count;
    });
    result.corporations = corporations;
  }
  return result;
}

std::shared_ptr<const Table> narrowed_table(const std::shared_ptr<const Table>& extracted,
                                            const NarrowingResult& result) {
  // Equal sizes mean that no row was dropped, so the same table is shared instead of copied. A
  // null table comes back as null.
  if (!extracted || result.rows.size() == extracted->num_rows()) return extracted;
  auto taken = take(*extracted, result.rows);
  // A failed take() ends as an empty table, so the caller gets no error to handle.
  if (!taken) return std::make_shared<const Table>();
  return std::make_shared<const Table>(std::move(*taken));
}

// Counts for each choice the corporations that pass all the other conditions, ignoring the
// condition the choice belongs to. So the numbers beside the unticked grades show what ticking
// them would add, instead of dropping to 0 as soon as one grade is ticked.
ChoiceCounts count_choices(const NarrowableExtraction& extraction, const Narrowing& narrowing) {
  ChoiceCounts counts;
  const NarrowingAttributes* a = extraction.attributes();
  const MunicipalityIndex* index = a != nullptr ? a->municipality_index() : nullptr;
  const std::size_t municipalities = index != nullptr ? index->size() : 0;
  counts.municipalities.assign(municipalities, 0);
  if (a == nullptr) return counts;
  const Conditions conditions(narrowing, *a);
  const Selection& source = extraction.source_rows();
  const auto& reps = extraction.corporation_rows();

  // One slot per municipality plus one for 不明; per piece, then summed.
  struct Tally {
    std::vector<std::size_t> city;
    std::array<std::size_t, LEGAL_FORM_COUNT> kinds{};
    std::array<std::size_t, 5> grades{};  // 不明, A, B, C, D
  };
  std::mutex mutex;
  Tally total;
  total.city.assign(municipalities + 1, 0);
  row_ops::parallel_chunks(
      reps.size(),
      [&](std::size_t begin, std::size_t end) {
        Tally t;
        // The extra last element takes the ids that are no municipality of the index.
        t.city.assign(municipalities + 1, 0);
        for (std::size_t i = begin; i < end; ++i) {
          const std::uint32_t row = source[reps[i]];
          const std::uint8_t f = conditions.failures<false>(row);
          // True for a row that fails nothing or only the city condition. With grade A ticked, a
          // corporation of grade B that passes the rest has f = FAIL_GRADE: it is counted under
          // grade B below, but under no city and no legal form.
          if ((f & ~FAIL_CITY) == 0) {
            const MunicipalityIndex::Id id = a->municipality(row);
            ++t.city[id < municipalities ? id : municipalities];
          }
          if ((f & ~FAIL_KIND) == 0) ++t.kinds[static_cast<std::size_t>(a->legal_form(row))];
          if ((f & ~FAIL_GRADE) == 0) {
            const char g = a->grade(row);
            // A to D go to 1 to 4, and the unknown marker to 0.
            ++t.grades[g >= 'A' && g <= 'D' ? g - 'A' + 1 : 0];
          }
        }
        // Each piece fills its own tally and takes the lock once, to add it to the total; the sums
        // do not depend on which piece finishes first.
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t k = 0; k < t.city.size(); ++k) total.city[k] += t.city[k];
        for (std::size_t k = 0; k < LEGAL_FORM_COUNT; ++k) total.kinds[k] += t.kinds[k];
        for (std::size_t k = 0; k < 5; ++k) total.grades[k] += t.grades[k];
      },
      4096);
  for (std::size_t k = 0; k < municipalities; ++k) counts.municipalities[k] = total.city[k];
  counts.unknown_municipality = total.city[municipalities];
  // A designated city counts its wards' corporations with its own.
  for (std::size_t k = 0; k < municipalities; ++k) {
    const auto id = static_cast<MunicipalityIndex::Id>(k);
    // Adds from total.city, which stays unchanged, not from counts, which this loop is changing. A
    // city with 2 corporations of its own and wards with 5 and 3 shows 10, while the wards keep 5
    // and 3.
    for (MunicipalityIndex::Id ward : index->wards(id)) counts.municipalities[k] += total.city[ward];
  }
  counts.kinds = total.kinds;
  // Shifted by one because slot 0 of the tally holds the unknown grades, which are reported
  // separately.
  for (std::size_t k = 0; k < 4; ++k) counts.grades[k] = total.grades[k + 1];
  counts.unknown_grade = total.grades[0];
  return counts;
}

}  // namespace hojinavi
