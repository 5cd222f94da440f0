#pragma once
// What differs between Windows and the other systems, in one place: local time,
// the process's id, resident memory and executable folder, whether a process runs, drive letters, file-name
// matching, the line end of exported CSV files, the certificate store of HTTPS,
// the command line and the standard streams of a console program, the use of wide vector code, the user's
// documents folder and the lock that keeps a second program out of a folder.
#include <cstdint>
#include <system_error>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hojinavi::platform {

// Sets an environment variable of this process, or removes it when `value` is null.
void set_environment(const std::string& name, const char* value);

// The broken-down local time of `t` (localtime_r, or localtime_s on Windows).
std::tm local_time(std::time_t t);

// Resident memory of this process in bytes: the working set on Windows, the
// resident set elsewhere; 0 when the system cannot tell.
std::uint64_t resident_bytes();

// This process's id (GetCurrentProcessId, getpid).
unsigned long process_id();

// Whether a process with this id runs; a process this user may not look at
// counts as running (OpenProcess and its exit code on Windows, kill with
// signal 0 elsewhere).
bool process_running(unsigned long pid);

// The folder of the running executable; empty when it cannot be told.
std::filesystem::path executable_dir();

// A new folder with a unique name "<prefix>XXXXXX" in `base`, or in the system's
// temporary folder when `base` is empty (mkdtemp; on Windows a random suffix
// until a new folder could be made); empty on failure. The one maker of
// temporary folders, for the product (TemporaryFolder) and the tests.
std::filesystem::path make_temp_dir(std::string_view prefix, const std::filesystem::path& base = {});

// The drives that exist, as "C:" ... (Windows); empty on systems without drive letters.
std::vector<std::string> drive_letters();

// Whether a file name ends in ".csv": any letter case on Windows (whose file names
// ignore case), exactly ".csv" elsewhere.
bool has_csv_extension(std::string_view file_name);

// The line end of an exported CSV file: CR LF for code page 932 on Windows (the
// line breaks inside quoted fields as well), LF for the UTF-8 kinds and elsewhere.
std::string_view csv_line_end(bool cp932);

// Lowers the calling thread's scheduling priority one step below normal
// (Windows: THREAD_PRIORITY_BELOW_NORMAL; elsewhere a nice value of 5 for the
// thread). The worker pool's threads do this, so that a thread that keeps a
// window responsive is preferred when every core is busy. Failure is ignored.
void lower_thread_priority();

// Whether HTTPS should trust the system's certificate store (Windows: curl's
// native-CA option; elsewhere curl's built-in bundle path is the system store).
bool use_native_ca_store();

// Whether code on 32-byte vectors (AVX2) may run here when the processor has
// them: not on Windows, whose stack is kept aligned to 16 bytes only while GCC
// spills such vectors with moves that assume 32.
bool wide_vectors_usable();

// ---- A console program's arguments and texts ----------------------------------

// The program's arguments (argv[0] included) as UTF-8 texts. Windows hands the
// narrow argv over in the ANSI code page, which cannot hold every name, so there
// they are read again from the wide command line; elsewhere argv as given.
std::vector<std::string> utf8_arguments(int argc, char** argv);

enum class StandardStream { STDOUT, STDERR };

// Writes UTF-8 text to standard output or standard error so that its reader
// can read it: a Windows console gets the characters through its wide output,
// whatever its code page (932 on a Japanese system); a file, a pipe and every
// stream elsewhere get the UTF-8 bytes. `utf8` should end on a whole character.
// False when the write failed.
bool write_standard_stream(StandardStream stream, std::string_view utf8);

// ---- Folders of the user --------------------------------------------------------

// The user's documents folder: Windows' known folder "Documents"; elsewhere the
// XDG_DOCUMENTS_DIR of the user's folder settings (user-dirs.dirs) when it names
// one, else "Documents" in the home folder. Empty when there is no home folder.
std::filesystem::path documents_dir();

// ---- One program per folder -----------------------------------------------------

// An exclusive lock on a file, held until the object goes or release() is
// called; the system releases it when the process ends, however it ends
// (LockFileEx on Windows, flock elsewhere). Two locks on one file exclude each
// other also inside one process.
class FileLock {
 public:
  // Creates `path` when it is missing and takes its lock without waiting. An
  // empty lock (held() false) when another holder has it (`error` clear) or
  // when the file cannot be opened (`error` set).
  static FileLock try_acquire(const std::filesystem::path& path, std::error_code& error);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return handle_ != INVALID; }
  void release() noexcept;

 private:
  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t handle_ = INVALID;  // a HANDLE on Windows, a file descriptor elsewhere
};

// The running window of a working folder, for a second start there. The window
// marks its native window (an HWND on Windows) with `folder`; a second start in the
// same folder brings that window to the front (restored when minimised) and says
// whether it found one. Elsewhere than on Windows nothing is marked or found.
void mark_window_of_folder(std::uintptr_t native_window, const std::filesystem::path& folder);
bool bring_window_of_folder_to_front(const std::filesystem::path& folder);

}  // namespace hojinavi::platform
