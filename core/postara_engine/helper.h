#pragma once
// The engine's helper module: the five common helper functions, re-exported.
#include "core/common/helper.h"

namespace hojinavi::postara_engine {
using hojinavi::helper::get_default_dir_path;
using hojinavi::helper::get_excel_column_number;
using hojinavi::helper::get_resource_path;
using hojinavi::helper::sign;
using hojinavi::helper::timespan_to_string;
}  // namespace hojinavi::postara_engine
