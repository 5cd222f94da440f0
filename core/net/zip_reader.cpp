#include "core/net/zip_reader.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/common/file_io.h"
#include "core/common/parallel.h"
#include "core/common/platform.h"

namespace hojinavi::net {
namespace fs = std::filesystem;

namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string too_large_text(const ZipMember& member, std::uint64_t limit) {
  return "the member " + quoted(member.name) + " expands beyond " + std::to_string(limit) + " bytes";
}

// Whether the member may be inflated whole in one call: deflated, not encrypted,
// with a declared size that a buffer can hold.
bool inflates_whole(const ZipMember& member) {
  return member.method == ZIP_CM_DEFLATE && !member.encrypted && member.size > 0 &&
         member.size <= std::numeric_limits<std::size_t>::max() / 2;
}

// The folder that a file at `path` is written into.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Allocates without zero-filling; null when the memory is not there.
std::shared_ptr<char[]> allocate(std::size_t size) {
  char* raw = new (std::nothrow) char[size == 0 ? 1 : size];
  return std::shared_ptr<char[]>(raw);
}

// Creates or replaces `path` for writing; an existing link there is replaced, not
// followed. Null (with the error in `result`) when it cannot be opened.
std::FILE* open_for_writing(const fs::path& path, ZipResult& result) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
  std::FILE* out = open_file(path, "wb");
  if (out == nullptr) result.error = "cannot write the file " + quoted(path_to_utf8(path));
  return out;
}

// Up to this many threads share the page faults of a large buffer and its CRC.
unsigned helper_threads(std::size_t bytes) {
  if (bytes < (std::size_t{64} << 20)) return 1;
  return std::min(8u, thread_count());
}

// Runs `work(i, begin, end)` over `parts` slices of [0, size) on the process's pool.
void in_slices(std::size_t size, unsigned parts, const std::function<void(unsigned, std::size_t, std::size_t)>& work) {
  if (parts <= 1) {
    work(0, 0, size);
    return;
  }
  parallel_for(
      parts, 1,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
          work(static_cast<unsigned>(i), size * i / parts, size * (i + 1) / parts);
        }
      },
      parts);
}

// Touches every page of a fresh buffer on several threads: the kernel's page
// faults are a third of a whole-member inflate's time when one thread takes them.
void prefault_pages(char* data, std::size_t size) {
  constexpr std::size_t page = 4096;
  in_slices(size, helper_threads(size), [data](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t at = begin; at < end; at += page) data[at] = 0;
  });
}

// CRC-32 arithmetic modulo its polynomial, to join the CRCs of consecutive pieces.
constexpr std::uint32_t CRC_POLY = 0xedb88320u;

std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  std::uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ CRC_POLY : b >> 1;
  }
  return p;
}

// x^(8 * bytes) modulo the polynomial.
std::uint32_t shift_of(std::uint64_t bytes) {
  static const std::array<std::uint32_t, 32> powers = [] {
    std::array<std::uint32_t, 32> table{};
    std::uint32_t p = 1u << 30;  // x^1
    for (auto& entry : table) {
      entry = p;
      p = multiply_mod_p(p, p);
    }
    return table;
  }();
  std::uint32_t p = 1u << 31;  // x^0
  unsigned k = 3;              // bytes are 2^3 bits
  for (std::uint64_t n = bytes; n != 0; n >>= 1, ++k) {
    if (n & 1) p = multiply_mod_p(powers[k & 31], p);
  }
  return p;
}

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_bytes) {
  return multiply_mod_p(shift_of(second_bytes), first) ^ second;
}

// ---- The members' stored data in the archive's own bytes ----------------------

// What the central directory says of one member.
struct DirectoryEntry {
  std::uint64_t local_header = 0;  // offset of the member's local header
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

// Little-endian integer of `n` bytes at `at` (the caller has checked the range).
std::uint64_t little_endian(std::string_view bytes, std::uint64_t at, int n) {
  std::uint64_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool has(std::string_view bytes, std::uint64_t at, std::uint64_t n) {
  return at <= bytes.size() && n <= bytes.size() - at;
}

constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;

// Fills the values that are 0xffffffff from the ZIP64 field (0x0001) of the
// extra fields at [from, from + length), in the order given (the order of the
// field); false when the field is too short for them.
bool read_zip64_values(std::string_view a, std::uint64_t from, std::uint64_t length,
                       std::initializer_list<std::uint64_t*> values) {
  for (std::uint64_t x = from, x_end = from + length; x + 4 <= x_end;) {
    const std::uint64_t id = little_endian(a, x, 2), size = little_endian(a, x + 2, 2);
    if (x + 4 + size > x_end) break;
    if (id == 0x0001) {
      std::uint64_t field = x + 4;
      for (std::uint64_t* value : values) {
        if (*value != 0xffffffffu) continue;
        if (field + 8 > x + 4 + size) return false;
        *value = little_endian(a, field, 8);
        field += 8;
      }
      return true;
    }
    x += 4 + size;
  }
  return true;
}

// The central directory's entries in their order (libzip's member indexes);
// empty when it cannot be walked (the data is then read through libzip).
std::vector<DirectoryEntry> directory_entries(std::string_view a) {
  constexpr std::uint32_t END = 0x06054b50, END64 = 0x06064b50, LOCATOR64 = 0x07064b50, ENTRY = 0x02014b50;
  if (a.size() < 22) return {};
  std::uint64_t end = a.size() - 22;
  const std::uint64_t lowest = a.size() - 22 > 0xffff ? a.size() - 22 - 0xffff : 0;
  while (little_endian(a, end, 4) != END) {
    if (end == lowest) return {};
    --end;
  }
  std::uint64_t count = little_endian(a, end + 10, 2);
  std::uint64_t at = little_endian(a, end + 16, 4);
  if (count == 0xffff || at == 0xffffffffu || little_endian(a, end + 12, 4) == 0xffffffffu) {
    if (end < 20 || little_endian(a, end - 20, 4) != LOCATOR64) return {};
    const std::uint64_t end64 = little_endian(a, end - 20 + 8, 8);
    if (!has(a, end64, 56) || little_endian(a, end64, 4) != END64) return {};
    count = little_endian(a, end64 + 32, 8);
    at = little_endian(a, end64 + 48, 8);
  }
  if (count > a.size() / 46) return {};
  std::vector<DirectoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!has(a, at, 46) || little_endian(a, at, 4) != ENTRY) return {};
    DirectoryEntry entry;
    entry.method = static_cast<std::uint16_t>(little_endian(a, at + 10, 2));
    entry.crc = static_cast<std::uint32_t>(little_endian(a, at + 16, 4));
    entry.compressed_size = little_endian(a, at + 20, 4);
    entry.size = little_endian(a, at + 24, 4);
    const std::uint64_t name = little_endian(a, at + 28, 2), extra = little_endian(a, at + 30, 2),
                        comment = little_endian(a, at + 32, 2);
    entry.local_header = little_endian(a, at + 42, 4);
    if (!has(a, at + 46, name + extra + comment)) return {};
    // The ZIP64 field holds, in this order, the sizes and the offset that do not fit.
    if (!read_zip64_values(a, at + 46 + name, extra, {&entry.size, &entry.compressed_size, &entry.local_header})) {
      return {};
    }
    entries.push_back(entry);
    at += 46 + name + extra + comment;
  }
  return entries;
}

// The member's stored data inside the archive's bytes, when the central
// directory and the local header agree with what libzip listed; empty otherwise.
std::string_view stored_data(std::string_view archive, const std::vector<DirectoryEntry>& entries,
                             const ZipMember& member) {
  if (member.index >= entries.size()) return {};
  const DirectoryEntry& entry = entries[static_cast<std::size_t>(member.index)];
  if (entry.crc != member.crc || entry.size != member.size || entry.compressed_size != member.compressed_size ||
      entry.method != member.method) {
    return {};
  }
  const std::uint64_t at = entry.local_header;
  if (!has(archive, at, 30) || little_endian(archive, at, 4) != LOCAL_HEADER) return {};
  const std::uint64_t data = at + 30 + little_endian(archive, at + 26, 2) + little_endian(archive, at + 28, 2);
  if (entry.compressed_size == 0 || !has(archive, data, entry.compressed_size)) return {};
  return archive.substr(static_cast<std::size_t>(data), static_cast<std::size_t>(entry.compressed_size));
}

// One whole-member inflate: the raw stream (a view into the mapped archive, or
// read into `raw_owned`) into `data`, then the CRC. Shared by the reader and the
// helper thread; whoever lets go last frees it.
struct InflateJob {
  std::shared_ptr<const MappedFile> archive;  // keeps `raw` mapped
  std::vector<char> raw_owned;
  std::string_view raw;
  std::shared_ptr<char[]> data;
  std::size_t size = 0;
  std::uint32_t crc = 0;
  bool prefault = false;  // touch the pages of `data` first (fresh memory)
  // The caller checks the CRC as the bytes come (follow_inflate); the inflate
  // itself then does not read them again.
  bool crc_by_caller = false;
  bool ok = false;
  std::atomic<bool> done{false};
  // A job whose `data` maps a file: the helper thread that inflated it also
  // unmaps it, once the reader's side has let go of the bytes (let_go()), so
  // that neither the unmapping nor the freeing of the file's pages (when its
  // name is already gone by then) falls on the reader's thread.
  std::shared_ptr<WritableFileMapping> file;
  std::mutex mutex;
  std::condition_variable let_go_seen;
  bool let_go_done = false;

  void let_go() {
    std::lock_guard<std::mutex> lock(mutex);
    let_go_done = true;
    let_go_seen.notify_all();
  }
  // On the helper thread, after run().
  void release_when_let_go() {
    if (!file) return;
    {
      std::unique_lock<std::mutex> lock(mutex);
      let_go_seen.wait(lock, [this] { return let_go_done; });
    }
    data.reset();
    file.reset();
  }

  void run() {
    if (prefault) prefault_pages(data.get(), size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d != nullptr) {
      std::size_t actual = 0;
      const auto rc = libdeflate_deflate_decompress(d, raw.data(), raw.size(), data.get(), size, &actual);
      libdeflate_free_decompressor(d);
      ok = rc == LIBDEFLATE_SUCCESS && actual == size &&
           (crc_by_caller || crc32_of(std::string_view(data.get(), size)) == crc);
    }
    raw = {};
    raw_owned = std::vector<char>();
    archive.reset();
    done.store(true, std::memory_order_release);
  }
};

enum class Outcome { OK, FAILED, STOPPED };

// Runs the job, a large one on a thread of its own that the read does not wait
// for once a stop comes: a whole-buffer inflate cannot be interrupted, and
// neither the fetch nor the end of the process may wait for it (a pool worker
// would be joined at exit). Small members take a few milliseconds here.
// `meanwhile` runs on the calling thread while the helper inflates (false from
// it: stopped).
Outcome run_inflate(const std::shared_ptr<InflateJob>& job, const StopToken& stop,
                    const std::function<bool()>& meanwhile) {
  if (stop.stop_requested()) return Outcome::STOPPED;
  bool on_helper = false;
  if (job->size >= (std::size_t{16} << 20)) {
    try {
      std::thread([job] {
        job->run();
        job->release_when_let_go();
      }).detach();
      on_helper = true;
    } catch (const std::system_error&) {
      // no thread to be had: inflate here
    }
  }
  if (!on_helper) {
    // `meanwhile` follows a helper's inflate; here the inflate checks itself.
    job->crc_by_caller = false;
    job->run();
  } else if (meanwhile && !meanwhile()) {
    return Outcome::STOPPED;
  }
  while (!job->done.load(std::memory_order_acquire)) {
    if (stop.stop_requested()) return Outcome::STOPPED;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return job->ok ? Outcome::OK : Outcome::FAILED;
}

// Follows a helper thread's whole-member inflate into `file` (which it writes
// from the start to the end): ahead of it a window of pages is faulted in;
// behind it the finished pages are added to the CRC, in order, and let go of the
// process's memory (they stay in the file), as are the archive's pages that its
// input has passed. So the member never lies in memory whole, and its CRC
// needs no second pass. With an early reader, the bytes that the CRC covers are
// also handed to it as they come, and its pages stay until it has read them
// (unless it lags far behind). Returns once the inflate is done (true, with
// `crc`) or a stop is asked (false).
bool follow_inflate(const InflateJob& job, const WritableFileMapping& file,
                    const std::shared_ptr<const MappedFile>& archive, std::string_view raw, EarlyReader* early,
                    const StopToken& stop, std::uint32_t& crc) {
  constexpr std::size_t PAGE = 4096, AHEAD = std::size_t{64} << 20, STEP = std::size_t{8} << 20,
                        BEHIND = std::size_t{4} << 20, RAW_MARGIN = std::size_t{16} << 20,
                        RAW_STEP = std::size_t{2} << 20, LAG = std::size_t{64} << 20;
  const std::size_t size = job.size;
  const volatile unsigned char* bytes = reinterpret_cast<const unsigned char*>(file.data());
  std::size_t faulted = 0;      // pages below were faulted in ahead of the inflate
  std::size_t frontier = 0;     // every byte below is final
  std::size_t checked = 0;      // the CRC covers [0, checked)
  std::size_t dropped = 0;      // pages below were let go
  std::size_t read_to = 0;      // the early reader is done with the bytes below
  std::size_t raw_dropped = 0;  // the archive's pages below (from its data's start) were let go
  bool can_prepare = true;
  crc = 0;
  // The last byte of page `k` was written (CSV text holds no zero bytes; where
  // a member does, the frontier waits a little longer, nothing else).
  auto written = [&](std::size_t k) { return bytes[std::min(size, (k + 1) * PAGE) - 1] != 0; };
  for (;;) {
    const bool done = job.done.load(std::memory_order_acquire);
    if (done) {
      frontier = size;
    } else {
      // Up to where its pages have been touched (reading further would fault
      // them in as zeros): the first page from the frontier on whose end is
      // still zero, or a later written page found by looking further ahead.
      const std::size_t limit = (can_prepare ? std::min(faulted, size) : size) / PAGE;
      std::size_t k = frontier / PAGE;
      while (k < limit && written(k)) ++k;
      for (std::size_t jump = 2; k + jump < limit; jump *= 2) {
        if (written(k + jump)) k += jump;
      }
      // The inflate may still write a little past its position: the page it
      // is in is not final yet.
      const std::size_t safe = k > 0 ? (k - 1) * PAGE : 0;
      frontier = std::max(frontier, safe);
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    if (frontier > checked) {
      crc = libdeflate_crc32(crc, const_cast<const unsigned char*>(bytes) + checked, frontier - checked);
      checked = frontier;
    }
    std::size_t drop_to = done ? checked : (checked > BEHIND ? checked - BEHIND : 0);
    if (early != nullptr) drop_to = std::min(drop_to, std::max(read_to, checked > LAG ? checked - LAG : 0));
    if (drop_to >= dropped + STEP || (done && drop_to > dropped)) {
      file.drop_pages(dropped, drop_to);
      dropped = drop_to;
    }
    if (archive) {
      // The input that the output so far has taken, about (the stream's ratio is even enough).
      const std::size_t used =
          done ? raw.size()
               : static_cast<std::size_t>(static_cast<double>(raw.size()) *
                                          (static_cast<double>(checked) / static_cast<double>(size)));
      const std::size_t raw_to = done ? raw.size() : (used > RAW_MARGIN ? used - RAW_MARGIN : 0);
      if (raw_to >= raw_dropped + RAW_STEP || (done && raw_to > raw_dropped)) {
        const std::size_t base = static_cast<std::size_t>(raw.data() - archive->bytes().data());
        archive->drop_pages(base + raw_dropped, base + raw_to);
        raw_dropped = raw_to;
      }
    }
    if (done) return true;
    while (can_prepare && faulted < size && faulted < frontier + AHEAD) {
      can_prepare = file.prepare_for_writing(faulted, std::min(size, faulted + STEP));
      faulted += STEP;
    }
    if (stop.stop_requested()) return false;
    bool read_more = false;
    if (early != nullptr) {
      const std::size_t now_read = early->read_on(std::string_view(file.data(), size), checked, stop);
      read_more = now_read > read_to;
      // Pages let go before the reader came to them were faulted in again by it.
      if (read_more && read_to < dropped) file.drop_pages(read_to, std::min(now_read, dropped));
      read_to = std::max(read_to, now_read);
      if (stop.stop_requested()) return false;
    }
    // A reader that read on took its time already.
    if (!read_more) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

struct ZipReader::Impl {
  zip_t* archive = nullptr;
  std::filesystem::path path;
  // The archive's bytes, mapped on the first whole-member inflate, and its
  // central directory walked there.
  std::shared_ptr<const MappedFile> mapped;
  std::vector<DirectoryEntry> entries;
  bool mapping_tried = false;
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }

  // Streams the member through libzip in blocks; `sink` takes each block (false:
  // a write failed, `sink_error` tells why).
  ZipResult stream(const ZipMember& member, const ZipReadOptions& options,
                   const std::function<bool(std::string_view, std::string&)>& sink) {
    ZipResult result;
    zip_file_t* file = zip_fopen_index(archive, member.index, 0);
    if (file == nullptr) {
      result.error = "cannot open the member " + quoted(member.name) + ": " + zip_strerror(archive);
      return result;
    }
    std::vector<char> block(ZIP_BLOCK_BYTES);
    for (;;) {
      const zip_int64_t got = zip_fread(file, block.data(), block.size());
      if (got < 0) {
        result.error =
            "cannot read the member " + quoted(member.name) + ": " + zip_error_strerror(zip_file_get_error(file));
        break;
      }
      if (got == 0) {
        result.ok = true;
        break;
      }
      if (result.bytes + static_cast<std::uint64_t>(got) > options.max_bytes) {
        result.error = too_large_text(member, options.max_bytes);
        break;
      }
      // A member never yields more than its declared size: what goes beyond it
      // is a damaged archive (and would escape the free-space check and the
      // buffer sized for it).
      if (static_cast<std::uint64_t>(got) > member.size - result.bytes) {
        result.error = "the member " + quoted(member.name) + " is damaged: it holds more than its declared " +
                       std::to_string(member.size) + " bytes";
        break;
      }
      std::string sink_error;
      if (!sink(std::string_view(block.data(), static_cast<std::size_t>(got)), sink_error)) {
        result.error = sink_error;
        break;
      }
      result.bytes += static_cast<std::uint64_t>(got);
      if (options.progress) options.progress(result.bytes, member.size);
      if (options.stop.stop_requested()) {
        result.stopped = true;
        break;
      }
    }
    const int closed = zip_fclose(file);
    if (result.ok && closed != 0) {
      result.ok = false;
      result.error = "the member " + quoted(member.name) + " is damaged: " + zip_error_text(closed);
    }
    return result;
  }

  // The raw deflate stream of the member, read in pieces with a stop check
  // between them; false when it cannot be had (then the caller streams) or when
  // the stop token asked to stop (`stopped`).
  bool read_compressed(const ZipMember& member, std::vector<char>& raw, StopToken stop, bool& stopped) {
    zip_file_t* file = zip_fopen_index(archive, member.index, ZIP_FL_COMPRESSED);
    if (file == nullptr) return false;
    raw.resize(member.compressed_size);
    std::uint64_t done = 0;
    bool ok = true;
    constexpr std::size_t piece = std::size_t{8} << 20;
    while (done < raw.size()) {
      const zip_int64_t got = zip_fread(file, raw.data() + done, std::min<std::uint64_t>(piece, raw.size() - done));
      if (got <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::uint64_t>(got);
      if (stop.stop_requested()) {
        stopped = true;
        ok = false;
        break;
      }
    }
    zip_fclose(file);
    return ok && done == raw.size();
  }

  // The member's raw deflate stream for `job`: with `may_map`, a view into the
  // mapped archive where it can be found there, else read through libzip. False
  // when it cannot be had or the stop token asked to stop (`stopped`). (A helper
  // left inflating after a stop still reads the mapping: only an archive that is
  // replaced by a new file, never rewritten in place, may be read this way.)
  bool raw_stream(const ZipMember& member, InflateJob& job, StopToken stop, bool& stopped, bool may_map) {
    if (may_map && !mapping_tried) {
      mapping_tried = true;
      auto file = MappedFile::open(path, MapAccess::SEQUENTIAL);
      if (file && file->is_mapped()) {
        mapped = std::make_shared<const MappedFile>(std::move(*file));
        entries = directory_entries(mapped->bytes());
      }
    }
    if (may_map && mapped) {
      const std::string_view data = stored_data(mapped->bytes(), entries, member);
      if (!data.empty()) {
        job.archive = mapped;
        job.raw = data;
        return true;
      }
    }
    if (!read_compressed(member, job.raw_owned, stop, stopped)) return false;
    job.raw = std::string_view(job.raw_owned.data(), job.raw_owned.size());
    return true;
  }
};

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

bool ZipReader::is_open() const { return impl_ != nullptr; }

bool ZipReader::open(const fs::path& archive_path) {
  impl_.reset();
  members_.clear();
  error_.clear();
  int open_error = 0;
  zip_t* archive = zip_open(path_to_utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error);
  if (archive == nullptr) {
    error_ = "cannot open the archive " + quoted(path_to_utf8(archive_path)) + ": " + zip_error_text(open_error);
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  impl->path = archive_path;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS, &stat) != 0 ||
        stat.name == nullptr) {
      error_ = std::string("cannot read a member's entry: ") + zip_strerror(archive);
      members_.clear();
      return false;
    }
    ZipMember member;
    member.index = static_cast<std::uint64_t>(index);
    member.name = stat.name;
    member.is_folder = !member.name.empty() && (member.name.back() == '/' || member.name.back() == '\\');
    member.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    member.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    member.crc = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
    member.method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : 0;
    member.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    members_.push_back(std::move(member));
  }
  impl_ = std::move(impl);
  return true;
}

std::string ZipReader::_refusal(const ZipMember& member, const ZipReadOptions& options) const {
  if (!impl_) return "the archive is not open";
  if (member.size > options.max_bytes) return too_large_text(member, options.max_bytes);
  return "";
}

ZipResult ZipReader::read(const ZipMember& member, ZipBytes& out, const ZipReadOptions& options) {
  out.clear();
  ZipResult result;
  result.error = _refusal(member, options);
  if (!result.error.empty()) return result;
  // Whole-member inflate in one call when the header's size can be trusted (the
  // call checks that the stream ends exactly there, the CRC checks the rest).
  if (inflates_whole(member)) {
    auto job = std::make_shared<InflateJob>();
    job->data = allocate(static_cast<std::size_t>(member.size));
    job->size = static_cast<std::size_t>(member.size);
    job->crc = member.crc;
    job->prefault = true;
    bool stopped = false;
    const bool have_raw = job->data && impl_->raw_stream(member, *job, options.stop, stopped, false);
    if (stopped) {
      result.stopped = true;
      return result;
    }
    if (have_raw) {
      const Outcome outcome = run_inflate(job, options.stop, {});
      if (outcome == Outcome::STOPPED) {
        result.stopped = true;
        return result;
      }
      if (outcome == Outcome::OK) {
        if (options.progress) options.progress(job->size, member.size);
        out.data_ = std::move(job->data);
        out.size_ = job->size;
        result.ok = true;
        result.bytes = out.size_;
        if (options.stop.stop_requested()) {
          out.clear();
          result.ok = false;
          result.stopped = true;
        }
        return result;
      }
      // Not what the header said: the streaming read below gives the verdict.
    }
    job->data.reset();
  }
  // Streaming: grows the buffer as blocks arrive.
  std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(member.size, options.max_bytes));
  std::shared_ptr<char[]> data = allocate(capacity);
  std::size_t size = 0;
  if (!data) {
    result.error = "not enough memory to read the member " + quoted(member.name);
    return result;
  }
  result = impl_->stream(member, options, [&](std::string_view block, std::string& error) {
    if (size + block.size() > capacity) {
      std::size_t grown = std::max<std::size_t>(capacity * 2, size + block.size());
      auto bigger = allocate(grown);
      if (!bigger) {
        error = "not enough memory to read the member " + quoted(member.name);
        return false;
      }
      std::memcpy(bigger.get(), data.get(), size);
      data = std::move(bigger);
      capacity = grown;
    }
    std::memcpy(data.get() + size, block.data(), block.size());
    size += block.size();
    return true;
  });
  if (result.ok) {
    out.data_ = std::move(data);
    out.size_ = size;
  }
  return result;
}

std::optional<ZipResult> ZipReader::read_into_file(const ZipMember& member, const fs::path& path, ZipBytes& out,
                                                   const ZipReadOptions& options) {
  out.clear();
  ZipResult result;
  result.error = _refusal(member, options);
  if (!result.error.empty()) return result;
  if (!inflates_whole(member)) return std::nullopt;
  const std::size_t size = static_cast<std::size_t>(member.size);
  std::error_code ec;
  // A file made ahead for this member has its space already.
  std::shared_ptr<WritableFileMapping> file = options.prepared ? options.prepared->take(path, member.size) : nullptr;
  if (!file) {
    result.error = free_space_error(member, folder_of(path), options);
    if (!result.error.empty()) return result;
    file = std::make_shared<WritableFileMapping>(WritableFileMapping::create(path, size, ec));
    if (ec == std::errc::not_supported) return std::nullopt;
    if (ec) {
      result.error = "cannot write the file " + quoted(path_to_utf8(path));
      return result;
    }
  }
  auto job = std::make_shared<InflateJob>();
  job->data = std::shared_ptr<char[]>(file, file->data());
  job->file = file;
  job->size = size;
  job->crc = member.crc;
  char* const bytes = file->data();
  // Whoever holds the bytes holds this; the last one lets the job go.
  struct LetGo {
    std::shared_ptr<InflateJob> job;
    ~LetGo() {
      if (job) job->let_go();
    }
  };
  auto let_go = std::make_shared<LetGo>();
  let_go->job = job;
  bool stopped = false;
  const bool have_raw = impl_->raw_stream(member, *job, options.stop, stopped, true);
  auto give_up = [&] {
    let_go.reset();
    job.reset();
    file.reset();
    fs::remove(path, ec);  // a helper still writing keeps the mapping alone
  };
  if (!have_raw) {
    give_up();
    if (!stopped) return std::nullopt;
    result.stopped = true;
    return result;
  }
  // The page faults are taken just ahead of the inflate, on this thread (a
  // shared file mapping costs a fault per page, a third of the inflate's time
  // when the inflate takes them itself); what it has written is checked and let
  // go behind it.
  job->crc_by_caller = true;
  std::uint32_t crc = 0;
  const std::shared_ptr<const MappedFile> archive = job->archive;
  const std::string_view raw = job->raw;
  const std::shared_ptr<EarlyReader> early = options.early_reader ? options.early_reader(member) : nullptr;
  auto follow = [&] { return follow_inflate(*job, *file, archive, raw, early.get(), options.stop, crc); };
  Outcome outcome = run_inflate(job, options.stop, follow);
  if (outcome == Outcome::OK && job->crc_by_caller && crc != member.crc) outcome = Outcome::FAILED;
  if (outcome != Outcome::OK) {
    give_up();
    if (outcome == Outcome::FAILED) return std::nullopt;
    result.stopped = true;
    return result;
  }
  if (options.progress) options.progress(size, member.size);
  if (options.stop.stop_requested()) {
    give_up();
    result.stopped = true;
    return result;
  }
  out.mapping_ = file.get();  // lives as long as the job, which `let_go` keeps
  file.reset();
  job.reset();
  out.data_ = std::shared_ptr<char[]>(std::move(let_go), bytes);
  out.size_ = size;
  out.early_ = early;
  result.ok = true;
  result.bytes = size;
  return result;
}

std::optional<LeadingMember> leading_member(std::string_view b) {
  if (b.size() < 30 || little_endian(b, 0, 4) != LOCAL_HEADER) return std::nullopt;
  const std::uint64_t flags = little_endian(b, 6, 2);
  if ((flags & 0x1) != 0 || (flags & 0x8) != 0 || little_endian(b, 8, 2) != ZIP_CM_DEFLATE) return std::nullopt;
  std::uint64_t compressed = little_endian(b, 18, 4), size = little_endian(b, 22, 4);
  const std::uint64_t name = little_endian(b, 26, 2), extra = little_endian(b, 28, 2);
  if (!has(b, 30, name + extra)) return std::nullopt;
  // ZIP64: the sizes that do not fit are in the extra field (size first).
  if (!read_zip64_values(b, 30 + name, extra, {&size, &compressed})) return std::nullopt;
  if (size == 0xffffffffu || compressed == 0xffffffffu) return std::nullopt;
  LeadingMember member;
  member.name = std::string(b.substr(30, static_cast<std::size_t>(name)));
  member.size = size;
  member.compressed_size = compressed;
  return member;
}

struct PreparedFile::State {
  fs::path path;    // where the file goes
  fs::path hidden;  // where it is made
  std::uint64_t size = 0;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> prepared{0};
  std::shared_ptr<WritableFileMapping> file;  // set by the thread (read after it is joined)
  bool taken = false;
  std::thread thread;

  void run() {
    // The download that this runs beside comes first.
    platform::lower_thread_priority();
    std::error_code ec;
    auto mapping =
        std::make_shared<WritableFileMapping>(WritableFileMapping::create(hidden, static_cast<std::size_t>(size), ec));
    if (ec) return;  // nothing is left at `hidden`
    file = mapping;
    // Each step's pages are faulted in (so zero-filled, in the file cache) and
    // let go of this process's memory at once: the read maps them again cheaply.
    constexpr std::uint64_t STEP = std::uint64_t{8} << 20;
    for (std::uint64_t at = 0; at < size && !stop.load(std::memory_order_relaxed); at += STEP) {
      const std::size_t end = static_cast<std::size_t>(std::min(size, at + STEP));
      if (!mapping->prepare_for_writing(static_cast<std::size_t>(at), end)) break;
      mapping->drop_pages(static_cast<std::size_t>(at), end);
      prepared.store(end, std::memory_order_relaxed);
    }
  }
};

PreparedFile::PreparedFile(fs::path path, std::uint64_t size) : state_(std::make_shared<State>()) {
  state_->hidden = folder_of(path) / (fs::path(".") += path.filename());
  state_->hidden += fs::path(".part");
  state_->path = std::move(path);
  state_->size = size;
}

std::shared_ptr<PreparedFile> PreparedFile::start(const fs::path& path, std::uint64_t size) {
  if (size == 0 || size > std::numeric_limits<std::size_t>::max() / 2 || !path.has_filename()) return nullptr;
  std::shared_ptr<PreparedFile> prepared(new PreparedFile(path, size));
  try {
    prepared->state_->thread = std::thread([state = prepared->state_.get()] { state->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return prepared;
}

PreparedFile::~PreparedFile() {
  stop_preparing();
  if (!state_->taken && state_->file) {
    state_->file.reset();
    std::error_code ec;
    fs::remove(state_->hidden, ec);
  }
}

void PreparedFile::stop_preparing() {
  state_->stop.store(true, std::memory_order_relaxed);
  if (state_->thread.joinable()) state_->thread.join();
}

bool PreparedFile::is_for(const fs::path& path, std::uint64_t size) const {
  return size == state_->size && path.lexically_normal() == state_->path.lexically_normal();
}

std::shared_ptr<WritableFileMapping> PreparedFile::take(const fs::path& path, std::uint64_t size) {
  if (state_->taken || !is_for(path, size)) return nullptr;
  stop_preparing();
  if (!state_->file) return nullptr;
  // A link or an earlier file at the path is replaced, not followed.
  std::error_code ec;
  fs::rename(state_->hidden, path, ec);
  if (ec) return nullptr;
  state_->taken = true;
  return std::move(state_->file);
}

std::uint64_t PreparedFile::prepared_bytes() const { return state_->prepared.load(std::memory_order_relaxed); }

PageDropper ZipBytes::page_dropper() const { return PageDropper(mapping_); }

ZipResult ZipReader::read(const ZipMember& member, std::string& out, const ZipReadOptions& options) {
  ZipBytes bytes;
  ZipResult result = read(member, bytes, options);
  out.assign(bytes.view());
  return result;
}

ZipResult ZipReader::extract(const ZipMember& member, const fs::path& path, const ZipReadOptions& options) {
  ZipResult result;
  result.error = _refusal(member, options);
  if (!result.error.empty()) return result;
  result.error = free_space_error(member, folder_of(path), options);
  if (!result.error.empty()) return result;
  std::error_code ec;
  std::FILE* out = open_for_writing(path, result);
  if (out == nullptr) return result;
  result = impl_->stream(member, options, [&](std::string_view block, std::string& error) {
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
      error = "cannot write the file " + quoted(path_to_utf8(path));
      return false;
    }
    return true;
  });
  if (std::fclose(out) != 0 && result.ok) {
    result.ok = false;
    result.error = "cannot write the file " + quoted(path_to_utf8(path));
  }
  if (!result.ok) fs::remove(path, ec);
  return result;
}

ZipResult write_bytes_to_file(std::string_view data, const fs::path& path, StopToken stop,
                              const ReportProgress& progress, bool size_first) {
  ZipResult result;
  std::error_code ec;
  std::FILE* out = open_for_writing(path, result);
  if (out == nullptr) return result;
  result.ok = true;
  if (size_first) {
    fs::resize_file(path, data.size(), ec);
    if (ec) {
      result.ok = false;
      result.error = "cannot write the file " + quoted(path_to_utf8(path)) + ": " + ec.message();
    }
  }
  while (result.ok && result.bytes < data.size()) {
    const std::size_t take = std::min<std::size_t>(ZIP_BLOCK_BYTES, data.size() - result.bytes);
    if (std::fwrite(data.data() + result.bytes, 1, take, out) != take) {
      result.ok = false;
      result.error = "cannot write the file " + quoted(path_to_utf8(path));
      break;
    }
    result.bytes += take;
    if (progress) progress(result.bytes, data.size());
    if (stop.stop_requested()) {
      result.ok = false;
      result.stopped = true;
      break;
    }
  }
  if (std::fclose(out) != 0 && result.ok) {
    result.ok = false;
    result.error = "cannot write the file " + quoted(path_to_utf8(path));
  }
  if (!result.ok) fs::remove(path, ec);
  return result;
}

std::string free_space_error(const ZipMember& member, const fs::path& folder, const ZipReadOptions& options) {
  if (!options.check_free_space) return {};
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  if (ec || (space.available >= options.keep_free_bytes && space.available - options.keep_free_bytes >= member.size)) {
    return {};
  }
  return "not enough free disk space to unpack " + quoted(member.name) + " (" + std::to_string(member.size) +
         " bytes needed, " + std::to_string(space.available) + " available)";
}

std::uint32_t crc32_of(std::string_view data) {
  const unsigned parts = helper_threads(data.size());
  std::vector<std::uint32_t> crcs(parts);
  in_slices(data.size(), parts, [&](unsigned i, std::size_t begin, std::size_t end) {
    crcs[i] = libdeflate_crc32(0, data.data() + begin, end - begin);
  });
  std::uint32_t crc = crcs[0];
  for (unsigned i = 1; i < parts; ++i) {
    const std::size_t begin = data.size() * i / parts, end = data.size() * (i + 1) / parts;
    crc = crc32_combine(crc, crcs[i], end - begin);
  }
  return crc;
}

std::string sanitize_member_name(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // A leading drive ("C:") goes.
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    text.erase(0, 2);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos) {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) {
    if (!result.empty()) result.push_back('/');
    result += part;
  }
  return result;
}

}  // namespace hojinavi::net
