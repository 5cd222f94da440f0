#include "core/common/memory.h"

#include "core/common/helper.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hojinavi {

std::string get_memory_usage_text(const ProcessHandle& process) {
  return "メモリ使用量（RSS）: " +
         helper::format_fixed(static_cast<double>(process.resident_bytes()) / 1048576.0, 1) + " MB";
}

void prefer_heap_for_large_blocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the largest value glibc accepts
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace hojinavi
