#pragma once
// A random table with the awkward values of the corporate tables, for tests of
// the row operations: missing ones, empty ones, shared prefixes, duplicates.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/table/table.h"

namespace hojinavi::test {

// A table of `rows` rows: PrefCode (uint8 with some missing), Address (shared
// prefixes, some missing), Name (few distinct values, some empty), Items.
inline Table random_table(std::size_t rows, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::optional<std::uint8_t>> pref;
  std::vector<std::optional<std::string>> address, name, items;
  const std::vector<std::string> prefixes = {"東京都千代田区", "東京都千代田", "東京都", "大阪府大阪市北区", ""};
  for (std::size_t i = 0; i < rows; ++i) {
    pref.push_back(random() % 50 == 0 ? std::nullopt : std::optional<std::uint8_t>(random() % 4));
    if (random() % 40 == 0) {
      address.push_back(std::nullopt);
    } else {
      std::string a = prefixes[random() % prefixes.size()];
      const int tail = static_cast<int>(random() % 3);
      for (int k = 0; k < tail; ++k) a.push_back(static_cast<char>('0' + random() % 3));
      address.push_back(a);
    }
    name.push_back(random() % 30 == 0 ? std::optional<std::string>()
                                      : std::optional<std::string>(std::to_string(random() % 5)));
    items.push_back(std::string(random() % 2 ? "101" : "101,202"));
  }
  return *Table::make({"PrefCode", "Address", "Name", "Items"},
                      {Column(UInt8Column::from_optional(pref)), Column(TextColumn::from_optional(address)),
                       Column(TextColumn::from_optional(name)), Column(TextColumn::from_optional(items))});
}

}  // namespace hojinavi::test
