#pragma once
// The CSV export: choosing, marking, sorting and renaming the columns of an
// extraction for one scene and match mode, and writing the file in one of the
// three encodings.
#include <memory>
#include <string>
#include <string_view>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"
#include "core/table/table.h"

namespace hojinavi {

// The output columns for `scene` and `mode`, as (column name, header) pairs in
// file order: the scene's columns without its category columns in mode
// CORPORATE_ONLY (a class scene's corporations, once each). The export writes
// them and the preview shows them.
RenameMap output_columns(Scene scene, MatchMode mode);

// The table to write: the scene's output columns in output order (without the
// category columns in mode CORPORATE_ONLY), "_" before every CorporateNumber and
// BusinessItemList value for CSV_UTF8_BOM only, equal rows kept once in mode
// CORPORATE_ONLY, sorted by PrefCode, Address and the scene's sort column, and
// the columns renamed to their Japanese headers. The caller guarantees the
// columns (an extraction with a PostCode column). A column that is still
// missing is written empty.
std::shared_ptr<const Table> prepare_dataframe_for_output(const Table& table, FileType file_type, Scene scene,
                                                          MatchMode mode, Logger& logger,
                                                          const DisplayStatus& display_status);

// Writes the table as CSV to file_path (replacing an existing file); true when
// the file was written. Failures are shown and logged; a character that code
// page 932 cannot hold is named in the log.
bool write_csv(const Table& table, const std::string& file_path, FileType file_type, Logger& logger,
               const DisplayStatus& display_status);

}  // namespace hojinavi
