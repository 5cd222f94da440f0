/*
 * Chains the export's steps: fill in a missing postcode column, prepare the rows, then hand them
 * to the writer for the file type, whose bool is the result.
 */
#include "core/output/export.h"

#include "core/common/memory.h"
#include "core/output/csv_writer.h"

namespace hojinavi {

Table with_postcode_column(const Table& extraction) {
  if (extraction.has_column("PostCode")) return extraction;
  auto with_code = with_column(extraction, "PostCode", Column(TextColumn::repeat("", extraction.num_rows())));
  // If the column cannot be added the export still goes on, since the preparation writes a missing
  // column as empty text.
  if (!with_code) return extraction;
  return std::move(*with_code);
}

bool write_export_file(const Table& prepared, const std::string& file_path, FileType file_type,
                       const ExportConditions& conditions, const TaskContext& context) {
  if (is_csv(file_type)) return write_csv(prepared, file_path, file_type, context.logger, context.status);
  return write_xlsx(prepared, file_path, conditions, context.logger, context.status);
}

bool export_extraction(const Table& extraction, const std::string& file_path, FileType file_type, Scene scene,
                       MatchMode mode, const TaskContext& context, const ExportConditions& conditions,
                       bool log_memory) {
  const auto prepared = prepare_dataframe_for_output(with_postcode_column(extraction), file_type, scene, mode,
                                                     context.logger, context.status);
  if (log_memory) context.logger.info(get_memory_usage_text());
  // `conditions` may carry another scene or mode, so a copy is set to those the rows were prepared
  // with.
  ExportConditions made = conditions;
  made.scene = scene;
  made.mode = mode;
  // A null preparation would be written as an empty table, not dereferenced.
  const bool written = write_export_file(prepared ? *prepared : Table(), file_path, file_type, made, context);
  // Logged after a failed write too, so the result is held until then.
  if (log_memory) context.logger.info(get_memory_usage_text());
  return written;
}

}  // namespace hojinavi
