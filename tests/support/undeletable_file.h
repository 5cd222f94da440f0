#pragma once
// A file that cannot be deleted while the object lives: made immutable (chattr +i) on Linux,
// held open without delete sharing on Windows (as a program that has the file open holds it).
// active() is false when the system does not allow it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/windows_api.h"

namespace hojinavi::test {

class UndeletableFile {
 public:
  explicit UndeletableFile(const std::filesystem::path& path) : path_(std::filesystem::absolute(path)) {
    std::ofstream(path_, std::ios::binary) << "locked";
#ifdef _WIN32
    handle_ = ::CreateFileW(path_.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    active_ = handle_ != INVALID_HANDLE_VALUE;
#else
    active_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
#endif
  }
  ~UndeletableFile() {
#ifdef _WIN32
    if (active_) ::CloseHandle(handle_);
#else
    if (active_) (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
#endif
  }
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;
  bool active() const { return active_; }

 private:
  std::filesystem::path path_;
  bool active_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace hojinavi::test
