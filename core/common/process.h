#pragma once
// A handle on the program's own process, used for resident-memory queries.
#include <cstdint>
#include <filesystem>

namespace hojinavi {

struct ProcessHandle {
  static ProcessHandle current();
  // Resident set size in bytes (0 when the platform cannot tell).
  std::uint64_t resident_bytes() const;
};

// The folder that holds the running executable; empty when it cannot be told.
std::filesystem::path executable_dir();

}  // namespace hojinavi
