#include "core/common/memory.h"

#include <cstdio>

namespace hojinavi {

std::string get_memory_usage_text(const ProcessHandle& process) {
  char number[64];
  std::snprintf(number, sizeof number, "%.1f",
                static_cast<double>(process.resident_bytes()) / 1048576.0);
  return std::string("メモリ使用量（RSS）: ") + number + " MB";
}

}  // namespace hojinavi
