/*
 * Reports the process's resident memory as text and tunes how the allocator and the kernel handle
 * large blocks. The tuning calls are compiled only where glibc or Linux offers them, and their
 * results are ignored because the program works without them.
 */
#include "core/common/memory.h"

#include "core/common/platform.h"
#include "core/common/report.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hojinavi {

std::string get_memory_usage_text() {
  return "メモリ使用量（RSS）: " + megabytes(platform::resident_bytes(), 1) + " MB";
}

void prefer_heap_for_large_blocks() {
#if defined(__GLIBC__)
  // Called once at the start of the programs, before any other thread exists.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);    // NOLINT(concurrency-mt-unsafe): the largest value glibc accepts
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);  // NOLINT(concurrency-mt-unsafe)
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HUGE = 2u << 20;
  if (bytes < 2 * HUGE) return;
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  // Only whole aligned 2 MB pages are advised, so the start is rounded up and the end down: 6 MB
  // starting at address 3 MB gives the range from 4 MB to 8 MB.
  const std::uintptr_t a = (base + HUGE - 1) & ~(HUGE - 1);
  const std::uintptr_t b = (base + bytes) & ~(HUGE - 1);
  if (b > a) ::madvise(static_cast<char*>(data) + (a - base), b - a, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace hojinavi
