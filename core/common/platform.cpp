/*
 * Implements the platform layer by choosing at compile time between Windows calls and their POSIX,
 * Linux or macOS counterparts, so that callers include no system headers. Texts cross this
 * boundary as UTF-8, and on Windows two local helpers convert them to and from UTF-16. Where a
 * query fails, the caller gets an empty, zero or false result; the folder lock also fills an error
 * code, which tells a failure from a lock held elsewhere. Two things outlast a call: the handle
 * inside a FileLock, and the mark that one process puts on its window and a second one searches
 * for.
 */
#include "core/common/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <random>
#include <system_error>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include <fstream>

#include "core/common/file_io.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#elif defined(__APPLE__)
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace hojinavi::platform {

// For the programs' start and the tests, before other threads read the environment.
// NOLINTBEGIN(concurrency-mt-unsafe)
void set_environment(const std::string& name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
  if (value != nullptr) {
    // The 1 makes setenv replace an existing value; with 0 an inherited one would stay.
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}
// NOLINTEND(concurrency-mt-unsafe)

std::tm local_time(std::time_t t) {
  // Zeroed first, so that no field is indeterminate should the conversion fail.
  std::tm local{};
#if defined(_WIN32)
  // Microsoft's localtime_s takes the destination first, the reverse of localtime_r. Both fill the
  // caller's buffer, so threads do not share the static result of std::localtime.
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
  // Goes in as the room in `info`, counted in the kernel's units rather than bytes, and comes back
  // as the amount filled.
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) != KERN_SUCCESS)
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
  // The file counts in pages: 2500 resident pages of 4096 bytes give 10240000.
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#endif
}

unsigned long process_id() {
#if defined(_WIN32)
  return static_cast<unsigned long>(::GetCurrentProcessId());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

bool process_running(unsigned long pid) {
#if defined(_WIN32)
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied proves that the process exists; another error counts as no such process.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // Opening alone proves nothing, because an ended process can still be opened while someone holds
  // a handle to it; the exit code decides.
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
#else
  // kill gives other meanings to 0 (the caller's process group) and to negative ids. A value above
  // INT32_MAX would turn negative in pid_t: 4294967295 would become -1, which addresses every
  // process the user may signal.
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  // Signal 0 delivers nothing and only checks the target. EPERM means that it exists but belongs
  // to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::filesystem::path executable_dir() {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  // A path that does not fit is cut and reported with the full buffer size as its length, so that
  // case counts as failure too.
  if (length == 0 || length >= std::size(buffer)) return {};
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#elif defined(__APPLE__)
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(buffer, ec);
  // The system may report a path through symbolic links; canonical resolves them, and the path as
  // reported serves when that fails.
  return ec ? std::filesystem::path(buffer).parent_path() : path.parent_path();
#else
  std::error_code ec;
  // The kernel keeps this link to the running binary, so the result depends neither on argv[0] nor
  // on the current folder.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path.parent_path();
#endif
}

std::filesystem::path make_temp_dir(std::string_view prefix, const std::filesystem::path& in) {
  std::error_code ec;
  // Only the lookup of the temporary folder can set `ec`; a given `in` is taken unchecked and
  // fails later, when the folder is made.
  const std::filesystem::path base = in.empty() ? std::filesystem::temp_directory_path(ec) : in;
  if (ec) return {};
#if defined(_WIN32)
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name.push_back(letters[random() % 36]);
    const std::filesystem::path dir = base / name;
    // False with `ec` clear means that the name is already taken, so another suffix is tried; a
    // real error ends the search at once.
    if (std::filesystem::create_directory(dir, ec)) return dir;
    if (ec) return {};
  }
  return {};
#else
  // mkdtemp writes the chosen letters over the six X in place, so it needs a writable string, and
  // the result is read from that same string.
  std::string pattern = path_to_utf8(base / path_from_utf8(std::string(prefix) + "XXXXXX"));
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return path_from_utf8(pattern);
#endif
}

std::vector<std::string> drive_letters() {
  std::vector<std::string> drives;
#if defined(_WIN32)
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A: a mask of 12 (bits 2 and 3) gives "C:" and "D:".
    if (mask & (DWORD{1} << i)) drives.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
  }
#endif
  return drives;
}

bool has_csv_extension(std::string_view file_name) {
  // Without this check size() - 4 would wrap around for a short name, and substr would throw.
  if (file_name.size() < 4) return false;
  const std::string_view tail = file_name.substr(file_name.size() - 4);
#if defined(_WIN32)
  // Folds ASCII letters only, so the result does not depend on the locale.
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

bool wide_vectors_usable() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

bool use_native_ca_store() {
#if defined(_WIN32)
  return true;
#else
  return false;
#endif
}

#if defined(_WIN32)
namespace {

// Converts in two passes: the first, without a buffer, measures, and the second fills a string of
// exactly that size. The length is passed explicitly, so no terminator is counted. A failed
// measurement gives an empty text.
std::string _utf8_of(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of _utf8_of, with the same two passes. The size counts UTF-16 units, not bytes: the
// three UTF-8 bytes of a kanji such as 日 become one unit.
std::wstring _wide_of(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
  return out;
}

}  // namespace
#endif

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  // Null on failure, in which case the narrow argv below is used.
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> arguments;
    // The wide command line and argv name the same arguments; should they ever
    // differ in number, argv is the one the C runtime gave this program.
    if (count == argc) {
      for (int i = 0; i < count; ++i) arguments.push_back(_utf8_of(wide[i], static_cast<int>(std::wcslen(wide[i]))));
    }
    // The array and its strings are one block, so a single call frees them, on both outcomes and
    // only after the copies are made.
    LocalFree(wide);
    if (count == argc) return arguments;
  }
#endif
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  // A null entry becomes an empty text, since std::string must not be built from a null pointer.
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return arguments;
}

bool write_standard_stream(StandardStream stream, std::string_view utf8) {
  std::FILE* file = stream == StandardStream::STDOUT ? stdout : stderr;
#if defined(_WIN32)
  const HANDLE handle = GetStdHandle(stream == StandardStream::STDOUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console, so output redirected to a file or pipe falls
  // through to the byte path below.
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
    std::fflush(file);  // whatever the C runtime still holds goes first
    const std::wstring wide = _wide_of(utf8);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      // Long texts go out in pieces: 20000 units as 8192, 8192 and 3616. `done` advances by what
      // was really written, and a write of 0 counts as failure, or the loop would never end.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }
#endif
  if (!utf8.empty() && std::fwrite(utf8.data(), 1, utf8.size(), file) != utf8.size()) return false;
  // Flushing here brings a failure of the buffered write into the result; an empty text still
  // flushes.
  return std::fflush(file) == 0;
}

std::filesystem::path documents_dir() {
#if defined(_WIN32)
  PWSTR folder = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &folder)) && folder != nullptr) {
    path = std::filesystem::path(std::wstring(folder));
  }
  // Must be called whether or not the lookup succeeded; null is accepted.
  CoTaskMemFree(folder);
  return path;
#else
  const char* home_text = std::getenv("HOME");
  if (home_text == nullptr || *home_text == '\0') return {};
  const std::string home = home_text;
  // user-dirs.dirs holds lines such as XDG_DOCUMENTS_DIR="$HOME/Dokumente".
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
  const std::string config_dir = config != nullptr && *config == '/' ? std::string(config) : home + "/.config";
  std::ifstream settings(path_from_utf8(config_dir + "/user-dirs.dirs"));
  const std::string key = "XDG_DOCUMENTS_DIR=";
  // A missing settings file simply yields no lines. The first acceptable entry wins; a rejected
  // one does not end the scan.
  for (std::string line; std::getline(settings, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Done after the quotes are gone, so that $HOME stands at the front: with home /home/user,
    // "$HOME/Dokumente" becomes /home/user/Dokumente. A value that is still not absolute is
    // rejected below.
    if (value.compare(0, 5, "$HOME") == 0) value.replace(0, 5, home);
    // "$HOME/" alone means the home folder itself, which is no documents folder.
    if (!value.empty() && value.front() == '/' && path_from_utf8(value) != path_from_utf8(home) &&
        path_from_utf8(value) != path_from_utf8(home + "/")) {
      return path_from_utf8(value);
    }
  }
  return path_from_utf8(home) / "Documents";
#endif
}

FileLock FileLock::try_acquire(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  FileLock lock;
#if defined(_WIN32)
  // Sharing is allowed in full so that a second program can open the file too and learns of the
  // holder from the lock attempt, not from a sharing error here.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return lock;
  }
  OVERLAPPED at{};
  // Locks one byte at offset 0, taken from the zeroed `at`. Windows allows locking past the end,
  // so an empty file will do.
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Read before CloseHandle, which may overwrite it; errno is saved before close for the same
    // reason in the branch below.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      error = std::error_code(static_cast<int>(code), std::system_category());
    }
    return lock;
  }
  lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
#else
  // O_CLOEXEC matters for the lock: flock belongs to the open file, so a started program that
  // inherited the descriptor would keep the folder locked after this process ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return lock;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code != EWOULDBLOCK) error = std::error_code(code, std::generic_category());
    return lock;
  }
  // Set only once the lock is taken, so held() never reports a file that is merely open.
  lock.handle_ = fd;
#endif
  return lock;
}

// Emptying the source leaves one owner; otherwise its destructor would drop the lock just moved.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the new one is taken over; the check above keeps
    // self-assignment from releasing it.
    release();
    handle_ = other.handle_;
    other.handle_ = INVALID;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Unlocks and closes but leaves the file on disk.
void FileLock::release() noexcept {
  if (handle_ == INVALID) return;
#if defined(_WIN32)
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  UnlockFileEx(handle, 0, 1, 0, &at);
  CloseHandle(handle);
#else
  ::flock(static_cast<int>(handle_), LOCK_UN);
  ::close(static_cast<int>(handle_));
#endif
  // Makes a second release, such as the destructor's, do nothing instead of closing a handle value
  // the system may have reused.
  handle_ = INVALID;
}

#if defined(_WIN32)
namespace {

// The window property that holds the mark of the folder: a hash of the folder's
// absolute path in lower case (Windows' file names ignore case), never 0.
constexpr const wchar_t* FOLDER_MARK = L"HOJINAVI.working_folder";

// Both programs compute the mark from the path alone, so each step here removes a difference in
// spelling: "D:\Work\sub\..\" ends as "d:\work". Changing a step stops programs with the old and
// new rule from finding each other.
HANDLE folder_mark(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  // The limit of 3 in the next line keeps the backslash of a drive root such as "C:\".
  std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const wchar_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ULL;
  }
  // GetPropW returns null for a window without the property; the low bit keeps the mark from being
  // null and so matching every unmarked window.
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(hash | 1U));
}

// Carries the wanted mark into the EnumWindows callback and the match back out.
struct WindowSearch {
  HANDLE mark;
  HWND found;
};

// TRUE asks for the next window and FALSE ends the enumeration at the first match. EnumWindows
// then returns FALSE as well, so the caller goes by `found`.
BOOL CALLBACK find_marked_window(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<WindowSearch*>(search_address);
  if (GetPropW(window, FOLDER_MARK) != search->mark) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace
#endif

void mark_window_of_folder([[maybe_unused]] std::uintptr_t native_window,
                           [[maybe_unused]] const std::filesystem::path& folder) {
#if defined(_WIN32)
  const HWND window = reinterpret_cast<HWND>(native_window);
  // The property holds a plain number in the form of a handle, so there is nothing to close.
  if (IsWindow(window)) SetPropW(window, FOLDER_MARK, folder_mark(folder));
#endif
}

bool bring_window_of_folder_to_front([[maybe_unused]] const std::filesystem::path& folder) {
#if defined(_WIN32)
  WindowSearch search{folder_mark(folder), nullptr};
  EnumWindows(find_marked_window, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  // SetForegroundWindow does not restore a minimised window, so this comes first. The result says
  // that a window was found, even if Windows refuses to bring it forward.
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  SetForegroundWindow(search.found);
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
