#pragma once
// Windows builds of the tests only (force-included by tests/CMakeLists.txt): the few POSIX
// calls the tests use for temporary folders, environment variables and exit codes, mapped
// onto the C runtime of MinGW-w64. The product code keeps its platform differences in
// core/common/platform.h; this is test scaffolding.
#ifdef _WIN32
#ifdef __cplusplus
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#else
#include <stdlib.h>
#include <string.h>
#endif
#include <direct.h>
#include <errno.h>
#include <malloc.h>

// std::system returns the program's exit code itself.
#ifndef WIFEXITED
#define WIFEXITED(status) ((status) != -1)
#define WEXITSTATUS(status) (status)
#endif

#ifdef __cplusplus
// mkdtemp: the trailing XXXXXX replaced until a new folder could be made.
inline char* mkdtemp(char* pattern) {
  const std::size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) pattern[i] = letters[random() % 36];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Windows has no root user: the tests take the path of an ordinary user.
inline unsigned geteuid() { return 1000; }

inline std::size_t malloc_usable_size(void* p) { return p != nullptr ? _msize(p) : 0; }

namespace std {
// Over-aligned blocks come from the heap with room to align them; the tests free them with
// std::free, so this is a plain (16-byte aligned) allocation on this runtime.
inline void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return alignment <= 16 ? std::malloc(size) : nullptr;
}
}  // namespace std
#endif
#endif
