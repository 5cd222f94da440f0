#include "core/common/process.h"

#include <cstdio>
#include <unistd.h>

namespace hojinavi {

ProcessHandle ProcessHandle::current() { return ProcessHandle{}; }

std::uint64_t ProcessHandle::resident_bytes() const {
  // Linux: the second field of /proc/self/statm is the resident page count.
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long total = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &total, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace hojinavi
