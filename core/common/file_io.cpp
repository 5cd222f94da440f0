/*
 * Reads, maps and replaces whole files, with separate Windows and POSIX branches. Reading goes
 * through read_file or through MappedFile, which falls back to an owned buffer when no mapping is
 * possible. A replacing write goes from a temporary beside the target, through the caller's
 * writer, to one rename, so the target keeps its old content until the new one is complete; both
 * variants share _may_start_replacing and _move_into_place. WritableFileMapping offers output
 * through memory instead, and the page helpers keep large mappings from filling the resident set.
 * I/O failures come back as values, while a writer's exception passes through after cleanup.
 */
#include "core/common/file_io.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <utility>

#include "core/common/platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hojinavi {
namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
  std::string text(1, '"');
  text += path_to_utf8(path);
  text += '"';
  return text;
}

#ifdef _WIN32
// Reads the thread's last error code, so call it before another Windows call, CloseHandle
// included, can overwrite it.
std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }
#endif

std::size_t page_size() {
  static const std::size_t size = [] {
#ifdef _WIN32
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
#else
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
#endif
  }();
  return size;
}

// The whole pages inside [data + from, data + to): their start, and their length
// in bytes (0 when no whole page lies inside).
std::pair<void*, std::size_t> whole_pages(const char* data, std::size_t from, std::size_t to) {
  // The start is rounded up and the end down, on real addresses rather than offsets. With
  // 4096-byte pages, page-aligned data, from 5000 and to 13000, a lies 8192 and b 12288 bytes in,
  // so one page comes back and the partly covered ones are left out.
  const std::size_t page = page_size();
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t a = (base + from + page - 1) / page * page;
  const std::uintptr_t b = (base + to) / page * page;
  if (b <= a) return {nullptr, 0};
  return {const_cast<char*>(data) + (a - base), b - a};
}

// Reads an open stream to its end.
bool read_stream(std::FILE* file, std::string& out) {
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  return std::ferror(file) == 0;
}

}  // namespace

// ---- UTF-8 paths ------------------------------------------------------------

fs::path path_from_utf8(std::string_view utf8) {
  // The char8_t text makes the path constructor read UTF-8; from a plain char string Windows would
  // use the process's code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode;
  for (const char* c = mode; *c != '\0'; ++c) wide_mode.push_back(static_cast<wchar_t>(*c));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// ---- MappedFile ---------------------------------------------------------------

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this == &other) return *this;
  _release();
  mapped_ = std::exchange(other.mapped_, false);
  size_ = std::exchange(other.size_, 0);
  owned_ = std::move(other.owned_);
  other.owned_.clear();
  // Without a mapping the address is taken from this object's own owned_ after the move, since
  // moved contents may lie at a new address. A mapping keeps its address.
  data_ = mapped_ ? other.data_ : owned_.data();
  other.data_ = nullptr;
  return *this;
}

MappedFile::~MappedFile() { _release(); }

void MappedFile::_release() noexcept {
  // When mapped_ is false, data_ points into owned_, and clearing that is enough. munmap needs the
  // mapped length, so size_ is reset only afterwards.
  if (mapped_ && data_ != nullptr) {
#ifdef _WIN32
    ::UnmapViewOfFile(data_);
#else
    ::munmap(const_cast<char*>(data_), size_);
#endif
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  owned_.clear();
}

namespace {

// Takes the whole pages of [data + from, data + to) out of the resident set; a
// file mapping's pages stay in the file (and the system's file cache).
void _drop_whole_pages(const char* data, std::size_t size, std::size_t from, std::size_t to) {
  if (to > size) to = size;
  const auto [pages, bytes] = whole_pages(data, from, to);
  if (bytes == 0) return;
#ifdef _WIN32
  // Unlocking pages that are not locked takes them out of the working set.
  ::VirtualUnlock(pages, bytes);
#else
  ::madvise(pages, bytes, MADV_DONTNEED);
#endif
}

}  // namespace

void MappedFile::drop_pages(std::size_t from, std::size_t to) const {
  // The owned buffer is skipped because dropping its pages could lose the only copy, while a
  // mapped page is read from the file again at the next access.
  if (!mapped_ || data_ == nullptr) return;
  _drop_whole_pages(data_, size_, from, to);
}

// Checks that the path is a regular file, maps it read-only, and reads it into owned_ if mapping
// fails. An empty file is a success with nothing mapped. The access argument is only a hint for
// the system's caching and read-ahead; it does not change the content.
Expected<MappedFile> MappedFile::open(const fs::path& path, MapAccess access) {
  MappedFile file;
#ifdef _WIN32
  const DWORD flags = access == MapAccess::SEQUENTIAL ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_FLAG_RANDOM_ACCESS;
  // A folder cannot be opened as a file at all (access denied): tell it apart first.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return make_error(quoted(path) + " is not a regular file");
  }
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return make_error("cannot open " + quoted(path) + ": " + last_error().message());
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    const std::string reason = last_error().message();
    ::CloseHandle(handle);
    return make_error("cannot read " + quoted(path) + ": " + reason);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return make_error(quoted(path) + " is not a regular file");
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size == 0) {
    ::CloseHandle(handle);
    return file;
  }
  HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping != nullptr) {
    // The view keeps the mapping and the file open by itself.
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ::CloseHandle(mapping);
    if (view != nullptr) {
      ::CloseHandle(handle);
      file.data_ = static_cast<const char*>(view);
      file.size_ = static_cast<std::size_t>(size);
      file.mapped_ = true;
      return file;
    }
  }
  // No mapping to be had: read the file instead.
  try {
    file.owned_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    ::CloseHandle(handle);
    return make_error("cannot read " + quoted(path) + ": not enough memory");
  }
  std::size_t done = 0;
  while (done < file.owned_.size()) {
    // ReadFile counts in 32 bits, so one round asks for at most 1 GiB; a 2.5 GiB file takes at
    // least three.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(file.owned_.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, file.owned_.data() + done, want, &got, nullptr) || got == 0) {
      const std::string reason = got == 0 ? "unexpected end of file" : last_error().message();
      ::CloseHandle(handle);
      return make_error("cannot read " + quoted(path) + ": " + reason);
    }
    done += got;
  }
  ::CloseHandle(handle);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open " + quoted(path) + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string reason = errno_text(errno);
    ::close(fd);
    return make_error("cannot read " + quoted(path) + ": " + reason);
  }
  // Asked of the open descriptor, so the answer concerns the very file that will be mapped, even
  // if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(quoted(path) + " is not a regular file");
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap with length 0 fails with EINVAL, so an empty file is answered here.
  if (size == 0) {
    ::close(fd);
    return file;
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map != MAP_FAILED) {
    ::close(fd);
    ::madvise(map, size, access == MapAccess::SEQUENTIAL ? MADV_SEQUENTIAL : MADV_RANDOM);
    file.data_ = static_cast<const char*>(map);
    file.size_ = size;
    file.mapped_ = true;
    return file;
  }
  // No mapping to be had (some file systems): read the file instead.
  try {
    file.owned_.resize(size);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return make_error("cannot read " + quoted(path) + ": not enough memory");
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, file.owned_.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means that the file became shorter after fstat took its size; this is an
    // error, as the rest of owned_ would hold no file data.
    if (got <= 0) {
      const std::string reason = got == 0 ? "unexpected end of file" : errno_text(errno);
      ::close(fd);
      return make_error("cannot read " + quoted(path) + ": " + reason);
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
#endif
  // Set only now, when owned_ has its final size and address; mapped_ stays false, so drop_pages
  // leaves this buffer alone and _release does not unmap it.
  file.data_ = file.owned_.data();
  file.size_ = file.owned_.size();
  return file;
}

Expected<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Folders and devices are refused before opening, as fopen on Linux opens a folder and fails
  // only at the read. A path that cannot be examined goes on to open_file, whose errno gives the
  // message.
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    return make_error(quoted(path) + " is not a regular file");
  }
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return make_error("cannot open " + quoted(path) + ": " + errno_text(errno));
  std::string bytes;
  bool ok = false;
  try {
    const auto size = fs::file_size(path, ec);
    // The size only saves reallocations; read_stream goes on to the real end, so a file that has
    // grown or whose size is unknown is read too.
    if (!ec) bytes.reserve(static_cast<std::size_t>(size));
    ok = read_stream(file, bytes);
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    return make_error("cannot read " + quoted(path) + ": not enough memory");
  }
  // Kept before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (!ok) return make_error("cannot read " + quoted(path) + ": " + errno_text(error));
  return bytes;
}

// ---- Writing ----------------------------------------------------------------

WritableFileMapping::WritableFileMapping(WritableFileMapping&& other) noexcept { *this = std::move(other); }

WritableFileMapping& WritableFileMapping::operator=(WritableFileMapping&& other) noexcept {
  if (this == &other) return *this;
  _release();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

WritableFileMapping::~WritableFileMapping() { _release(); }

void WritableFileMapping::_release() noexcept {
#ifndef _WIN32
  // The pages are shared with the file, so unmapping loses nothing that was stored: the system
  // still writes them out.
  if (data_ != nullptr) ::munmap(data_, size_);
#endif
  data_ = nullptr;
  size_ = 0;
}

// Creates the file at its full size, reserves its blocks and maps it for writing. Success is shown
// by a clear error; on failure the result is empty, and a file already opened here is removed. The
// code not_supported tells the caller that this way of writing is not to be had, which is the
// fixed answer on Windows.
WritableFileMapping WritableFileMapping::create(const fs::path& path, std::size_t size, std::error_code& error) {
  WritableFileMapping file;
  error.clear();
#ifdef _WIN32
  // Written through stdio there.
  (void)path;
  (void)size;
  error = std::make_error_code(std::errc::not_supported);
#else
  if (size == 0) {
    error = std::make_error_code(std::errc::invalid_argument);
    return file;
  }
  std::error_code ignored;
  // The link itself is removed, not the file it points to, so the output becomes a new regular
  // file; O_NOFOLLOW then makes open fail if a link appears again in between.
  if (fs::is_symlink(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return file;
  }
  auto fail = [&](std::error_code why) {
    ::close(fd);
    fs::remove(path, ignored);
    error = why;
    return std::move(file);
  };
  // Reserving now turns a full disk into an error returned here; a store into a shared page that
  // finds no block would end in SIGBUS instead. posix_fallocate returns its error number and does
  // not set errno.
  const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) {
    return fail(std::make_error_code(std::errc::no_space_on_device));
  }
  if (reserved == EOPNOTSUPP || reserved == EINVAL || reserved == ENODEV || reserved == ENOSYS) {
    return fail(std::make_error_code(std::errc::not_supported));
  }
  if (reserved != 0) return fail(std::error_code(reserved, std::generic_category()));
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(std::make_error_code(std::errc::not_supported));
  ::close(fd);  // the mapping keeps the file open
  file.data_ = static_cast<char*>(map);
  file.size_ = size;
#endif
  return file;
}

void WritableFileMapping::drop_pages(std::size_t from, std::size_t to) const {
  if (data_ == nullptr) return;
  _drop_whole_pages(data_, size_, from, to);
}

void PageDropper::operator()(std::size_t from, std::size_t to) const {
  if (file_ != nullptr) file_->drop_pages(from, to);
  if (written_ != nullptr) written_->drop_pages(from, to);
}

// Faults the whole pages in with one call instead of one fault at each page's first store. The
// answer is also true when the range covers no whole page; partly covered pages at the ends are
// left to ordinary faults.
bool WritableFileMapping::prepare_for_writing(std::size_t from, std::size_t to) const {
#ifdef _WIN32
  (void)from;
  (void)to;
  return false;
#else
// Linux 5.14 and later; other systems (and older kernels) answer EINVAL.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  if (data_ == nullptr) return false;
  if (to > size_) to = size_;
  const auto [pages, bytes] = whole_pages(data_, from, to);
  if (bytes == 0) return true;
  return ::madvise(pages, bytes, MADV_POPULATE_WRITE) == 0;
#endif
}

bool OutputFile::write(std::string_view bytes) {
  // The first error sticks: later writes do nothing and return false, so checking once at the end
  // is enough.
  if (error_) return false;
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return false;
  }
  return true;
}

struct OutputFileAccess {
  static void set(OutputFile& out, std::FILE* file, fs::path path) {
    out.file_ = file;
    out.path_ = std::move(path);
  }
};

std::string errno_text(int error) { return std::generic_category().message(error); }

fs::path replacing_temp_path(const fs::path& target) {
  // For /a/list.csv in process 1234 this gives /a/list.csv.saving-1234.tmp. Lying in the target's
  // folder keeps the later rename within one file system. The name is the same for every save of
  // that target in one process, so such saves must not overlap.
  fs::path temp = target;
  temp += ".saving-" + std::to_string(platform::process_id()) + ".tmp";
  return temp;
}

// Reads the process number out of names beside target that begin like those of
// replacing_temp_path, and removes the files whose process is gone. A folder that cannot be listed
// gives 0.
std::size_t remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = path_to_utf8(target.filename()) + ".saving-";
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t i = prefix.size();
    unsigned long pid = 0;
    const std::size_t digits_from = i;
    // In list.csv.saving-1234.tmp the prefix is 16 characters long, so the digits run from 16 to
    // 19, pid becomes 1234 and i stops at 20, where .tmp must follow.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits_from < 10) {
      pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
      ++i;
    }
    if (i == digits_from || name.compare(i, 4, ".tmp") != 0) continue;
    // A process still running may be in the middle of its save, so its temporary stays.
    if (pid == platform::process_id() || platform::process_running(pid)) continue;
    std::error_code ignored;
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

namespace {

// The start of every replacing write: a folder at the target is refused, and
// the temporaries of killed saves are removed.
bool _may_start_replacing(const fs::path& target, ReplaceResult& result) {
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    result.failed = ReplaceResult::Step::TARGET_IS_FOLDER;
    result.error = std::make_error_code(std::errc::is_a_directory);
    result.message = quoted(target) + " is a folder";
    return false;
  }
  remove_stale_temporaries(target);
  return true;
}

// The end of every replacing write: the finished temporary renamed over the
// target; on failure the temporary is removed.
void _move_into_place(const fs::path& temp, const fs::path& target, ReplaceResult& result) {
  std::error_code ec;
#ifdef _WIN32
  const bool renamed = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  std::error_code rename_error = renamed ? std::error_code() : last_error();
#else
  std::error_code rename_error;
  fs::rename(temp, target, rename_error);
#endif
  if (rename_error) {
    fs::remove(temp, ec);
    result.failed = ReplaceResult::Step::REPLACE;
    result.error = rename_error;
    result.message = "cannot replace " + quoted(target) + ": " + rename_error.message();
  }
}

}  // namespace

ReplaceResult write_file_replacing(const fs::path& target, const std::function<Status(OutputFile&)>& writer,
                                   const ReplaceOptions& options) {
  ReplaceResult result;
  std::error_code ec;
  if (!_may_start_replacing(target, result)) return result;
  const fs::path temp = replacing_temp_path(target);
#if defined(__GLIBC__)
  std::FILE* file = open_file(temp, "wbe");  // close-on-exec
#else
  std::FILE* file = open_file(temp, "wb");
#endif
  if (file == nullptr) {
    result.failed = ReplaceResult::Step::CREATE;
    result.error = std::error_code(errno, std::generic_category());
    result.message = "cannot create " + quoted(temp) + ": " + errno_text(errno);
    return result;
  }
  std::setvbuf(file, nullptr, _IOFBF, 1u << 20);
  OutputFile out;
  OutputFileAccess::set(out, file, temp);
  Status written;
  try {
    written = writer(out);
  } catch (...) {
    // Closed before the removal, because Windows does not delete a file that the C library holds
    // open.
    std::fclose(file);
    fs::remove(temp, ec);
    throw;
  }
  auto write_failed = [&](std::error_code error) {
    result.failed = ReplaceResult::Step::WRITE;
    result.error = error;
    result.message = "cannot write " + quoted(target) + ": " + error.message();
  };
  // The stream's own error comes first, so a writer that ignored a failed write still cannot lead
  // to a rename. A failure the writer reports itself carries only a message, with result.error
  // left clear.
  if (out.failed()) {
    write_failed(out.error());
  } else if (!written) {
    result.failed = ReplaceResult::Step::WRITE;
    result.message = written.error();
  } else if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    write_failed(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  } else if (options.sync) {
#ifdef _WIN32
    if (::_commit(::_fileno(file)) != 0) write_failed(std::error_code(errno, std::generic_category()));
#else
    // fflush has passed the data to the system; fsync puts it on disk before the rename, so that
    // after a power cut the target's name does not lead to unfinished content.
    if (::fsync(::fileno(file)) != 0) write_failed(std::error_code(errno, std::generic_category()));
#endif
  }
  // Cleared so that a value left by an earlier call is not reported as the reason of fclose.
  // Closing can still fail, but an earlier failure keeps its own message.
  errno = 0;
  if (std::fclose(file) != 0 && result.ok()) {
    write_failed(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  if (!result.ok()) {
    fs::remove(temp, ec);
    return result;
  }
  _move_into_place(temp, target, result);
  return result;
}

// For writers that need a path rather than a stream. The writer must have closed its file when it
// returns, because the rename follows at once. No sync takes place here; a writer that needs one
// can call sync_file on temp.
ReplaceResult write_file_replacing_by_name(const fs::path& target,
                                           const std::function<Status(const fs::path& temp)>& writer) {
  ReplaceResult result;
  std::error_code ec;
  if (!_may_start_replacing(target, result)) return result;
  const fs::path temp = replacing_temp_path(target);
  Status written;
  try {
    written = writer(temp);
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
  if (!written) {
    fs::remove(temp, ec);
    result.failed = ReplaceResult::Step::WRITE;
    result.message = written.error();
    return result;
  }
  if (!fs::is_regular_file(temp, ec)) {
    result.failed = ReplaceResult::Step::WRITE;
    result.error = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    result.message = "cannot write " + quoted(target) + ": the writer made no file";
    return result;
  }
  _move_into_place(temp, target, result);
  return result;
}

std::error_code sync_file(const fs::path& path) {
#ifdef _WIN32
  // FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE though nothing is
  // written.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  const std::error_code error = ::FlushFileBuffers(handle) ? std::error_code() : last_error();
  ::CloseHandle(handle);
  return error;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  const std::error_code error = ::fsync(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  ::close(fd);
  return error;
#endif
}

std::error_code sync_folder(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;  // MoveFileExW with MOVEFILE_WRITE_THROUGH commits each rename itself
  return {};
#else
  // On POSIX systems a rename is sure to outlast a power cut only once its folder is synced too.
  // An empty folder, as parent_path gives for a bare file name, stands for the working folder.
  const fs::path target = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  const std::error_code error = ::fsync(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  ::close(fd);
  return error;
#endif
}

// Both paths must be on one volume, as neither call copies across volumes here. On failure the
// file at to keeps its old content.
std::error_code replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? std::error_code()
                                                                                                     : last_error();
#else
  std::error_code error;
  fs::rename(from, to, error);
  return error;
#endif
}

// ---- Folders and permissions ---------------------------------------------------

TemporaryFolder::TemporaryFolder(std::string_view prefix) : path_(platform::make_temp_dir(prefix)) {}

TemporaryFolder::~TemporaryFolder() {
  // An empty path_ leaves nothing to remove. Errors during removal are ignored, as a destructor
  // has no result to report them in.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::optional<std::uint64_t> free_disk_space(const fs::path& folder) {
  std::error_code ec;
  const fs::path target = folder.empty() ? fs::path(".") : folder;
  // A folder that does not exist has no free space (Windows would answer with its drive's).
  if (!fs::is_directory(target, ec)) return std::nullopt;
  const fs::space_info info = fs::space(target, ec);
  // fs::space marks an unknown value with -1. The available field is what an unprivileged process
  // may use, which can be less than the free field.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

bool may_replace_file(const fs::path& path) {
  std::error_code ec;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return false;
  const bool exists = fs::exists(path, ec);
  if (exists && fs::is_directory(path, ec)) return false;
#ifdef _WIN32
  if (!exists) return true;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
#else
  // The new file is written beside the old one and renamed over it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  // A rename needs write permission on the folder, not on the old file, yet an existing target
  // that cannot be written is refused here all the same.
  return !exists || ::access(path.c_str(), W_OK) == 0;
#endif
}

std::string file_modification_date(const fs::path& path) {
  std::error_code ec;
  const auto file_time = fs::last_write_time(path, ec);
  // A file whose time cannot be read, such as a missing one, gives an empty string.
  if (ec) return {};
  // file_clock may count from another epoch than system_clock, so the time is converted before it
  // becomes a time_t.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(file_time));
  const std::tm local = platform::local_time(t);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace hojinavi
