#pragma once
// The one ZIP reader: open an archive, list its members, read a member into
// memory or extract it to a file. Every read is bounded: a member may not expand
// beyond `max_bytes` (whatever its header claims), nor beyond the size its header
// declares (more is a damaged member: nothing beyond that size is kept or
// written, so the free-space check below holds), the stop token is asked after
// every block unpacked, and progress is reported per block. Extraction checks the
// free space of the target's file system against the member's declared size
// first. Failures are values (`ok` false with a message); nothing is thrown.
//
// A deflated member read into memory is inflated in one call of libdeflate when
// its declared size is honest (two to three times zlib's speed); that call runs
// on a helper thread so that a stop request still ends the read within a block's
// time. Everything else streams through libzip.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/progress.h"
#include "core/common/stop_token.h"

namespace hojinavi {
class PageDropper;
class WritableFileMapping;
}  // namespace hojinavi

namespace hojinavi::net {

// What one member may expand to unless the caller says otherwise.
inline constexpr std::uint64_t DEFAULT_MAX_MEMBER_BYTES = std::uint64_t{8} << 30;  // 8 GiB
// Size of the blocks between two stop checks and progress reports.
inline constexpr std::size_t ZIP_BLOCK_BYTES = std::size_t{1} << 20;

struct ZipMember {
  std::uint64_t index = 0;
  std::string name;        // as stored in the archive
  bool is_folder = false;  // the name ends with "/" (or "\")
  std::uint64_t size = 0;  // uncompressed size the archive declares
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated, ...
  bool encrypted = false;
};

// Reads a member's bytes while they are still being inflated into memory
// (read_into_file), as far as they are final, so that the reading and the
// inflate overlap. Its calls come one after another on the reading thread.
class EarlyReader {
 public:
  virtual ~EarlyReader() = default;
  // `bytes` is the whole member, of which the first `final_bytes` are final;
  // the rest is still being written and must not be read. Reads on a little
  // and returns soon (the inflate's follow-up, which faults its pages in ahead,
  // waits meanwhile); called again as more bytes become final, but not once all
  // are. Returns how far it is done with the bytes (their pages may go).
  virtual std::size_t read_on(std::string_view bytes, std::size_t final_bytes, const StopToken& stop) = 0;
};

// What the first local header of an archive tells of its first member, read
// from the archive's first bytes (as they arrive in a download).
struct LeadingMember {
  std::string name;  // as stored in the archive
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
};
// Nothing when `first_bytes` do not hold the whole header yet, or it is not a
// local header, or it leaves the sizes to a descriptor after the data, or the
// member is not deflated, or it is encrypted.
std::optional<LeadingMember> leading_member(std::string_view first_bytes);

class PreparedFile;

struct ZipReadOptions {
  std::uint64_t max_bytes = DEFAULT_MAX_MEMBER_BYTES;
  StopToken stop = StopToken::never();
  // (bytes unpacked so far, the member's declared size); called per block.
  ReportProgress progress;
  // Extraction only: refuse when the target's file system has less free space
  // than the member's declared size plus `keep_free_bytes`.
  bool check_free_space = true;
  std::uint64_t keep_free_bytes = 0;
  // read_into_file only: the reader of the member's bytes while they are
  // inflated (none when it gives null). The bytes that the read yields keep it
  // (ZipBytes::early_reader); when the read fails or is stopped, what it read
  // is dropped with it.
  std::function<std::shared_ptr<EarlyReader>(const ZipMember&)> early_reader;
  // read_into_file only: a file made ahead for a member (PreparedFile), which
  // the read writes into when it is for the member and the path it reads to
  // (its space is then reserved already).
  std::shared_ptr<PreparedFile> prepared;
};

struct ZipResult {
  bool ok = false;
  bool stopped = false;     // the stop token asked to stop (ok is false, no error)
  std::string error;        // message when !ok and !stopped
  std::uint64_t bytes = 0;  // bytes unpacked
};

// A member's content in memory (not zero-filled before use, so a large member
// costs no more than its pages).
class ZipBytes {
 public:
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  void clear() {
    data_.reset();
    size_ = 0;
    mapping_ = nullptr;
    early_.reset();
  }
  // The reader that read these bytes while they were inflated (null when none
  // did; shared by the copies of these bytes).
  const std::shared_ptr<EarlyReader>& early_reader() const { return early_; }
  // Gives pages of the bytes that a reader is done with back to the system when
  // they are a mapping of the member's file (its content stays in the file);
  // drops nothing otherwise. Valid while these bytes are.
  PageDropper page_dropper() const;

 private:
  friend class ZipReader;
  std::shared_ptr<char[]> data_;
  std::size_t size_ = 0;
  const WritableFileMapping* mapping_ = nullptr;  // the file's mapping, when data_ is one
  std::shared_ptr<EarlyReader> early_;
};

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive (its structure checked) and lists its members; false with
  // error() when it is not a readable ZIP archive.
  bool open(const std::filesystem::path& archive);
  bool is_open() const;
  const std::string& error() const { return error_; }
  const std::vector<ZipMember>& members() const { return members_; }

  // The member's content, whole, into `out` (replaced).
  ZipResult read(const ZipMember& member, ZipBytes& out, const ZipReadOptions& options = {});
  ZipResult read(const ZipMember& member, std::string& out, const ZipReadOptions& options = {});
  // The member's content into the file `path` (created or replaced; an existing
  // link there is replaced, not followed). A partly written file is removed when
  // the read fails or is stopped.
  ZipResult extract(const ZipMember& member, const std::filesystem::path& path, const ZipReadOptions& options = {});
  // Both at once: the member's content into the file `path` (as extract) and
  // into `out` (as read), inflated in one call straight into a shared mapping of
  // the file, whose space is reserved first; `out` is then that mapping. The
  // member's stored data is read from a mapping of the archive where it can be
  // found there, so the archive must not be rewritten in place (only removed or
  // replaced by a new file) while a read stopped early may still inflate. Nothing
  // (and no file at `path`) when this way is not open for the member: it is not
  // deflated, the system has no such mapping, or its stream is not what its
  // header says (the caller then reads and writes it the usual ways, which also
  // give the verdict on a damaged member).
  std::optional<ZipResult> read_into_file(const ZipMember& member, const std::filesystem::path& path, ZipBytes& out,
                                          const ZipReadOptions& options = {});

 private:
  struct Impl;
  // Why a read or extraction of `member` cannot start; empty when it can.
  std::string _refusal(const ZipMember& member, const ZipReadOptions& options) const;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  std::vector<ZipMember> members_;
};

// A member's output file made ahead of its read, while its archive still
// downloads: created with its space reserved, under a hidden name beside the
// path it goes to, and its pages faulted in and let go again on a thread of its
// own. The system fills each new page of a file with zeros before it can be
// written, the largest part of writing a new file through a mapping; done here,
// that part falls on a core that the download leaves idle, and the read finds
// the pages ready in the system's file cache. read_into_file takes the file
// when it is for the member it reads (ZipReadOptions::prepared); a file not
// taken is removed when the object goes.
class PreparedFile {
 public:
  // Begins to make the file for a member of `size` bytes that is to be read
  // into `path`; null when no thread can be had for it. (Where the system has
  // no writable file mapping, nothing is made, and the read makes its own file.)
  static std::shared_ptr<PreparedFile> start(const std::filesystem::path& path, std::uint64_t size);
  ~PreparedFile();
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  // Ends the faulting of pages and waits for the thread (within a step's time).
  void stop_preparing();
  // Whether this file is for (`path`, `size`).
  bool is_for(const std::filesystem::path& path, std::uint64_t size) const;
  // The file, moved to its path, when it is for (`path`, `size`) and was made;
  // null otherwise (or when it cannot be moved). Once only.
  std::shared_ptr<WritableFileMapping> take(const std::filesystem::path& path, std::uint64_t size);
  // Bytes whose pages were faulted in ahead (for tests and the log).
  std::uint64_t prepared_bytes() const;

 private:
  PreparedFile(std::filesystem::path path, std::uint64_t size);
  struct State;
  std::shared_ptr<State> state_;
};

// The cleaned, relative form of a member name ("../../a/./b" -> "a/b",
// "C:\\x\\y" -> "x/y"); empty when nothing remains.
std::string sanitize_member_name(const std::string& name);

// Empty when the file system of `folder` has room for the member's declared
// size (as ZipReadOptions asks: check_free_space, keep_free_bytes); else the
// extraction's error message.
std::string free_space_error(const ZipMember& member, const std::filesystem::path& folder,
                             const ZipReadOptions& options);

// The CRC-32 of `data` (as ZIP stores it), large inputs on several threads.
std::uint32_t crc32_of(std::string_view data);

// Writes `data` to `path` (created or replaced) in blocks of ZIP_BLOCK_BYTES,
// asking `stop` after each block and reporting (written, data.size()). A partly
// written file is removed when the write fails or is stopped. With `size_first`
// the file has its final size from the start (its blocks are filled in order),
// so that a folder listing made meanwhile sees the final size.
ZipResult write_bytes_to_file(std::string_view data, const std::filesystem::path& path,
                              StopToken stop = StopToken::never(), const ReportProgress& progress = {},
                              bool size_first = false);

}  // namespace hojinavi::net
