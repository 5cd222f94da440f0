#pragma once
// File access for the whole core: mapping a file read-only (or reading it when
// it cannot be mapped), reading a whole file, writing beside a target and
// renaming over it, UTF-8 paths, free disk space and a permission check.
// Every platform difference of file access lives in file_io.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/expected.h"

namespace hojinavi {

// ---- UTF-8 paths ------------------------------------------------------------

// The path named by a UTF-8 text (on Windows the text is converted to the wide
// form; elsewhere it is taken byte for byte).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The system's text for an errno value, as strerror gives it (but safe to call
// from several threads at once).
std::string errno_text(int error);
// The UTF-8 text of a path (the inverse of path_from_utf8).
std::string path_to_utf8(const std::filesystem::path& path);

// std::fopen with a path that may hold any character on every platform
// (_wfopen on Windows). `mode` as for fopen ("rb", "wb", ...). nullptr and errno
// set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// ---- Reading ----------------------------------------------------------------

// How a mapped file will be read (a hint to the system's read-ahead).
enum class MapAccess { SEQUENTIAL, RANDOM };

// A file's bytes, read-only: a mapping of the file where the system allows it,
// else the file read into memory. Move-only; the bytes stay valid while the
// object lives.
class MappedFile {
 public:
  // Error messages: "cannot open \"P\": <reason>", "cannot read \"P\": <reason>",
  // "\"P\" is not a regular file". An empty file gives an empty view.
  static Expected<MappedFile> open(const std::filesystem::path& path, MapAccess access = MapAccess::SEQUENTIAL);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  // True when the bytes are a mapping of the file (false: read into memory).
  bool is_mapped() const { return mapped_; }

  // Drops the whole pages inside bytes()[from, to) from the process's memory,
  // for a reader that is done with them (they are read from the file again if
  // touched). Does nothing for a file read into memory. Thread-safe.
  void drop_pages(std::size_t from, std::size_t to) const;

 private:
  void _release() noexcept;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::string owned_;  // the bytes when read instead of mapped
};

class WritableFileMapping;

// Drops the whole pages inside [data + from, data + to) when `data` is the
// start of a mapped file's bytes (read-only or written); a cheap value that readers working on a
// std::string_view can be given (default: drops nothing).
class PageDropper {
 public:
  PageDropper() = default;
  explicit PageDropper(const MappedFile& file) : file_(file.is_mapped() ? &file : nullptr) {}
  explicit PageDropper(const WritableFileMapping* file) : written_(file) {}
  void operator()(std::size_t from, std::size_t to) const;

 private:
  const MappedFile* file_ = nullptr;
  const WritableFileMapping* written_ = nullptr;
};

// The whole file as bytes. Errors as for MappedFile::open.
Expected<std::string> read_file(const std::filesystem::path& path);

// ---- Writing ----------------------------------------------------------------

// A new file of a fixed size whose bytes are written through a shared mapping:
// what is stored into data() is the file's content, with no copy through a
// buffer. The file's space is reserved on the disk first, so that a full disk
// is an error at creation and never a fault while writing. Move-only; the
// mapping goes when the object does (the file stays).
class WritableFileMapping {
 public:
  // Creates or replaces `path` (a link there is replaced, not followed) with
  // `size` bytes (at least 1). On failure nothing is left at `path` and `error`
  // tells why: std::errc::no_space_on_device (also a quota or the process's
  // file-size limit) when the space cannot be reserved, std::errc::not_supported
  // when this system or file system offers no such mapping (the caller then
  // writes the file another way), else the system's error.
  static WritableFileMapping create(const std::filesystem::path& path, std::size_t size, std::error_code& error);

  WritableFileMapping() = default;
  WritableFileMapping(WritableFileMapping&& other) noexcept;
  WritableFileMapping& operator=(WritableFileMapping&& other) noexcept;
  WritableFileMapping(const WritableFileMapping&) = delete;
  WritableFileMapping& operator=(const WritableFileMapping&) = delete;
  ~WritableFileMapping();

  bool is_open() const { return data_ != nullptr; }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Takes the page faults of the whole pages inside [from, to) ahead of a writer,
  // without changing a byte (so it may run beside that writer); false when the
  // system cannot, and then the writer takes them itself. Thread-safe.
  bool prepare_for_writing(std::size_t from, std::size_t to) const;

  // Drops the whole pages inside [from, to) from the process's memory (not
  // from the file: what was written stays, and is read back from the system's
  // file cache or the disk if touched again). Thread-safe; a writer may still
  // be writing there.
  void drop_pages(std::size_t from, std::size_t to) const;

 private:
  void _release() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The file a writer of write_file_replacing fills (a temporary beside the target).
class OutputFile {
 public:
  // Appends bytes; false once a write has failed (error() then tells why).
  bool write(std::string_view bytes);
  bool write(const void* data, std::size_t size) {
    return write(std::string_view(static_cast<const char*>(data), size));
  }
  bool failed() const { return static_cast<bool>(error_); }
  const std::error_code& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend struct OutputFileAccess;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::error_code error_;
};

struct ReplaceOptions {
  // Flush the temporary file to the disk before the rename (fsync / FlushFileBuffers).
  bool sync = false;
};

// What write_file_replacing did. When it fails, the target is as it was and no
// temporary file is left.
struct ReplaceResult {
  enum class Step { NONE, TARGET_IS_FOLDER, CREATE, WRITE, REPLACE };
  Step failed = Step::NONE;
  std::error_code error;  // the system's error, where there is one
  // One line in the table and Parquet writers' wording:
  //   TARGET_IS_FOLDER  "\"T\" is a folder"
  //   CREATE            "cannot create \"TEMP\": <reason>"
  //   WRITE             the writer's own error; or "cannot write \"T\": <reason>" when
  //                     an OutputFile write or closing the file failed
  //   REPLACE           "cannot replace \"T\": <reason>"
  std::string message;
  bool ok() const { return failed == Step::NONE; }
  explicit operator bool() const { return ok(); }
  Status status() const { return ok() ? Status::success() : Status(make_error(message)); }
};

// The temporary file's name for a save of `target` by this process:
// "NAME.saving-PID.tmp" in the target's folder.
std::filesystem::path replacing_temp_path(const std::filesystem::path& target);

// Writes `target` through a temporary file beside it: first removes temporary
// files "NAME.saving-PID.tmp*" that processes no longer running left behind
// (killed saves), then creates "NAME.saving-<own PID>.tmp", calls writer on it,
// closes it and renames it over the target only when the writer returned success
// and every write succeeded. An exception from the writer removes the temporary
// and is thrown again.
ReplaceResult write_file_replacing(const std::filesystem::path& target,
                                   const std::function<Status(OutputFile&)>& writer,
                                   const ReplaceOptions& options = {});

// The same for a writer that opens the file itself by name (a library that
// takes a path): writer gets the temporary's path, and the file it leaves there
// is renamed over the target only when it returned success. On failure, or an
// exception, the temporary is removed.
ReplaceResult write_file_replacing_by_name(const std::filesystem::path& target,
                                           const std::function<Status(const std::filesystem::path& temp)>& writer);

// Writes a file's data and size through to the disk (fsync / FlushFileBuffers);
// the system's error when it cannot.
std::error_code sync_file(const std::filesystem::path& path);
// Writes a folder's entries (names created, renamed or removed in it) through to
// the disk where the system can be asked to (fsync of the folder); elsewhere the
// renames below write through themselves and this does nothing.
std::error_code sync_folder(const std::filesystem::path& folder);
// Renames `from` over `to` (an existing file there is replaced in one step),
// written through to the disk where the system offers it.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files of saves of `target` whose process has ended
// (write_file_replacing does this first); returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);

// ---- Folders and permissions ---------------------------------------------------

// Bytes available to this user in the file system that holds `folder`; nullopt
// when it cannot be told.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

// A new folder "<prefix>XXXXXX" in the system's temporary folder, removed with
// everything in it when the object goes: on every return and on an exception.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  // False when no folder could be made (path() is then empty).
  bool created() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether this user may replace the file `path` as write_file_replacing does:
// its folder exists and takes new files, and an existing file is writable (not
// read-only). A path that names a folder is not replaceable.
bool may_replace_file(const std::filesystem::path& path);

// The local day of the file's last modification as "YYYY-MM-DD"; empty when the
// file cannot be looked at.
std::string file_modification_date(const std::filesystem::path& path);

}  // namespace hojinavi
