#include "core/extraction/filtering.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/common/platform.h"
#include "core/extraction/business_items.h"
#include "core/extraction/row_ops.h"
#include "core/extraction/scene.h"

namespace hojinavi {

namespace {

constexpr std::uint64_t MEMORY_WARNING_BYTES_UNIT = 1073741824ULL;  // 2^30
constexpr double MEMORY_WARNING_LIMIT = 5.0;
const char* const MEMORY_WARNING_TEXT = "\n※ メモリ使用量が 5 GB を超えています。アプリの再起動をおすすめします。";

std::string _join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

bool _all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The business-items expression over BusinessItemList. Category numbers are
// digits, for which the alternation ("|") is a search for any of the numbers
// and the chain (".+") a search for the numbers in order, each at least one
// character (not a line feed) after the previous one; those two cases are
// matched directly. Anything else goes through the regular expression itself.
class BusinessItemMatcher {
 public:
  BusinessItemMatcher(const std::vector<std::string>& numbers, bool any) : _numbers(numbers), _any(any) {
    _literal = !numbers.empty() &&
               std::all_of(numbers.begin(), numbers.end(), [](const std::string& n) { return _all_digits(n); });
    if (_literal) {
      _length = numbers.front().size();
      for (const auto& n : numbers) {
        if (n.size() != _length) _literal = false;
      }
      if (_length > 6) _literal = false;
      if (_literal) {
        std::size_t space = 1;
        for (std::size_t i = 0; i < _length; ++i) space *= 10;
        _wanted.assign(space, 0);
        for (const auto& n : numbers) _wanted[_value(n.data())] = 1;
        for (const auto& n : numbers) _chain.push_back(static_cast<std::uint32_t>(_value(n.data())));
      }
    }
    // Numbers of different lengths in the chain mode are searched one by one.
    if (!_literal && !_any && !numbers.empty() &&
        std::all_of(numbers.begin(), numbers.end(), [](const std::string& n) { return _all_digits(n); })) {
      _literal = true;
      _by_find = true;
    }
    if (!_literal) {
      _pattern = _join(numbers, any ? "|" : ".+");
      RE2::Options options;
      options.set_log_errors(false);
      _regex = std::make_unique<RE2>(_pattern, options);
    }
  }

  bool valid() const { return _literal || _regex->ok(); }
  const std::string& pattern() const { return _pattern; }

  // A matcher for one thread (the compiled expression is not shared).
  bool matches(std::string_view text, const RE2* regex) const {
    if (!_literal) return RE2::PartialMatch(text, *regex);
    if (_any) return _matches_any(text);
    return _by_find ? _matches_chain(text) : _matches_chain_windows(text);
  }

  std::unique_ptr<RE2> thread_regex() const {
    if (_literal) return nullptr;
    RE2::Options options;
    options.set_log_errors(false);
    return std::make_unique<RE2>(_pattern, options);
  }

 private:
  std::size_t _value(const char* p) const {
    std::size_t v = 0;
    for (std::size_t i = 0; i < _length; ++i) v = v * 10 + static_cast<std::size_t>(p[i] - '0');
    return v;
  }

  bool _matches_any(std::string_view text) const {
    if (text.size() < _length) return false;
    const char* p = text.data();
    const std::size_t last = text.size() - _length;
    for (std::size_t i = 0; i <= last; ++i) {
      // Skip positions whose window is not all digits.
      bool digits = true;
      for (std::size_t k = 0; k < _length; ++k) {
        const char c = p[i + k];
        if (c < '0' || c > '9') {
          digits = false;
          i += k;  // the loop's ++i moves past the non-digit
          break;
        }
      }
      if (digits && _wanted[_value(p + i)]) return true;
    }
    return false;
  }

  // The chain for numbers of one length, in one pass over the digit windows:
  // the earliest occurrence of each number after the previous one (at least
  // one character between them) is the best choice; a line feed starts over.
  bool _matches_chain_windows(std::string_view text) const {
    const std::size_t count = _chain.size();
    std::size_t k = 0, from = 0;
    const char* p = text.data();
    const std::size_t size = text.size();
    for (std::size_t i = 0; i + _length <= size; ++i) {
      if (p[i] == '\n') {
        k = 0;
        from = i + 1;
        continue;
      }
      if (i < from) continue;
      bool digits = true;
      for (std::size_t j = 0; j < _length; ++j) {
        const char c = p[i + j];
        if (c < '0' || c > '9') {
          digits = false;
          break;
        }
      }
      if (!digits || _value(p + i) != _chain[k]) continue;
      if (++k == count) return true;
      from = i + _length + 1;
    }
    return false;
  }

  // numbers[0] .+ numbers[1] .+ ... within one line: the earliest occurrence of
  // each number is the best choice for the rest of the chain.
  bool _matches_chain(std::string_view text) const {
    std::size_t line_begin = 0;
    while (line_begin <= text.size()) {
      std::size_t line_end = text.find('\n', line_begin);
      if (line_end == std::string_view::npos) line_end = text.size();
      if (_chain_in(text.substr(line_begin, line_end - line_begin))) return true;
      if (line_end == text.size()) break;
      line_begin = line_end + 1;
    }
    return false;
  }

  bool _chain_in(std::string_view line) const {
    std::size_t from = 0;
    for (std::size_t k = 0; k < _numbers.size(); ++k) {
      if (from > line.size()) return false;
      const std::size_t at = line.find(_numbers[k], from);
      if (at == std::string_view::npos) return false;
      from = at + _numbers[k].size() + 1;  // ".+": at least one character in between
    }
    return true;
  }

  std::vector<std::string> _numbers;
  bool _any;
  bool _literal = false;
  std::size_t _length = 0;
  bool _by_find = false;
  std::vector<std::uint8_t> _wanted;
  std::vector<std::uint32_t> _chain;
  std::string _pattern;
  std::unique_ptr<RE2> _regex;
};

std::shared_ptr<const Table> _empty_table() { return std::make_shared<const Table>(); }

// The selected rows as a new table (sharing the columns when every row is selected).
std::shared_ptr<const Table> _selected(const Table& table, const Selection& rows) {
  if (rows.size() == table.num_rows()) return std::make_shared<const Table>(table);
  return std::make_shared<const Table>(*take(table, rows));
}

// A text of at most 7 bytes packed with its length into one integer, so that
// equal packed values mean equal texts.
bool _pack(std::string_view text, std::uint64_t& out) {
  if (text.size() > 7) return false;
  std::uint64_t v = text.size();
  for (std::size_t i = 0; i < text.size(); ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i + 1));
  out = v;
  return true;
}

// Exact membership in the ticked codes: short codes as packed integers in a
// sorted vector, longer ones as texts.
class CodeSet {
 public:
  explicit CodeSet(const std::vector<std::string>& codes) {
    for (const auto& code : codes) {
      std::uint64_t packed;
      if (_pack(code, packed))
        _packed.push_back(packed);
      else
        _long.insert(code);
    }
    std::sort(_packed.begin(), _packed.end());
    _packed.erase(std::unique(_packed.begin(), _packed.end()), _packed.end());
  }
  bool contains(std::string_view value) const {
    std::uint64_t packed;
    if (_pack(value, packed)) {
      if (_packed.size() <= 16) return std::find(_packed.begin(), _packed.end(), packed) != _packed.end();
      return std::binary_search(_packed.begin(), _packed.end(), packed);
    }
    return !_long.empty() && _long.count(std::string(value)) > 0;
  }

 private:
  std::vector<std::uint64_t> _packed;
  std::unordered_set<std::string> _long;
};

}  // namespace

const std::vector<std::string>& region_names() {
  static const std::vector<std::string> names = {"北海道・東北", "関東", "北陸・甲信越", "東海",
                                                 "近畿",         "中国", "四国",         "九州・沖縄"};
  return names;
}

bool is_region_name(std::string_view text) {
  const auto& names = region_names();
  return std::find(names.begin(), names.end(), text) != names.end();
}

std::vector<CategoryRecord> _get_category_data_for_display(const Table& corporate_data_by_tokkyo_joho, Scene scene) {
  std::vector<CategoryRecord> records;
  const auto& columns = category_columns(scene);
  if (corporate_data_by_tokkyo_joho.num_rows() == 0 || columns.size() != 2) return records;
  const TextColumn* number = corporate_data_by_tokkyo_joho.text(columns[0]);
  const TextColumn* name_column = corporate_data_by_tokkyo_joho.text(columns[1]);
  if (number == nullptr || name_column == nullptr) return records;

  struct PairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
      return std::hash<std::string_view>()(p.first) * 31 + std::hash<std::string_view>()(p.second);
    }
  };
  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> seen;
  const std::size_t rows = corporate_data_by_tokkyo_joho.num_rows();
  for (std::size_t i = 0; i < rows; ++i) {
    // A missing value reads as "" and is dropped with the empty ones.
    const std::string_view n = number->view(i), m = name_column->view(i);
    if (n.empty() || m.empty()) continue;
    seen.emplace(n, m);
  }
  records.reserve(seen.size());
  for (const auto& [n, m] : seen) records.push_back({std::string(n), std::string(m)});
  std::sort(records.begin(), records.end(), [](const CategoryRecord& a, const CategoryRecord& b) {
    if (a.category_number != b.category_number) return a.category_number < b.category_number;
    return a.category_name < b.category_name;
  });
  return records;
}

std::vector<CategoryRecord> get_category_data_for_display(
    const std::shared_ptr<const Table>& corporate_data_by_tokkyo_joho, Scene scene) {
  if (scene == Scene::BY_BUSINESS_ITEMS) {
    std::vector<CategoryRecord> records;
    records.reserve(BUSINESS_ITEMS.size());
    for (const auto& item : BUSINESS_ITEMS) {
      records.push_back({std::string(item.category_number), std::string(item.category_name)});
    }
    return records;
  }
  const auto& table = corporate_data_by_tokkyo_joho;
  return table ? _get_category_data_for_display(*table, scene) : std::vector<CategoryRecord>{};
}

namespace {

// The rows of the business-items filter; false when the filter gives an
// empty table without columns (nothing ticked, no such column, another mode).
bool _business_items_rows(const Table& corporate_data_by_business_items, const std::vector<std::string>& ticked_numbers,
                          MatchMode mode, std::string_view prefecture_text, Selection& rows) {
  rows.clear();
  if (ticked_numbers.empty() || !offers(Scene::BY_BUSINESS_ITEMS, mode)) return false;
  const Table& table = corporate_data_by_business_items;
  const TextColumn* items = table.text("BusinessItemList");
  if (items == nullptr) return false;
  const BusinessItemMatcher matcher(ticked_numbers, mode == MatchMode::ANY);
  if (!matcher.valid()) return false;

  const bool by_prefecture = prefecture_text != PREF_NATIONWIDE;
  const TextColumn* address = table.text("Address");
  rows = row_ops::matching_rows(table.num_rows(), [&](std::size_t begin, std::size_t end, Selection& out) {
    const auto regex = matcher.thread_regex();
    for (std::size_t i = begin; i < end; ++i) {
      if (by_prefecture && (address == nullptr || !address->view(i).starts_with(prefecture_text))) continue;
      if (matcher.matches(items->view(i), regex.get())) out.push_back(static_cast<std::uint32_t>(i));
    }
  });
  return true;
}

}  // namespace

std::shared_ptr<const Table> filter_by_business_items(const Table& corporate_data_by_business_items,
                                                      const std::vector<std::string>& ticked_numbers, MatchMode mode,
                                                      std::string_view prefecture_text) {
  Selection rows;
  if (!_business_items_rows(corporate_data_by_business_items, ticked_numbers, mode, prefecture_text, rows)) {
    return _empty_table();
  }
  return _selected(corporate_data_by_business_items, rows);
}

namespace {

// The rows of the class filter (after the distinct rows of CORPORATE_ONLY,
// whose extracted table leaves out the scene's category columns); false when
// the filter gives an empty table without columns. With `ids` (dense numbers
// of the table's CorporateNumber) it also counts the distinct corporations of
// the result into `corporations`.
bool _class_rows(const Table& table, Scene scene, const std::vector<std::string>& ticked_numbers, MatchMode mode,
                 std::string_view prefecture_text, const DenseIds* ids, std::size_t* corporations,
                 const DenseIds* code_ids, const DenseIds* row_ids, Selection& rows) {
  if (corporations != nullptr) *corporations = 0;
  rows.clear();
  if (ticked_numbers.empty() || scene == Scene::BY_BUSINESS_ITEMS || !offers(scene, mode)) return false;
  const auto& columns = category_columns(scene);
  if (columns.size() != 2) return false;
  const TextColumn* code = table.text(columns[0]);
  if (code == nullptr) return false;

  // The ticked codes, looked up by exact equality.
  const CodeSet wanted(ticked_numbers);
  std::size_t max_length = 0;
  for (const auto& n : ticked_numbers) max_length = std::max(max_length, n.size());

  const bool by_prefecture = prefecture_text != PREF_NATIONWIDE;
  const TextColumn* address = table.text("Address");
  // With the codes' dense numbers, each distinct code is judged once.
  std::vector<std::uint8_t> wanted_ids;
  if (code_ids != nullptr && code_ids->ids.size() == table.num_rows()) {
    wanted_ids.resize(code_ids->count, 0);
    for (std::uint32_t id = 0; id < code_ids->count; ++id) {
      const std::uint32_t row = code_ids->rows[id];
      if (code->is_null(row)) continue;  // a missing code equals no ticked number
      const std::string_view value = code->view(row);
      wanted_ids[id] = value.size() <= max_length && wanted.contains(value) ? 1 : 0;
    }
  }
  Selection selection =
      row_ops::matching_rows(table.num_rows(), [&](std::size_t begin, std::size_t end, Selection& out) {
        for (std::size_t i = begin; i < end; ++i) {
          if (!wanted_ids.empty()) {
            if (!wanted_ids[code_ids->ids[i]]) continue;
          } else {
            if (code->is_null(i)) continue;  // a missing code equals no ticked number
            const std::string_view value = code->view(i);
            if (value.size() > max_length || !wanted.contains(value)) continue;
          }
          if (by_prefecture && (address == nullptr || !address->view(i).starts_with(prefecture_text))) continue;
          out.push_back(static_cast<std::uint32_t>(i));
        }
      });
  // Making rows distinct keeps every corporation: the count is that of the selection.
  if (ids != nullptr && corporations != nullptr) *corporations = count_distinct_ids(*ids, selection);

  if (mode == MatchMode::CORPORATE_ONLY) {
    // Without the category columns, each distinct row once (the first of its
    // group, in table order).
    rows = row_ids != nullptr && row_ids->ids.size() == table.num_rows()
               ? first_of_each_id(*row_ids, selection)
               : distinct_rows(drop(table, columns), selection);
  } else {
    rows = std::move(selection);
  }
  return true;
}

// Columns the class filter's table leaves out.
std::vector<std::string> _class_dropped(Scene scene, MatchMode mode) {
  if (scene == Scene::BY_BUSINESS_ITEMS || mode != MatchMode::CORPORATE_ONLY) return {};
  return category_columns(scene);
}

// Whether `rows` are all the rows of a table of n rows, in order.
bool _all_rows_in_order(const Selection& rows, std::size_t n) {
  if (rows.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i] != i) return false;
  }
  return true;
}

// Numbers the refilter keeps for the last by-patent-information table: the
// dense numbers of a column, or of the groups of equal rows without a scene's
// category columns. A refilter that finds them missing goes the plain way and
// then has them built on a thread of their own; the refilters after it use
// them. Another table gets new ones.
using IdsBuild = std::function<std::shared_ptr<const DenseIds>(const Table&)>;
using IdsFuture = std::shared_future<std::shared_ptr<const DenseIds>>;

struct _IndexEntry {
  std::weak_ptr<const Table> table;
  IdsFuture ids;
};

// When: the numbers as far as they are ready (nullptr while missing or being
// built); START: the same, and a build begins for missing ones; WAIT: built
// now if missing, and waited for.
enum class IndexUse { READY, START, WAIT };

}  // namespace

struct RefilterIndex::Impl {
  std::mutex mutex;
  std::map<std::string, _IndexEntry> entries;
  // Builds for an earlier table that may still run: their end is not waited
  // for when they are set aside, only when the index goes.
  std::vector<IdsFuture> retired;

  void retire(IdsFuture ids) {
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](const IdsFuture& build) {
                                   return build.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                 }),
                  retired.end());
    if (ids.valid()) retired.push_back(std::move(ids));
  }

  std::shared_ptr<const DenseIds> get(const std::string& key, const std::shared_ptr<const Table>& table,
                                      const IdsBuild& build, IndexUse use) {
    IdsFuture ids;
    {
      std::lock_guard<std::mutex> lock(mutex);
      _IndexEntry& entry = entries[key];
      if (!entry.ids.valid() || entry.table.lock() != table) {
        if (use == IndexUse::READY) return nullptr;
        retire(std::move(entry.ids));
        entry.table = table;
        // The table is held only while the numbers are built.
        entry.ids = std::async(std::launch::async, [held = table, build]() mutable -> std::shared_ptr<const DenseIds> {
                      std::shared_ptr<const DenseIds> result;
                      try {
                        result = build(*held);
                      } catch (...) {
                        // Without the numbers the refilter goes the plain way.
                      }
                      held.reset();
                      return result;
                    }).share();
      }
      ids = entry.ids;
    }
    if (use != IndexUse::WAIT && ids.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    return ids.get();
  }
};

RefilterIndex::RefilterIndex() : impl_(std::make_unique<Impl>()) {
  // The row workers first, so that they outlive an index destroyed at exit
  // while its builds still run on them.
  row_ops::start_workers();
}

RefilterIndex::~RefilterIndex() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& [key, entry] : impl_->entries) {
    if (entry.ids.valid()) entry.ids.wait();
  }
  for (auto& build : impl_->retired) build.wait();
}

void RefilterIndex::clear() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& [key, entry] : impl_->entries) impl_->retire(std::move(entry.ids));
  impl_->entries.clear();
}

namespace {

std::shared_ptr<const DenseIds> _column_ids(RefilterIndex::Impl& index, const std::shared_ptr<const Table>& table,
                                            const std::string& column, IndexUse use) {
  return index.get(
      "column:" + column, table,
      [column](const Table& t) -> std::shared_ptr<const DenseIds> {
        const TextColumn* text = t.text(column);
        if (text == nullptr) return nullptr;
        return std::make_shared<const DenseIds>(dense_ids(*text));
      },
      use);
}

std::shared_ptr<const DenseIds> _row_ids_without(RefilterIndex::Impl& index, const std::shared_ptr<const Table>& table,
                                                 Scene scene, IndexUse use) {
  return index.get(
      "rows:" + name(scene), table,
      [scene](const Table& t) {
        return std::make_shared<const DenseIds>(dense_row_ids(drop(t, category_columns(scene))));
      },
      use);
}

// The numbers a class refilter of the scene and mode uses.
struct _ClassIndexes {
  std::shared_ptr<const DenseIds> corporations, codes, rows;
};

_ClassIndexes _class_indexes(RefilterIndex::Impl& index, const std::shared_ptr<const Table>& table, Scene scene,
                             MatchMode mode, IndexUse use) {
  _ClassIndexes indexes;
  const auto& columns = category_columns(scene);
  if (columns.empty()) return indexes;
  indexes.corporations = _column_ids(index, table, "CorporateNumber", use);
  indexes.codes = _column_ids(index, table, columns[0], use);
  if (mode == MatchMode::CORPORATE_ONLY) indexes.rows = _row_ids_without(index, table, scene, use);
  return indexes;
}

}  // namespace

void RefilterIndex::prepare(const std::shared_ptr<const Table>& corporate_data_by_tokkyo_joho, Scene scene,
                            MatchMode mode) {
  if (scene == Scene::BY_BUSINESS_ITEMS || !corporate_data_by_tokkyo_joho ||
      corporate_data_by_tokkyo_joho->num_rows() == 0) {
    return;
  }
  _class_indexes(*impl_, corporate_data_by_tokkyo_joho, scene, mode, IndexUse::WAIT);
}

std::shared_ptr<const Table> filter_by_classes(const Table& corporate_data_by_tokkyo_joho, Scene scene,
                                               const std::vector<std::string>& ticked_numbers, MatchMode mode,
                                               std::string_view prefecture_text) {
  Selection rows;
  if (!_class_rows(corporate_data_by_tokkyo_joho, scene, ticked_numbers, mode, prefecture_text, nullptr, nullptr,
                   nullptr, nullptr, rows)) {
    return _empty_table();
  }
  const Table kept = drop(corporate_data_by_tokkyo_joho, _class_dropped(scene, mode));
  if (mode != MatchMode::CORPORATE_ONLY) return _selected(kept, rows);
  return std::make_shared<const Table>(*take(kept, rows));
}

std::size_t count_distinct_corporations(const Table& table) {
  const TextColumn* numbers = table.text("CorporateNumber");
  return numbers == nullptr ? 0 : count_distinct(*numbers);
}

std::string _has_zipcode_data(const Table& extracted) { return extracted.has_column("PostCode") ? "収集済" : "未収集"; }

std::string _alert_memory_usage_for_bytes(std::uint64_t resident_bytes) {
  const double gib = static_cast<double>(resident_bytes) / static_cast<double>(MEMORY_WARNING_BYTES_UNIT);
  return gib > MEMORY_WARNING_LIMIT ? MEMORY_WARNING_TEXT : "";
}

std::string _alert_memory_usage() { return _alert_memory_usage_for_bytes(platform::resident_bytes()); }

std::string business_items_status_text(std::size_t select_count, std::size_t height,
                                       std::string_view has_zipcode_data) {
  if (select_count == 0) return "選択された営業品目: 0 件\n該当する法人: 0 件";
  return "選択された営業品目: " + format_count(select_count) + " 件\n該当する法人: " + format_count(height) +
         " 件\n（郵便番号 " + std::string(has_zipcode_data) + "）";
}

std::string class_status_text(Scene scene, MatchMode mode, std::size_t select_count, std::size_t corporation_count,
                              std::size_t height, std::string_view has_zipcode_data) {
  const bool all_records = mode == MatchMode::ALL_RECORDS;
  std::string text;
  if (select_count == 0) {
    text = "選択された分類項目: 0 件\n該当する法人: 0 件";
    height = 0;
  } else {
    text = "選択された分類項目: " + format_count(select_count) +
           " 件\n該当する法人: " + format_count(corporation_count) + " 件\n（郵便番号 " +
           std::string(has_zipcode_data) + "）";
  }
  if (all_records) text += "\n該当する" + name(scene) + "情報: " + format_count(height) + " 件";
  return text;
}

std::string lacking_rows_text(std::size_t rows, std::size_t lacking) {
  return "郵便番号が未収集の行: " + format_count(lacking) + " 行 ／ 全 " + format_count(rows) + " 行";
}

std::string extraction_status_text(const ExtractionStatus& status) {
  const char* codes = "未収集";
  if (status.codes == PostcodeState::COLLECTED) codes = "収集済";
  if (status.codes == PostcodeState::PARTLY_COLLECTED) codes = "一部収集済";
  std::string text =
      status.scene == Scene::BY_BUSINESS_ITEMS
          ? business_items_status_text(status.select_count, status.rows, codes)
          : class_status_text(status.scene, status.mode, status.select_count, status.corporations, status.rows, codes);
  if (status.codes == PostcodeState::PARTLY_COLLECTED)
    text += "\n" + lacking_rows_text(status.rows, status.lacking_codes);
  return text + _alert_memory_usage_for_bytes(status.resident_bytes);
}

RefilterSelection refilter_selection(const std::shared_ptr<const Table>& scene_table, Scene scene,
                                     const std::vector<std::string>& ticked_numbers, MatchMode mode,
                                     std::string_view prefecture_text, std::uint64_t resident_bytes,
                                     RefilterIndex* index) {
  RefilterSelection result;
  if (is_region_name(prefecture_text)) {
    result.changed = true;
    result.status_text = "";
    return result;
  }
  const auto& table = scene_table;
  if (!table || table->num_rows() == 0) return result;
  result.changed = true;
  auto rows = std::make_shared<Selection>();
  // The extracted table has the source's columns (less the dropped ones), so
  // its PostCode column is the source's.
  const bool has_codes = table->has_column("PostCode");
  std::size_t corporations = 0;
  if (scene == Scene::BY_BUSINESS_ITEMS) {
    if (_business_items_rows(*table, ticked_numbers, mode, prefecture_text, *rows)) result.source = table;
  } else {
    const _ClassIndexes indexes =
        index != nullptr ? _class_indexes(index->_impl(), table, scene, mode, IndexUse::READY) : _ClassIndexes{};
    if (_class_rows(*table, scene, ticked_numbers, mode, prefecture_text, indexes.corporations.get(), &corporations,
                    indexes.codes.get(), indexes.rows.get(), *rows)) {
      result.source = table;
      result.dropped = _class_dropped(scene, mode);
    }
    if (!indexes.corporations && !ticked_numbers.empty()) {
      const TextColumn* numbers = result.source ? table->text("CorporateNumber") : nullptr;
      corporations = numbers == nullptr ? 0 : count_distinct(*take(*numbers, *rows));
    }
    // Numbers still missing are built now, in the background, for the next refilter.
    if (index != nullptr &&
        (!indexes.corporations || !indexes.codes || (mode == MatchMode::CORPORATE_ONLY && !indexes.rows))) {
      _class_indexes(index->_impl(), table, scene, mode, IndexUse::START);
    }
    result.corporations = corporations;
  }
  result.status = {scene,
                   mode,
                   ticked_numbers.size(),
                   corporations,
                   rows->size(),
                   result.source && has_codes ? PostcodeState::COLLECTED : PostcodeState::NOT_COLLECTED,
                   0,
                   resident_bytes};
  result.status_text = extraction_status_text(result.status);
  result.rows = std::move(rows);
  return result;
}

std::shared_ptr<const Table> extracted_table(const RefilterSelection& selection, const Selection* rows,
                                             unsigned max_threads) {
  if (!selection.source) return _empty_table();
  const Selection& taken = rows != nullptr ? *rows : *selection.rows;
  const Table& source = *selection.source;
  if (selection.dropped.empty()) {
    if (_all_rows_in_order(taken, source.num_rows())) return selection.source;
    return std::make_shared<const Table>(*take(source, taken, max_threads));
  }
  const Table kept = drop(source, selection.dropped);
  if (_all_rows_in_order(taken, source.num_rows())) return std::make_shared<const Table>(kept);
  return std::make_shared<const Table>(*take(kept, taken, max_threads));
}

RefilterResult refilter(const std::shared_ptr<const Table>& scene_table, Scene scene,
                        const std::vector<std::string>& ticked_numbers, MatchMode mode,
                        std::string_view prefecture_text, std::uint64_t resident_bytes, RefilterIndex* index) {
  RefilterSelection selection =
      refilter_selection(scene_table, scene, ticked_numbers, mode, prefecture_text, resident_bytes, index);
  RefilterResult result;
  result.changed = selection.changed;
  if (!selection.changed) {
    result.source_rows = std::make_shared<Selection>();
    return result;
  }
  result.extracted = extracted_table(selection);
  result.status_text = std::move(selection.status_text);
  result.source_rows = std::move(selection.rows);
  return result;
}

}  // namespace hojinavi
