#pragma once
// The folder the application works in (its log, caches and "__temp"): the
// folder it was started in when that takes new files, else the per-user data
// folder "HOJINAVI" in the user's documents folder, and the lock that keeps a
// second window or fetch out of it.
#include <QString>
#include <filesystem>
#include <string>

#include "core/common/platform.h"

namespace hojinavi {

// Whether new files can be made in `folder`: a probe file is really created and
// deleted again. `error` tells why not.
bool can_write_in(const std::filesystem::path& folder, std::string& error);

// "Documents/HOJINAVI" of this user (empty when there is no documents folder).
std::filesystem::path user_data_folder();

struct WorkingFolder {
  std::filesystem::path folder;   // the folder to work in
  std::filesystem::path refused;  // the start folder, when it could not be written
  std::string refusal;            // why it could not be written
  bool writable = true;           // false: neither folder takes files
};

// `start` when it takes files; else `fallback`, made when missing, when that
// takes files; else `start` again (writable false).
WorkingFolder choose_working_folder(const std::filesystem::path& start, const std::filesystem::path& fallback);

// The notice shown at once when the start folder could not be written.
QString unwritable_folder_notice(const WorkingFolder& chosen);

// The notice of a second start in a folder where HOJINAVI already runs.
QString already_running_notice(const std::filesystem::path& folder);

// The lock of the working folder `folder` (LOCK_FILE in it): held by this
// process when `held()`; not held and `error` clear when another window or
// fetch holds it.
platform::FileLock lock_working_folder(const std::filesystem::path& folder, std::error_code& error);

}  // namespace hojinavi
