#pragma once
// The municipality list of the narrowing, read from Japan Post's address data
// (utf_ken_all: the CSV file, or the ZIP archive holding it) through the
// postal-code engine's reading of that file.
#include <memory>
#include <string>

#include "core/common/expected.h"
#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/extraction/narrowing.h"

namespace hojinavi {

// The index of the data file at `file_path` (UTF-8 path). The error tells why
// the file could not be read.
Expected<std::shared_ptr<const MunicipalityIndex>> load_municipality_index(const std::string& file_path);

// The index from the engine's folders under dir_path (the application's
// TEMP_DIR): the data file the engine kept from its last load when there is
// one, else a download as the engine's address searcher makes it (status
// texts through display_status, log lines to logger, both optional).
Expected<std::shared_ptr<const MunicipalityIndex>> prepare_municipality_index(const std::string& dir_path,
                                                                              Logger* logger,
                                                                              DisplayStatus display_status);

}  // namespace hojinavi
