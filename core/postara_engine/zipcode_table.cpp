// The address searcher's table: column names, the text indexes and the row storage.
#include "core/postara_engine/zipcode_table.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

using namespace zipcode_internal;

// ---------------------------------------------------------------------------
// Column names and the table

std::span<const char* const> zipcode_table_column_names() {
  static const char* const names[] = {"Zipcode",
                                      "Pref",
                                      "City",
                                      "TownArea",
                                      "Koaza",
                                      "Address",
                                      "AddressWithoutPref",
                                      "PrefCity",
                                      "Address_N",
                                      "AddressWithoutPref_N",
                                      "ToKoaza",
                                      "ToKoazaWithoutPref",
                                      "ToKoaza_N",
                                      "ToKoazaWithoutPref_N",
                                      "TownArea_N",
                                      "Koaza_N",
                                      "ToTownArea",
                                      "Length"};
  // The array is static, so the returned span stays valid after the call. Its order has to follow
  // ZipColumn, with "Length" last because it has no enumerator.
  return names;
}

// Groups equal keys in two passes: the first gives every distinct key a group number and counts
// its rows, the second lays the row numbers out group by group. Keys A, A, B, A give group_of 0,
// 0, 1, 0, counts 3, 1, group_start_ 0, 3, 4 and rows_ 0, 1, 3, 2.
void TextIndex::build_from(std::vector<std::string_view> keys) {
  const std::size_t n = keys.size();
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  const std::size_t mask = cap - 1;
  slots_.assign(cap, Slot{});
  group_keys_.clear();
  std::vector<std::uint32_t> group_of(n);
  std::vector<std::uint32_t> counts;
  const std::hash<std::string_view> hasher;
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbouring rows often share their key: no hashing then.
    if (i > 0 && keys[i] == keys[i - 1]) {
      group_of[i] = group_of[i - 1];
      ++counts[group_of[i]];
      continue;
    }
    const std::uint64_t h = hasher(keys[i]);
    std::size_t pos = h & mask;
    std::uint32_t g = 0;
    while (true) {
      Slot& slot = slots_[pos];
      if (slot.group == 0) {
        g = static_cast<std::uint32_t>(group_keys_.size());
        // Stored plus one, since 0 marks an empty slot.
        slot.group = g + 1;
        slot.hash = h;
        group_keys_.push_back(keys[i]);
        counts.push_back(0);
        break;
      }
      // The stored hash is compared first, so texts are compared only when the full hashes agree.
      if (slot.hash == h && group_keys_[slot.group - 1] == keys[i]) {
        g = slot.group - 1;
        break;
      }
      pos = (pos + 1) & mask;
    }
    group_of[i] = g;
    ++counts[g];
  }
  group_start_.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) group_start_[g + 1] = group_start_[g] + counts[g];
  rows_.assign(n, 0);
  // Next free position in rows_ for each group. Filling in row order keeps each group ascending.
  std::vector<std::uint32_t> cursor(group_start_.begin(), group_start_.end() - 1);
  for (std::size_t i = 0; i < n; ++i) rows_[cursor[group_of[i]]++] = static_cast<std::uint32_t>(i);
}

std::span<const std::uint32_t> TextIndex::find(std::string_view key) const {
  // An index that was never built has no slots, and the mask below would wrap around.
  if (slots_.empty()) return {};
  const std::size_t mask = slots_.size() - 1;
  // Must be the same hash and probe order as in build_from(), or stored keys would be missed.
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  std::size_t pos = h & mask;
  while (slots_[pos].group != 0) {
    const Slot& slot = slots_[pos];
    const std::uint32_t g = slot.group - 1;
    if (slot.hash == h && group_keys_[g] == key) {
      return {rows_.data() + group_start_[g], rows_.data() + group_start_[g + 1]};
    }
    pos = (pos + 1) & mask;
  }
  return {};
}

void ZipcodeTable::reserve(std::size_t rows, std::size_t bytes) {
  refs_.reserve(rows);
  lengths_.reserve(rows);
  if (arenas_.empty()) arenas_.emplace_back();
  arenas_.back().reserve(bytes);
}

// Fills one row's refs, appending to the arena only texts that can't be shared. Refs hold offsets,
// not pointers, so they survive the arena's reallocation as it grows.
void ZipcodeTable::store(std::array<Ref, ZIP_TEXT_COLUMNS>& refs, std::uint32_t arena_id,
                         const std::array<Ref, ZIP_TEXT_COLUMNS>* prev, std::span<const std::string_view> values) {
  std::string& arena = arenas_[arena_id];
  for (std::size_t c = 0; c < ZIP_TEXT_COLUMNS; ++c) {
    const std::string_view v = c < values.size() ? values[c] : std::string_view();
    // An empty text keeps the default ref: arena 0, length 0. get() still looks up arena 0, so the
    // table needs at least one arena.
    refs[c] = Ref{};
    if (v.empty()) continue;
    // A Ref has 24 bits for the length and 32 for the offset; the longest text is 16777215 bytes.
    if (v.size() >= (std::size_t{1} << 24) || arena.size() + v.size() > 0xFFFFFFFFu)
      throw std::length_error("text too long for the table");
    bool shared = false;
    // The same text as an earlier column of this row, or as this column of the
    // previous row, is stored once.
    for (std::size_t e = 0; e < c && !shared; ++e) {
      if (values[e].size() == v.size() && values[e] == v) {
        refs[c] = refs[e];
        shared = true;
      }
    }
    if (!shared && prev != nullptr) {
      const Ref p = (*prev)[c];
      // The arena test comes first, so text in another part's arena, which its writer may be
      // growing, is not read.
      if (p.arena == arena_id && p.length == v.size() && std::string_view(arena.data() + p.offset, p.length) == v) {
        refs[c] = p;
        shared = true;
      }
    }
    if (!shared) {
      refs[c].offset = static_cast<std::uint32_t>(arena.size());
      refs[c].length = static_cast<std::uint32_t>(v.size());
      refs[c].arena = arena_id;
      arena.append(v);
    }
  }
}

void ZipcodeTable::add_row(std::span<const std::string_view> values, std::uint32_t length) {
  if (arenas_.empty()) arenas_.emplace_back();
  std::array<Ref, ZIP_TEXT_COLUMNS> refs{};
  // The pointer to the last row is used only inside store(), before push_back can move refs_. If
  // store() throws, no row has been added.
  store(refs, static_cast<std::uint32_t>(arenas_.size() - 1), refs_.empty() ? nullptr : &refs_.back(), values);
  refs_.push_back(refs);
  lengths_.push_back(length);
}

void ZipcodeTable::prepare_parts(std::size_t rows, std::size_t parts) {
  // Arena numbers must fit the 8 bits of Ref::arena.
  if (parts == 0 || parts > 255) throw std::length_error("bad number of table parts");
  refs_.assign(rows, {});
  lengths_.assign(rows, 0);
  arenas_.assign(parts, std::string());
}

void ZipcodeTable::set_row(std::size_t row, std::size_t part, bool first_of_part,
                           std::span<const std::string_view> values, std::uint32_t length) {
  // Rows of one part should be consecutive and written in ascending order, so that the row before
  // is finished and belongs to the same writer.
  store(refs_[row], static_cast<std::uint32_t>(part), first_of_part || row == 0 ? nullptr : &refs_[row - 1], values);
  lengths_[row] = length;
}

void ZipcodeTable::append(ZipcodeTable&& other) {
  const auto base = static_cast<std::uint32_t>(arenas_.size());
  // Checked before anything is moved, so a refusal leaves both tables unchanged.
  if (base + other.arenas_.size() > 255) throw std::length_error("too many table parts");
  for (std::string& a : other.arenas_) arenas_.push_back(std::move(a));
  refs_.reserve(refs_.size() + other.refs_.size());
  for (auto refs : other.refs_) {
    // The other table's arenas now follow this one's: with base 3, its arena 1 becomes 4.
    for (Ref& r : refs) r.arena += base;
    refs_.push_back(refs);
  }
  lengths_.insert(lengths_.end(), other.lengths_.begin(), other.lengths_.end());
  other = ZipcodeTable();
}

// Run this after the last row is stored: the indexes keep views into the arenas, and rows added
// later are not in them.
void ZipcodeTable::build_indexes() {
  const std::size_t n = size();
  auto build = [&](TextIndex& index, ZipColumn c) { index.build(n, [&](std::size_t r) { return get(r, c); }); };
  std::pair<TextIndex*, ZipColumn> jobs[] = {
      {&by_zipcode_, ZipColumn::Zipcode},      {&by_city_, ZipColumn::City},
      {&by_koaza_, ZipColumn::Koaza},          {&by_pref_city_, ZipColumn::PrefCity},
      {&by_to_koaza_n_, ZipColumn::ToKoaza_N}, {&by_to_koaza_without_pref_n_, ZipColumn::ToKoazaWithoutPref_N}};
  // The first four jobs serve both modes; the last two need columns that only address mode has.
  const std::size_t count = address_mode ? 6 : 4;
  // One index per chunk: each of the indexes is built on its own thread.
  parallel_tasks(count, n >= 4096 ? static_cast<unsigned>(count) : 1u,
                 [&](std::size_t j) { build(*jobs[j].first, jobs[j].second); });
}

std::span<const std::uint32_t> ZipcodeTable::find(ZipColumn column, std::string_view key) const {
  switch (column) {
    case ZipColumn::Zipcode:
      return by_zipcode_.find(key);
    case ZipColumn::City:
      return by_city_.find(key);
    case ZipColumn::Koaza:
      return by_koaza_.find(key);
    case ZipColumn::PrefCity:
      return by_pref_city_.find(key);
    case ZipColumn::ToKoaza_N:
      return by_to_koaza_n_.find(key);
    case ZipColumn::ToKoazaWithoutPref_N:
      return by_to_koaza_without_pref_n_.find(key);
    // A column without an index gives an empty result, just like a key without rows.
    default:
      return {};
  }
}

}  // namespace hojinavi::postara_engine
