#pragma once
// The export of an extraction as the user asks for it: the one path that the
// main screen's "ファイル出力" and the batch command `hojinavi-cli extract` take.
#include <string>

#include "core/common/logger.h"
#include "core/common/process.h"
#include "core/common/status.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"
#include "core/table/table.h"

namespace hojinavi {

// The extraction (given an empty PostCode column when it has none) prepared
// for the scene and mode by prepare_dataframe_for_output, then written to
// file_path by write_csv; true when the file was written. Both show and log
// their own texts. With a process, its memory text is logged after the
// preparation and after the writing.
bool export_extraction(const Table& extraction, const std::string& file_path, FileType file_type, Scene scene,
                       MatchMode mode, Logger& logger, const DisplayStatus& display_status,
                       const ProcessHandle* process = nullptr);

// The extraction as the export takes it: itself when it has a PostCode column,
// else a copy with an empty PostCode column appended.
Table with_postcode_column(const Table& extraction);

}  // namespace hojinavi
