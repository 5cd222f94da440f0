#pragma once
// Temporary folders for the tests, made by the product's one maker.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/file_io.h"
#include "core/common/platform.h"

namespace hojinavi::test {

// A new folder "<prefix>XXXXXX" for a test, made by the product's one maker
// (platform::make_temp_dir): in the system's temporary folder, or below
// HOJINAVI_TEST_TMP when that is set (tools/test_windows.sh names there a folder
// that the Linux side of a run under Wine sees as well). Aborts the test
// program when no folder can be made.
inline std::filesystem::path make_temp_dir(const std::string& prefix = "hojinavi-test-") {
  const char* base = std::getenv("HOJINAVI_TEST_TMP");  // NOLINT(concurrency-mt-unsafe): read before threads start
  const std::filesystem::path dir = platform::make_temp_dir(
      prefix, base != nullptr && *base != '\0' ? path_from_utf8(base) : std::filesystem::path());
  if (dir.empty()) {
    std::fprintf(stderr, "cannot make a temporary folder \"%s...\"\n", prefix.c_str());
    std::abort();
  }
  return dir;
}

// A test's temporary folder (make_temp_dir), removed with everything in it when
// the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "hojinavi-test-") : path_(make_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The folder, and a name in it, as UTF-8 text (the form the core's functions take).
  std::string str() const { return path_to_utf8(path_); }
  std::string operator/(std::string_view name) const { return path_to_utf8(path_ / path_from_utf8(name)); }

 private:
  std::filesystem::path path_;
};

}  // namespace hojinavi::test
