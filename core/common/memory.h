#pragma once
// The resident-memory text that log lines and status texts use.
#include <string>

#include "core/common/process.h"

namespace hojinavi {

// "メモリ使用量（RSS）: {MB} MB": resident bytes / 1,048,576 with one decimal place.
std::string get_memory_usage_text(const ProcessHandle& process);

}  // namespace hojinavi
