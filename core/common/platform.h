#pragma once
// What differs between Windows and the other systems, in one place: local time,
// the process's resident memory and executable folder, drive letters, file-name
// matching, the line end of exported CSV files and the certificate store of HTTPS.
#include <cstdint>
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

// The folder of the running executable; empty when it cannot be told.
std::filesystem::path executable_dir();

// A new folder with a unique name "<prefix>XXXXXX" in the system's temporary folder
// (mkdtemp; on Windows a random suffix until a new folder could be made); empty on failure.
std::filesystem::path make_temp_dir(std::string_view prefix);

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

}  // namespace hojinavi::platform
