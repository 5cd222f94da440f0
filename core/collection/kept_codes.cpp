/*
 * Remembers postal codes by corporate number and lays them over a later table as a PostCode
 * column. keep() files each usable row of a collected table in one of two maps, chosen by the form
 * of its number, and codes() reads those maps to build a column aligned with the rows asked for.
 * with_codes() attaches such a column to a table, and apply() chains the two. The maps are shared
 * state under mutex_, while with_codes() works only on its arguments and needs no lock.
 */
#include "core/collection/kept_codes.h"

#include <utility>
#include <vector>

#include "core/common/parallel.h"

namespace hojinavi {

namespace {

// A number of 1 to 18 digits as an integer (with a leading 1 so that "01" and
// "1" stay apart); false for anything else.
bool _as_integer(std::string_view text, std::uint64_t& value) {
  // Eighteen digits behind the leading 1 stay below 2 * 10^18, which fits in 64 bits; nineteen
  // could overflow and make two numbers share a key.
  if (text.empty() || text.size() > 18) return false;
  // Starting from 1 keeps leading zeros significant: "01" gives 101 and "1" gives 11.
  std::uint64_t v = 1;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value = v;
  return true;
}

}  // namespace

void KeptPostCodes::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  by_number_.clear();
  by_text_.clear();
}

void KeptPostCodes::keep(const Table& collected) {
  const TextColumn* numbers = collected.text("CorporateNumber");
  const TextColumn* codes = collected.text("PostCode");
  if (numbers == nullptr || codes == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t row = 0; row < collected.num_rows(); ++row) {
    if (numbers->is_null(row) || codes->is_null(row)) continue;
    const std::string_view number = numbers->view(row), code = codes->view(row);
    if (number.empty() || code.empty()) continue;
    std::uint64_t key;
    // The form of the number alone picks the map, so a corporation is never in both and size() can
    // add the two counts.
    if (_as_integer(number, key))
      by_number_.insert_or_assign(key, std::string(code));
    else
      by_text_.insert_or_assign(std::string(number), std::string(code));
  }
}

// The pointer refers to a string inside a map, so it may be used only while the caller still holds
// the lock.
const std::string* KeptPostCodes::_find(std::string_view number) const {
  std::uint64_t key;
  if (_as_integer(number, key)) {
    const auto it = by_number_.find(key);
    return it == by_number_.end() ? nullptr : &it->second;
  }
  const auto it = by_text_.find(number);
  return it == by_text_.end() ? nullptr : &it->second;
}

KeptPostCodes::Codes KeptPostCodes::codes(const TextColumn& numbers, const Selection* rows_of) const {
  Codes result;
  const std::size_t rows = rows_of != nullptr ? rows_of->size() : numbers.size();
  result.lacking = rows;
  // Held until the column is built, because `found` points into the maps. The workers call
  // _find(), which takes no lock itself.
  std::lock_guard<std::mutex> lock(mutex_);
  if ((by_number_.empty() && by_text_.empty()) || rows == 0) return result;
  // The lookups in parallel (the maps are only read meanwhile), the column in one pass.
  std::vector<const std::string*> found(rows, nullptr);
  parallel_for(rows, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t row = rows_of != nullptr ? (*rows_of)[i] : i;
      if (!numbers.is_null(row)) found[i] = _find(numbers.view(row));
    }
  });
  // With five rows of which three have "123-4567", covered is 3, bytes is 24 and lacking becomes
  // 2.
  std::size_t covered = 0, bytes = 0;
  for (const std::string* code : found) {
    if (code != nullptr) {
      ++covered;
      bytes += code->size();
    }
  }
  if (covered == 0) return result;
  TextColumnBuilder column(rows, bytes);
  for (const std::string* code : found) column.append(code != nullptr ? std::string_view(*code) : std::string_view());
  result.column = column.finish();
  result.lacking = rows - covered;
  return result;
}

KeptPostCodes::Applied KeptPostCodes::with_codes(const std::shared_ptr<const Table>& extraction, const Codes& codes) {
  Applied applied;
  applied.lacking = extraction->num_rows();
  const Table without = extraction->has_column("PostCode") ? drop(*extraction, {"PostCode"}) : *extraction;
  // A column whose length differs from the table's row count is not attached; the result then has
  // no PostCode and counts every row as lacking.
  if (codes.column && codes.column->size() == without.num_rows()) {
    if (auto with_codes = with_column(without, "PostCode", Column(codes.column))) {
      applied.table = std::make_shared<const Table>(std::move(*with_codes));
      applied.lacking = codes.lacking;
      return applied;
    }
  }
  applied.table = extraction->has_column("PostCode") ? std::make_shared<const Table>(without) : extraction;
  return applied;
}

KeptPostCodes::Applied KeptPostCodes::apply(const Table& extraction) const {
  Codes found;
  found.lacking = extraction.num_rows();
  // Without a CorporateNumber text column, `found` keeps its null column, and with_codes() returns
  // the table without PostCode.
  if (const TextColumn* numbers = extraction.text("CorporateNumber")) found = codes(*numbers);
  return with_codes(std::make_shared<const Table>(extraction), found);
}

std::size_t KeptPostCodes::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return by_number_.size() + by_text_.size();
}

}  // namespace hojinavi
