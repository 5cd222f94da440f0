/*
 * Remembers postal codes by corporate number, so that codes collected for one extraction can be
 * put onto another. keep() merges a table's codes into the map, and apply() builds a new table
 * from that map and counts the rows it has no code for. One mutex guards the map in all methods.
 */
#include "core/output/kept_codes.h"

#include <utility>

namespace hojinavi {

void KeptPostCodes::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  codes_.clear();
}

void KeptPostCodes::keep(const Table& collected) {
  const TextColumn* numbers = collected.text("CorporateNumber");
  const TextColumn* codes = collected.text("PostCode");
  if (numbers == nullptr || codes == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t row = 0; row < collected.num_rows(); ++row) {
    if (numbers->is_null(row) || codes->is_null(row)) continue;
    const std::string_view number = numbers->view(row), code = codes->view(row);
    // The markers "---" and "***" are not empty, so they are kept and later count as found.
    if (number.empty() || code.empty()) continue;
    codes_.insert_or_assign(std::string(number), std::string(code));
  }
}

KeptPostCodes::Applied KeptPostCodes::apply(const Table& extraction) const {
  Applied applied;
  const std::size_t rows = extraction.num_rows();
  // Lowered only when codes are added: 10 rows with 7 found leave 3.
  applied.lacking = rows;
  // An old PostCode column is removed first, so it cannot survive when nothing is found.
  const Table without = extraction.has_column("PostCode") ? drop(extraction, {"PostCode"}) : extraction;
  const TextColumn* numbers = without.text("CorporateNumber");
  std::lock_guard<std::mutex> lock(mutex_);
  if (numbers != nullptr && !codes_.empty() && rows > 0) {
    TextColumnBuilder column(rows, rows * 8);
    std::size_t found = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      const auto it = numbers->is_null(row) ? codes_.end() : codes_.find(numbers->view(row));
      if (it == codes_.end()) {
        column.append("");
      } else {
        column.append(it->second);
        ++found;
      }
    }
    if (found > 0) {
      if (auto with_codes = with_column(without, "PostCode", Column(column.finish()))) {
        applied.table = std::make_shared<const Table>(std::move(*with_codes));
        applied.lacking = rows - found;
        return applied;
      }
    }
  }
  applied.table = std::make_shared<const Table>(without);
  return applied;
}

std::size_t KeptPostCodes::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return codes_.size();
}

}  // namespace hojinavi
