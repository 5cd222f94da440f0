#pragma once
// Processes for the tests of "is the process that left this file still running?": the id of a
// process that has ended, and a process that runs while the object lives.
#include <string>

#include "tests/support/windows_api.h"
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace hojinavi::test {

namespace detail {
#ifdef _WIN32
// Starts `command` (cmd.exe's syntax) without a window or a console (under Wine a console of
// its own is a conhost.exe that may outlive a process ended here, holding the test's output
// open); the process handle, null on failure.
inline HANDLE start_process(const wchar_t* command, unsigned long& id, DWORD flags = 0) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = command;  // CreateProcessW may write into its command line
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | flags, nullptr, nullptr,
                        &startup, &info)) {
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  id = info.dwProcessId;
  return info.hProcess;
}
#endif
}  // namespace detail

// The id of a process that has just ended; 0 when no process could be started.
inline unsigned long ended_process_id() {
#ifdef _WIN32
  unsigned long id = 0;
  HANDLE process = detail::start_process(L"cmd.exe /c exit 0", id);
  if (process == nullptr) return 0;
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  return id;
#else
  const pid_t child = ::fork();
  if (child < 0) return 0;
  if (child == 0) ::_exit(0);
  if (::waitpid(child, nullptr, 0) != child) return 0;
  return static_cast<unsigned long>(child);
#endif
}

// Another process than this one that runs until the object goes; id() is 0 when it could not
// be started.
class RunningProcess {
 public:
  RunningProcess() {
#ifdef _WIN32
    // Suspended, it runs until it is ended here, whatever the command would do.
    process_ = detail::start_process(L"cmd.exe /c exit 0", id_, CREATE_SUSPENDED);
#else
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    if (child > 0) id_ = static_cast<unsigned long>(child);
#endif
  }
  ~RunningProcess() {
#ifdef _WIN32
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 0);
      ::WaitForSingleObject(process_, 5000);
      ::CloseHandle(process_);
    }
#else
    if (id_ != 0) {
      ::kill(static_cast<pid_t>(id_), SIGKILL);
      ::waitpid(static_cast<pid_t>(id_), nullptr, 0);
    }
#endif
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  unsigned long id() const { return id_; }

 private:
  unsigned long id_ = 0;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#endif
};

}  // namespace hojinavi::test
