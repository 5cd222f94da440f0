#pragma once
// The postal codes of the session: once a collection has run, its codes are
// kept by corporate number, so that a later extraction (after any change of
// the ticks, the mode or the prefecture) shows them again and the next
// collection looks up only the rows that still lack one. The owner clears them
// when a fetch installs other tables. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/table/table.h"

namespace hojinavi {

class KeptPostCodes {
 public:
  // The extraction with the kept codes, and how many of its rows still lack one.
  struct Applied {
    // The extraction with a PostCode column as its last column, holding the
    // kept code of each row's corporation and "" for a row without one; when
    // no row has a kept code, the extraction without a PostCode column. A
    // PostCode column the extraction already had is replaced either way.
    std::shared_ptr<const Table> table;
    // Rows without a kept code (all rows when nothing is kept).
    std::size_t lacking = 0;
  };

  // Forgets every code.
  void clear();
  // Keeps the PostCode of every row of a collected table under its
  // CorporateNumber ("123-4567", and also the answers "***" and "---", which
  // a second lookup would give again), replacing a code kept earlier for the
  // same corporation. Rows with an empty or missing number or code are left
  // out; a table without either column keeps nothing.
  void keep(const Table& collected);
  Applied apply(const Table& extraction) const;
  // The PostCode column apply() adds, for the rows `rows` of a column of
  // corporate numbers (every row in order when null), without the table:
  // null when no row has a kept code.
  struct Codes {
    TextColumnPtr column;
    std::size_t lacking = 0;
  };
  Codes codes(const TextColumn& numbers, const Selection* rows = nullptr) const;
  // The extraction with the column of codes() for its rows (as apply() gives it).
  static Applied with_codes(const std::shared_ptr<const Table>& extraction, const Codes& codes);
  // Number of corporations with a kept code.
  std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  // The kept code of a corporation (null when none); lock held.
  const std::string* _find(std::string_view number) const;

  mutable std::mutex mutex_;
  // Corporate numbers of digits only (all real ones) as integers, any other by text.
  std::unordered_map<std::uint64_t, std::string> by_number_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> by_text_;
};

}  // namespace hojinavi
