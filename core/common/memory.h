#pragma once
// The resident-memory text that log lines and status texts use, and two helpers
// for the allocator around bulk table work.
#include <cstddef>
#include <string>

namespace hojinavi {

// "メモリ使用量（RSS）: {MB} MB": this process's resident bytes / 1,048,576 with one
// decimal place.
std::string get_memory_usage_text();

// Keeps blocks of up to 32 MB in the allocator's heaps and stops it from handing
// freed heap memory back to the system block by block. Bulk table work (parsing
// gigabyte CSV files on all cores) otherwise spends a large share of its time in
// the kernel mapping, clearing and unmapping pages. Call once at program start,
// before other threads exist (glibc only; elsewhere it does nothing).
void prefer_heap_for_large_blocks();

// Hands the allocator's free memory back to the system, so that the resident size
// drops after bulk work. Safe to call from any thread.
void release_free_memory();

// Asks the system for huge pages for a large buffer about to be touched (fewer
// page faults: Linux's transparent huge pages); does nothing elsewhere.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace hojinavi
