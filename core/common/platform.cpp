#include "core/common/platform.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <system_error>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <unistd.h>
#else
#include <unistd.h>
#endif

namespace hojinavi::platform {

void set_environment(const std::string& name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

std::tm local_time(std::time_t t) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

std::uint64_t resident_bytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
#elif defined(__APPLE__)
  mach_task_basic_info info{};
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info),
                &count) != KERN_SUCCESS)
    return 0;
  return static_cast<std::uint64_t>(info.resident_size);
#else
  // Linux: the second field of /proc/self/statm is the resident page count.
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long total = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &total, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#endif
}

std::filesystem::path executable_dir() {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return {};
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#elif defined(__APPLE__)
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(buffer, ec);
  return ec ? std::filesystem::path(buffer).parent_path() : path.parent_path();
#else
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path.parent_path();
#endif
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
#if defined(_WIN32)
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name.push_back(letters[random() % 36]);
    const std::filesystem::path dir = base / name;
    if (std::filesystem::create_directory(dir, ec)) return dir;
    if (ec) return {};
  }
  return {};
#else
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return std::filesystem::path(pattern);
#endif
}

std::vector<std::string> drive_letters() {
  std::vector<std::string> drives;
#if defined(_WIN32)
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (mask & (DWORD{1} << i)) drives.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
  }
#endif
  return drives;
}

bool has_csv_extension(std::string_view file_name) {
  if (file_name.size() < 4) return false;
  const std::string_view tail = file_name.substr(file_name.size() - 4);
#if defined(_WIN32)
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'c' && lower(tail[2]) == 's' && lower(tail[3]) == 'v';
#else
  return tail == ".csv";
#endif
}

std::string_view csv_line_end(bool cp932) {
#if defined(_WIN32)
  return cp932 ? std::string_view("\r\n") : std::string_view("\n");
#else
  (void)cp932;
  return "\n";
#endif
}

bool use_native_ca_store() {
#if defined(_WIN32)
  return true;
#else
  return false;
#endif
}

void lower_thread_priority() {
#ifdef _WIN32
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // Linux gives each thread its own nice value.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), ::getpriority(PRIO_PROCESS, 0) + 5);
#endif
}

}  // namespace hojinavi::platform
