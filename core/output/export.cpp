/*
 * Runs an export in two steps, preparing the table and then writing it, after making sure that a
 * PostCode column is there.
 */
#include "core/output/export.h"

#include "core/common/memory.h"
#include "core/output/csv_writer.h"

namespace hojinavi {

Table with_postcode_column(const Table& extraction) {
  if (extraction.has_column("PostCode")) return extraction;
  auto with_code = with_column(extraction, "PostCode", Column(TextColumn::repeat("", extraction.num_rows())));
  // If the column cannot be added, the extraction goes on unchanged, and the preparation fills a
  // missing output column with empty text.
  return with_code ? std::move(*with_code) : extraction;
}

bool export_extraction(const Table& extraction, const std::string& file_path, FileType file_type, Scene scene,
                       MatchMode mode, Logger& logger, const DisplayStatus& display_status,
                       const ProcessHandle* process) {
  const auto prepared =
      prepare_dataframe_for_output(with_postcode_column(extraction), file_type, scene, mode, logger, display_status);
  if (process != nullptr) logger.info(get_memory_usage_text(*process));
  // The result is held back so that the second memory text is logged after a failed write too.
  const bool written = write_csv(prepared ? *prepared : Table(), file_path, file_type, logger, display_status);
  if (process != nullptr) logger.info(get_memory_usage_text(*process));
  return written;
}

}  // namespace hojinavi
