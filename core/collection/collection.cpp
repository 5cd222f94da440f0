#include "core/collection/collection.h"

#include <utility>

#include "core/common/helper.h"
#include <vector>

namespace hojinavi {

std::string collection_note(std::size_t looked_up, std::size_t reused) {
  return "\n今回調べた行: " + helper::format_count(looked_up) +
         " 行 ／ 収集済の郵便番号を使った行: " + helper::format_count(reused) + " 行";
}

std::shared_ptr<const Table> collect_extraction(ZipcodeCollecter& collecter,
                                                const std::shared_ptr<const Table>& extraction, KeptPostCodes* kept) {
  std::shared_ptr<const Table> input = extraction ? extraction : std::make_shared<const Table>();
  if (input->has_column("PostCode")) input = std::make_shared<const Table>(drop(*input, {"PostCode"}));
  if (kept == nullptr) return collecter.collect(input);

  const KeptPostCodes::Applied applied = kept->apply(*input);
  const TextColumn* kept_codes = applied.table->text("PostCode");
  if (kept_codes == nullptr) {
    // Nothing kept for these rows: every row is looked up.
    auto collected = collecter.collect(input);
    if (collected->has_column("PostCode")) kept->keep(*collected);
    return collected;
  }

  // Only the rows without a kept code.
  Selection lacking;
  lacking.reserve(applied.lacking);
  for (std::size_t row = 0; row < input->num_rows(); ++row) {
    if (kept_codes->view(row).empty()) lacking.push_back(static_cast<std::uint32_t>(row));
  }
  const auto subset = std::make_shared<const Table>(*take(*input, lacking));
  // The collector's final text counts the rows it looked up; the rows that
  // kept codes covered are said below it.
  collecter.set_status_note(collection_note(lacking.size(), input->num_rows() - lacking.size()));
  const auto collected = collecter.collect(subset);
  collecter.set_status_note({});
  const TextColumn* new_codes = collected->text("PostCode");
  if (new_codes == nullptr) return input;
  kept->keep(*collected);

  // Each row its kept code or the one just found for it.
  TextColumnBuilder codes(input->num_rows(), input->num_rows() * 8);
  std::size_t next = 0;
  for (std::size_t row = 0; row < input->num_rows(); ++row) {
    if (next < lacking.size() && lacking[next] == row)
      codes.append(new_codes->view(next++));
    else
      codes.append(kept_codes->view(row));
  }
  auto with_codes = with_column(*input, "PostCode", Column(codes.finish()));
  return with_codes ? std::make_shared<const Table>(std::move(*with_codes)) : input;
}

}  // namespace hojinavi
