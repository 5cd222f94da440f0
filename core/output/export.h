#pragma once
// The export of an extraction as the user asks for it: the one path that the
// main screen's "ファイル出力" and the batch command `hojinavi-cli extract` take.
#include <string>

#include "core/common/task_context.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"
#include "core/output/xlsx_writer.h"
#include "core/table/table.h"

namespace hojinavi {

// The extraction (given an empty PostCode column when it has none) prepared
// for the scene and mode by prepare_dataframe_for_output, then written to
// file_path by write_csv, or by write_xlsx for the workbook (whose sheet
// "抽出条件" takes the categories, prefecture, narrowing and data date of
// `conditions`; its scene and mode are the ones given here); true when the
// file was written. Both steps show and log their own texts through the
// context's status and logger. With `log_memory`, the memory text is logged
// after the preparation and after the writing.
bool export_extraction(const Table& extraction, const std::string& file_path, FileType file_type, Scene scene,
                       MatchMode mode, const TaskContext& context, const ExportConditions& conditions = {},
                       bool log_memory = false);

// The prepared table written as the kind asks: write_csv for the CSV kinds,
// write_xlsx for the workbook.
bool write_export_file(const Table& prepared, const std::string& file_path, FileType file_type,
                       const ExportConditions& conditions, const TaskContext& context);

// The extraction as the export takes it: itself when it has a PostCode column,
// else a copy with an empty PostCode column appended.
Table with_postcode_column(const Table& extraction);

}  // namespace hojinavi
