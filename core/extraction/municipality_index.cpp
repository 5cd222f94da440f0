// The municipality index of the narrowing: Japan Post's municipality names and
// the matching of an address against them.
#include <algorithm>
#include <unordered_map>

#include "core/common/constants.h"
#include "core/common/text.h"
#include "core/extraction/narrowing.h"

namespace hojinavi {

namespace {

using Id = MunicipalityIndex::Id;

// A key for comparing names: NFKC, and "ヶ" read as "ケ" (the data writes
// both: 外ヶ浜町, 金ケ崎町; addresses write either).
std::string name_key(std::string_view text) {
  std::string out = text::nfkc(text);
  static constexpr std::string_view SMALL_KE = "ヶ", KE = "ケ";
  for (std::size_t pos = out.find(SMALL_KE); pos != std::string::npos; pos = out.find(SMALL_KE, pos)) {
    out.replace(pos, SMALL_KE.size(), KE);
    pos += KE.size();
  }
  return out;
}

// The prefecture a text begins with (its code and the length of its name), or 0.
std::pair<std::uint8_t, std::size_t> leading_prefecture(std::string_view text) {
  for (const Prefecture& p : PREF_DICT) {
    if (text.starts_with(p.name)) return {p.code, p.name.size()};
  }
  return {0, 0};
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> tails) {
  for (std::string_view t : tails) {
    if (text.ends_with(t)) return true;
  }
  return false;
}

// The name without its 郡 part ("上川郡東川町" → "東川町") or, for the two
// island municipalities written with their island ("三宅島三宅村"), without the
// island; "" when the name has no such part. 郡山市 and 大和郡山市 have none:
// the part before 郡 must not be empty and the rest must be a town or village
// of at least two characters.
std::string short_form(std::string_view name) {
  for (std::string_view marker : {std::string_view("郡"), std::string_view("島")}) {
    const std::size_t pos = name.find(marker);
    if (pos == std::string_view::npos || pos == 0) continue;
    const std::string_view rest = name.substr(pos + marker.size());
    if (text::char_count(rest) >= 2 && ends_with_any(rest, {"町", "村"})) return std::string(rest);
    if (marker == "郡") return "";  // a 郡 name that is not of that form has no short form
  }
  return "";
}

// "札幌市中央区" → "札幌市": the designated city of a ward name, "" for others.
std::string designated_city_of(std::string_view name) {
  if (!name.ends_with("区")) return "";
  const std::size_t pos = name.find("市");
  if (pos == std::string_view::npos) return "";
  const std::size_t end = pos + std::string_view("市").size();
  if (name.size() <= end + std::string_view("区").size()) return "";  // a ward needs a name
  return std::string(name.substr(0, end));
}

// Characters a municipality name ends with: only positions right after them
// can end a name in an address.
bool ends_a_name(char32_t c) { return c == U'市' || c == U'区' || c == U'町' || c == U'村'; }

constexpr Id AMBIGUOUS = MunicipalityIndex::UNKNOWN - 1;

struct KeyMap {
  std::unordered_map<std::string, Id> full;    // names as written (and designated cities)
  std::unordered_map<std::string, Id> short_;  // names without their 郡 part
  std::size_t longest = 0;                     // bytes

  void add(std::unordered_map<std::string, Id>& map, const std::string& key, Id id) {
    if (key.empty()) return;
    auto [it, inserted] = map.emplace(key, id);
    if (!inserted && it->second != id) it->second = AMBIGUOUS;
    longest = std::max(longest, key.size());
  }
  // The id of a key: a full name first; a short form only when no full name
  // is spelt so. AMBIGUOUS or UNKNOWN otherwise.
  Id get(const std::string& key) const {
    if (auto it = full.find(key); it != full.end()) return it->second;
    if (auto it = short_.find(key); it != short_.end()) return it->second;
    return MunicipalityIndex::UNKNOWN;
  }
};

}  // namespace

struct MunicipalityIndex::Impl {
  std::array<KeyMap, 48> by_pref;  // index: prefecture code
  KeyMap nationwide;
  std::vector<std::vector<Id>> wards;
  std::vector<Id> no_wards;

  // The longest name that `rest` begins with in `keys` (UNKNOWN, AMBIGUOUS or an id).
  Id longest_match(const KeyMap& keys, std::string_view rest) const {
    // The ends of the candidate names, longest first.
    std::size_t ends[64];
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < rest.size() && pos < keys.longest && count < 64;) {
      const text::Decoded d = text::decode_utf8(rest, pos);
      pos += d.length;
      if (ends_a_name(d.code_point)) ends[count++] = pos;
    }
    std::string key;
    while (count > 0) {
      key.assign(rest.substr(0, ends[--count]));
      const Id id = keys.get(key);
      if (id != UNKNOWN) return id;
    }
    return UNKNOWN;
  }
};

MunicipalityIndex::MunicipalityIndex() = default;

Expected<std::shared_ptr<const MunicipalityIndex>> MunicipalityIndex::build(
    const std::vector<MunicipalityName>& names) {
  auto impl = std::make_shared<Impl>();
  std::shared_ptr<MunicipalityIndex> index(new MunicipalityIndex());
  std::unordered_map<std::string, Id> seen;  // pref + "\n" + name → id

  auto add = [&](const std::string& pref, std::uint8_t code, const std::string& name) -> Expected<Id> {
    const std::string key = pref + "\n" + name;
    if (auto it = seen.find(key); it != seen.end()) return it->second;
    if (index->municipalities_.size() >= AMBIGUOUS) {
      return make_error("too many municipalities in the address data");
    }
    const Id id = static_cast<Id>(index->municipalities_.size());
    Municipality m;
    m.pref = pref;
    m.name = name;
    m.pref_code = code;
    index->municipalities_.push_back(std::move(m));
    impl->wards.emplace_back();
    seen.emplace(key, id);
    const std::string full = name_key(name);
    impl->by_pref[code].add(impl->by_pref[code].full, full, id);
    impl->nationwide.add(impl->nationwide.full, full, id);
    const std::string short_name = short_form(full);
    impl->by_pref[code].add(impl->by_pref[code].short_, short_name, id);
    impl->nationwide.add(impl->nationwide.short_, short_name, id);
    return id;
  };

  for (const MunicipalityName& n : names) {
    const std::uint8_t code = pref_code(n.pref);
    if (code == 0 || n.city.empty()) continue;
    const std::string city = designated_city_of(n.city);
    if (!city.empty()) {
      auto city_id = add(n.pref, code, city);
      if (!city_id) return make_error(city_id.error());
      index->municipalities_[*city_id].designated_city = true;
      const bool known = seen.count(n.pref + "\n" + n.city) > 0;
      auto ward_id = add(n.pref, code, n.city);
      if (!ward_id) return make_error(ward_id.error());
      if (!known) {
        index->municipalities_[*ward_id].city = *city_id;
        impl->wards[*city_id].push_back(*ward_id);
      }
    } else {
      auto id = add(n.pref, code, n.city);
      if (!id) return make_error(id.error());
    }
  }
  index->impl_ = std::move(impl);
  return std::shared_ptr<const MunicipalityIndex>(std::move(index));
}

std::vector<Id> MunicipalityIndex::in_prefecture(std::uint8_t pref_code) const {
  std::vector<Id> ids;
  for (std::size_t i = 0; i < municipalities_.size(); ++i) {
    if (pref_code == 0 || municipalities_[i].pref_code == pref_code) ids.push_back(static_cast<Id>(i));
  }
  return ids;
}

const std::vector<Id>& MunicipalityIndex::wards(Id city) const {
  return city < impl_->wards.size() ? impl_->wards[city] : impl_->no_wards;
}

std::string MunicipalityIndex::display_name(Id id, bool with_pref) const {
  if (id >= municipalities_.size()) return "不明";
  const Municipality& m = municipalities_[id];
  return with_pref ? m.pref + m.name : m.name;
}

Id MunicipalityIndex::match(std::string_view address) const {
  std::string normalized = name_key(address);
  const std::string_view text = text::skip_leading_whitespace(normalized);
  const auto [code, length] = leading_prefecture(text);
  if (code != 0) {
    const Id id = impl_->longest_match(impl_->by_pref[code], text.substr(length));
    return id == AMBIGUOUS ? UNKNOWN : id;
  }
  const Id id = impl_->longest_match(impl_->nationwide, text);
  return id == AMBIGUOUS ? UNKNOWN : id;
}

Expected<Id> MunicipalityIndex::find(std::string_view name, std::uint8_t pref_code) const {
  const std::string key_text = name_key(name);
  std::string_view key = text::skip_leading_whitespace(key_text);
  while (!key.empty()) {  // trailing blanks
    const text::Decoded d = text::decode_utf8_before(key, key.size());
    if (!text::is_whitespace(d.code_point)) break;
    key.remove_suffix(d.length);
  }
  const auto [code, length] = leading_prefecture(key);
  std::uint8_t scope = pref_code;
  if (code != 0 && (pref_code == 0 || code == pref_code) && length < key.size()) {
    scope = code;
    key.remove_prefix(length);
  }
  const KeyMap& keys = scope != 0 ? impl_->by_pref[scope] : impl_->nationwide;
  const Id id = keys.get(std::string(key));
  if (id != UNKNOWN && id != AMBIGUOUS) return id;

  auto join = [&](const std::vector<Id>& ids, bool with_pref) {
    std::string out;
    for (Id i : ids) {
      if (!out.empty()) out += "、";
      out += display_name(i, with_pref);
    }
    return out;
  };
  if (id == AMBIGUOUS) {
    std::vector<Id> meant;
    const std::string wanted(key);
    for (std::size_t i = 0; i < municipalities_.size(); ++i) {
      const Municipality& m = municipalities_[i];
      if (scope != 0 && m.pref_code != scope) continue;
      const std::string full = name_key(m.name);
      if (full == wanted || short_form(full) == wanted) meant.push_back(static_cast<Id>(i));
    }
    return make_error("municipality \"" + std::string(name) + "\" is ambiguous: " + join(meant, true));
  }
  std::string message = "unknown municipality \"" + std::string(name) + "\"";
  if (scope != 0) {
    message += " in " + std::string(PREF_DICT[scope - 1].name) + "; valid names: " + join(in_prefecture(scope), false);
  } else {
    message += "; valid names (with or without the prefecture):";
    for (const Prefecture& p : PREF_DICT) message += "\n  " + join(in_prefecture(p.code), true);
  }
  return make_error(message);
}

}  // namespace hojinavi
