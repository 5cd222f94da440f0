/*
 * Forwards process queries to the platform layer; the handle holds no data, so copies are
 * interchangeable.
 */
#include "core/common/process.h"

#include "core/common/platform.h"

namespace hojinavi {

ProcessHandle ProcessHandle::current() { return ProcessHandle{}; }

std::uint64_t ProcessHandle::resident_bytes() const { return platform::resident_bytes(); }

std::filesystem::path executable_dir() { return platform::executable_dir(); }

}  // namespace hojinavi
